#include "uRollbackImport.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "uDataQV.h"

#include "MainServices.h"

#include "Exception.h"
#include "Paths.h"
#include "Prompter.h"
#include "Zip.h"
#include "QuenWin.h"
#include "pvDCPcrypt.h"
#include "zqDebug.h"
#include "zqFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

const QString kPlaceExecute = QStringLiteral("fMainForm.TfMainForm.aRollbackExecute");
const QString kPlaceCommand = QStringLiteral("fMainForm.TfMainForm.WMRollbackCommand");
const QString kFailed = QStringLiteral("Ошиблись с загрузкой: ");
const QString kDatabaseName = QStringLiteral("Corvane.sqb");
const QString kWorkCopyName = QStringLiteral("temp.sqb");
// The XML file that Thornwick reads, in the program's DownLoad folder.
const QString kXmlName = QStringLiteral("DataFromServer");
constexpr int kMessage = TWindowMessageEvent::WM_USER_1;
// The failures at one index that end the import.
constexpr int kFailuresAtOneIndex = 3;
// How long Thornwick may take to end once it has replied.
constexpr int kEndAfterReplyMs = 10000;
// What Thornwick writes before a failure's message on its standard error.
const QByteArray kFailurePrefix = "Thornwick: ";

QString WorkCopyPath() {
    return platform::paths::DataFolder() + QLatin1Char('/') + kWorkCopyName;
}

// The work copy with the files SQLite may have left beside it (a run killed in the middle of
// a row leaves its journal, which must not meet the next copy).
void RemoveWorkCopy() {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(WorkCopyPath() + QLatin1String(suffix));
}

// Why a chosen file cannot be imported; empty when it can.
QString RefusalOf(const QString& chosen) {
    const QString name = QFileInfo(chosen).fileName();
    if (StrBeforeW(QStringLiteral(".cod"), name, 0, 0, false).isEmpty())
        return QStringLiteral("Выбранный файл не является файлом восстановления (*.cod):\r\n") + chosen;
    return QString();
}

// The portion in which the restore file is deciphered.
constexpr qsizetype kPortion = 1 << 20;

// Deciphers the chosen restore file into the archive file, then unpacks the archive's first
// member into the XML file and removes the archive file. Both pass a portion at a time: however
// large the restore, neither is ever held whole in memory. The two are work files of the import,
// readable by this user only; an old file of either name (left by an import that did not end) is
// replaced.
void UnpackRestoreFile(const QString& chosen, const QString& archivePath, const QString& xmlPath) {
    {
        QFile in(chosen);
        if (!in.open(QIODevice::ReadOnly))
            throw EInOutError(QStringLiteral("Не удалось открыть файл ") + chosen + QStringLiteral(": ") +
                              in.errorString());
        TCipherPortions cipher(TCipherDirection::Decrypt, WorkstationKey);
        TNewFileWriter out(archivePath);
        QByteArray portion(kPortion, Qt::Uninitialized);
        while (true) {
            const qint64 n = in.read(portion.data(), portion.size());
            if (n < 0)
                throw EInOutError(QStringLiteral("Не удалось прочитать файл ") + chosen + QStringLiteral(": ") +
                                  in.errorString());
            if (n == 0)
                break;
            cipher.Transform(portion.data(), qsizetype(n));
            out.Write(portion.constData(), qsizetype(n));
        }
        out.Close();
    }
    {
        const std::unique_ptr<platform::zip::Archive> archive = platform::zip::Archive::OpenFile(archivePath);
        if (archive->Count() == 0)
            throw platform::zip::EZipError(QStringLiteral("Архив ZIP пуст"));
        TNewFileWriter out(xmlPath);
        archive->ReadInto(0, [&out](const char* data, qsizetype size) { out.Write(data, size); });
        out.Close();
    }
    QFile::remove(archivePath);
}

// The SHA-256 digest of a file's bytes.
QByteArray FileDigest(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw EInOutError(QStringLiteral("Не удалось прочитать файл ") + path + QStringLiteral(": ") +
                          file.errorString());
    return hash.result();
}

// The work copy must be a whole database before it takes the database's place.
void CheckWorkCopy() {
    const QStringList findings = QuickCheckFindings(WorkCopyPath());
    if (findings != QStringList{QStringLiteral("ok")})
        throw Exception(QStringLiteral("рабочая копия базы данных повреждена: ") +
                        findings.join(QStringLiteral("; ")));
}

void CopyInData(const QString& from, const QString& to) {
    const QString data = platform::paths::DataFolder();
    const int32_t code = CopyFileLogged(data, from, data, to);
    if (code != 0)
        throw EInOutError(QStringLiteral("не удалось скопировать ") + from + QStringLiteral(" в ") + to +
                          QStringLiteral(": ") + SysErrorMessageW(uint32_t(code)).trimmed());
}

// The Windows-style code of a program that did not start.
uint32_t StartErrorCode(const QString& program) {
    const QFileInfo file(program);
    if (!file.exists())
        return 2;
    if (!file.isFile() || !file.isExecutable())
        return 5;
    return 193;
}

// The state of one import, kept by the main window between the action and the last reply.
class TRollbackImport : public QObject {
    Q_OBJECT
public:
    explicit TRollbackImport(TMainServices& form) : QObject(form.Window()), form_(form) {
        setObjectName(QStringLiteral("RollbackImport"));
    }
    // A window closed during an import takes Thornwick and the import's files with it.
    ~TRollbackImport() override {
        StopThornwick();
        RemoveFiles();
        if (handedOver_ && DM != nullptr)
            DM->TakeBackDatabase();
    }

    static TRollbackImport* Existing(TMainServices& form) {
        return form.Window()->findChild<TRollbackImport*>(QStringLiteral("RollbackImport"),
                                                           Qt::FindDirectChildrenOnly);
    }

    static TRollbackImport& Of(TMainServices& form) {
        if (auto* existing = Existing(form))
            return *existing;
        return *new TRollbackImport(form);
    }

    void Prepare();
    void Command(const TWindowMessageEvent& message);
    // Asked before the main window closes: true lets it close (after a running import was
    // stopped and undone on the user's word).
    bool CloseQuery();

private:
    enum class TState { Idle, Prepared, Running };

    void Help(const QString& text) { ShowHelpLine(form_, text); }
    void Status(const QString& text) { ShowStatusLine(form_, text); }

    void Start(int64_t index);
    void Finish();
    void Abandon(const QString& text);
    // The database is closed and kept from reopening while the work copy is made and filled.
    void HandOverDatabase(TDM& dm);
    void ReadReply(QProcess* process);
    void ReadFailure(QProcess* process);
    void Ended(QProcess* process, QProcess::ExitStatus status);
    void StopThornwick();
    void ReopenDatabase(const QString& place);
    void RemoveFiles();

    TMainServices& form_;
    TState state_ = TState::Idle;
    // The XML file that Thornwick reads; empty while the import has no files.
    QString RollbackFile;
    // The deciphered archive beside it, there only until its member is unpacked.
    QString ArchiveFile() const { return RollbackFile + QStringLiteral(".zip"); }
    // The database is handed over, and the digest of its bytes from which the work copy was made.
    bool handedOver_ = false;
    QByteArray databaseDigest_;
    QProcess* thornwick_ = nullptr;
    QByteArray out_;
    QByteArray err_;
    std::optional<std::pair<int64_t, int64_t>> reply_;
    QString failure_;
    int64_t failedIndex_ = -1;
    int failures_ = 0;
};

void TRollbackImport::Prepare() {
    if (state_ != TState::Idle)
        return; // an import runs: its work copy must not be touched
    Help(QString());
    Status(QStringLiteral("Ожидайте..."));
    try {
        if (DM == nullptr)
            throw Exception(QStringLiteral("Модуль данных не создан"));
        TDM& dm = *DM;
        if (CountConclusions(dm) > 0) {
            Status(QString());
            platform::CurrentPrompter().MessageBox(
                QStringLiteral(
                    "У вас есть накопленная информация.\r\n Для восстановления база должна быть пустой"),
                AppName, platform::MB_OK | platform::MB_ICONERROR);
            return;
        }
        const QString folder =
            PathJoinW(platform::paths::ProgramFolder(), QStringLiteral("DownLoad")) + QLatin1Char('/');
        if (!DirectoryExistsW(folder) && !QDir().mkpath(folder))
            throw EInOutError(QStringLiteral("Не удалось создать папку ") + folder);
        const QString chosen = platform::CurrentPrompter().GetOpenFileName(
            QStringLiteral("Открываем файл для восстановления данных ЛБД"), folder, QStringLiteral("*.cod"),
            QStringLiteral("cod"));
        if (chosen.isEmpty()) {
            Status(QString());
            return;
        }
        const QString refusal = RefusalOf(chosen);
        if (!refusal.isEmpty()) {
            Status(QString());
            platform::CurrentPrompter().MessageBox(refusal, AppName,
                                                   platform::MB_OK | platform::MB_ICONERROR);
            return;
        }
        if (WorkstationKey.isEmpty())
            throw ECipherError(QStringLiteral("Нет ключа рабочего места"));
        // The import's own files in the program's DownLoad folder: the deciphered archive and
        // the XML file that Thornwick reads. Their names hold no ".cod", so neither is ever the
        // chosen file.
        const QString xmlFile = folder + kXmlName;
        // Thornwick's command line is cut at commas.
        if (xmlFile.contains(QLatin1Char(',')))
            throw EInOutError(QStringLiteral("Путь к папке программы содержит запятую: ") +
                              platform::paths::ProgramFolder());
        RollbackFile = xmlFile;
        UnpackRestoreFile(chosen, ArchiveFile(), RollbackFile);

        HandOverDatabase(dm);
        RemoveWorkCopy();
        databaseDigest_ = FileDigest(TDM::DatabasePath());
        CopyInData(kDatabaseName, kWorkCopyName);
        if (FileDigest(WorkCopyPath()) != databaseDigest_)
            throw EInOutError(QStringLiteral("база данных изменилась во время копирования"));

        state_ = TState::Prepared;
        failedIndex_ = -1;
        failures_ = 0;
        failure_.clear();
        QCoreApplication::postEvent(form_.Window(), new TWindowMessageEvent(kMessage, 0, 2));
    } catch (const std::exception& e) {
        LogError(kPlaceExecute, e);
        Help(QStringLiteral("произошла ошибка"));
        Status(QString());
        ReopenDatabase(kPlaceExecute);
        RemoveFiles();
        state_ = TState::Idle;
    }
}

void TRollbackImport::HandOverDatabase(TDM& dm) {
    handedOver_ = true;
    dm.HandOverDatabase();
    form_.SetEnableActions();
    // Why everything is off until the import ends.
    Help(kDatabaseHandedOver);
}

bool TRollbackImport::CloseQuery() {
    if (state_ == TState::Idle)
        return true;
    // The termination signal asks nobody: the import is stopped and undone without a question.
    if (!ClosingWithoutQuestions()) {
        const int answer = platform::CurrentPrompter().MessageBox(
            QStringLiteral("Идёт импорт данных ЦБД. Прервать импорт и закрыть программу?\r\n"
                           "База данных останется такой, какой была до импорта."),
            AppName, platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
        if (answer != platform::IDYES)
            return false;
    }
    // The import may have ended while the question was shown.
    if (state_ != TState::Idle)
        Abandon(QStringLiteral("импорт прерван пользователем"));
    return true;
}

void TRollbackImport::Command(const TWindowMessageEvent& message) {
    if (state_ == TState::Idle)
        return; // no import waits for a reply
    if (message.LParam == 2 && message.WParam != -1) {
        if (state_ == TState::Running) {
            // Thornwick's reply: the row at that index failed.
            if (message.WParam == failedIndex_) {
                ++failures_;
            } else {
                failedIndex_ = message.WParam;
                failures_ = 1;
            }
            if (failures_ >= kFailuresAtOneIndex) {
                Abandon(QString::number(message.WParam) + QStringLiteral(": ") + failure_);
                return;
            }
        }
        Start(message.WParam);
    } else if (message.LParam == 2) {
        if (state_ == TState::Running)
            Finish();
    } else if (message.LParam == 1) {
        Abandon(failure_.isEmpty() ? QStringLiteral("программа восстановления сообщила об ошибке")
                                   : failure_);
    }
}

void TRollbackImport::Start(int64_t index) {
    StopThornwick();
    const QString program = platform::paths::ProgramFolder() + QStringLiteral("/Thornwick");
    auto* process = new QProcess(this);
    thornwick_ = process;
    out_.clear();
    err_.clear();
    reply_.reset();
    failure_.clear();
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { ReadReply(process); });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] { ReadFailure(process); });
    connect(process, &QProcess::finished, this,
            [this, process](int, QProcess::ExitStatus status) { Ended(process, status); });
    process->setProgram(program);
    process->setArguments(
        {RollbackCommandLine(uint64_t(form_.Window()->winId()), kMessage, index, RollbackFile)});
    process->start();
    if (!process->waitForStarted(30000)) {
        const uint32_t code = StartErrorCode(program);
        LogError(kPlaceCommand, program + QStringLiteral(": ") + process->errorString());
        StopThornwick();
        Status(QString());
        Help(kFailed + SysErrorMessageW(code).trimmed());
        ReopenDatabase(kPlaceCommand);
        RemoveFiles();
        state_ = TState::Idle;
        return;
    }
    state_ = TState::Running;
}

void TRollbackImport::ReadReply(QProcess* process) {
    out_ += process->readAllStandardOutput();
    qsizetype end;
    while ((end = out_.indexOf('\n')) >= 0) {
        const QByteArray line = out_.left(end);
        out_.remove(0, end + 1);
        int number = 0;
        int64_t w = 0, l = 0;
        // Only a reply of the import's message with one of its two outcomes counts.
        if (!reply_ && ParseRollbackReply(line, number, w, l) && number == kMessage && (l == 1 || l == 2)) {
            reply_ = std::make_pair(w, l);
            // Once it has replied, Thornwick only has to end.
            QTimer::singleShot(kEndAfterReplyMs, process, [process] {
                if (process->state() != QProcess::NotRunning)
                    process->kill();
            });
        }
    }
}

void TRollbackImport::ReadFailure(QProcess* process) {
    err_ += process->readAllStandardError();
    qsizetype end;
    while ((end = err_.indexOf('\n')) >= 0) {
        const QByteArray line = err_.left(end).trimmed();
        err_.remove(0, end + 1);
        if (line.startsWith(kFailurePrefix))
            failure_ = QString::fromUtf8(line.mid(kFailurePrefix.size()));
    }
}

void TRollbackImport::Ended(QProcess* process, QProcess::ExitStatus status) {
    if (process != thornwick_)
        return;
    ReadFailure(process);
    out_ += '\n';
    ReadReply(process);
    std::pair<int64_t, int64_t> reply{0, 1};
    if (reply_) {
        reply = *reply_;
    } else {
        failure_ = status == QProcess::CrashExit
                       ? QStringLiteral("программа восстановления Thornwick завершилась аварийно")
                       : QStringLiteral("программа восстановления Thornwick завершилась без ответа");
    }
    QCoreApplication::postEvent(form_.Window(), new TWindowMessageEvent(kMessage, reply.first, reply.second));
}

void TRollbackImport::Finish() {
    Status(QString());
    StopThornwick();
    try {
        CheckWorkCopy();
        // The work copy replaces only the very bytes it was made from: a database that changed
        // meanwhile (behind the workstation's back) is kept, and the import is undone.
        if (FileDigest(TDM::DatabasePath()) != databaseDigest_) {
            LogError(kPlaceCommand, QStringLiteral("база данных изменилась во время импорта; замена отменена"));
            platform::CurrentPrompter().MessageBox(
                QStringLiteral("База данных изменилась во время импорта данных ЦБД.\r\n"
                               "Импорт отменён, база данных оставлена без изменений."),
                AppName, platform::MB_OK | platform::MB_ICONERROR);
            Abandon(QStringLiteral("база данных изменилась во время импорта"));
            return;
        }
        CopyInData(kWorkCopyName, kDatabaseName);
    } catch (const std::exception& e) {
        LogError(kPlaceCommand, e);
        Abandon(ExceptionMessage(e));
        return;
    }
    Help(QStringLiteral("Загрузка завершена. Перезапустите программу!"));
    ReopenDatabase(kPlaceCommand);
    RemoveFiles();
    state_ = TState::Idle;
}

void TRollbackImport::Abandon(const QString& text) {
    Status(QString());
    Help(kFailed + text);
    StopThornwick();
    ReopenDatabase(kPlaceCommand);
    RemoveFiles();
    state_ = TState::Idle;
}

void TRollbackImport::StopThornwick() {
    if (!thornwick_)
        return;
    QProcess* process = thornwick_;
    thornwick_ = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
    delete process;
}

void TRollbackImport::ReopenDatabase(const QString& place) {
    if (DM == nullptr)
        return;
    TDM& dm = *DM;
    if (handedOver_) {
        dm.TakeBackDatabase();
        handedOver_ = false;
    }
    databaseDigest_.clear();
    try {
        dm.Connect();
        dm.ASQM.Close();
        dm.ASQM.SetSQL(kConclusionListSql);
        dm.ASQM.Open();
        dm.ASQM.Refresh();
        dm.ASQD.Open();
        dm.ASQE.Open();
        dm.ASQM.First();
        dm.SupportInsert();
    } catch (const std::exception& e) {
        LogError(place, e);
    }
    form_.SetEnableActions();
}

void TRollbackImport::RemoveFiles() {
    if (!RollbackFile.isEmpty()) {
        QFile::remove(ArchiveFile());
        QFile::remove(RollbackFile);
    }
    RollbackFile.clear();
    RemoveWorkCopy();
}

} // namespace

void RegisterRollbackImport(TMainFormParts& parts) {
    parts.aRollbackExecute = aRollbackExecute;
    parts.WmUser1 = WMRollbackCommand;
    parts.RollbackCloseQuery = RollbackCloseQuery;
}

bool RollbackCloseQuery(TMainServices& mainForm) {
    TRollbackImport* import = TRollbackImport::Existing(mainForm);
    return import == nullptr || import->CloseQuery();
}

void aRollbackExecute(TMainServices& mainForm) {
    TRollbackImport::Of(mainForm).Prepare();
}

void WMRollbackCommand(TMainServices& mainForm, const TWindowMessageEvent& message) {
    TRollbackImport::Of(mainForm).Command(message);
}

QString RollbackCommandLine(uint64_t window, int message, int64_t startIndex, const QString& xmlFile) {
    return QString::number(window) + QLatin1Char(',') + QString::number(message) + QLatin1Char(',') +
           QString::number(startIndex) + QLatin1Char(',') + xmlFile;
}

bool ParseRollbackReply(const QByteArray& line, int& message, int64_t& wParam, int64_t& lParam) {
    const QList<QByteArray> parts = line.trimmed().split(',');
    if (parts.size() != 3)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int m = parts[0].toInt(&ok1);
    const qlonglong w = parts[1].toLongLong(&ok2);
    const qlonglong l = parts[2].toLongLong(&ok3);
    if (!ok1 || !ok2 || !ok3)
        return false;
    message = m;
    wParam = w;
    lParam = l;
    return true;
}

#include "uRollbackImport.moc"
