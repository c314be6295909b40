#pragma once
// The editor page "Редактирование": one conclusion as the numbered fields of its blank, its
// goods rows and its expertise acts, and the save that writes them.
//
// The page reads nothing from the database by itself: whoever opens it fills the data module's
// insert record DM->QueryInsM and sets EditMode first (a new project, a project derived from the
// current conclusion, or the current project itself). Every show fills the fields from the insert
// record and the goods and expertise rows from the current conclusion's queries (none for a new
// project); the save deletes the conclusion's rows and inserts them anew in one transaction.
//
// The input aids live here too: the clean-up of every changed field, the pickers ("...") of the
// counterparty and phrase directories, the "+" buttons that store a text in a directory, the
// goods rows with their buttons and the copy of the packing text to every row, and the date
// editor of the expertise grid.
//
// Every handler catches what reaches it and writes it with LogError under its own place name.

#include "DBCtrlGrid.h"
#include "DateEdit.h"
#include "WideMemo.h"
#include "mhExtraDBGrids.h"
#include "mhTntDBCtrls.h"

#include "ClientDataSet.h"
#include "DataSource.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolBar;
class QToolButton;

// The last result of TFormEdit::SetEnableActions: the conclusion may be edited.
extern bool EditAllowed;
// The mouse wheel scrolls the whole page (true at start); cleared while a header memo has the
// focus, so that the memo scrolls itself.
extern bool WheelScrollsPage;

class TFormEdit : public QWidget {
    Q_OBJECT
public:
    // parent: the main window's page box. Runs FormCreate.
    explicit TFormEdit(QWidget* parent = nullptr);
    ~TFormEdit() override;

    // There are unsaved changes.
    bool Modified = false;

    // ---- components ----
    QToolBar* MenuEdit = nullptr;
    QAction* aOk = nullptr;
    QAction* aCancel = nullptr;
    // The project imports (from the outside project server and from a Word file).
    QAction* aDownLoadKel = nullptr;
    QAction* aDownLoadWord = nullptr;
    QScrollArea* sbEdit = nullptr;

    // 1. The applicant.
    QGroupBox* gb1 = nullptr;
    TWideMemo* dbeName1 = nullptr;
    TWideMemo* dbeAddress1 = nullptr;
    QToolButton* p1 = nullptr;
    QToolButton* p1add = nullptr;
    // 2. The numbers.
    QGroupBox* gb0 = nullptr;
    QLineEdit* EditG = nullptr;
    QLineEdit* EditVrk = nullptr;
    QLineEdit* dbeRefNumNum = nullptr;
    QLineEdit* EditCertNo = nullptr;
    // 3. The service marks.
    QGroupBox* gb3 = nullptr;
    TWideMemo* dbm3 = nullptr;
    QToolButton* p3 = nullptr;
    QToolButton* p3add = nullptr;
    // 4. to 8. The goods rows: the list, the grid of panels and the controls of one panel.
    TClientDataSet cdsD;
    TDataSource dsD;
    QPushButton* ButtonAdd = nullptr;
    TDBCtrlGrid* dbcgData = nullptr;
    TmhTntDBMemo* dbe4 = nullptr;
    TmhTntDBMemo* dbm5 = nullptr;
    TmhTntDBMemo* dbe6c = nullptr;
    TmhTntDBMemo* dbe6p = nullptr;
    TmhTntDBMemo* dbe7 = nullptr;
    TmhTntDBMemo* dbe8 = nullptr;
    QToolButton* p5 = nullptr;
    QToolButton* p5add = nullptr;
    QToolButton* p6 = nullptr;
    QToolButton* p6add = nullptr;
    QToolButton* pInsert = nullptr;
    QToolButton* pDel = nullptr;
    // Drawn left of the packing field of the current goods row; a click on it copies the packing
    // text to every row.
    QPixmap CopyGlyph;
    // 9. The applicant's declaration.
    QGroupBox* gb11 = nullptr;
    QLineEdit* EditFIO9 = nullptr;
    QToolButton* pFIO9add = nullptr;
    TDateEdit* TntDateTimePicker9 = nullptr;
    // 10. The certification, with the expertise acts.
    QGroupBox* gb12 = nullptr;
    TWideMemo* organization10 = nullptr;
    QLineEdit* EditFIO10 = nullptr;
    QToolButton* pFIO10add = nullptr;
    TDateEdit* TntDateTimePicker10 = nullptr;
    TClientDataSet cdsExpertise;
    TDataSource dsExpertise;
    TmhDBGrid* mhDBGrid1 = nullptr;
    // Holds no date over an act without one.
    TDateEdit* DateTimePickerDB = nullptr;
    // The information panel.
    QFrame* pInfo = nullptr;
    QLabel* iInfo = nullptr;
    QPlainTextEdit* mInfo = nullptr;

    // ---- the page ----
    void FormCreate();
    void FormShow();
    void FormHide();
    // Asked by the main window before another page replaces the editor: offers to save unsaved
    // changes; false when the save was refused, and the editor then stays with all typed.
    Q_INVOKABLE bool FormCanHide();
    // The save.
    void aOKExecute();
    // Leaves the editor for the list.
    void aCancelExecute();
    // Fills the editor from a project in a word-processor file (.doc, .rtf) of three tables.
    void aDownLoadWordExecute();
    // Fills the editor from a project of the outside project server, asked for by its number.
    void aDownLoadKelExecute();
    // Enables the editable controls by the current conclusion, the mode and the blocked mode.
    // Also run by the main window's enabling (by name).
    Q_INVOKABLE void SetEnableActions();
    // The goods field (d4 ... d8) of the current row of cdsD was given no value by a project
    // import: the save stores it NULL while it stays without one.
    void LeaveGoodsFieldOut(const QString& field);
    // The hint of sender (a control) into the information panel.
    void ShowInfo(QObject* Sender);
    void iInfoDblClick();
    // The wheel: handled (the page scrolled) exactly when WheelScrollsPage is set.
    bool sbEditMouseWheel(int WheelDelta);
    void sbEditClick();
    void dbm3Enter();
    void dbeEditTextClick();

    // ---- input aids ----
    // The clean-up of the field that changed, then the page counts as modified.
    void aChangeExecute(QObject* Sender);
    void p1Click();
    void p3Click();
    void p5Click();
    void p6Click();
    void p1addClick();
    void p3addClick();
    void p5addClick();
    void p6addClick();
    void pFIO9addClick();
    void pFIO10addClick();
    void ButtonAddClick();
    void pInsertClick();
    void pDelClick();
    void cdsDAfterInsert(TDataSet& DataSet);
    void dbcgDataPaintPanel(QPainter& painter, int Index);
    // pos: the click in the grid's coordinates.
    void dbcgDataClick(const QPoint& pos);
    void mhDBGrid1DrawColumnCell(TmhDBGrid& Sender, TmhCellCanvas& Canvas, const QRect& Rect, int DataCol,
                                 T__Column* Column, TGridDrawState State);
    void mhDBGrid1ColExit();
    // A character typed in the expertise grid; true when it was passed on to the date editor.
    bool mhDBGrid1KeyPress(int key, const QString& text);
    void DateTimePickerDBChange();
    void DateTimePickerDBDropDown();
    void DateTimePickerDBTab(bool back);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TWheelFilter;
    void CopyToAll(const QString& FieldName);
    // The page: the tool bar, the blank's boxes in a scroll area, the information panel.
    void BuildPage();
    QToolBar* BuildMenu();
    QGroupBox* BuildApplicant(QWidget* content);
    QGroupBox* BuildNumbers(QWidget* content);
    QGroupBox* BuildServiceMarks(QWidget* content);
    QWidget* BuildGoods(QWidget* parent);
    QGroupBox* BuildDeclaration(QWidget* content);
    QGroupBox* BuildCertification(QWidget* content);
    QFrame* BuildInfoPanel();
    void ConnectFields(QWidget* content);
    void SetInfo(const QString& text);
    // The page counts as changed: Modified, and the preview and printing are off.
    void MarkModified();
    void StorePhrase(uint8_t type, const QString& text, const QString& place);
    // Hands the goods rows and the acts to the data module's write of the conclusion and tells
    // a refusal or a failure; false when nothing was written.
    bool WriteConclusion(int32_t oldId);
    void AfterCommit();
    // Offers to save unsaved changes: "Нет" drops them, any other answer saves. True when
    // nothing unsaved is left.
    bool SettleChanges();
    // The main window's close during an import from the project server: the import is ended.
    void StopKelImportForClose();
    // Throws, naming the act, when an expertise act has no date.
    void RequireActDates();
    bool IsDateColumn(const T__Column* column) const;
    void PlaceDatePicker(const QRect& cellInParent, TField* field);
    // The date editor shows the field's date (none for a Null field) without storing it.
    void ShowFieldDate(TField* field);
    // The same for the current act.
    void ShowActDate();

    bool filling_ = false;
    // FormCanHide settled the changes for the hide that follows.
    bool hideDecided_ = false;
    int changing_ = 0;
    bool datePickerPlacing_ = false;
    // An import from the project server is under way.
    bool kelImporting_ = false;
    // The main window was closed during the import: the import ends without a word, and the
    // close is made again once it has.
    bool kelCloseRequested_ = false;
    // The stored conclusion the page showed last (-1: a new one or none): showing another one,
    // or a new one, starts at the top of the page.
    int64_t shownId_ = -1;
};

// The editor page (nullptr until it is created).
extern TFormEdit* FormEdit;

// Creates the editor page with the main window's page box as parent; it becomes FormEdit.
TFormEdit* CreateFormEdit(QWidget* parent);
// Puts the editor's factory into the main window's registry (MainFormParts().FormEdit): the main
// window's edit action then makes the page on its first use. Called once by start-up.
void RegisterFormEdit();
