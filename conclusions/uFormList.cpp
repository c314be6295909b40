/*
 * Builds the page that lists conclusions: a two-row toolbar of actions, and a grid of conclusions
 * above a grid of their goods, both bound to the data module's query sources once DM exists.
 * SetEnableActions enables each action from the status, owner and links of the current conclusion
 * record, and does nothing until the constructor has set created_. Each list row's first cell
 * takes its colour from the status field through StatusColours, and every cell takes its text and
 * alignment from CellText. Wheel turns become posted page messages that event() passes to
 * MoveGrid, so the record moves only after the wheel handler has returned.
 */
#include "uFormList.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "ListFilters.h"
#include "DBPalvaro.h"
#include "QuenWin.h"
#include "ZQDateTime.h"
#include "uDataQV.h"
#include "MainServices.h"
#include "zqFiles.h"

#include "DateText.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <type_traits>

// The page in use; the destructor clears it only when it still points at the page being destroyed.
TFormList* FormList = nullptr;

namespace {

// Prefix of the place names passed to LogError; each handler appends its own name.
const QString kPlace = QStringLiteral("uFormList.TFormList.");

// The list of conclusions of the page: the fields of its columns, in the order of the grid.
// Sorting orders by these names only.
struct ListColumn {
    // Field name in the list's own spelling; ListFieldName returns this spelling for sorting.
    const char* field;
    const char* caption; // nullptr: the field name
    int width;           // -1: the grid's default
    bool memo;           // a memo cell of wide BLOB text
};
// Columns of the conclusion grid in display order; AddColumns gives memo entries a memo editor
// showing wide BLOB text.
const ListColumn kListColumns[] = {
    {"ReferenceNo", "№ заключения", 112, false},
    {"PaperNo", "№ бланка", -1, false},
    {"DateIssued", "Дата выдачи", -1, false},
    {"Expert", "Эксперт", -1, false},
    {"declarant", "Декларант", -1, true},
    {"supportInfo", "3. Дополнительные сведения", -1, true},
    {"declaratorFio", "9. Декларатор Ф.И.О.", -1, false},
    {"declarationDate", "9. Дата заявления", -1, false},
    {"VrkName", "10. Палата", -1, true},
    {"Fio10", "10. Ф.И.О.", -1, false},
    {"Date10", "10. Дата", -1, false},
    {"modifiedDate", "Дата изменения статуса", -1, false},
    {"modifierExpert", "Кто аннулировал", -1, false},
    {"comment", nullptr, -1, true},
    {"GNum", nullptr, -1, false},
    {"NumNum", nullptr, -1, false},
    {"LastDate", nullptr, -1, false},
};

// Columns of the goods grid beneath the list; every entry is a memo column.
const ListColumn kGoodsColumns[] = {
    {"num", "4. №", -1, true},
    {"descriptionGoods", "5. Описание", -1, true},
    {"count6Goods", "6.", -1, true},
    {"package6Goods", "6. Упаковка", -1, true},
    {"countGoods", "7. Количество", -1, true},
    {"documents", "8. Документы", -1, true},
};

// Fields holding day numbers, which CellText shows as centred dates. Matching ignores case, so
// date10 also matches the Date10 column.
const char* const kDayNumberFields[] = {"DateIssued", "declarationDate", "date10", "modifiedDate",
                                        "LastDate"};

// Case-insensitive comparison of a field name with a Latin-1 name.
bool SameName(const QString& a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

bool IsDayNumberField(const QString& name) {
    for (const char* f : kDayNumberFields)
        if (SameName(name, f))
            return true;
    return false;
}

// The list's own spelling of a column's field name; empty for a field that is not one of the
// list's columns.
QString ListFieldName(const QString& name) {
    // Matching ignores case, so a column named referenceno yields ReferenceNo.
    for (const ListColumn& c : kListColumns)
        if (SameName(name, c.field))
            return QString::fromLatin1(c.field);
    return QString();
}

// Columns whose field holds text, an integer or a BLOB can be sorted by.
bool IsSortable(TFieldType type) {
    // Any type not listed here, such as a date or floating-point field, falls to default and
    // cannot be sorted by.
    switch (type) {
    case ftString:
    case ftWideString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
    case ftBlob:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
        return true;
    default:
        return false;
    }
}

// Every CR and every LF becomes one blank.
QString OneLine(QString text) {
    // Each character is replaced on its own, so a CR LF pair gives two blanks: "a\r\nb" becomes "a
    // b".
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The background of a status and the role of the font colour of the current row; false for a
// status without a colour of its own.
bool StatusColours(int status, QColor& background, QPalette::ColorRole& font) {
    // Every status starts with the normal text role. Only annulled and duplicate switch to the
    // base role, which the caller uses only on the current row.
    font = QPalette::Text;
    switch (status) {
    case csProject:
    case csProjectInstead:
        background = QColor(200, 255, 200);
        return true;
    case csIssued:
        background = QColor(255, 200, 200);
        return true;
    case csSpoiledBlank:
        background = QColor(255, 255, 0);
        return true;
    case csAnnulled:
        background = QColor(255, 0, 200);
        font = QPalette::Base;
        return true;
    case csDuplicate:
        background = QColor(0, 200, 200);
        font = QPalette::Base;
        return true;
    case csIssuedInstead:
        background = QColor(255, 255, 200);
        return true;
    case -1:
        background = QColor(200, 200, 200);
        return true;
    default:
        return false;
    }
}

// A window message of the page, posted to itself.
class TPageMessage : public QEvent {
public:
    // Carries a page message number and its parameter. The event type is registered once, on first
    // use, and is shared by every instance.
    TPageMessage(int message, int wParam) : QEvent(EventType()), Message(message), WParam(wParam) {}
    static QEvent::Type EventType() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    const int Message;
    const int WParam;
};

// The grid of the page, with the column layout the layout store keeps (order by field name and
// widths).
static_assert(!std::is_base_of_v<ILayoutDBGrid, TmhDBGrid>,
              "TmhDBGrid keeps its layout itself: use it directly in place of TLayoutDBGrid");
// Exposes the grid's columns to the layout store by position: their count, field name, width and
// visibility, plus resizing and moving a column.
class TLayoutDBGrid final : public TmhDBGrid, public ILayoutDBGrid {
public:
    using TmhDBGrid::TmhDBGrid;
    int LayoutColumnCount() const override { return Columns().Count(); }
    QString LayoutColumnFieldName(int position) const override {
        return Columns().Items(position)->FieldName();
    }
    int LayoutColumnWidth(int position) const override { return Columns().Items(position)->Width(); }
    bool LayoutColumnVisible(int position) const override { return Columns().Items(position)->Visible(); }
    void SetLayoutColumnWidth(int position, int width) override {
        Columns().Items(position)->SetWidth(width);
    }
    void MoveLayoutColumn(int from, int to) override { Columns().Move(from, to); }
};

// Adds one grid column per entry. A null caption falls back to the field name, and a width of -1
// is passed through unchanged.
void AddColumns(TmhDBGrid* grid, const ListColumn* columns, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ListColumn& c = columns[i];
        const QString field = QString::fromLatin1(c.field);
        T__Column* column =
            grid->Columns().Add(field, c.caption ? QString::fromUtf8(c.caption) : field, c.width);
        if (c.memo) {
            column->SetEditorType(edsMemo);
            column->SetTypeBlob(edsWideString);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation and destruction

TFormList::TFormList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormList"));

    // The actions are created first because the handler table, the menus and the toolbar all refer
    // to them.
    aMyOnly = MakeAction("aMyOnly", "Только мои", "Показывать только мои заключения");
    aMyOnly->setCheckable(true);
    aNew = MakeAction("aNew", "Новый",
                      "Создать новый проект заключения. Загрузить проект заключения из КЕЛ или MS Word.");
    aTempl = MakeAction("aTempl", "Шаблон", "Создать проект заключения по шаблону");
    aComplete = MakeAction("aComplete", "Выдать", "Выдать проект заключения. Отменить операцию невозможно.");
    aCancel = MakeAction("aCancel", "Аннулировать",
                         "Аннулировать выданное заключение. Отменить операцию невозможно.");
    aDuplicate = MakeAction("aDuplicate", "Дубликат",
                            "Создать дубликат выданного заключения. Отобразится в списке синим цветом.");
    aBadPaper = MakeAction("aBadPaper", "Испорчен",
                           "Зарегистрировать испорченный бланк. Отменить операцию невозможно.");
    aInstead = MakeAction("aInstead", "Взамен", "Выдать заключение взамен Аннулированного");
    aDelete = MakeAction("aDelete", "Удалить", "Удалить проект заключения");
    aExportToWord = MakeAction("aExportToWord", "Экспорт", "Экспортировать документ в MS Word");
    aGoDuplicate = MakeAction("aGoDuplicate", "К дубликату", "Перейти к дубликату");
    aGoInstead = MakeAction("aGoInstead", "К выданному взамен", "Перейти к выданному взамен");
    aGoCancel = MakeAction("aGoCancel", "К аннулированному", "Перейти к аннулированному");
    aGoTrue = MakeAction("aGoTrue", "К основному", "Перейти к основному");
    aReportListSearch = MakeAction("aReportListSearch", "Список на печать",
                                   "Позволяет напечатать список найденных заключений");
    aReportCerts =
        MakeAction("aReportCerts", "Заключения на печать", "Позволяет печатать найденные заключения");
    aPasteList = MakeAction("aPasteList", "Список в Excel", "Выводит список заключений в Excel");
    aWinWordCerts =
        MakeAction("aWinWordCerts", "Заключения в MS Word", "Вывод найденных заключений в MS Word");

    // Each action's triggered signal calls its member handler on this page.
    const std::pair<QAction*, void (TFormList::*)()> handlers[] = {
        {aMyOnly, &TFormList::aMyOnlyExecute},
        {aNew, &TFormList::aNewExecute},
        {aTempl, &TFormList::aTemplExecute},
        {aComplete, &TFormList::aCompleteExecute},
        {aCancel, &TFormList::aCancelExecute},
        {aDuplicate, &TFormList::aDuplicateExecute},
        {aBadPaper, &TFormList::aBadPaperExecute},
        {aInstead, &TFormList::aInsteadExecute},
        {aDelete, &TFormList::aDeleteExecute},
        {aExportToWord, &TFormList::aExportToWordExecute},
        {aGoDuplicate, &TFormList::aGoDuplicateExecute},
        {aGoInstead, &TFormList::aGoInsteadExecute},
        {aGoCancel, &TFormList::aGoCancelExecute},
        {aGoTrue, &TFormList::aGoTrueExecute},
        {aReportListSearch, &TFormList::aReportListSearchExecute},
        {aReportCerts, &TFormList::aReportCertsExecute},
        {aPasteList, &TFormList::aPasteListExecute},
        {aWinWordCerts, &TFormList::aWinWordCertsExecute},
    };
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this, handler);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Menus come before the toolbar, because ButtonReport takes MenuReport. Grids come before
    // BindData, which sets their data sources.
    BuildMenus();
    BuildToolBar();
    layout->addWidget(ToolBar);
    BuildGrids();
    layout->addWidget(Splitter1, 1);
    BindData();

    // SetEnableActions returns at once until this flag is set, so the flag is set before the
    // layout is loaded.
    created_ = true;
    TntFormCreate();
}

TFormList::~TFormList() {
    // The layout is saved first; then the flag is cleared and the global pointer is dropped.
    TntFormDestroy();
    created_ = false;
    if (FormList == this) {
        FormList = nullptr;
    }
}

// The hint serves as both tooltip and status tip, and the page owns the action.
QAction* TFormList::MakeAction(const char* name, const char* caption, const char* hint) {
    auto* action = new QAction(QString::fromUtf8(caption), this);
    action->setObjectName(QLatin1String(name));
    action->setToolTip(QString::fromUtf8(hint));
    action->setStatusTip(QString::fromUtf8(hint));
    return action;
}

void TFormList::BuildMenus() {
    MenuReport = new QMenu(this);
    MenuReport->setObjectName(QStringLiteral("MenuReport"));
    MenuReport->addActions({aReportListSearch, aReportCerts, aPasteList, aWinWordCerts});

    PopupPaper = new QMenu(this);
    PopupPaper->setObjectName(QStringLiteral("PopupPaper"));
    PopupPaper->addActions({aNew, aTempl, aDelete, aComplete, aBadPaper, aCancel, aDuplicate, aInstead});
    PopupPaper->addSeparator();
    PopupPaper->addActions({aGoCancel, aGoDuplicate, aGoInstead, aGoTrue});
    // The main window's edit action stands after aTempl once the main window has it.
    connect(PopupPaper, &QMenu::aboutToShow, this, [this] {
        // The edit action is inserted once only: popupEditAction_ remembers it, so later openings
        // of the menu skip this step.
        if (popupEditAction_ == nullptr) {
            if (QAction* edit = MainAction(TMainAction::aEdit)) {
                popupEditAction_ = edit;
                PopupPaper->insertAction(aDelete, edit);
            }
        }
    });
}

void TFormList::BuildToolBar() {
    ToolBar = new QWidget(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar->setProperty(kLayoutClassNameProperty, QStringLiteral("TTntToolBar"));
    // Two rows of buttons, each ending in a stretch so that its buttons stay at the left.
    auto* rows = new QVBoxLayout(ToolBar);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(1);
    auto* row1 = new QHBoxLayout;
    auto* row2 = new QHBoxLayout;
    for (QHBoxLayout* row : {row1, row2}) {
        row->setSpacing(1);
        rows->addLayout(row);
    }
    // Each button takes its text, tooltip and enabled state from its action.
    auto button = [this](QHBoxLayout* row, QAction* action) {
        auto* b = new QToolButton(ToolBar);
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        row->addWidget(b);
        return b;
    };
    auto separator = [this](QHBoxLayout* row) {
        auto* line = new QFrame(ToolBar);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        row->addWidget(line);
    };

    button(row1, aNew);
    button(row1, aTempl);
    separator(row1);
    for (QAction* a : {aComplete, aCancel, aDuplicate, aBadPaper, aInstead})
        button(row1, a);
    row1->addStretch(1);

    button(row2, aDelete);
    separator(row2);
    // The report button has no action of its own; InstantPopup opens MenuReport on any click.
    ButtonReport = new QToolButton(ToolBar);
    ButtonReport->setObjectName(QStringLiteral("ButtonReport"));
    ButtonReport->setText(QString::fromUtf8("Отчёт"));
    ButtonReport->setToolTip(QString::fromUtf8("Вывод результатов поиска"));
    ButtonReport->setStatusTip(QString::fromUtf8("Вывод результатов поиска"));
    ButtonReport->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ButtonReport->setPopupMode(QToolButton::InstantPopup);
    ButtonReport->setAutoRaise(true);
    ButtonReport->setMenu(MenuReport);
    row2->addWidget(ButtonReport);
    // The button made for aMyOnly is kept in a member and given its own object name.
    ButtonMyOnly = button(row2, aMyOnly);
    ButtonMyOnly->setObjectName(QStringLiteral("ButtonMyOnly"));
    button(row2, aExportToWord);
    row2->addStretch(1);
}

void TFormList::BuildGrids() {
    Splitter1 = new QSplitter(Qt::Vertical, this);
    // Neither grid can be collapsed to zero height. The list takes any extra height (stretch 1)
    // while the goods grid keeps its size; they start at 400 and 120 pixels.
    Splitter1->setChildrenCollapsible(false);
    const TDBGridOptions options = dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines |
                                   dgTabs | dgRowSelect | dgAlwaysShowSelection | dgConfirmDelete |
                                   dgCancelOnExit;

    dbgM = new TLayoutDBGrid(Splitter1);
    dbgM->setObjectName(QStringLiteral("dbgM"));
    dbgM->SetOptions(options);
    // Both grids are read-only and select whole rows.
    dbgM->SetReadOnly(true);
    AddColumns(dbgM, kListColumns, std::size(kListColumns));
    dbgM->horizontalHeader()->setCursor(Qt::PointingHandCursor);
    // A right-click on the list opens PopupPaper at the cursor, mapped from viewport coordinates
    // to screen coordinates.
    dbgM->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgM, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupPaper->popup(dbgM->viewport()->mapToGlobal(pos)); });
    dbgM->OnDrawColumnCell = [this](TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                                    T__Column* column, TGridDrawState state) {
        dbgMDrawColumnCell(sender, canvas, rect, dataCol, column, state);
    };
    // The handler fills every cell and draws its text: the grid's own text would be painted over.
    dbgM->SetDefaultDrawing(false);
    dbgM->OnTitleClick = [this](T__Column* column) { dbgMTitleClick(column); };
    dbgM->OnDblClick = [this](TmhDBGrid&) { dbgMDblClick(); };
    dbgM->OnMouseMove = [this](TmhDBGrid&, Qt::KeyboardModifiers, int x, int y) { dbgMMouseMove(x, y); };
    dbgM->OnMouseWheel = [this](TmhDBGrid&, Qt::KeyboardModifiers, int delta, const QPoint&, bool& handled) {
        dbgMMouseWheel(delta, handled);
    };

    dbgD = new TLayoutDBGrid(Splitter1);
    dbgD->setObjectName(QStringLiteral("dbgD"));
    dbgD->SetOptions(options);
    dbgD->SetReadOnly(true);
    AddColumns(dbgD, kGoodsColumns, std::size(kGoodsColumns));
    dbgD->OnMouseWheel = [this](TmhDBGrid&, Qt::KeyboardModifiers, int delta, const QPoint&, bool& handled) {
        dbgDMouseWheel(delta, handled);
    };

    Splitter1->addWidget(dbgM);
    Splitter1->addWidget(dbgD);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({400, 120});
}

void TFormList::BindData() {
    // Without the data module nothing is bound; TntFormShow calls this again on every show.
    if (DM == nullptr)
        return;
    // A data source is set only when it differs, so repeated calls leave the grids as they are.
    if (dbgM->DataSource() != &DM->dsMq)
        dbgM->SetDataSource(&DM->dsMq);
    if (dbgD->DataSource() != &DM->dsDq)
        dbgD->SetDataSource(&DM->dsDq);
}

void TFormList::TntFormCreate() {
    try {
        // An empty name means there is no saved layout to load, and the built layout stays. A
        // failure is logged rather than thrown, so construction goes on.
        const QString file = LayoutFileNameToLoad();
        if (!file.isEmpty())
            LoadFormParams(this, file);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormCreate"), e);
    }
}

void TFormList::TntFormDestroy() {
    try {
        // The layout is always saved under the user's own layout file name, whichever file was
        // loaded.
        SaveFormParams(this, UserLayoutFileName());
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormDestroy"), e);
    }
}

void TFormList::TntFormShow() {
    try {
        // Bound again here because DM may not have existed when the page was created.
        BindData();
        ShowHelpLine(QString::fromUtf8("Здесь можно выбрать нужный документ и операцию над ним"));
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormShow"), e);
    }
    // Called outside the try, so the actions are updated even when binding fails.
    SetEnableActions();
}

void TFormList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    TntFormShow();
}

bool TFormList::event(QEvent* event) {
    if (event->type() == TPageMessage::EventType()) {
        const auto* message = static_cast<TPageMessage*>(event);
        // The base class sees the event first. The message then moves the list (WM_GOBASEM) or the
        // goods grid (WM_GOBASED) by one record, and the event counts as handled whatever its
        // message.
        QWidget::event(event);
        if (message->Message == WM_GOBASEM)
            GetMessageGoBaseM(message->WParam);
        else if (message->Message == WM_GOBASED)
            GetMessageGoBaseD(message->WParam);
        return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------------
// Enabling

void TFormList::SetEnableActions() {
    if (!created_)
        return;
    try {
        // rows needs the goods query open and at least one conclusion; aNew needs only the goods
        // query to be open.
        const bool goodsOpen = DM != nullptr && DM->ASQD.Active();
        const bool hasRecords = DM != nullptr && DM->ASQM.Active() && !DM->ASQM.IsEmpty();
        const bool rows = goodsOpen && hasRecords;
        // Nothing is written in blocked mode, nor while the database is handed over to a restore.
        const bool on = !BlockedMode && !(DM != nullptr && DM->DatabaseHandedOver());
        // Status, owner and links of the current record (0 and empty without one).
        int status = 0;
        bool own = false;
        auto hasLink = [&](const char* name) {
            return hasRecords && !DM->ASQM.FieldByName(QLatin1String(name))->AsString().isEmpty();
        };
        if (hasRecords) {
            status = DM->ASQM.FieldByName(QStringLiteral("status"))->AsInteger();
            // User id 1 owns every record. Any other user owns the records whose Expert bytes
            // equal that user's name in UTF-8.
            own = CurrentUserId == 1 ||
                  DM->ASQM.FieldByName(QStringLiteral("Expert"))->AsBytes() == CurrentUserName.toUtf8();
        }
        // issued covers issued, duplicate and issued-instead conclusions.
        const bool issued = status == csIssued || status == csDuplicate || status == csIssuedInstead;

        // aComplete is updated even while the page is hidden; the other record actions are updated
        // only while it is visible.
        aComplete->setEnabled(on && rows && status == csProject && own);
        if (isVisible()) {
            aNew->setEnabled(on && goodsOpen);
            aTempl->setEnabled(on && hasRecords);
            aCancel->setEnabled(on && rows && issued);
            aDuplicate->setEnabled(on && rows && status == csIssued);
            aBadPaper->setEnabled(on && rows && issued && own);
            aDelete->setEnabled(on && rows && (status == csProject || status == csProjectInstead) && own);
            aInstead->setEnabled(on && rows && (status == csAnnulled || status == csProjectInstead) && own);
            // Each jump needs its status, ownership and a non-empty link field; the link's value
            // is the target's ReferenceNo.
            aGoDuplicate->setEnabled(on && rows && status == csIssued && own && hasLink("goDuplicate"));
            aGoInstead->setEnabled(on && rows && status == csAnnulled && own && hasLink("goInstead"));
            aGoCancel->setEnabled(on && rows && status == csIssuedInstead && own && hasLink("goCancel"));
            aGoTrue->setEnabled(on && rows && status == csDuplicate && own && hasLink("goTrue"));
            aWinWordCerts->setEnabled(on && goodsOpen && hasRecords);
        }
        // Moving off a duplicate clears DuplicateInProgress, and a spoiled or annulled record
        // clears OriginalPrintable.
        if (status != csDuplicate)
            DuplicateInProgress = false;
        if (status == csSpoiledBlank || status == csAnnulled)
            OriginalPrintable = false;
        if (CurrentUserId == 1) {
            aMyOnly->setEnabled(true);
        } else {
            // Other users always see only their own conclusions.
            aMyOnly->setChecked(true);
            aMyOnly->setEnabled(false);
        }
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("SetEnableActions"), e);
    }
}

// ---------------------------------------------------------------------------------------------
// Own conclusions only

void TFormList::ReapplyMyOnlyFilter() {
    // Applies the same filtering as the button, using its current checked state.
    aMyOnlyExecute();
}

void TFormList::aMyOnlyExecute() {
    try {
        ShowStatusLine(QString());
        if (DM == nullptr)
            return;
        TSQLiteQuery& m = DM->ASQM;
        // The rule follows the user, not only the button: a user other than the administrator
        // never sees the whole list.
        if (aMyOnly->isChecked() || CurrentUserId != 1) {
            m.SetFilter(
                OwnExpertFilter(CurrentUserName, ExpertStoredAsBlob(DM->ASQLite3DBd, CurrentUserName)));
        } else {
            m.SetFilter(TDataSetFilter());
        }
        // Filtering stays switched on even with the empty filter. Reopening the query and calling
        // First put the cursor on the first record that passes.
        m.SetFiltered(true);
        m.Open();
        m.First();
        // The active filter's key is kept in MainListFilter as UTF-8.
        MainListFilter = m.FilterKey().toUtf8();
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aMyOnlyExecute"), e);
    }
}

// ---------------------------------------------------------------------------------------------
// Jumps to linked conclusions

void TFormList::GoToLink(const QString& linkField, const QString& place) {
    try {
        if (DM == nullptr)
            return;
        TSQLiteQuery& m = DM->ASQM;
        // There is no jump without an open, non-empty list, or when the link field is empty.
        if (!m.Active() || m.IsEmpty())
            return;
        const QString target = m.FieldByName(linkField)->AsString();
        if (target.isEmpty())
            return;
        // The link's value is looked up in the ReferenceNo column of the list as it is currently
        // filtered.
        m.Locate(QStringLiteral("ReferenceNo"), target);
    } catch (const std::exception& e) {
        LogError(kPlace + place, e);
    }
}

void TFormList::aGoDuplicateExecute() {
    // Each jump action passes its link field and its own name for the log.
    GoToLink(QStringLiteral("goDuplicate"), QStringLiteral("aGoDuplicateExecute"));
}

void TFormList::aGoInsteadExecute() {
    GoToLink(QStringLiteral("goInstead"), QStringLiteral("aGoInsteadExecute"));
}

void TFormList::aGoCancelExecute() {
    GoToLink(QStringLiteral("goCancel"), QStringLiteral("aGoCancelExecute"));
}

void TFormList::aGoTrueExecute() {
    GoToLink(QStringLiteral("goTrue"), QStringLiteral("aGoTrueExecute"));
}

// ---------------------------------------------------------------------------------------------
// The grid of conclusions

QString TFormList::CellText(TField* Field, Qt::Alignment* Alignment) {
    // Alignment defaults to left. ReferenceNo, PaperNo and the day-number fields are centred even
    // when null, because alignment is chosen before the null check.
    Qt::Alignment align = Qt::AlignLeft;
    QString text;
    if (Field != nullptr) {
        const QString& name = Field->FieldName();
        const bool paperNo = SameName(name, "PaperNo");
        const bool day = IsDayNumberField(name);
        if (paperNo || day || SameName(name, "ReferenceNo"))
            align = Qt::AlignHCenter;
        if (!Field->IsNull()) {
            if (paperNo) {
                // Paper numbers are padded on the left with zeros to seven digits, so 1234 shows
                // as 0001234.
                text = QString::fromLatin1(PadLeftA(QByteArray::number(Field->AsLargeInt()), '0', 7));
            } else if (day) {
                const int64_t dayNumber = Field->AsLargeInt();
                // Only positive day numbers that fit in 32 bits become date text; zero, a negative
                // value or anything larger leaves the cell blank.
                if (dayNumber > 0 && dayNumber <= INT32_MAX)
                    text = platform::DaysDateText(dayNumber);
            } else if (Field->IsBlob()) {
                // BLOB and string text is flattened to one line because the cell draws a single
                // line.
                text = OneLine(GetBlobAsWide(Field));
            } else if (Field->DataType() == ftString || Field->DataType() == ftWideString) {
                text = OneLine(Field->AsString());
            } else {
                text = Field->AsString();
            }
        }
    }
    // The alignment output is optional; with a null pointer only the text is returned.
    if (Alignment != nullptr)
        *Alignment = align;
    return text;
}

void TFormList::dbgMDrawColumnCell(TmhDBGrid& Sender, TmhCellCanvas& Canvas, const QRect& Rect, int DataCol,
                                   T__Column* Column, TGridDrawState State) {
    // current means the row is selected or focused.
    const bool current = (State & (gdSelected | gdFocused)) != 0;
    const QPalette& palette = Sender.palette();
    // Column 0 takes the colour of the record's status instead of the highlight. A missing status
    // field or a read failure gives 255, which StatusColours does not colour, so the brush is left
    // unchanged.
    if (DataCol == 0) {
        int status = 255;
        try {
            const TField* field =
                Sender.DataSet() ? Sender.DataSet()->FindField(QStringLiteral("status")) : nullptr;
            status = field ? field->AsInteger() : 255;
        } catch (...) {
            status = 255;
        }
        QColor background;
        QPalette::ColorRole font = QPalette::Text;
        if (StatusColours(status, background, font)) {
            Canvas.BrushColor = background;
            // The font colour changes only on the current row, where annulled and duplicate rows
            // use the base colour.
            if (current)
                Canvas.FontColor = palette.color(font);
        }
    } else if (current) {
        Canvas.BrushColor = palette.color(QPalette::Highlight);
        Canvas.FontColor = palette.color(QPalette::HighlightedText);
    }
    Qt::Alignment align = Qt::AlignLeft;
    QString text;
    try {
        text = CellText(Column ? Column->Field() : nullptr, &align);
    } catch (...) {
        text.clear();
    }
    // With default drawing off, the handler fills the whole cell first. The text sits 2 pixels in
    // from the left, top and right edges, at the top, on one line.
    Canvas.FillRect(Rect);
    const QRect textRect(Rect.left() + 2, Rect.top() + 2, Rect.width() - 4, Rect.height() - 2);
    Canvas.DrawText(textRect, Qt::TextSingleLine | Qt::AlignTop | align, text);
}

void TFormList::dbgMTitleClick(T__Column* Column) {
    try {
        if (DM == nullptr || Column == nullptr)
            return;
        // Only the list's own columns of a sortable type sort, and they sort by the list's
        // spelling of the field name.
        const QString name = ListFieldName(Column->FieldName());
        const TField* field = Column->Field();
        if (name.isEmpty() || field == nullptr || !IsSortable(field->DataType()))
            return;
        SortConclusionList(*DM, name);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("dbgMTitleClick"), e);
    }
}

void TFormList::dbgMDblClick() {
    try {
        QAction* edit = MainAction(TMainAction::aEdit);
        if (edit != nullptr && edit->isEnabled()) {
            // When the main window's edit action is enabled, editing wins and the edit mode is set
            // before triggering. Otherwise the record opens for viewing, if that action exists.
            EditMode = emEdit;
            edit->trigger();
        } else if (QAction* view = MainAction(TMainAction::aView)) {
            view->trigger();
        }
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("dbgMDblClick"), e);
    }
}

void TFormList::dbgMMouseMove(int X, int Y) {
    try {
        // Row 0 in the grid's mouse coordinates is the title row. There the header shows a
        // pointing hand; anywhere else the viewport shows an arrow.
        const bool overTitles = dbgM->TitleRowCount() > 0 && dbgM->MouseCoord(X, Y).Y == 0;
        if (overTitles)
            dbgM->horizontalHeader()->setCursor(Qt::PointingHandCursor);
        else
            dbgM->viewport()->setCursor(Qt::ArrowCursor);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("dbgMMouseMove"), e);
    }
}

// ---------------------------------------------------------------------------------------------
// The mouse wheel: one record per notch

void TFormList::PostMove(int message, int wheelDelta, int& remainder, bool& handled, const QString& place) {
    // Handled is set before anything else, so it holds even for a zero turn or after an error.
    handled = true;
    try {
        // A turn without a vertical part (the start or end of a touchpad gesture) moves nothing;
        // finer turns add up to whole notches.
        if (wheelDelta == 0)
            return;
        remainder += wheelDelta;
        // Integer division truncates toward zero, so the remainder keeps its sign. Three turns of
        // 40 give one notch with 0 left over; a turn of -200 gives one notch down with -80 left
        // over.
        const int notches = remainder / 120;
        remainder -= notches * 120;
        // Positive notches post 1, which moves to the prior record; negative notches post 2, which
        // moves to the next record.
        const int wParam = notches < 0 ? 2 : 1;
        // One message is posted per notch, and each move runs only after the wheel handler has
        // returned.
        for (int i = 0; i < std::abs(notches); ++i)
            QCoreApplication::postEvent(this, new TPageMessage(message, wParam));
    } catch (const std::exception& e) {
        LogError(kPlace + place, e);
    }
}

void TFormList::dbgMMouseWheel(int WheelDelta, bool& Handled) {
    // The list and the goods grid each keep their own remainder, so partial turns on one grid
    // never move the other.
    PostMove(WM_GOBASEM, WheelDelta, wheelRemainderM_, Handled, QStringLiteral("dbgMMouseWheel"));
}

void TFormList::dbgDMouseWheel(int WheelDelta, bool& Handled) {
    PostMove(WM_GOBASED, WheelDelta, wheelRemainderD_, Handled, QStringLiteral("dbgDMouseWheel"));
}

void TFormList::MoveGrid(TmhDBGrid* grid, int wParam, const QString& place) {
    try {
        TDataSet* ds = grid->DataSet();
        // Nothing moves without an active data set, and any parameter other than 1 or 2 moves
        // nothing.
        if (ds == nullptr || !ds->Active())
            return;
        if (wParam == 1)
            ds->Prior();
        else if (wParam == 2)
            ds->Next();
    } catch (const std::exception& e) {
        LogError(kPlace + place, e);
    }
}

void TFormList::GetMessageGoBaseM(int WParam) {
    // Called from event() for each posted WM_GOBASEM message.
    MoveGrid(dbgM, WParam, QStringLiteral("GetMessageGoBaseM"));
}

void TFormList::GetMessageGoBaseD(int WParam) {
    // Called from event() for each posted WM_GOBASED message.
    MoveGrid(dbgD, WParam, QStringLiteral("GetMessageGoBaseD"));
}
