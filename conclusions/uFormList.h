#pragma once
// The list page of the conclusions, embedded in the main window's page box: the conclusions of
// the database in the grid dbgM (DM->ASQM through DM->dsMq), the goods rows of the current
// conclusion in dbgD below it (DM->ASQD through DM->dsDq), the document actions on a toolbar of
// two rows and in the grid's context menu, the jumps between linked conclusions, the filter
// "Только мои", sorting by a click on a column title and the one-record moves of the mouse wheel.
//
// The page keeps no data of its own: the current record is the current record of DM->ASQM and
// every action reads it from there. Every handler catches what reaches it and writes it with
// LogError under "uFormList.TFormList." and its own name; the page stays usable.
//
// The status workflow (new, template, delete, issue, spoiled blank, annulment, duplicate, in
// place of), the exports and the batch printing live in uFormListWorkflow.cpp.

#include "mhExtraDBGrids.h"

#include <QEvent>
#include <QString>
#include <QWidget>
#include <Qt>

class QAction;
class QMenu;
class QSplitter;
class QToolButton;
class TField;

class TFormList : public QWidget {
    Q_OBJECT
public:
    // parent: the main window's page box. The grids are bound to DM's data sources when DM
    // exists (else when the page is first shown). The grid layout is read from the layout store.
    explicit TFormList(QWidget* parent = nullptr);
    // Writes the grid layout into the user's layout file; a failure is logged.
    ~TFormList() override;

    // ---- components ----
    // The toolbar: two rows of buttons with their captions. Buttons can be shown and hidden
    // with setVisible.
    QWidget* ToolBar = nullptr;
    // "Отчёт": the drop-down of MenuReport (the main window shows it after a search).
    QToolButton* ButtonReport = nullptr;
    QMenu* MenuReport = nullptr;
    // "Только мои": down while aMyOnly is checked.
    QToolButton* ButtonMyOnly = nullptr;
    // The conclusions, the splitter and the goods rows of the current conclusion.
    TmhDBGrid* dbgM = nullptr;
    QSplitter* Splitter1 = nullptr;
    TmhDBGrid* dbgD = nullptr;
    // The context menu of dbgM.
    QMenu* PopupPaper = nullptr;

    // ---- actions ----
    QAction* aMyOnly = nullptr;
    QAction* aNew = nullptr;
    QAction* aTempl = nullptr;
    QAction* aComplete = nullptr;
    QAction* aCancel = nullptr;
    QAction* aDuplicate = nullptr;
    QAction* aBadPaper = nullptr;
    QAction* aInstead = nullptr;
    QAction* aDelete = nullptr;
    QAction* aExportToWord = nullptr;
    QAction* aGoDuplicate = nullptr;
    QAction* aGoInstead = nullptr;
    QAction* aGoCancel = nullptr;
    QAction* aGoTrue = nullptr;
    QAction* aReportListSearch = nullptr;
    QAction* aReportCerts = nullptr;
    QAction* aPasteList = nullptr;
    QAction* aWinWordCerts = nullptr;

    // Window messages of the page: a one-record move of dbgM, respectively dbgD (wParam 1 one
    // record back, 2 one record forward). Posted by the wheel handlers.
    static constexpr int WM_GOBASEM = 0x5A4;
    static constexpr int WM_GOBASED = 0x5A5;

    // Recomputes the enabled state of the page's actions from the current record of DM->ASQM:
    // aComplete always, the other document actions only while the page is visible; every
    // document action is off in BlockedMode. The administrator may switch "Только мои"; for
    // every other user it is checked and disabled. A failure is logged.
    void SetEnableActions();
    // Runs aMyOnlyExecute again (after a save of the editor).
    void ReapplyMyOnlyFilter();

    // ---- action handlers ----
    // Sets the client-side filter of DM->ASQM: the conclusions whose Expert is the current
    // user's name when "Только мои" is on, and always for a user other than the administrator
    // (id 1); else no filter. The name is compared as a value. Opens the list at its first
    // record and keeps the filter's key in MainListFilter.
    void aMyOnlyExecute();
    // Move DM->ASQM to the conclusion whose ReferenceNo is the link goDuplicate, goInstead,
    // goCancel or goTrue of the current record; nothing moves when it is not in the list.
    void aGoDuplicateExecute();
    void aGoInsteadExecute();
    void aGoCancelExecute();
    void aGoTrueExecute();
    // The status workflow (uFormListWorkflow.cpp).
    void aNewExecute();
    void aTemplExecute();
    void aDeleteExecute();
    void aCompleteExecute();
    void aBadPaperExecute();
    void aCancelExecute();
    void aDuplicateExecute();
    void aInsteadExecute();
    // The exports and the printing of the list (uFormListWorkflow.cpp).
    void aReportCertsExecute();
    void aPasteListExecute();
    void aWinWordCertsExecute();
    void aExportToWordExecute();
    void aReportListSearchExecute();

    // ---- grid events ----
    // Colours of the first column by the row's status, the other columns of the current row
    // in the highlight colour, and every cell's text on one line (CellText).
    void dbgMDrawColumnCell(TmhDBGrid& Sender, TmhCellCanvas& Canvas, const QRect& Rect, int DataCol,
                            T__Column* Column, TGridDrawState State);
    // Sorts the list by the column's field (ascending; descending when it is sorted ascending
    // by that field already). Only the fields of the list's own columns are sorted by.
    void dbgMTitleClick(T__Column* Column);
    // The main window's edit action when it is enabled (edit mode 2), else its view action.
    void dbgMDblClick();
    // The hand over the title row, the default cursor elsewhere.
    void dbgMMouseMove(int X, int Y);
    // Mark the turn handled and post one WM_GOBASEM (WM_GOBASED) per notch: wParam 2 for a
    // turn towards the user, 1 away from the user.
    void dbgMMouseWheel(int WheelDelta, bool& Handled);
    void dbgDMouseWheel(int WheelDelta, bool& Handled);
    // The handlers of the two messages: one record back (1) or forward (2).
    void GetMessageGoBaseM(int WParam);
    void GetMessageGoBaseD(int WParam);

    // ---- the form ----
    // Reads the grid layout: the user's layout file when it exists, else the delivered one.
    void TntFormCreate();
    // Writes the grid layout into the user's layout file.
    void TntFormDestroy();
    // The help line of the main window and SetEnableActions.
    void TntFormShow();

    // The text of a cell of the list and its alignment: PaperNo as seven digits with zeros in
    // front, centred; the day-number columns as dates in the short date format (empty for 0),
    // centred; text (UTF-8) and BLOB (UTF-16LE) columns with every CR and LF as one blank, the
    // reference number centred; anything else as its text. An empty text for a null field.
    static QString CellText(TField* Field, Qt::Alignment* Alignment = nullptr);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QAction* MakeAction(const char* name, const char* caption, const char* hint);
    void BuildToolBar();
    void BuildGrids();
    void BuildMenus();
    void BindData();
    void GoToLink(const QString& linkField, const QString& place);
    void PostMove(int message, int wheelDelta, int& remainder, bool& handled, const QString& place);
    void MoveGrid(TmhDBGrid* grid, int wParam, const QString& place);

    bool created_ = false;
    int wheelRemainderM_ = 0;
    int wheelRemainderD_ = 0;
    QAction* popupEditAction_ = nullptr;
};

// The list page (nullptr until start-up creates it).
extern TFormList* FormList;
