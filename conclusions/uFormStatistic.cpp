/*
 * The administrator's statistics page: it builds its controls, sets the period from the data, and
 * on Ok collects the conditions from the pickers and the two entry grids. It then runs
 * CountStatistic on the main thread, serving the message loop every 10 ms and showing a wait
 * window once progress is reported. A result fills the 2×4 result grid and reveals the output
 * buttons. Closing the page or the main window returns the queries to the whole, unfiltered list
 * once, guarded by closed_. A count that is under way at that point stops at its next serve.
 * fFormStatistic holds the first page made, and registration reuses it.
 */
#include "uFormStatistic.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "GridPickers.h"
#include "StatisticCount.h"
#include "WindowThread.h"
#include "ZQDateTime.h"
#include "uDataQV.h"
#include "MainServices.h"

#include "Clock.h"
#include "DateEdit.h"
#include "Exception.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

// The constructor sets this only while it is null, the destructor clears it only when it is this
// page, and the registered factory returns it instead of making a second page.
TfFormStatistic* fFormStatistic = nullptr;

namespace {

// Prefix of the places errors are logged under, e.g. kPlace + "FormClose".
const QString kPlace = QStringLiteral("uFormStatistic.TfFormStatistic.");
// How often the count serves the message loop.
constexpr int kServeEveryMs = 10;

// The captions are Cyrillic UTF-8 literals, so each goes through fromUtf8.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

// Takes column 0 of every row, with an empty string for a row never filled, so a ten-row grid
// always yields ten entries, empty ones included.
QStringList Rows(const QTableWidget* grid) {
    QStringList rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        const QTableWidgetItem* item = grid->item(r, 0);
        rows.append(item == nullptr ? QString() : item->text());
    }
    return rows;
}

// The default for PrintDialog1: the modal Qt print dialog on printer; true only when the user
// accepts, so Cancel prints nothing.
bool ConfirmWithSystemDialog(QPrinter& printer, QWidget* owner) {
    QPrintDialog dialog(&printer, owner);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

TfFormStatistic::TfFormStatistic(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fFormStatistic"));
    setWindowTitle(U("Статистический отчёт"));
    if (fFormStatistic == nullptr)
        fFormStatistic = this;
    PrintDialog1 = ConfirmWithSystemDialog;
    // BuildForm must run first, because FormCreate sets dates on the pickers it creates.
    BuildForm();
    FormCreate();
    // The page closes with the main window.
    if (QWidget* main = MainWindowWidget();
        main != nullptr && main->metaObject()->indexOfSignal("Closed()") >= 0)
        connect(main, SIGNAL(Closed()), this, SLOT(MainWindowClosed()));
}

// closed_ makes FormClose run at most once, either here or earlier from MainWindowClosed.
TfFormStatistic::~TfFormStatistic() {
    if (!closed_)
        FormClose();
    if (fFormStatistic == this)
        fFormStatistic = nullptr;
}

void TfFormStatistic::BuildForm() {
    const auto tool = [this](const char* name, const QString& caption, const QString& hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setToolTip(hint);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    const auto button = [this](const char* name, const QString& caption, const QString& hint) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(hint);
        return b;
    };
    // A headerless 10×1 grid whose fixed height fits exactly ten default rows plus the frame; e.g.
    // 30-dot rows and a 1-dot frame give 10·30 + 2 = 302.
    const auto entryGrid = [this](const char* name) {
        auto* g = new QTableWidget(10, 1, this);
        g->setObjectName(QLatin1String(name));
        g->horizontalHeader()->hide();
        g->verticalHeader()->hide();
        g->horizontalHeader()->setStretchLastSection(true);
        g->setWordWrap(true);
        g->setCurrentCell(0, 0);
        // All ten rows in view, no more.
        g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        g->setFixedHeight(g->rowCount() * g->verticalHeader()->defaultSectionSize() + 2 * g->frameWidth());
        return g;
    };
    const auto datePicker = [this](const char* name) {
        auto* d = new TDateEdit(this);
        d->setObjectName(QLatin1String(name));
        return d;
    };

    // Each bound has a "Не учитывать" button that hides its picker and an "Учесть" button that
    // shows it again; BitBtnOkClick sets a bound only while its picker is visible.
    GroupBoxPeriod = new QGroupBox(U("Период"), this);
    GroupBoxPeriod->setObjectName(QStringLiteral("GroupBoxPeriod"));
    DateTimePickerBegin = datePicker("DateTimePickerBegin");
    DateTimePickerEnd = datePicker("DateTimePickerEnd");
    SpeedButtonBegin = tool("SpeedButtonBegin", U("Не учитывать"), U("не учитывать дату"));
    SpeedButtonBeginShow = tool("SpeedButtonBeginShow", U("Учесть"), U("учитывать дату"));
    SpeedButtonEnd = tool("SpeedButtonEnd", U("Не учитывать"), U("не учитывать дату"));
    SpeedButtonEndShow = tool("SpeedButtonEndShow", U("Учесть"), U("учесть дату"));
    connect(SpeedButtonBegin, &QToolButton::clicked, this, [this] { SpeedButtonBeginClick(); });
    connect(SpeedButtonBeginShow, &QToolButton::clicked, this, [this] { SpeedButtonBeginShowClick(); });
    connect(SpeedButtonEnd, &QToolButton::clicked, this, [this] { SpeedButtonEndClick(); });
    connect(SpeedButtonEndShow, &QToolButton::clicked, this, [this] { SpeedButtonEndShowClick(); });
    {
        auto* l = new QGridLayout(GroupBoxPeriod);
        l->addWidget(new QLabel(U("с"), GroupBoxPeriod), 0, 0);
        l->addWidget(DateTimePickerBegin, 0, 1);
        l->addWidget(SpeedButtonBegin, 0, 2);
        l->addWidget(SpeedButtonBeginShow, 0, 3);
        l->addWidget(new QLabel(U("по"), GroupBoxPeriod), 1, 0);
        l->addWidget(DateTimePickerEnd, 1, 1);
        l->addWidget(SpeedButtonEnd, 1, 2);
        l->addWidget(SpeedButtonEndShow, 1, 3);
        l->setColumnStretch(4, 1);
    }

    GroupBoxGoods = new QGroupBox(U("Товар"), this);
    GroupBoxGoods->setObjectName(QStringLiteral("GroupBoxGoods"));
    StringGridGoods = entryGrid("StringGridGoods");
    SpeedButtonGoodsSelect = tool("SpeedButtonGoodsSelect", QStringLiteral("..."), U("выбрать"));
    SpeedButtonGoodsClear = tool("SpeedButtonGoodsClear", U("Очистить"), U("очистить"));
    RadioButtonGoodsAnd = new QRadioButton(U("И"), GroupBoxGoods);
    RadioButtonGoodsAnd->setObjectName(QStringLiteral("RadioButtonGoodsAnd"));
    RadioButtonGoodsOr = new QRadioButton(U("Или"), GroupBoxGoods);
    RadioButtonGoodsOr->setObjectName(QStringLiteral("RadioButtonGoodsOr"));
    // "И" is the default; BitBtnOkClick reads only the "Или" button, so any other state counts as
    // "И".
    RadioButtonGoodsAnd->setChecked(true);
    connect(SpeedButtonGoodsSelect, &QToolButton::clicked, this, [this] { SpeedButtonGoodsSelectClick(); });
    connect(SpeedButtonGoodsClear, &QToolButton::clicked, this, [this] { SpeedButtonGoodsClearClick(); });
    {
        auto* l = new QGridLayout(GroupBoxGoods);
        l->addWidget(StringGridGoods, 0, 0, 5, 1);
        l->addWidget(SpeedButtonGoodsSelect, 0, 1);
        l->addWidget(SpeedButtonGoodsClear, 1, 1);
        l->addWidget(RadioButtonGoodsAnd, 2, 1);
        l->addWidget(RadioButtonGoodsOr, 3, 1);
        l->setRowStretch(4, 1);
    }

    GroupBoxExporter = new QGroupBox(U("Заявитель и адрес"), this);
    GroupBoxExporter->setObjectName(QStringLiteral("GroupBoxExporter"));
    StringGridExporter = entryGrid("StringGridExporter");
    // The select button writes exactly this "name#address" form, and these are the partial forms
    // the tooltip describes.
    StringGridExporter->setToolTip(U("Пара значений через «#». Например: Отправитель#Экспортёр\n"
                                     "только первая часть: Отправитель#\n"
                                     "только вторая часть: #Экспортёр"));
    SpeedButtonGCFSelect = tool("SpeedButtonGCFSelect", QStringLiteral("..."), U("выбрать"));
    SpeedButtonGCFClear = tool("SpeedButtonGCFClear", U("Очистить"), U("очистить"));
    connect(SpeedButtonGCFSelect, &QToolButton::clicked, this, [this] { SpeedButtonGCFSelectClick(); });
    connect(SpeedButtonGCFClear, &QToolButton::clicked, this, [this] { SpeedButtonGCFClearClick(); });
    {
        auto* l = new QGridLayout(GroupBoxExporter);
        l->addWidget(StringGridExporter, 0, 0, 3, 1);
        l->addWidget(SpeedButtonGCFSelect, 0, 1);
        l->addWidget(SpeedButtonGCFClear, 1, 1);
        l->setRowStretch(2, 1);
    }

    BitBtnOk = button("BitBtnOk", QStringLiteral("Ok"), U("начать формирование отчёта"));
    BitBtnExcel = button("BitBtnExcel", U("в Excel"), U("Вывод результата в Excel"));
    BitBtnPrint = button("BitBtnPrint", U("Печать"), U("Вывод результата на  бумагу"));
    // The output buttons stay hidden until a count has filled the result grid.
    BitBtnExcel->hide();
    BitBtnPrint->hide();
    connect(BitBtnOk, &QPushButton::clicked, this, [this] { BitBtnOkClick(); });
    connect(BitBtnExcel, &QPushButton::clicked, this, [this] { BitBtnExcelClick(); });
    connect(BitBtnPrint, &QPushButton::clicked, this, [this] { BitBtnPrintClick(); });

    // A read-only 2×4 result grid with cells of 128×72; its fixed size is exactly four columns by
    // two rows plus the frame, so it needs no scroll bars.
    StringGrid1 = new QTableWidget(2, 4, this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->horizontalHeader()->setDefaultSectionSize(128);
    StringGrid1->verticalHeader()->setDefaultSectionSize(72);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setWordWrap(true);
    StringGrid1->setFixedSize(4 * 128 + 2 * StringGrid1->frameWidth(),
                              2 * 72 + 2 * StringGrid1->frameWidth());
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table shows with the first count, as the output buttons do.
    StringGrid1->hide();

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(BitBtnOk);
    buttons->addWidget(BitBtnExcel);
    buttons->addWidget(BitBtnPrint);
    buttons->addStretch(1);

    // The period spans columns 0–1 of row 0, goods and applicants sit side by side in row 1, and
    // the result is in row 2. The buttons take column 2 across rows 0–2, and row 3 absorbs the
    // spare height.
    auto* layout = new QGridLayout(this);
    layout->addWidget(GroupBoxPeriod, 0, 0, 1, 2);
    layout->addLayout(buttons, 0, 2, 3, 1);
    layout->addWidget(GroupBoxGoods, 1, 0);
    layout->addWidget(GroupBoxExporter, 1, 1);
    layout->addWidget(StringGrid1, 2, 0, 1, 2, Qt::AlignLeft | Qt::AlignTop);
    layout->setRowStretch(3, 1);
}

// Both bounds start at today. Without DM or an active ASQM they stay there; otherwise the begin
// bound moves to the earliest document date. Any exception, including one from
// GetMinDateOfDocument, is logged and sets the begin bound to day 0.
void TfFormStatistic::FormCreate() {
    DateTimePickerEnd->setDate(DayNumberToQDate(static_cast<uint32_t>(platform::TodayDayNumber())));
    DateTimePickerBegin->setDate(DayNumberToQDate(static_cast<uint32_t>(platform::TodayDayNumber())));
    try {
        if (DM != nullptr && DM->ASQM.Active()) {
            // No conclusion was ever issued: the period starts on day 0.
            if (CountIssuedConclusions(*DM) == 0)
                throw Exception(U("в базе нет выданных заключений"));
            DateTimePickerBegin->setDate(DayNumberToQDate(static_cast<uint32_t>(DM->GetMinDateOfDocument())));
        }
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("FormCreate (Вероятно просто пустая база)"), e);
        DateTimePickerBegin->setDate(DayNumberToQDate(0));
    }
}

void TfFormStatistic::FormClose() {
    // Set before anything else, so a count waiting in a nested message loop sees the page as gone
    // at its next serve, even when DM is null.
    closed_ = true;
    if (DM == nullptr)
        return;
    try {
        // The whole list with the goods of its current conclusion.
        OpenWholeList(*DM);
        // The filter is emptied first and then filtering is switched off; a failure in either is
        // only logged.
        DM->ALQueryWork.SetFilter(TDataSetFilter());
        DM->ALQueryWork.SetFiltered(false);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("FormClose"), e);
    }
}

void TfFormStatistic::SpeedButtonBeginClick() {
    // The next count then leaves the begin bound unset.
    DateTimePickerBegin->hide();
}

void TfFormStatistic::SpeedButtonBeginShowClick() {
    DateTimePickerBegin->show();
}

void TfFormStatistic::SpeedButtonEndClick() {
    DateTimePickerEnd->hide();
}

void TfFormStatistic::SpeedButtonEndShowClick() {
    DateTimePickerEnd->show();
}

void TfFormStatistic::SpeedButtonGoodsSelectClick() {
    // A phrase of type 8 goes into the goods grid; failures are reported under the given place
    // name.
    PickPhraseIntoGrid(this, 8, StringGridGoods, kPlace + QStringLiteral("SpeedButtonGoodsSelectClick"));
}

void TfFormStatistic::SpeedButtonGoodsClearClick() {
    SetCurrentCell(StringGridGoods, QString());
}

void TfFormStatistic::SpeedButtonGCFSelectClick() {
    // Plain concatenation, so an empty name gives "#address" and an empty address gives "name#",
    // matching the tooltip's partial forms.
    PickContragentIntoGrid(
        this, StringGridExporter,
        [](const QString& name, const QString& address) { return name + QLatin1Char('#') + address; },
        kPlace + QStringLiteral("ButtonExportSelectClick"));
}

void TfFormStatistic::SpeedButtonGCFClearClick() {
    SetCurrentCell(StringGridExporter, QString());
}

void TfFormStatistic::BitBtnOkClick() {
    // Events served during a count can click Ok again; counting_ turns such re-entry away, as do a
    // closed page and a missing DM.
    if (counting_ || closed_ || DM == nullptr)
        return;
    // The page may be closed, or freed, while the message loop runs between rows.
    const QPointer<TfFormStatistic> self(this);
    // True once the page is freed or closed; checked after each served turn and once more after
    // the count.
    const auto gone = [&self] { return self.isNull() || self->closed_; };
    // Stays empty until the first progress report, and is reset on every exit path so the wait
    // window never outlives the count.
    TThreadWindow::Ptr<> wait;
    counting_ = true;
    BitBtnOk->setEnabled(false);
    try {
        TStatisticConditions c;
        // With a hidden picker, the bound keeps whatever default TStatisticConditions gives it.
        if (!DateTimePickerBegin->isHidden())
            c.BeginDay = static_cast<int32_t>(QDateToDayNumber(DateTimePickerBegin->date()));
        if (!DateTimePickerEnd->isHidden())
            c.EndDay = static_cast<int32_t>(QDateToDayNumber(DateTimePickerEnd->date()));
        c.Goods = Rows(StringGridGoods);
        c.GoodsOr = RadioButtonGoodsOr->isChecked();
        c.Applicants = Rows(StringGridExporter);
        TStatisticHooks hooks;
        // The message loop between rows, served every few milliseconds: a row takes
        // microseconds, and the window answers as promptly as with a turn after every row.
        // The first turn comes with the first row.
        QElapsedTimer served;
        // While served is invalid the first call always serves; after that, calls within 10 ms are
        // skipped. E.g. calls at 0, 3, 8 and 11 ms give turns at 0 and 11. After a turn, a gone
        // page throws EStatisticStopped, which unwinds CountStatistic.
        hooks.Serve = [&gone, &served] {
            if (served.isValid() && served.elapsed() < kServeEveryMs)
                return;
            QCoreApplication::processEvents();
            served.start();
            if (gone())
                throw EStatisticStopped(U("страница статистики закрыта"));
        };
        // perMille runs 0–1000 and is converted by ToProgress; the wait window is made on the
        // first report.
        hooks.Progress = [&wait](int perMille) {
            if (!wait)
                wait = TThreadWindow::Create();
            wait->Progress = TThreadWindow::ToProgress(perMille);
        };
        const TStatisticResult result = CountStatistic(*DM, c, hooks);
        // The wait window closes before any result is written.
        wait.reset();
        // A page closed after the last served turn gets no result and returns here, skipping the
        // flag reset below.
        if (gone())
            return;
        // Row 0 takes the four result texts and row 1 their counts; setItem replaces the items of
        // an earlier count.
        for (int k = 0; k < 4; ++k) {
            StringGrid1->setItem(0, k, new QTableWidgetItem(result.Texts[k]));
            StringGrid1->setItem(1, k, new QTableWidgetItem(result.Counts[k]));
        }
        StringGrid1->show();
        BitBtnExcel->show();
        BitBtnPrint->show();
    } catch (const EStatisticStopped&) {
        // A stop caused by closing is expected, so it is neither logged nor shown.
        wait.reset();
    } catch (const std::exception& e) {
        wait.reset();
        // Nothing is reported for a page freed during the count.
        if (!self.isNull()) {
            LogError(QStringLiteral("uFormStatistic.TfStatisticQuery.BitBtnOkClick"), e);
            ShowStatusLine(U("ошибка формирования запроса"));
        }
    }
    // Members are touched only while the page still exists; otherwise the flags would be written
    // into freed memory.
    if (!self.isNull()) {
        counting_ = false;
        BitBtnOk->setEnabled(true);
    }
}

void TfFormStatistic::BitBtnPrintClick() {
    // A4 landscape at high resolution, with the window title as the job name. A null PrintDialog1
    // or a cancelled dialog returns without printing; errors are logged and shown in the status
    // line.
    try {
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(QPageLayout::Landscape);
        printer.setDocName(windowTitle());
        if (!PrintDialog1 || !PrintDialog1(printer, this))
            return;
        PrintReport(printer);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("BitBtnPrintClick"), e);
        ShowStatusLine(U("Ошибка формирования отчёта"));
    }
}

// Connected in the constructor only when the main window declares Closed(); closed_ keeps the
// queries from being reset twice.
void TfFormStatistic::MainWindowClosed() {
    if (!closed_)
        FormClose();
}

void RegisterFormStatistic() {
    // Returns the existing page when there is one; otherwise it makes a page in the main window's
    // page area, whose constructor then sets fFormStatistic.
    MainFormParts().fFormStatistic = [](TMainServices& main) -> QWidget* {
        if (fFormStatistic == nullptr)
            return new TfFormStatistic(main.PageArea());
        return fFormStatistic;
    };
}
