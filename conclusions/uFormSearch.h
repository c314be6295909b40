#pragma once
// The search dialog "Поиск": the conditions a conclusion must meet (numbers, blank, issue
// dates, applicant lines, service marks, expert, status, goods lines). On "Искать" every
// conclusion that the list's filter admits is tested; those that fail get the search mark
// pFilter 'FALSE' in one transaction, the counts go into the main window's menu captions, the
// conditions into DM->cdsSearchOptions (wide text), and the list shows the found conclusions.
//
// Use (one dialog per search, owned by the main window):
//   TfSearch dialog(mainWindow);
//   if (dialog.exec() == mrOk) { the list shows the found set }
//
// While a search runs, its own buttons, the closing of the dialog and the main window's
// document actions are off, so that it cannot be started again from inside its own loop.
// A search whose marking cannot be written says so and leaves the list as it was.

#include "ModalResult.h"

#include <QDialog>
#include <QString>
#include <cstdint>

class QAction;
class QComboBox;
class TDateEdit;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QToolButton;
class TzqWideStrings;
struct TSearchInput;

class TfSearch : public QDialog {
    Q_OBJECT
public:
    // The help topic of F1 inside the program's help.
    static constexpr const char* HelpTopic = "vosemnadc";

    explicit TfSearch(QWidget* owner = nullptr);
    ~TfSearch() override;

    // ---- components ----
    // "№ документа": the chamber code (three digits, no condition), the year digit and the
    // serial number; masked fields whose unfilled positions read as "?".
    QGroupBox* GroupDocument = nullptr;
    QLineEdit* Nc2 = nullptr;
    QLineEdit* Nc3 = nullptr;
    QLineEdit* Nc4 = nullptr;
    // "№ бланка": seven digits.
    QLineEdit* Nb1 = nullptr;
    // "Дача выдачи": the bounds, each used exactly while its picker is not hidden.
    TDateEdit* dtpBegin = nullptr;
    TDateEdit* dtpEnd = nullptr;
    QToolButton* SpeedButtonBegin = nullptr;     // "Не учитывать" (hides dtpBegin)
    QToolButton* SpeedButtonEnd = nullptr;       // "Не учитывать" (hides dtpEnd)
    QToolButton* SpeedButtonBeginShow = nullptr; // "Учесть дату" (shows dtpBegin)
    QToolButton* SpeedButtonEndShow = nullptr;   // "Учесть дату" (shows dtpEnd)
    // "Заявитель (графа 1)": ten lines, joined by "И" (default) or "Или".
    QTableWidget* StringGridExporter = nullptr;
    QRadioButton* rbeAnd = nullptr;
    QRadioButton* rbeOr = nullptr;
    QToolButton* ButtonDeclarantSelect = nullptr; // "..." from the counterparty directory
    QToolButton* ButtonDeclarantClear = nullptr;
    // "Для служебных отметок (графа 3)".
    QPlainTextEdit* MemoUse = nullptr;
    QToolButton* ButtonUseSelect = nullptr; // "..." from the phrases of type 6 ("Детали")
    QToolButton* ButtonUseClear = nullptr;
    // "Эксперт": enabled and empty for the administrator; the user's own name, disabled, for
    // every other user.
    QLineEdit* EditExpert = nullptr;
    // "Статус": "нет данных" (any status) and the six status texts.
    QComboBox* ComboBoxStatus = nullptr;
    // "Товары": ten lines, joined by "И" (default) or "Или".
    QTableWidget* StringGridGoods = nullptr;
    QRadioButton* rbAnd = nullptr;
    QRadioButton* rbOr = nullptr;
    QToolButton* SpeedButtonGoodsSelect = nullptr; // "..." from the phrases of type 8
    QToolButton* SpeedButtonGoodsDelete = nullptr; // "Удалить строку"
    // "Искать" and "Отмена".
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;

    // ---- actions ----
    QAction* aOk = nullptr;          // "Искать": the search; modal result 1
    QAction* aCancel = nullptr;      // "Отмена": modal result 2
    QAction* aHelpContext = nullptr; // F1

    // ---- handlers ----
    // Images, the expert edit, the chamber code, the status "нет данных" and the date bounds
    // (the earliest and latest declaration date of the table; today when there is none).
    void TntFormCreate();
    // The search. A failure is logged under "SearchForm.TfSearch.aOkExecute" and the list keeps
    // its former query; a marking that cannot be written is also shown to the user, and the
    // dialog stays open.
    void aOkExecute();
    void aCancelExecute();
    void aHelpContextExecute();
    // Show or hide the picker given.
    void aShowCalendarExecute(QWidget* picker);
    void aHideCalendarExecute(QWidget* picker);
    void SpeedButtonBeginClick();
    void SpeedButtonEndClick();
    void SpeedButtonBeginShowClick();
    void SpeedButtonEndShowClick();
    // The applicant from the counterparty directory into the current line: name + CR LF +
    // address (run together when either is empty).
    void ButtonDeclarantSelectClick();
    void ButtonDeclarantClearClick();
    // A phrase of type 6 ("Детали") into the memo.
    void ButtonUseSelectClick();
    void ButtonUseClearClick();
    // A phrase of type 8 into the current goods line.
    void SpeedButtonGoodsSelectClick();
    void SpeedButtonGoodsDeleteClick();

    // The text of a masked field with every unfilled position as "?".
    static QString MaskedText(const QLineEdit* edit);
    // The status code of a text of the status list; 0 for "нет данных" (any status).
    static int StatusCodeOf(const QString& text);

    // The entry grids: true when no cell holds text; the texts of the non-empty cells of column
    // 0 in row order, appended to List.
    static bool GridIsEmpty(const QTableWidget* Grid);
    static void GridToStrings(const QTableWidget* Grid, TzqWideStrings& List);

    // True while a search runs.
    bool Searching() const { return searching_; }

public slots:
    // Escape and the window's close: not while a search runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildForm();
    // The steps of the search: the conditions as the controls hold them; the counts into the
    // main window's menu and the list's report button shown.
    TSearchInput ReadInput() const;
    void ShowCounts(int64_t total, int64_t found);
    void ReadDateBounds();

    bool searching_ = false;
};

// Registers the search dialog with the main window (MainFormParts().fSearch).
void RegisterFormSearch();
