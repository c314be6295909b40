/*
 * Collects search conditions for conclusions and runs the search over the data module. The
 * conditions are the parts of the document number, the blank number, optional issue date bounds,
 * applicant and goods lines, service marks, the expert and a status. BuildForm creates and wires
 * the widgets, then TntFormCreate sets icons, the user-dependent expert field, the chamber code
 * and the date range. On OK, aOkExecute disables its own buttons and the main window's document
 * actions through a TSearchLock and gathers the controls into a TSearchInput. It then tests the
 * candidates, marks the failures, records the options, shows the result and counts, and closes
 * with mrOk. While searching_ is set, Cancel, Escape and the window's close are all refused.
 */
#include "uFormSearch.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "FormPhrase.h"
#include "GridPickers.h"
#include "SearchMatch.h"
#include "SearchRows.h"
#include "ZQDateTime.h"
#include "uDataQV.h"
#include "uFormList.h"
#include "HelpFile.h"
#include "MainServices.h"
#include "zqWideStrings.h"

#include "Clock.h"
#include "DateEdit.h"
#include "Exception.h"
#include "Prompter.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>
#include <utility>
#include <vector>

namespace {

// Prefixes for the place names passed to LogError; each handler joins one of them with its own
// method name.
const QString kPlaceNew = QStringLiteral("uFormSearch.TfSearch.");
const QString kPlaceOld = QStringLiteral("SearchForm.TfSearch.");
// MemoText turns the memo's LF line ends into this, and ButtonUseSelectClick turns a picked
// phrase's CR LF back into LF.
const QString kCrLf = QStringLiteral("\r\n");
// The character shown in the unfilled positions of the masked fields; read back as "?".
constexpr QChar kBlank = u'_';

// The status texts of the list and their codes; 0 is any status.
const std::pair<const char*, int> kStatuses[] = {
    {"нет данных", 0},
    {"Выдан", csIssued},
    {"Дубликат", csDuplicate},
    {"Испорчен бланк", csSpoiledBlank},
    {"Аннулирован", csAnnulled},
    {"Выдан взамен аннулированного", csIssuedInstead},
    {"Проект", csProject},
};

// The captions in this file are UTF-8 literals, so every Cyrillic text goes through fromUtf8.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

// The memo's text with CR LF line ends.
QString MemoText(const QPlainTextEdit* memo) {
    // toPlainText separates lines with LF alone, so "a\nb" comes back as "a\r\nb".
    QString text = memo->toPlainText();
    text.replace(QLatin1Char('\n'), kCrLf);
    return text;
}

// The search's own controls and the main window's document actions, switched off for the time
// of a search and given back their former state afterwards.
class TSearchLock {
public:
    // Null entries are skipped, and objects that are neither actions nor widgets are ignored. The
    // enabled state is saved before the object is disabled, so an object that was already off
    // stays off afterwards.
    explicit TSearchLock(const QList<QObject*>& objects) {
        for (QObject* o : objects) {
            if (o == nullptr)
                continue;
            if (auto* a = qobject_cast<QAction*>(o)) {
                saved_.push_back({QPointer<QObject>(a), a->isEnabled()});
                a->setEnabled(false);
            } else if (auto* w = qobject_cast<QWidget*>(o)) {
                saved_.push_back({QPointer<QObject>(w), w->isEnabled()});
                w->setEnabled(false);
            }
        }
    }
    // Runs on any exit from the owning scope, including a thrown exception. A QPointer turns null
    // if its object was deleted meanwhile, and such entries are skipped.
    ~TSearchLock() {
        for (auto& [object, enabled] : saved_) {
            if (object.isNull())
                continue;
            if (auto* a = qobject_cast<QAction*>(object.data()))
                a->setEnabled(enabled);
            else if (auto* w = qobject_cast<QWidget*>(object.data()))
                w->setEnabled(enabled);
        }
    }
    // Not copyable, so the saved states are restored exactly once.
    TSearchLock(const TSearchLock&) = delete;
    TSearchLock& operator=(const TSearchLock&) = delete;

private:
    // Each object paired with its enabled state as it was before the lock.
    std::vector<std::pair<QPointer<QObject>, bool>> saved_;
};

// The conditions for the reports and exports, as wide text.
void RecordOptions(TClientDataSet& options, const std::vector<TSearchOption>& rows) {
    // Close and CreateDataSet drop the options of any earlier search before the new rows go in.
    options.Close();
    options.CreateDataSet();
    for (const TSearchOption& row : rows) {
        options.Append();
        SetBlobFromWide(row.name, options.FieldByName(QStringLiteral("OptionName")));
        // A row without a value gets only its name, and its Value field is left empty.
        if (row.value)
            SetBlobFromWide(*row.value, options.FieldByName(QStringLiteral("Value")));
        options.Post();
    }
    // The change log is merged after all rows are posted, and the set is left on its first row for
    // the reports and exports that read it.
    options.MergeChangeLog();
    options.First();
}

} // namespace

// BuildForm must come first, because TntFormCreate sets icons and values on the widgets it
// creates.
TfSearch::TfSearch(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fSearch"));
    setWindowTitle(U("Поиск"));
    BuildForm();
    TntFormCreate();
}

TfSearch::~TfSearch() = default;

// ---------------------------------------------------------------------------------------------
// The form

void TfSearch::BuildForm() {
    auto makeButton = [this](const char* name, const QString& caption, const QString& hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setToolTip(hint);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        return b;
    };
    // The mask gets kBlank as its blank character, so Nc4's "000000" shows "______" when empty,
    // and MaskedText later reads those blanks as "?".
    auto masked = [this](const char* name, const QString& mask, const QString& hint) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setInputMask(mask + QLatin1Char(';') + kBlank);
        e->setToolTip(hint);
        return e;
    };
    // Ten single-column rows with no headers, and rows 72 pixels high so wrapped name-and-address
    // text fits. The current cell starts on the first row.
    auto entryGrid = [this](const char* name) {
        auto* g = new QTableWidget(10, 1, this);
        g->setObjectName(QLatin1String(name));
        g->horizontalHeader()->hide();
        g->verticalHeader()->hide();
        g->horizontalHeader()->setStretchLastSection(true);
        g->verticalHeader()->setDefaultSectionSize(72);
        g->setWordWrap(true);
        g->setCurrentCell(0, 0);
        return g;
    };

    // "№ документа"
    GroupDocument = new QGroupBox(U("№ документа"), this);
    // Holds the chamber code. TntFormCreate fills it with ChamberCode padded to three digits.
    Nc2 = new QLineEdit(this);
    Nc2->setObjectName(QStringLiteral("Nc2"));
    Nc2->setMaxLength(3);
    Nc2->setToolTip(U("Код палаты"));
    // A single-digit mask for the year.
    Nc3 = masked("Nc3", QStringLiteral("0"), U("Год"));
    Nc4 = masked("Nc4", QStringLiteral("000000"), U("Номер (в рамках года)"));
    auto* docLayout = new QHBoxLayout(GroupDocument);
    docLayout->addWidget(Nc3);
    docLayout->addWidget(Nc2);
    docLayout->addWidget(Nc4);

    auto* groupPaper = new QGroupBox(U("№ бланка"), this);
    // Up to seven digits. Unfilled positions are read as "?" by ReadInput.
    Nb1 = masked("Nb1", QStringLiteral("0000000"), U("максимум 7 десятичных цифр"));
    (new QHBoxLayout(groupPaper))->addWidget(Nb1);

    // "Дача выдачи"
    auto* groupDates = new QGroupBox(U("Дача выдачи"), this);
    groupDates->setToolTip(U("Графа 10"));
    auto datePicker = [this](const char* name) {
        auto* d = new TDateEdit(this);
        d->setObjectName(QLatin1String(name));
        return d;
    };
    dtpBegin = datePicker("dtpBegin");
    dtpEnd = datePicker("dtpEnd");
    // The "Не учитывать" buttons hide their date picker and the "Учесть дату" buttons show it
    // again. ReadInput takes a picker's visibility as whether its bound is used.
    SpeedButtonBegin = makeButton("SpeedButtonBegin", U("Не учитывать"), U("Не учитывать"));
    SpeedButtonEnd = makeButton("SpeedButtonEnd", U("Не учитывать"), U("Не учитывать"));
    SpeedButtonBeginShow = makeButton("SpeedButtonBeginShow", U("Учесть дату"), U("Учесть дату"));
    SpeedButtonEndShow = makeButton("SpeedButtonEndShow", U("Учесть дату"), U("Учесть дату"));
    auto* dates = new QGridLayout(groupDates);
    dates->addWidget(new QLabel(U("С"), this), 0, 0);
    dates->addWidget(dtpBegin, 0, 1);
    dates->addWidget(SpeedButtonBegin, 0, 2);
    dates->addWidget(SpeedButtonBeginShow, 0, 3);
    dates->addWidget(new QLabel(U("По"), this), 1, 0);
    dates->addWidget(dtpEnd, 1, 1);
    dates->addWidget(SpeedButtonEnd, 1, 2);
    dates->addWidget(SpeedButtonEndShow, 1, 3);

    // "Заявитель (графа 1)"
    auto* groupApplicant = new QGroupBox(U("Заявитель (графа 1)"), this);
    StringGridExporter = entryGrid("StringGridExporter");
    rbeAnd = new QRadioButton(U("И"), this);
    rbeAnd->setObjectName(QStringLiteral("rbeAnd"));
    rbeOr = new QRadioButton(U("Или"), this);
    rbeOr->setObjectName(QStringLiteral("rbeOr"));
    // "И" is the default. ReadInput reads only the "Или" button, as applicantsAny.
    rbeAnd->setChecked(true);
    ButtonDeclarantSelect = makeButton("ButtonDeclarantSelect", QStringLiteral("..."), U("Выбор из списка"));
    ButtonDeclarantClear = makeButton("ButtonDeclarantClear", QString(), U("Очистить"));
    {
        auto* l = new QGridLayout(groupApplicant);
        l->addWidget(StringGridExporter, 0, 0, 4, 1);
        l->addWidget(rbeAnd, 0, 1);
        l->addWidget(rbeOr, 1, 1);
        l->addWidget(ButtonDeclarantSelect, 2, 1);
        l->addWidget(ButtonDeclarantClear, 3, 1);
    }

    // "Для служебных отметок (графа 3)"
    auto* groupUse = new QGroupBox(U("Для служебных отметок (графа 3)"), this);
    MemoUse = new QPlainTextEdit(this);
    MemoUse->setObjectName(QStringLiteral("MemoUse"));
    ButtonUseSelect =
        makeButton("ButtonUseSelect", QStringLiteral("..."), U("Выбор использования из списка"));
    ButtonUseClear = makeButton("ButtonUseClear", QString(), U("Очистить"));
    {
        auto* l = new QGridLayout(groupUse);
        l->addWidget(MemoUse, 0, 0, 2, 1);
        l->addWidget(ButtonUseSelect, 0, 1);
        l->addWidget(ButtonUseClear, 1, 1);
    }

    auto* groupExpert = new QGroupBox(U("Эксперт"), this);
    EditExpert = new QLineEdit(this);
    EditExpert->setObjectName(QStringLiteral("EditExpert"));
    (new QHBoxLayout(groupExpert))->addWidget(EditExpert);

    auto* groupStatus = new QGroupBox(U("Статус"), this);
    ComboBoxStatus = new QComboBox(this);
    ComboBoxStatus->setObjectName(QStringLiteral("ComboBoxStatus"));
    // Each item carries its code as data, but StatusCodeOf looks the code up by the caption text.
    for (const auto& [text, code] : kStatuses)
        ComboBoxStatus->addItem(U(text), code);
    (new QHBoxLayout(groupStatus))->addWidget(ComboBoxStatus);

    // "Товары"
    auto* groupGoods = new QGroupBox(U("Товары"), this);
    StringGridGoods = entryGrid("StringGridGoods");
    rbAnd = new QRadioButton(U("И"), this);
    rbAnd->setObjectName(QStringLiteral("rbAnd"));
    rbOr = new QRadioButton(U("Или"), this);
    rbOr->setObjectName(QStringLiteral("rbOr"));
    rbAnd->setChecked(true);
    SpeedButtonGoodsSelect =
        makeButton("SpeedButtonGoodsSelect", QStringLiteral("..."), U("Выбрать из списка"));
    SpeedButtonGoodsDelete = makeButton("SpeedButtonGoodsDelete", U("Удалить строку"), U("Удалить строку"));
    {
        auto* l = new QGridLayout(groupGoods);
        l->addWidget(StringGridGoods, 0, 0, 4, 1);
        l->addWidget(rbAnd, 0, 1);
        l->addWidget(rbOr, 1, 1);
        l->addWidget(SpeedButtonGoodsSelect, 2, 1);
        l->addWidget(SpeedButtonGoodsDelete, 3, 1);
    }
    // The two pairs of radio buttons are independent of each other.
    auto* applicantGroup = new QButtonGroup(this);
    // All four radio buttons share this dialog as parent. Their own groups keep each And/Or pair
    // exclusive within itself, without one pair unchecking the other.
    applicantGroup->addButton(rbeAnd);
    applicantGroup->addButton(rbeOr);
    auto* goodsGroup = new QButtonGroup(this);
    goodsGroup->addButton(rbAnd);
    goodsGroup->addButton(rbOr);

    // Actions and the two buttons.
    aOk = new QAction(U("Искать"), this);
    aOk->setObjectName(QStringLiteral("aOk"));
    aOk->setToolTip(U("Начинает поиск"));
    aCancel = new QAction(U("Отмена"), this);
    aCancel->setObjectName(QStringLiteral("aCancel"));
    aCancel->setToolTip(U("Отказ от поиска"));
    aHelpContext = new QAction(U("Помощь"), this);
    aHelpContext->setObjectName(QStringLiteral("aHelpContext"));
    // The action is added to the dialog so F1 works anywhere in this window without a menu or
    // button.
    aHelpContext->setShortcut(QKeySequence(Qt::Key_F1));
    aHelpContext->setShortcutContext(Qt::WindowShortcut);
    addAction(aHelpContext);
    ButtonOk = new QPushButton(U("Искать"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setToolTip(aOk->toolTip());
    // Enter starts the search.
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(U("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setToolTip(aCancel->toolTip());
    // The buttons only trigger the actions, so each command has a single entry point.
    connect(ButtonOk, &QPushButton::clicked, aOk, &QAction::trigger);
    connect(ButtonCancel, &QPushButton::clicked, aCancel, &QAction::trigger);
    connect(aOk, &QAction::triggered, this, &TfSearch::aOkExecute);
    connect(aCancel, &QAction::triggered, this, &TfSearch::aCancelExecute);
    connect(aHelpContext, &QAction::triggered, this, &TfSearch::aHelpContextExecute);

    connect(SpeedButtonBegin, &QToolButton::clicked, this, &TfSearch::SpeedButtonBeginClick);
    connect(SpeedButtonEnd, &QToolButton::clicked, this, &TfSearch::SpeedButtonEndClick);
    connect(SpeedButtonBeginShow, &QToolButton::clicked, this, &TfSearch::SpeedButtonBeginShowClick);
    connect(SpeedButtonEndShow, &QToolButton::clicked, this, &TfSearch::SpeedButtonEndShowClick);
    connect(ButtonDeclarantSelect, &QToolButton::clicked, this, &TfSearch::ButtonDeclarantSelectClick);
    connect(ButtonDeclarantClear, &QToolButton::clicked, this, &TfSearch::ButtonDeclarantClearClick);
    connect(ButtonUseSelect, &QToolButton::clicked, this, &TfSearch::ButtonUseSelectClick);
    connect(ButtonUseClear, &QToolButton::clicked, this, &TfSearch::ButtonUseClearClick);
    connect(SpeedButtonGoodsSelect, &QToolButton::clicked, this, &TfSearch::SpeedButtonGoodsSelectClick);
    connect(SpeedButtonGoodsDelete, &QToolButton::clicked, this, &TfSearch::SpeedButtonGoodsDeleteClick);

    auto* grid = new QGridLayout(this);
    grid->addWidget(GroupDocument, 0, 0);
    grid->addWidget(groupPaper, 0, 1);
    grid->addWidget(groupDates, 1, 0, 1, 2);
    grid->addWidget(groupApplicant, 2, 0, 1, 2);
    grid->addWidget(groupUse, 3, 0, 1, 2);
    grid->addWidget(groupExpert, 4, 0);
    grid->addWidget(groupStatus, 4, 1);
    grid->addWidget(groupGoods, 5, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    grid->addLayout(buttons, 6, 0, 1, 2);
}

// Any exception is logged and not rethrown, so the dialog is still built with whatever defaults
// were set before it.
void TfSearch::TntFormCreate() {
    try {
        const QIcon clear = style()->standardIcon(QStyle::SP_DialogCancelButton);
        for (QToolButton* b :
             {ButtonDeclarantClear, ButtonUseClear, SpeedButtonGoodsDelete, SpeedButtonBegin, SpeedButtonEnd})
            b->setIcon(clear);
        ButtonOk->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
        ButtonCancel->setIcon(style()->standardIcon(QStyle::SP_DialogDiscardButton));

        // Only for user id 1 is the expert field editable and empty. Any other user gets their own
        // name in it, locked against change.
        if (CurrentUserId == 1) {
            EditExpert->setEnabled(true);
            EditExpert->clear();
        } else {
            EditExpert->setText(CurrentUserName);
            EditExpert->setEnabled(false);
        }
        // For example, ChamberCode 7 becomes "007".
        Nc2->setText(QString::number(ChamberCode).rightJustified(3, QLatin1Char('0')));
        ComboBoxStatus->setCurrentIndex(0);
        ReadDateBounds();
    } catch (const std::exception& e) {
        LogError(kPlaceNew + QStringLiteral("TntFormCreate"), e);
    }
}

void TfSearch::ReadDateBounds() {
    // Both pickers start at today, which stays when the data module is missing or inactive or a
    // bound yields nothing.
    const QDate today = DayNumberToQDate(static_cast<uint32_t>(platform::TodayDayNumber()));
    dtpEnd->setDate(today);
    dtpBegin->setDate(today);
    if (DM == nullptr || !DM->ASQM.Active())
        return;
    // The true argument asks for the latest declaration day and false for the earliest. Each
    // replaces today only when it returns a value.
    if (const std::optional<int64_t> latest = DeclarationDayBound(*DM, true))
        dtpEnd->setDate(DayNumberToQDate(static_cast<uint32_t>(*latest)));
    if (const std::optional<int64_t> earliest = DeclarationDayBound(*DM, false))
        dtpBegin->setDate(DayNumberToQDate(static_cast<uint32_t>(*earliest)));
}

// ---------------------------------------------------------------------------------------------
// Small handlers

QString TfSearch::MaskedText(const QLineEdit* edit) {
    QString text = edit->displayText();
    text.replace(kBlank, QLatin1Char('?'));
    return text;
}

// Any text not in kStatuses gives 0, the same code as "нет данных".
int TfSearch::StatusCodeOf(const QString& text) {
    for (const auto& [caption, code] : kStatuses)
        if (text == U(caption))
            return code;
    return 0;
}

// Cells never filled have no item and count as empty, like items with empty text. One non-empty
// cell anywhere makes the grid non-empty.
bool TfSearch::GridIsEmpty(const QTableWidget* Grid) {
    for (int r = 0; r < Grid->rowCount(); ++r)
        for (int c = 0; c < Grid->columnCount(); ++c)
            if (const QTableWidgetItem* item = Grid->item(r, c); item != nullptr && !item->text().isEmpty())
                return false;
    return true;
}

// Only the first column is read. Empty rows are skipped, so gaps between entries add no empty
// lines, and the order of the rows is kept.
void TfSearch::GridToStrings(const QTableWidget* Grid, TzqWideStrings& List) {
    for (int r = 0; r < Grid->rowCount(); ++r)
        if (const QTableWidgetItem* item = Grid->item(r, 0); item != nullptr && !item->text().isEmpty())
            List.Add(item->text());
}

// Ignored while a search runs.
void TfSearch::aCancelExecute() {
    if (!searching_)
        done(mrCancel);
}

// Reached by Escape. Refused during a search, like Cancel.
void TfSearch::reject() {
    if (searching_)
        return;
    done(mrCancel);
}

// The window's close is also refused during a search.
void TfSearch::closeEvent(QCloseEvent* event) {
    if (searching_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfSearch::aHelpContextExecute() {
    // A missing help file or a failed open is only logged, never shown to the user.
    const QString place = kPlaceNew + QStringLiteral("aHelpContextExecute");
    try {
        const QString path = HelpIndexPath();
        if (!QFileInfo(path).isFile()) {
            LogError(place, U("Не найден файл справки ") + path);
            return;
        }
        QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        // The help topic goes in as the URL fragment of the local file's URL.
        url.setFragment(QLatin1String(HelpTopic));
        if (!platform::CurrentPrompter().OpenUrl(url.toString(QUrl::FullyEncoded)))
            LogError(place, U("Справка не открыта: ") + path);
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}

// A shown picker means its date bound is counted in the search.
void TfSearch::aShowCalendarExecute(QWidget* picker) {
    if (picker != nullptr)
        picker->show();
}

void TfSearch::aHideCalendarExecute(QWidget* picker) {
    if (picker != nullptr)
        picker->hide();
}

void TfSearch::SpeedButtonBeginClick() {
    aHideCalendarExecute(dtpBegin);
}

void TfSearch::SpeedButtonEndClick() {
    aHideCalendarExecute(dtpEnd);
}

void TfSearch::SpeedButtonBeginShowClick() {
    aShowCalendarExecute(dtpBegin);
}

void TfSearch::SpeedButtonEndShowClick() {
    aShowCalendarExecute(dtpEnd);
}

void TfSearch::ButtonDeclarantSelectClick() {
    // Fills the applicant grid from the contragent list, joining name and address. The log place
    // uses the name ButtonExportSelectClick.
    PickContragentIntoGrid(this, StringGridExporter, JoinNameAddress,
                           kPlaceOld + QStringLiteral("ButtonExportSelectClick"));
}

void TfSearch::ButtonDeclarantClearClick() {
    SetCurrentCell(StringGridExporter, QString());
}

void TfSearch::ButtonUseSelectClick() {
    try {
        // Type 6 selects the usage phrase list. The memo is changed only when the dialog returns
        // mrOk.
        TfPhrase dialog(this);
        dialog.type = 6;
        if (dialog.exec() != mrOk)
            return;
        QString text = dialog.SelectedText;
        text.replace(kCrLf, QStringLiteral("\n"));
        MemoUse->setPlainText(text);
    } catch (const std::exception& e) {
        LogError(kPlaceOld + QStringLiteral("SpeedButtonUseSelectClick"), e);
    }
}

void TfSearch::ButtonUseClearClick() {
    MemoUse->clear();
}

void TfSearch::SpeedButtonGoodsSelectClick() {
    // Phrase list 8 feeds the goods grid.
    PickPhraseIntoGrid(this, 8, StringGridGoods, kPlaceOld + QStringLiteral("SpeedButtonGoodsSelectClick"));
}

void TfSearch::SpeedButtonGoodsDeleteClick() {
    // Clears only the current cell's text and leaves the row in place; GridToStrings then skips
    // it.
    SetCurrentCell(StringGridGoods, QString());
}

// ---------------------------------------------------------------------------------------------
// The search

void TfSearch::aOkExecute() {
    // Guards against a second start while a search is running.
    if (searching_)
        return;
    const QString place = kPlaceOld + QStringLiteral("aOkExecute");
    try {
        // Without a data module nothing happens, and the dialog stays open.
        if (DM == nullptr)
            return;
        TDM& dm = *DM;
        searching_ = true;
        // Clears searching_ on every exit, including exceptions, so Cancel and close work again
        // after a failed search.
        struct TFlag {
            bool& flag;
            ~TFlag() { flag = false; }
        } flag{searching_};
        // The main window's actions join the lock only when main services exist.
        QList<QObject*> locked = {aOk, aCancel, ButtonOk, ButtonCancel};
        if (TMainServices* main = MainServices())
            for (TMainAction action : {TMainAction::aSearch, TMainAction::aEdit, TMainAction::aView,
                                       TMainAction::aPrint, TMainAction::aList})
                locked << main->Action(action);
        // The lock lives to the end of the try block. It restores the states before either catch
        // handler runs, and after done on success.
        TSearchLock lock(locked);

        const TSearchInput input = ReadInput();
        // The list's current filter key is stored as UTF-8 before the search runs.
        MainListFilter = dm.ASQM.FilterKey().toUtf8();
        // TestCandidates returns the failed rows and the total and found counts. MarkFailures
        // marks the failed rows, and both counts go into the options and the count captions.
        const TSearchTally tally = TestCandidates(dm, MakeConditions(input));
        MarkFailures(dm, tally.failed);
        RecordOptions(dm.cdsSearchOptions, SearchOptionRows(input, tally.total, tally.found));
        ShowFound(dm);
        ShowCounts(tally.total, tally.found);
        // Cleared before done, so the dialog is no longer searching when it closes with mrOk.
        searching_ = false;
        done(mrOk);
    } catch (const EMarkingFailed& e) {
        LogError(place, e);
        platform::CurrentPrompter().MessageBox(ExceptionMessage(e), QString(),
                                               platform::MB_OK | platform::MB_ICONERROR);
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}

// A date bound is used when its picker is visible. The status is passed as both its code and its
// caption.
TSearchInput TfSearch::ReadInput() const {
    TSearchInput input;
    input.useBegin = !dtpBegin->isHidden();
    input.useEnd = !dtpEnd->isHidden();
    input.begin = dtpBegin->date();
    input.end = dtpEnd->date();
    input.year = MaskedText(Nc3);
    input.number = MaskedText(Nc4);
    input.blank = MaskedText(Nb1);
    input.status = StatusCodeOf(ComboBoxStatus->currentText());
    input.statusText = ComboBoxStatus->currentText();
    input.marks = MemoText(MemoUse);
    input.expert = EditExpert->text();
    TzqWideStrings applicants, goodsLines;
    GridToStrings(StringGridExporter, applicants);
    GridToStrings(StringGridGoods, goodsLines);
    // Only non-empty grid rows arrive here, in grid order.
    for (int i = 0; i < applicants.Count(); ++i)
        input.applicantLines << applicants.Get(i);
    for (int i = 0; i < goodsLines.Count(); ++i)
        input.goodsLines << goodsLines.Get(i);
    // A checked "Или" means any line may match; otherwise each line must.
    input.applicantsAny = rbeOr->isChecked();
    input.goodsAny = rbOr->isChecked();
    return input;
}

// The captions go to the main window when its services exist, and the list's report button is
// shown when the list has one.
void TfSearch::ShowCounts(int64_t total, int64_t found) {
    if (TMainServices* main = MainServices())
        main->ShowSearchCounts(TotalCaption(total), FoundCaption(found));
    if (FormList != nullptr && FormList->ButtonReport != nullptr)
        FormList->ButtonReport->show();
}

// ---------------------------------------------------------------------------------------------

void RegisterFormSearch() {
    // The factory makes the dialog with the main window as its parent.
    MainFormParts().fSearch = [](TMainServices& main) -> QDialog* { return new TfSearch(main.Window()); };
}
