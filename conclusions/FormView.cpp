/*
 * Implements the print-preview page of a conclusion. It loads the report template, shifts the page
 * by stored offsets, binds the data memos to object texts, sizes their fonts per field, prepares
 * the pages and prints with retries. One instance is tracked in fView and created on demand in the
 * main window's page area. Showing the page runs aFormShowExecute (template, spacing, data,
 * prepare). Printing runs PrintJob, which rebuilds everything through aPrintShowExecute and then
 * calls PrintReport; PrintReport checks that the memo sizes still match SizeList before printing.
 * Sizes come from the fSize1..fSize10 columns, or, for projects with auto fitting, from shrinking
 * memos until their text fits.
 */
#include "FormView.h"

#include "CommonQV.h"
#include "CommonReportQV.h"
#include "ConclusionQueries.h"
#include "QuenWin.h"
#include "uDataQV.h"
#include "uFormList.h"
#include "uFormPrint.h"

#include "MainServices.h"
#include "NetLock.h"

#include "AppLocale.h"
#include "Clock.h"
#include "Paths.h"
#include "Prompter.h"

#include <QActionGroup>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <utility>

// Shared zoom state, as aRestoreZoomExecute reads it: 0 keeps nothing, a positive value is a zoom
// factor, -1 means page width and -2 whole page.
double SavedZoom = 0;
// Set to the first TfView constructed and cleared when that one is destroyed; EnsureFormView
// relies on it.
TfView* fView = nullptr;

namespace {

const QString kPlace = QStringLiteral("FormView.TfView.");
const QString kAuto = QStringLiteral("Автоматически");
const QString kSizeLost = QStringLiteral("пропал размер шрифта (PrintReport)");
// Times aFormShowExecute runs its whole sequence before giving up; each failure waits
// kRetryPauseMs.
constexpr int kShowTries = 6;
// Attempts PrintJob makes before reporting a generic failure.
constexpr int kPrintAttempts = 7;
constexpr int kRetryPauseMs = 600;

// Builds the log place, e.g. Place("PrintJob") gives "FormView.TfView.PrintJob".
QString Place(const char* handler) {
    return kPlace + QLatin1String(handler);
}

// The data memos and the objects whose texts they print.
const std::vector<std::pair<QString, int>>& Binding() {
    // Each pair is a memo name and the object number its call text uses; dMemo8 and dMemo11 both
    // take object 14.
    static const std::vector<std::pair<QString, int>> binding = {
        {"dMemo0", 15}, {"dMemo1", 1},   {"dMemo2", 2},   {"dMemo4", 4},   {"dMemo13", 9},
        {"dMemo14", 6}, {"dMemo15", 13}, {"dMemo12", 11}, {"dMemo10", 12}, {"dMemo9", 8},
        {"dMemo7", 10}, {"dMemo8", 14},  {"dMemo11", 14},
    };
    return binding;
}

// For example, CallText(9) gives "[GetTextOfObj(9);]".
QString CallText(int object) {
    return QStringLiteral("[GetTextOfObj(%1);]").arg(object);
}

// Per field 1..10: the memos a menu choice sets (with the objects measured), and the memos the
// stored column sets.
struct FieldMemos {
    // Memos measured when a menu size is chosen, each with the object whose text is measured.
    std::vector<std::pair<QString, int>> menu;
    // Memos that take the size stored in the column fSize<field>.
    QStringList column;
};

// The array is indexed by field - 1. Field 2 has empty lists, so UpdateFont returns at once for it
// and ApplyFieldFonts sets no memo from it. Field 10 measures four memos but its column sets five.
const std::array<FieldMemos, 10>& Fields() {
    static const std::array<FieldMemos, 10> fields = {{
        {{{"dMemo1", 1}, {"dMemo2", 2}}, {"dMemo1", "dMemo2"}},
        {{}, {}},
        {{{"dMemo4", 4}}, {"dMemo4"}},
        {{{"gMemo1", 21}}, {"gMemo1"}},
        {{{"gMemo2", 22}}, {"gMemo2"}},
        {{{"gMemo3", 23}}, {"gMemo3"}},
        {{{"gMemo6", 26}}, {"gMemo4"}},
        {{{"gMemo4", 24}}, {"gMemo6"}},
        {{{"dMemo14", 6}, {"dMemo13", 9}}, {"dMemo13", "dMemo14"}},
        {{{"dMemo9", 8}, {"dMemo7", 10}, {"dMemo10", 12}, {"dMemo12", 11}},
         {"dMemo15", "dMemo12", "dMemo9", "dMemo10", "dMemo7"}},
    }};
    return fields;
}

// The memos whose sizes are stored in fSize1..fSize10.
const QStringList kSaveOrder = {"dMemo1", "dMemo8", "dMemo4", "gMemo1",  "gMemo2",
                                "gMemo3", "gMemo4", "gMemo6", "dMemo13", "dMemo15"};

// The fields whose submenus end with the auto item; AutoFitFonts walks the same five.
bool HasAutoItem(int field) {
    return field == 1 || field == 2 || field == 3 || field == 9 || field == 10;
}

// Reads 0 when the current conclusion has no status field or the value is null.
int CurrentStatus() {
    const TField* status = DM->ASQM.FindField(QStringLiteral("status"));
    return status == nullptr || status->IsNull() ? 0 : status->AsInteger();
}

// Any stored value other than exactly "False" counts as on, so auto fitting stays on until
// switched off.
bool AutoFontSizeOption() {
    return DM->ReadOption(CurrentUserName, QStringLiteral("AutoFontSize")) != QStringLiteral("False");
}

void ShowErrorBox(const QString& text) {
    platform::CurrentPrompter().MessageBox(text, AppName, platform::MB_OK | platform::MB_ICONERROR);
}

} // namespace

// Reads the common-user option, trimmed, as an integer. Text that is not a number, or any
// exception, gives 0, so the page then keeps its template margin.
int ReadOffsetOption(const QString& name) {
    try {
        bool ok = false;
        const int value = DM->ReadOption(kCommonUser, name).trimmed().toInt(&ok);
        return ok ? value : 0;
    } catch (...) {
        return 0;
    }
}

// Looks up QV.fr3 in the data folder, ignoring letter case.
QString TfView::TemplatePath() {
    return platform::paths::FindCaseInsensitive(platform::paths::DataFolder(), QStringLiteral("QV.fr3"));
}

// ---------------------------------------------------------------------------------------------
// Creation

TfView::TfView(QWidget* parent) : QWidget(parent) {
    // Only the first instance registers itself; later instances leave fView as it was.
    if (fView == nullptr)
        fView = this;
    setObjectName(QStringLiteral("fView"));
    setWindowTitle(QStringLiteral("Просмотр"));

    aZoomMinus = new QAction(QStringLiteral("Уменьшить"), this);
    aZoomPlus = new QAction(QStringLiteral("Увеличить"), this);
    aSaveFont = new QAction(QStringLiteral("Сохранить"), this);
    aSaveFont->setToolTip(QStringLiteral("Сохранить размер шрифта"));
    aClose = new QAction(QStringLiteral("Закрыть"), this);
    aClose->setToolTip(QStringLiteral("Закрыть окно предварительного просмотра"));
    aFormShow = new QAction(QStringLiteral("Показать форму"), this);
    aAutoFontSize = new QAction(QStringLiteral("Автоподбор"), this);
    aAutoFontSize->setObjectName(QStringLiteral("mfAuto"));
    aAutoFontSize->setToolTip(QStringLiteral("Для проектов размер шрифа подбирать автоматически"));
    aAutoFontSize->setCheckable(true);
    // Checked by default; TntFormCreate replaces this with the stored option when a data module
    // exists.
    aAutoFontSize->setChecked(true);
    connect(aZoomMinus, &QAction::triggered, this, [this] { aZoomMinusExecute(); });
    connect(aZoomPlus, &QAction::triggered, this, [this] { aZoomPlusExecute(); });
    connect(aSaveFont, &QAction::triggered, this, [this] { aSaveFontExecute(); });
    connect(aClose, &QAction::triggered, this, [this] { aCloseExecute(); });
    connect(aFormShow, &QAction::triggered, this, [this] { aFormShowExecute(); });
    connect(aAutoFontSize, &QAction::triggered, this, [this] { aAutoFontSizeExecute(); });

    SubbmZoom = new QMenu(QStringLiteral("Масштаб"), this);
    auto* zoomGroup = new QActionGroup(this);
    // Tags are percentages, or -1 for page width and -2 for the whole page, as SetZoomClick reads
    // them; 100 starts checked.
    const std::pair<const char*, int> zooms[] = {{"200", 200},
                                                 {"150", 150},
                                                 {"100", 100},
                                                 {"75", 75},
                                                 {"50", 50},
                                                 {"25", 25},
                                                 {"По ширине страницы", -1},
                                                 {"Страница целиком", -2}};
    for (const auto& [caption, tag] : zooms) {
        QAction* item = SubbmZoom->addAction(QString::fromUtf8(caption));
        item->setCheckable(true);
        item->setData(tag);
        item->setChecked(tag == 100);
        zoomGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { SetZoomClick(item); });
        ZoomItems.push_back(item);
    }

    MenuFont = new QMenu(QStringLiteral("Шрифт"), this);
    // Builds ten submenus, "Поле 01" to "Поле 10", with the submenu of field 2 disabled. Each item
    // carries its field number as data, so UpdateFont(QAction*) knows which field it sets.
    for (int field = 1; field <= 10; ++field) {
        QMenu* sub = MenuFont->addMenu(QStringLiteral("Поле %1").arg(field, 2, 10, QLatin1Char('0')));
        sub->setEnabled(field != 2);
        auto* group = new QActionGroup(sub);
        QStringList captions = {"6", "7", "8", "9", "10"};
        if (HasAutoItem(field))
            captions << kAuto;
        for (const QString& caption : captions) {
            QAction* item = sub->addAction(caption);
            item->setCheckable(true);
            item->setData(field);
            group->addAction(item);
            connect(item, &QAction::triggered, this, [this, item] { UpdateFont(item); });
            FieldItems[field - 1].push_back(item);
        }
        // The last item starts checked: the auto item where the field has one, otherwise "10".
        FieldItems[field - 1].back()->setChecked(true);
    }
    MenuFont->addAction(aAutoFontSize);

    ToolBar = new QToolBar(this);
    // The main window's print action is added only when it exists.
    if (QAction* print = MainAction(TMainAction::aPrint))
        ToolBar->addAction(print);
    ToolBar->addAction(aZoomMinus);
    ToolBar->addAction(aZoomPlus);
    for (QMenu* menu : {SubbmZoom, MenuFont}) {
        auto* button = new QToolButton(ToolBar);
        button->setText(menu->title());
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        ToolBar->addWidget(button);
    }
    ToolBar->addAction(aSaveFont);
    ToolBar->addAction(aClose);

    frxPreview = new TfrxPreview(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(frxPreview, 1);
    // The page turns the wheel into its own scroll steps wherever the pointer is over it: the
    // preview and its scroll bars would otherwise take the wheel themselves.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);

    // Runs after every widget exists, since it resizes frxPreview and sets aAutoFontSize.
    TntFormCreate();
}

TfView::~TfView() {
    TntFormDestroy();
    if (fView == this)
        fView = nullptr;
}

// The preview is sized to the main window plus 10 in each direction. The three data sets are
// registered under the names the template uses, and SizeList starts empty.
void TfView::TntFormCreate() {
    try {
        if (QWidget* main = MainWindowWidget())
            frxPreview->resize(main->width() + 10, main->height() + 10);
        if (DM != nullptr) {
            frxReport.SetDataSet(QStringLiteral("frxDBDatasetSO"), &DM->cdsSearchOptions);
            frxReport.SetDataSet(QStringLiteral("frxDBDatasetM"), &DM->ASQM);
            frxReport.SetDataSet(QStringLiteral("frxDBDatasetD"), &DM->ASQD);
            aAutoFontSize->setChecked(AutoFontSizeOption());
        }
        SizeList.Clear();
    } catch (const std::exception& e) {
        LogError(Place("TntFormCreate"), e);
    }
}

// Detaching the prepared pages comes before the report they belong to goes away with this object.
void TfView::TntFormDestroy() {
    SizeList.Clear();
    frxPreview->SetPreparedPages(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Show and close

void TfView::showEvent(QShowEvent* event) {
    // The base class handles the show event first; aFormShowExecute then runs only for
    // non-spontaneous shows.
    QWidget::showEvent(event);
    // Restoring the minimised window shows the page again without a page change.
    if (!event->spontaneous())
        aFormShowExecute();
}

// Loading replaces the whole report. The template's page margins are kept for ApplyOffsets, and an
// empty PrinterName selects "Default". A missing file or a missing Page1 throws, which the retry
// loop in aFormShowExecute catches.
void TfView::LoadTemplate() {
    QFile file(TemplatePath());
    if (!file.open(QIODevice::ReadOnly))
        throw EReportError(QStringLiteral("не удалось прочитать шаблон ") + file.fileName());
    frxReport.LoadFromXml(file.readAll(), QFileInfo(file.fileName()).fileName());
    auto* page = frxReport.Find<TfrxReportPage>(QStringLiteral("Page1"));
    if (page == nullptr)
        throw EReportError(QStringLiteral("в шаблоне нет страницы Page1"));
    templateLeftMargin_ = page->LeftMargin;
    templateTopMargin_ = page->TopMargin;
    frxReport.PrinterName =
        PrinterName.isEmpty() ? QStringLiteral("Default") : QString::fromUtf8(PrinterName);
}

// The full sequence is retried up to kShowTries times, pausing after every failure, including the
// last. After the sixth failure it throws a message prefixed "iErrorEngine"; the outer handler
// logs it and shows an error box.
void TfView::aFormShowExecute() {
    try {
        for (int attempt = 1;; ++attempt) {
            try {
                LoadTemplate();
                frxPreview->show();
                aSetSpaceExecute();
                aSetDataForPrintExecute();
                break;
            } catch (const std::exception& e) {
                platform::CurrentPauser().Pause(kRetryPauseMs);
                if (attempt >= kShowTries)
                    throw Exception(QStringLiteral("iErrorEngine") + ExceptionMessage(e));
            }
        }
        // FormList's actions are refreshed only after a successful show.
        if (FormList != nullptr)
            FormList->SetEnableActions();
    } catch (const std::exception& e) {
        LogError(Place("aFormShowExecute"), e);
        ShowErrorBox(QStringLiteral("не можем сместить объекты"));
    }
}

// Returns the main window to PreviewReturnPage; the preview itself is left as it is.
void TfView::aCloseExecute() {
    try {
        if (TMainServices* main = MainServices())
            main->ShowForm(PreviewReturnPage);
    } catch (const std::exception& e) {
        LogError(Place("aCloseExecute"), e);
    }
}

void TfView::wheelEvent(QWheelEvent* event) {
    TntFormMouseWheel(event->modifiers(), event->angleDelta().y());
    event->accept();
}

// A wheel event from any child is handed to wheelEvent and consumed, so the preview's scroll bars
// never scroll on their own.
bool TfView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A plain wheel scrolls by a third of the delta and Shift by a half: one notch of 120 gives 40 or
// 60. Any other modifier combination is ignored.
void TfView::TntFormMouseWheel(Qt::KeyboardModifiers modifiers, int wheelDelta) {
    if (modifiers == Qt::NoModifier)
        frxPreview->ScrollVertically(wheelDelta / 3);
    else if (modifiers == Qt::ShiftModifier)
        frxPreview->ScrollVertically(wheelDelta / 2);
}

// ---------------------------------------------------------------------------------------------
// Offsets, binding, modes, preparation

void TfView::ApplyOffsets() {
    // Example: a template left margin of 10 with udLeft 3 gives 13 on every call.
    auto* page = frxReport.Find<TfrxReportPage>(QStringLiteral("Page1"));
    if (page == nullptr)
        throw EReportError(QStringLiteral("в шаблоне нет страницы Page1"));
    // From the template's own margins, so that a second call does not move the page again.
    page->LeftMargin = templateLeftMargin_ + ReadOffsetOption(QStringLiteral("udLeft"));
    page->TopMargin = templateTopMargin_ + ReadOffsetOption(QStringLiteral("udTop"));
}

// The footer's height becomes the engine's page height less the heights of obj_5 and obj_7. For
// example, 280 - 20 - 30 gives 230. It runs after PrepareReport in aSetSpaceExecute.
void TfView::PlaceFooter() {
    auto* footer = frxReport.Find<TfrxBand>(QStringLiteral("PageFooter1"));
    TfrxComponent* obj5 = frxReport.FindObject(QStringLiteral("obj_5"));
    TfrxComponent* obj7 = frxReport.FindObject(QStringLiteral("obj_7"));
    if (footer == nullptr || obj5 == nullptr || obj7 == nullptr)
        throw EReportError(QStringLiteral("в шаблоне нет PageFooter1, obj_5 или obj_7"));
    footer->Height = frxReport.EnginePageHeight() - obj5->Height - obj7->Height;
}

// Applies the offsets, prepares the report and places the footer, then rebuilds the expertise
// texts from ASQE, or clears them when ASQE is closed. Any failure is logged and rethrown as one
// generic Exception, which the callers' retry loops catch.
void TfView::aSetSpaceExecute() {
    try {
        ApplyOffsets();
        frxReport.PrepareReport(true);
        PlaceFooter();
        if (DM->ASQE.Active()) {
            RebuildExpertiseTexts(DM->ASQE);
        } else {
            ExpertiseDatesText.clear();
            ExpertiseNumbersText.clear();
        }
    } catch (const std::exception& e) {
        LogError(Place("aSetSpaceExecute"), e);
        throw Exception(QStringLiteral("не работает frxReport.Engine"));
    }
}

// The data memos get their call texts; raises when there is no conclusion to bind.
static void BindData(TfrxReport& report) {
    // Memos the template lacks are skipped; only a missing conclusion raises.
    if (!DM->ASQM.Active() || DM->ASQM.IsEmpty())
        throw EReportError(QStringLiteral("нет текущего заключения"));
    for (const auto& [name, object] : Binding()) {
        if (auto* memo = report.Find<TfrxMemoView>(name))
            memo->Text = CallText(object);
    }
}

// The check comes first, so an empty list binds nothing and raises nothing.
void TfView::aSetDataExecute() {
    try {
        if (DM->ASQM.Active() && !DM->ASQM.IsEmpty())
            BindData(frxReport);
    } catch (const std::exception& e) {
        LogError(Place("aSetDataExecute"), e);
    }
}

// Visibility of the background, the data memos and the imprinted memos for a mode.
static void SetMode(TfrxReport& report, int mode) {
    // Mode 0 shows the background objects obj_1.. and dMemo0. Mode 2 hides the data memos,
    // gMemo1..gMemo6 and pMemo1. Any other mode, such as 1, hides the background but keeps the
    // data. Each numbered run stops at its first gap, so obj_ names must run without gaps from 1.
    for (int i = 1; i <= 100; ++i) {
        TfrxComponent* object = report.FindObject(QStringLiteral("obj_%1").arg(i));
        if (object == nullptr)
            break;
        object->Visible = mode == 0;
    }
    if (TfrxComponent* number = report.FindObject(QStringLiteral("dMemo0")))
        number->Visible = mode == 0;
    const auto showRun = [&report, mode](const QString& prefix, int last) {
        for (int i = 1; i <= last; ++i) {
            TfrxComponent* object = report.FindObject(prefix + QString::number(i));
            if (object == nullptr)
                break;
            object->Visible = mode != 2;
        }
    };
    showRun(QStringLiteral("dMemo"), 100);
    showRun(QStringLiteral("gMemo"), 6);
    if (TfrxComponent* page = report.FindObject(QStringLiteral("pMemo1")))
        page->Visible = mode != 2;
    // These five stay visible in every mode, overriding what mode 2 set above.
    for (const char* name : {"dMemo8", "dMemo11", "dMemo12", "dMemo14", "dMemo13"}) {
        if (TfrxComponent* object = report.FindObject(QLatin1String(name)))
            object->Visible = true;
    }
}

// Failures are logged and not raised, unlike the direct SetMode call in aPrintShowExecute.
void TfView::SetCertForPrint(int mode) {
    try {
        SetMode(frxReport, mode);
    } catch (const std::exception& e) {
        LogError(Place("SetCertForPrint"), e);
    }
}

void TfView::SetPreviewEnabled(bool enabled) {
    frxPreview->setEnabled(enabled);
}

// New pages are handed to the preview, and the kept zoom is reapplied to them.
void TfView::Prepared() {
    frxPreview->SetPreparedPages(&frxReport.PreparedPages());
    aRestoreZoomExecute();
}

// Uses stored sizes, or auto fitting for projects (ForPrint false), before preparing the pages for
// the preview.
void TfView::aPrepareExecute() {
    try {
        ApplyFieldFonts(false);
        frxReport.PrepareReport(true);
        frxPreview->SetPreparedPages(&frxReport.PreparedPages());
    } catch (const std::exception& e) {
        LogError(Place("aPrepareExecute"), e);
    }
}

// Always fills in mode 0. The preview is disabled during the rebuild and enabled again even after
// a failure.
void TfView::aSetDataForPrintExecute() {
    SetPreviewEnabled(false);
    try {
        aSetDataExecute();
        SetCertForPrint(0);
        aPrepareExecute();
        aRestoreZoomExecute();
    } catch (const std::exception& e) {
        LogError(Place("aSetDataForPrintExecute"), e);
    }
    SetPreviewEnabled(true);
}

// The template is reloaded on every attempt, so fonts and texts start from the file. BindData and
// SetMode are called directly so that their failures reach PrintJob. ApplyFieldFonts(true) always
// reads the stored sizes into SizeList. On any failure the preview is enabled again and the method
// pauses before rethrowing.
void TfView::aPrintShowExecute() {
    try {
        // Sizes are applied afresh for every attempt; a list left from an earlier one never
        // vouches for this one.
        SizeList.Clear();
        LoadTemplate();
        aSetSpaceExecute();
        SetPreviewEnabled(false);
        BindData(frxReport);
        SetMode(frxReport, 0);
        ApplyFieldFonts(true);
        if (!frxReport.PrepareReport(true))
            throw EReportError(QStringLiteral("отчёт не подготовлен"));
        Prepared();
        SetPreviewEnabled(true);
        if (FormList != nullptr)
            FormList->SetEnableActions();
    } catch (...) {
        SetPreviewEnabled(true);
        platform::CurrentPauser().Pause(kRetryPauseMs);
        throw;
    }
}

// Sets the mode's visibility, names the report and prepares it; clearLastReport is passed straight
// to PrepareReport.
void TfView::PrepareView(int mode, const QString& reportName, bool clearLastReport) {
    SetCertForPrint(mode);
    frxReport.Name = reportName;
    frxReport.PrepareReport(clearLastReport);
}

// SizeList must hold ten sizes, and each checked memo present in the template must still have the
// stored size; otherwise kSizeLost is thrown and PrintJob retries. The report is then prepared
// again and printed copies times.
void TfView::PrintReport(int mode, const QString& title, int copies) {
    SetMode(frxReport, mode);
    frxReport.Name = title;
    // The memos that carry the sizes of the fields (fSize2 is not checked), against the list.
    static const std::pair<const char*, int> kChecked[] = {
        {"dMemo1", 0}, {"dMemo4", 2}, {"gMemo1", 3},  {"gMemo2", 4},  {"gMemo3", 5},
        {"gMemo4", 6}, {"gMemo6", 7}, {"dMemo13", 8}, {"dMemo15", 9},
    };
    if (SizeList.Count() != 10)
        throw Exception(kSizeLost);
    for (const auto& [name, index] : kChecked) {
        const TfrxMemoView* memo = Memo(QLatin1String(name));
        if (memo != nullptr && memo->Font.Size != SizeList.Items(index))
            throw Exception(kSizeLost);
    }
    if (!frxReport.PrepareReport(true))
        throw EReportError(QStringLiteral("отчёт не подготовлен"));
    for (int copy = 0; copy < copies; ++copy) {
        frxReport.Print();
        // Once a print of a mode other than 0 returns, the blank is counted as taken, whatever
        // fails afterwards.
        if (mode != 0)
            jobAccepted_ = true;
    }
}

// Up to kPrintAttempts passes, each rebuilding through aPrintShowExecute and then printing. A
// success records one event and runs AfterPrintStep.
void TfView::PrintJob(int mode, int copies) {
    jobAccepted_ = false;
    // The print is recorded once the printing system has taken it.
    bool recorded = false;
    QString reference, blank;
    // The recorded flag keeps it to one event per job. Mode 0 logs a copy of an issued conclusion
    // or of a project, by status; other modes log a print on a blank.
    const auto record = [&] {
        if (recorded)
            return;
        recorded = true;
        uint32_t event = EventId::PrintedOnBlank;
        if (mode == 0)
            event =
                CurrentStatus() == csIssued ? EventId::PrintedCopyOfIssued : EventId::PrintedCopyOfProject;
        LogEvent(EventType::Information, EventCategory::Program, event, {CurrentUserName, reference, blank});
    };
    for (int attempt = 1;; ++attempt) {
        try {
            aPrintShowExecute();
            reference = DM->ASQM.FieldByName(QStringLiteral("ReferenceNo"))->AsString();
            // PaperNo is padded to seven characters with leading zeros, e.g. "123" becomes
            // "0000123".
            blank = QString::fromLatin1(
                PadLeftA(DM->ASQM.FieldByName(QStringLiteral("PaperNo"))->AsBytes(), '0', 7));
            // Mode 0 prints the report name marked as a copy; other modes use the application
            // title and the reference.
            const QString title = mode == 0 ? frxReport.Name + QStringLiteral(" (копия)")
                                            : platform::ApplicationTitle() + QStringLiteral(": ") + reference;
            // Mode 0 prints the requested number of copies; other modes print exactly one.
            PrintReport(mode, title, mode == 0 ? copies : 1);
            record();
            if (AfterPrintStep)
                AfterPrintStep();
            return;
        } catch (const std::exception& e) {
            LogError(Place("PrintJob"), e);
            // A numbered blank the printing system has taken is never printed a second time.
            if (jobAccepted_) {
                record();
                return;
            }
            // No printer, or the printer refused: trying again changes nothing, and the user is
            // told why.
            if (dynamic_cast<const EPrinterError*>(&e) != nullptr)
                throw;
            // Other failures are retried. After the last attempt they become one message.
            if (attempt >= kPrintAttempts)
                throw Exception(QStringLiteral("сбой шрифта при печати"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Field sizes

TfrxMemoView* TfView::Memo(const QString& name) const {
    return frxReport.Find<TfrxMemoView>(name);
}

// Returns the text of the checked item, or an empty string when none is checked.
QString TfView::CheckedSize(int field) const {
    for (QAction* item : FieldItems[field - 1]) {
        if (item->isChecked())
            return item->text();
    }
    return QString();
}

// A size of 6 or more checks the item with that text; a smaller size checks the auto item.
// Example: a stored 10 checks "10", and a stored 4 checks "Автоматически".
void TfView::CheckSize(int field, int size) {
    for (QAction* item : FieldItems[field - 1]) {
        if (size >= 6 ? item->text() == QString::number(size) : item->text() == kAuto)
            item->setChecked(true);
    }
}

// The '&' signs are removed before the text is read as a number. A numeric caption sets the size
// directly. Otherwise only memos whose names start with 'd' are fitted, trying 10 down to 6 and
// keeping the first size at which the computed height of the text fits. Example: text that fits at
// 8 but not at 9 gets 8; text that fits at no size stays at 6.
void TfView::SetFontObject(TfrxMemoView* memo, const QString& caption) {
    try {
        if (memo == nullptr)
            return;
        const QString text = QString(caption).remove(QLatin1Char('&'));
        bool isNumber = false;
        const int size = text.toInt(&isNumber);
        if (isNumber) {
            memo->Font.Size = size;
            return;
        }
        if (!memo->Name.startsWith(QLatin1Char('d')))
            return;
        for (int candidate = 10; candidate >= 6; --candidate) {
            memo->Font.Size = candidate;
            if (memo->CalcHeight(memo->Text) <= memo->Height)
                return;
        }
        memo->Font.Size = 6;
    } catch (const std::exception& e) {
        LogError(Place("SetFontObject"), e);
    }
}

// The item's data is its field number and its text is the caption chosen.
void TfView::UpdateFont(QAction* item) {
    if (item != nullptr)
        UpdateFont(item->data().toInt(), item->text());
}

// Each memo measured for the field briefly gets its real object text, so the fit is computed on
// what will print, then gets its call text back. With several memos, all take the smallest size.
// Example: dMemo1 fits at 9 and dMemo2 at 7, so both become 7. The report is then prepared again
// and shown. A failure inside leaves the preview as it was.
void TfView::UpdateFont(int field, const QString& caption) {
    try {
        if (field < 1 || field > 10 || Fields()[field - 1].menu.empty())
            return;
        SetPreviewEnabled(false);
        try {
            // The large start lets the first memo's size win.
            double smallest = 1e9;
            std::vector<TfrxMemoView*> memos;
            for (const auto& [name, object] : Fields()[field - 1].menu) {
                TfrxMemoView* memo = Memo(name);
                if (memo == nullptr)
                    continue;
                const QString kept = memo->Text;
                memo->Text = GetTextOfObj(object);
                SetFontObject(memo, caption);
                memo->Text = kept;
                smallest = std::min(smallest, memo->Font.Size);
                memos.push_back(memo);
            }
            // A field with one measured memo keeps its own size; field 10 also spreads the size to
            // dMemo15, which is not measured.
            if (memos.size() > 1 || field == 10) {
                if (field == 10) {
                    for (const char* name : {"dMemo9", "dMemo7"}) {
                        if (TfrxMemoView* memo = Memo(QLatin1String(name)))
                            memo->Font.Size = smallest;
                    }
                    LogEvent(EventType::Success, EventCategory::Trace, EventId::Message,
                             {QStringLiteral("установили_1 dMemo7.Font.Size=") + QString::number(smallest)});
                    for (const char* name : {"dMemo10", "dMemo12", "dMemo15"}) {
                        if (TfrxMemoView* memo = Memo(QLatin1String(name)))
                            memo->Font.Size = smallest;
                    }
                } else {
                    for (TfrxMemoView* memo : memos)
                        memo->Font.Size = smallest;
                }
            }
            frxReport.PrepareReport(true);
            Prepared();
        } catch (...) {
            // The preview keeps what it showed.
        }
        SetPreviewEnabled(true);
    } catch (const std::exception& e) {
        LogError(Place("UpdateFont"), e);
    }
}

// Chooses the auto item of each of the five fields. Field 2 has no memos to measure, so only its
// menu check changes. Each other call prepares the report again.
void TfView::AutoFitFonts() {
    for (int field : {1, 2, 3, 9, 10}) {
        QAction* item = FieldItems[field - 1].back();
        UpdateFont(item);
        item->setChecked(true);
    }
}

// Saving is enabled only for project statuses. A project shown in the preview with the option on
// is auto fitted. Otherwise every field takes its stored size, and SizeList gets ten sizes in
// field order for PrintReport to check. Since printing passes true, printing always uses the
// stored sizes.
void TfView::ApplyFieldFonts(bool ForPrint) {
    const int status = CurrentStatus();
    aSaveFont->setEnabled(status == csProject || status == csProjectInstead);
    if (status == csProject && !ForPrint && AutoFontSizeOption()) {
        AutoFitFonts();
        return;
    }
    SizeList.Clear();
    for (int field = 1; field <= 10; ++field) {
        const TField* column = DM->ASQM.FieldByName(QStringLiteral("fSize%1").arg(field));
        // For example, a null fSize3 or a stored 12 both become 10.
        int size = column->IsNull() ? 10 : static_cast<int>(column->AsLargeInt());
        if (size < 1 || size > 10)
            size = 10;
        SizeList.Add(size);
        for (const QString& name : Fields()[field - 1].column) {
            if (TfrxMemoView* memo = Memo(name))
                memo->Font.Size = size;
            if (field == 10 && name == QStringLiteral("dMemo12"))
                LogEvent(EventType::Success, EventCategory::Trace, EventId::Message,
                         {QStringLiteral("установили_2 dMemo7.Font.Size=") + QString::number(size)});
        }
        CheckSize(field, size);
    }
}

// The option is stored per user. Turning it on fits the fonts at once; turning it off leaves the
// current sizes.
void TfView::aAutoFontSizeExecute() {
    try {
        const bool on = aAutoFontSize->isChecked();
        DM->SaveOption(CurrentUserName, QStringLiteral("AutoFontSize"),
                       on ? QStringLiteral("True") : QStringLiteral("False"));
        if (on)
            AutoFitFonts();
    } catch (const std::exception& e) {
        LogError(Place("aAutoFontSizeExecute"), e);
    }
}

void TfView::aSaveFontExecute() {
    try {
        // Nothing is written by a blocked program or while another instance holds the lock.
        if (!KeepNetLock(*DM, InstanceGuidText()))
            return;
        const int status = CurrentStatus();
        // For conclusions that are not projects, the save button is disabled and nothing is
        // written.
        if (status != csProject && status != csProjectInstead) {
            aSaveFont->setEnabled(false);
            return;
        }
        std::array<int, 10> sizes{};
        size_t k = 0;
        // Sizes are taken in kSaveOrder, so the k-th memo goes to fSize(k+1). If any memo is
        // missing, nothing is stored.
        for (const QString& name : kSaveOrder) {
            const TfrxMemoView* memo = Memo(name);
            if (memo == nullptr || k == sizes.size())
                return;
            sizes[k++] = static_cast<int>(memo->Font.Size);
        }
        const int id = DM->ASQM.FieldByName(QStringLiteral("id"))->AsInteger();
        // After storing, ASQM is reopened and relocated to the same id so the cursor stays on this
        // conclusion, and ASQD is reopened for that id.
        StoreFontSizes(*DM, id, sizes, QStringLiteral("function FormView.TfView.aSaveFontExecute"));
        DM->ASQM.Close();
        DM->ASQM.Open();
        DM->ASQM.Locate(QStringLiteral("id"), id);
        DM->ASQD.Close();
        DM->ASQD.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
        DM->ASQD.Open();
        DM->ASQD.Refresh();
    } catch (const std::exception& e) {
        LogError(Place("aSaveFontExecute"), e);
    }
}

// ---------------------------------------------------------------------------------------------
// Zoom

void TfView::aZoomPlusExecute() {
    // Multiplies the zoom by 1.25 only while it is below 4, e.g. 1.0 to 1.25 to 1.5625, and keeps
    // the result in SavedZoom. Errors are ignored.
    try {
        frxPreview->SetZoomMode(TfrxPreview::ZoomMode::Factor);
        if (frxPreview->Zoom() < 4)
            frxPreview->SetZoom(frxPreview->Zoom() * 1.25);
        SavedZoom = frxPreview->Zoom();
    } catch (...) {
    }
}

// Multiplies the zoom by 0.8 only while it is above 0.25, and keeps the result.
void TfView::aZoomMinusExecute() {
    try {
        frxPreview->SetZoomMode(TfrxPreview::ZoomMode::Factor);
        if (frxPreview->Zoom() > 0.25)
            frxPreview->SetZoom(frxPreview->Zoom() * 0.8);
        SavedZoom = frxPreview->Zoom();
    } catch (...) {
    }
}

// Tags -2 and -1 choose the fit modes, and 10..200 set the factor. The tag itself is kept for the
// modes and the resulting factor for percentages.
void TfView::SetZoomClick(QAction* item) {
    try {
        const int tag = item->data().toInt();
        if (tag == -2)
            frxPreview->SetZoomMode(TfrxPreview::ZoomMode::WholePage);
        else if (tag == -1)
            frxPreview->SetZoomMode(TfrxPreview::ZoomMode::PageWidth);
        else if (tag >= 10 && tag <= 200)
            frxPreview->SetZoom(tag / 100.0);
        item->setChecked(true);
        SavedZoom = tag < 0 ? tag : frxPreview->Zoom();
    } catch (const std::exception& e) {
        LogError(Place("SetZoomClick"), e);
    }
}

// A SavedZoom of 0 leaves the preview's own zoom unchanged.
void TfView::aRestoreZoomExecute() {
    try {
        if (SavedZoom > 0)
            frxPreview->SetZoom(SavedZoom);
        else if (SavedZoom == -1)
            frxPreview->SetZoomMode(TfrxPreview::ZoomMode::PageWidth);
        else if (SavedZoom == -2)
            frxPreview->SetZoomMode(TfrxPreview::ZoomMode::WholePage);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// The page in the main window

TfView* EnsureFormView(TMainServices& main) {
    // The constructor registers the first page in fView; the new page is also added to the page
    // area.
    if (fView == nullptr) {
        auto* page = new TfView(main.PageArea());
        main.PageArea()->addWidget(page);
    }
    return fView;
}

void RegisterFormView() {
    // Installs the factories the main window uses to create the preview page and the print page on
    // demand.
    MainFormParts().fView = [](TMainServices& main) -> QWidget* { return EnsureFormView(main); };
    MainFormParts().fFormPrint = [](TMainServices& main) -> QWidget* { return EnsureFormPrint(main); };
}
