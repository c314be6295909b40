/*
 * Builds the synchronisation page, a toolbar of five actions over a read-only log, and keeps the
 * actions' enabled state in step with busy_. Action handlers run inside a wrapper that logs their
 * exceptions, and posted WM_USER_1 events start a run or a save to file only while the page is
 * idle. A close of the watched window during work is held back and, during a run, turned into a
 * stop after an optional question. Downloads drive a wait window through the connection's size
 * callbacks, which are detached after every download, and shared helpers parse server XML and
 * dotted dates into day numbers.
 */
#include "uFormSync.h"

#include "ServerChanges.h"

#include "uFormSyncCommon.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "LogExcerpt.h"
#include "QVConvert.h"
#include "uDataQV.h"

#include "MainServices.h"
#include "Prompter.h"

#include "DateText.h"
#include "DateTimeTypes.h"
#include "Cp1251.h"
#include "WindowThread.h"
#include "mhMsInternet.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <pugixml.hpp>

QByteArray SyncQuery;
bool SyncAborted = false;
// Set only by the first page constructed and cleared only by that page's destructor.
TFormSync* FormSync = nullptr;

TPacketWaitWindow::~TPacketWaitWindow() = default;

namespace {

// The shared wait window with its default text.
class TThreadWaitWindow : public TPacketWaitWindow {
public:
    TThreadWaitWindow() : window_(TThreadWindow::Create()) {}
    void SetProgress(int perMille) override { window_->Progress = TThreadWindow::ToProgress(perMille); }

private:
    TThreadWindow::Ptr<> window_;
};

} // namespace

namespace syncpage {

// Does nothing when no application object exists.
void ProcessMessages() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace syncpage

// ---------------------------------------------------------------------------------------------
// The page

TFormSync::TFormSync(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormSync"));
    setWindowTitle(QStringLiteral("Синхронизация"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    pStat = new QFrame(this);
    pStat->setObjectName(QStringLiteral("pStat"));
    pStat->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    layout->addWidget(pStat);
    auto* inner = new QVBoxLayout(pStat);
    inner->setContentsMargins(1, 1, 1, 1);
    inner->setSpacing(0);

    tb = new QToolBar(pStat);
    tb->setObjectName(QStringLiteral("tb"));
    tb->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    inner->addWidget(tb);

    mLog = new QPlainTextEdit(pStat);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    {
        QPalette pal = mLog->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
        pal.setColor(QPalette::Text, pal.color(QPalette::ToolTipText));
        mLog->setPalette(pal);
    }
    inner->addWidget(mLog, 1);

    auto makeAction = [this](const char* name, const QString& caption, const QString& hint, int image,
                             void (TFormSync::*handler)()) {
        auto* action = new QAction(caption, this);
        action->setObjectName(QLatin1String(name));
        if (!hint.isEmpty()) {
            action->setToolTip(hint);
            action->setStatusTip(hint);
        }
        // An action gets its icon only when the data module exists and the image index lies within
        // its list.
        if (image >= 0 && DM && image < DM->iAll16.size())
            action->setIcon(DM->iAll16.at(image));
        connect(action, &QAction::triggered, this, [this, handler] {
            // Exceptions of every handler are logged here under one source name and never leave
            // the triggered signal.
            try {
                (this->*handler)();
            } catch (const std::exception& e) {
                LogError(QStringLiteral("uFormSync.TFormSync.alSync"), e);
            }
        });
        return action;
    };
    aStart = makeAction("aStart", QStringLiteral("Старт"), QStringLiteral("Начать синхронизацию с ЦБД"), 9,
                        &TFormSync::aStartExecute);
    aStop = makeAction("aStop", QStringLiteral("Прервать"), QStringLiteral("Прервать работу"), 10,
                       &TFormSync::aStopExecute);
    aSaveToFile = makeAction("aSaveToFile", QStringLiteral("В файл"), QStringLiteral("синхронизация в файл"),
                             26, &TFormSync::aSaveToFileExecute);
    aLoadFromFile = makeAction("aLoadFromFile", QStringLiteral("Данные из ЦБД"),
                               QStringLiteral("Загрузить с сервера данные АРМа при полной утрате базы"), 27,
                               &TFormSync::aLoadFromFileExecute);
    aStatus = makeAction("aStatus", QStringLiteral("Статистика по статусам"), QString(), -1,
                         &TFormSync::aStatusExecute);
    addActions({aStart, aStop, aSaveToFile, aLoadFromFile, aStatus});

    auto makeButton = [this](const char* name, QAction* action) {
        auto* button = new QToolButton(tb);
        button->setObjectName(QLatin1String(name));
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // At least the design size, and as large as the caption under the image needs.
        button->setMinimumSize(90, 36);
        tb->addWidget(button);
        return button;
    };
    bbiStart = makeButton("bbiStart", aStart);
    bbiAbort = makeButton("bbiAbort", aStop);
    tb->addSeparator();
    bbiSaveToFile = makeButton("bbiSaveToFile", aSaveToFile);
    bbiLoadFromFile = makeButton("bbiLoadFromFile", aLoadFromFile);

    // Sets the actions' enabled state for the current busy_ before the page is used.
    UpdateActions();
    if (FormSync == nullptr)
        FormSync = this;
}

TFormSync::~TFormSync() {
    try {
        SyncWaitWindow.reset();
        UpdateList.clear();
        // Removes the filter so that closeWatched_ no longer calls into a destroyed page.
        if (closeWatched_)
            closeWatched_->removeEventFilter(this);
        // Pops the override cursor only when this page pushed it, as tracked by waitCursor_.
        if (waitCursor_ && qApp)
            QApplication::restoreOverrideCursor();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Sync.TFormSync.FormDestroy"), e);
    }
    if (FormSync == this)
        FormSync = nullptr;
}

// The page is created as a child of the main form's page area and takes its status bar and lock
// GUID from the caller.
QWidget* MakeFormSyncPage(TMainServices& mainForm, const QString& lockGuid) {
    auto* page = new TFormSync(mainForm.PageArea());
    page->StatusBar = mainForm.StatusBar();
    page->NetLockGuid = lockGuid;
    return page;
}

void TFormSync::Log(const QString& text) {
    if (!mLog)
        return;
    // System texts end with a line break of their own: it makes no empty line. A long text
    // (a server's message) shows as a screenful of it.
    QString line = LogExcerpt(text);
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // CR LF pairs become LF first, so "Done\r\n\r\n" loses all four trailing characters and
    // appends just "Done".
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    mLog->appendPlainText(line);
}

TServerLog TFormSync::ServerLog() const {
    if (!mLog)
        return {};
    // The function holds a QPointer, so a call after mLog is destroyed does nothing; without a log
    // the function is empty.
    return [log = QPointer<QPlainTextEdit>(mLog)](const QString& line) {
        if (log)
            log->appendPlainText(line);
    };
}

void TFormSync::ShowStatus(const QString& text) {
    ShowStatusText(StatusBar, text);
}

void TFormSync::UpdateActions() {
    // During a run only Stop is enabled; in any other busy state all five actions are disabled.
    aStart->setEnabled(busy_ == TBusy::None);
    aStop->setEnabled(busy_ == TBusy::Run);
    aSaveToFile->setEnabled(busy_ == TBusy::None);
    aLoadFromFile->setEnabled(busy_ == TBusy::None);
    aStatus->setEnabled(busy_ == TBusy::None);
}

void TFormSync::SetWaitCursor(bool on) {
    // waitCursor_ pairs every setOverrideCursor with one restore: asking for the current state
    // again changes nothing.
    if (!qApp || on == waitCursor_)
        return;
    waitCursor_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

std::unique_ptr<TPacketWaitWindow> TFormSync::NewWaitWindow() {
    // A MakeWaitWindow factory, when set, replaces the shared thread window.
    return MakeWaitWindow ? MakeWaitWindow() : std::make_unique<TThreadWaitWindow>();
}

bool TFormSync::eventFilter(QObject* watched, QEvent* event) {
    // Only a Close of the watched window while busy is held back; returning true keeps it from
    // reaching that window. Outside a run the close is only remembered, and during a run the stop
    // is tried again on each close until it succeeds.
    if (event->type() == QEvent::Close && watched == closeWatched_ && Busy()) {
        event->ignore();
        if (busy_ != TBusy::Run)
            closeRequested_ = true;
        else if (!closeRequested_)
            closeRequested_ = StopRunForClose();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TFormSync::StopRunForClose() {
    // A second close arriving while the question is open proceeds only without questions; it
    // closes the question box and stops the run itself.
    if (askingClose_) {
        // A close without questions while the user is being asked: the answer is not waited for.
        if (!ClosingWithoutQuestions())
            return false;
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    } else if (!ClosingWithoutQuestions()) {
        askingClose_ = true;
        const int answer = platform::CurrentPrompter().MessageBox(
            QStringLiteral("Идёт синхронизация. Прервать её и закрыть программу?"), QString(),
            platform::MB_YESNO | platform::MB_ICONQUESTION);
        askingClose_ = false;
        // A close without questions came meanwhile and stopped the run already.
        if (closeRequested_)
            return true;
        // A No, or a run that ended while the user was asked, refuses the close without stopping
        // anything.
        if (answer != platform::IDYES || busy_ != TBusy::Run)
            return false;
    }
    // Set before aStopExecute, which then only clears the cursor and sets SyncAborted, leaving the
    // transfer to the close.
    closeRequested_ = true;
    aStopExecute();
    LogEvent(EventType::Warning, EventCategory::Exchange, EventId::SyncInterrupted,
             {QStringLiteral("uFormSync.TFormSync.aStartExecute"),
              QStringLiteral("Синхронизация прервана: программа закрыта во время синхронизации")});
    return true;
}

bool TFormSync::event(QEvent* event) {
    // Only events of this type that are TWindowMessageEvent go to WMSyncCommand; anything else
    // takes the default path.
    if (event->type() == static_cast<QEvent::Type>(TWindowMessageEvent::WM_USER_1)) {
        if (const auto* message = dynamic_cast<const TWindowMessageEvent*>(event)) {
            WMSyncCommand(message->WParam, message->LParam);
            return true;
        }
    }
    return QWidget::event(event);
}

void TFormSync::WMSyncCommand(qintptr /*WParam*/, qintptr LParam) {
    if (Busy())
        return;
    // LParam 1 starts a run and 2 a save to file; other values, and any command while busy, are
    // ignored.
    if (LParam == 1)
        aStartExecute();
    else if (LParam == 2)
        aSaveToFileExecute();
}

// ---------------------------------------------------------------------------------------------
// Small handlers

void TFormSync::aStopExecute() {
    // The cursor is cleared and SyncAborted set even when no run is going.
    SetWaitCursor(false);
    SyncAborted = true;
    // A close cuts the transfer under way by itself.
    if (busy_ != TBusy::Run || closeRequested_)
        return;
    // A download is cut at once (the run looks at the stop before its request is sent). A
    // request is finished first, so that the run knows what the server took; its time-outs bound
    // the wait.
    if (downloading_) {
        if (transfer_ && transfer_->Transferring())
            transfer_->Abort();
    } else {
        ShowStatus(QStringLiteral("Синхронизация будет прервана после завершения текущей передачи"));
    }
}

void TFormSync::aStatusExecute() {
    if (!DM)
        throw Exception(QStringLiteral("Модуль данных не создан"));
    // Each status's count is stored in its StatCount field, with one query per status.
    const std::pair<int, int32_t*> counts[] = {
        {csDuplicate, &StatCount10}, {csSpoiledBlank, &StatCount8}, {csAnnulled, &StatCount9},
        {csIssued, &StatCount7},     {csIssuedInstead, &StatCount11}};
    for (const auto& [status, count] : counts)
        *count = CountConclusionsOfStatus(*DM, status);
}

void TFormSync::iSizeResourceExecute(THttpsConnection* /*Sender*/, int32_t Size) {
    // An unknown size (negative) counts as 5000000 bytes for the bar; each new resource restarts
    // the count.
    DownloadTotal = Size < 0 ? 5000000 : Size;
    DownloadReceived = 0;
}

void TFormSync::iSizePortionExecute(THttpsConnection* /*Sender*/, int32_t Bytes) {
    try {
        if (Bytes > 0)
            DownloadReceived += uint64_t(Bytes);
        // Percent of the expected size; a download longer than announced keeps the bar at its
        // end, and an announced size of 0 counts as done.
        uint64_t percent = 100;
        if (DownloadTotal > 0)
            percent = std::min<uint64_t>(DownloadReceived * 100 / uint64_t(DownloadTotal), 100);
        if (SyncWaitWindow)
            SyncWaitWindow->SetProgress(TThreadWindow::ToProgress(int(percent) * 10));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Sync.TFormSync.iSizePortionExecute"), e);
        // The failure is logged here and raised again as a plain Exception with its message.
        throw Exception(ExceptionMessage(e));
    }
}

void TFormSync::DownloadToFile(THttpsConnection& c, const QString& target,
                               const std::function<void(char* data, qsizetype size)>& filter) {
    SyncWaitWindow = NewWaitWindow();
    if (SyncWaitWindow)
        SyncWaitWindow->SetProgress(0);
    c.OnSizeResource = [this](THttpsConnection* sender, int32_t size) { iSizeResourceExecute(sender, size); };
    c.OnSizePortion = [this](THttpsConnection* sender, int32_t bytes) { iSizePortionExecute(sender, bytes); };
    // The callbacks capture this, so they and the wait window are removed even when reading fails,
    // and only then is the failure raised again.
    std::exception_ptr failure;
    try {
        c.ReadResponseToFile(target, filter);
    } catch (...) {
        failure = std::current_exception();
    }
    c.OnSizeResource = nullptr;
    c.OnSizePortion = nullptr;
    SyncWaitWindow.reset();
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Writes under the network lock

void TFormSync::WriteUnderNetLock(const std::function<void(platform::sqlite::Connection&)>& write) {
    // Uses the lock GUID given to MakeFormSyncPage.
    serverchanges::WriteUnderNetLock(NetLockGuid, write);
}

QByteArray TFormSync::PacketWithRetries(uint32_t Day) {
    return syncpage::WithAttempts(PacketAttempts, [&] {
        // Each attempt fills a fresh buffer, so nothing from a failed attempt reaches the result.
        QByteArray xml;
        GetXMLData(Day, xml);
        return xml;
    });
}

// ---------------------------------------------------------------------------------------------
// Shared helpers

namespace syncpage {

void LoadXml(pugi::xml_document& doc, const QString& answer) {
    const QByteArray utf8 = answer.toUtf8();
    // The answer is parsed as UTF-8 whatever its declaration names, so the reported position is a
    // byte offset into that UTF-8 text, not a character index of answer.
    const pugi::xml_parse_result result =
        doc.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw Exception(QStringLiteral("Ответ сервера не является документом XML: ") +
                        QString::fromUtf8(result.description()) + QStringLiteral(" (позиция ") +
                        QString::number(result.offset) + QLatin1Char(')'));
}

int32_t DayOfDateWords(const QByteArray& text) {
    int32_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // The first word is the day, the second the month and the third the year, each between 0
        // and 65535 before the calendar check.
        const QString word = QString::fromLatin1(ExtractWordA(text, ". ", i + 1));
        const int32_t value = StrToInt(word);
        if (value < 0 || value > 65535)
            throw EConvertError(QStringLiteral("'%1' is not within the valid range").arg(word));
        parts[i] = value;
    }
    const QDate date(parts[2], parts[1], parts[0]);
    // A year outside 1 to 9999, or a day that does not exist in its month, raises EConvertError.
    if (parts[2] < 1 || parts[2] > 9999 || !date.isValid())
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return int32_t(platform::DaysFromDayZero(date));
}

QString DayText(int64_t day) {
    return platform::DaysDateText(day);
}

} // namespace syncpage
