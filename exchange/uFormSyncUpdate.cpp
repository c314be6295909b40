// The end of a synchronisation run: the update check asks the server which packages exist and
// keeps those newer than what is installed; the hand-off downloads them into DownLoad, refuses
// those made for the workstations of another system, refreshes the installer Kessly from the
// "restorator" package, records the versions of the packages it hands on, starts Kessly with
// their list and closes the workstation.

#include "uFormSync.h"

#include "uFormSyncCommon.h"

#include "UpdatePackage.h"

#include "ProgramFile.h"
#include "uKessly.h"

#include "CommonQV.h"
#include "OptionRows.h"
#include "QVConvert.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Cp1251.h"
#include "Paths.h"
#include "Prompter.h"
#include "Zip.h"
#include "zqDebug.h"
#include "zqFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <cstring>
#include <optional>
#include <pugixml.hpp>

using namespace syncpage;

namespace {

const QString kPlace = QStringLiteral("uFormSync.TFormSync.aStartExecute");
const QString kFetchFailed = QStringLiteral("Ошибка получения файла");
// The program file of the installer and the name of its member in a "restorator" package.
const QString kInstallerProgram = QStringLiteral("Kessly");
const QString kInstallerMember = QStringLiteral("Kessly.exe");

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// The transfer event of a package download, and the run's failure.
[[noreturn]] void FetchFailed(const QString& step, const QString& fileName, uint32_t code) {
    LogEvent(
        EventType::Error, EventCategory::Exchange, EventId::ServerError,
        {kPlace, step + fileName,
         QStringLiteral("[ErrorCode ") + QString::number(code) + QLatin1Char(']') + SysErrorMessageW(code)});
    throw Exception(kFetchFailed);
}

// Starts program detached in the current folder with its one argument; 0, or the error code.
uint32_t StartDetached(const QString& program, const QString& commandLine) {
    const QFileInfo info(program);
    if (!info.exists())
        return 2; // ERROR_FILE_NOT_FOUND
    if (!info.isFile() || !info.isExecutable())
        return 5; // ERROR_ACCESS_DENIED
    QProcess process;
    process.setProgram(program);
    process.setArguments({commandLine});
    process.setWorkingDirectory(QDir::currentPath());
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached() ? 0 : 1154; // ERROR_BAD_EXE_FORMAT
}

// The package as a ZIP archive; fails when the file is none.
std::unique_ptr<platform::zip::Archive> OpenArchive(const QString& path, const QString& fileName) {
    try {
        return platform::zip::Archive::OpenFile(path);
    } catch (const platform::zip::EZipError& e) {
        throw Exception(QStringLiteral("Полученный файл ") + fileName +
                        QStringLiteral(" не является архивом ZIP: ") + e.Message());
    }
}

// The first program or library of the package that is not a file of its kind of this system:
// those the installer puts in place, and the installer itself.
std::optional<programfile::TProgramMember> ForeignMember(const platform::zip::Archive& archive,
                                                         const QString& kind) {
    QList<programfile::TProgramMember> members = kessly::ProgramMembersOf(kind);
    if (kind == QLatin1String("restorator"))
        members.prepend({kInstallerMember, programfile::TProgramKind::Executable});
    return programfile::FindForeignMember(archive, members);
}

} // namespace

bool TFormSync::UpdateCheck(TRun& run) {
    TDM& dm = *DM;
    THttpsConnection& c = *run.connection;
    Log(QStringLiteral("Проверяем обновления"));
    UpdateList.clear();
    ProcessMessages();

    c.Path = run.base + QStringLiteral("/version?") + platform::cp1251::ToUnicode(SyncQuery);
    c.SetPostData(SyncQuery);
    if (!RunPause(run))
        return false;
    if (!c.ConnectToHttpsServer(QStringLiteral("GET"))) {
        Log(QStringLiteral("ошибка: ") + SysErrorMessageW(c.LastError()));
        return false;
    }
    if (!RunPause(run))
        return false;
    if (!c.SendHttpsRequest()) {
        Log(QStringLiteral("ошибка: ") + SysErrorMessageW(c.LastError()));
        return false;
    }
    const QString answer = c.ReadResponseText();
    QString error;
    TDM::GetErrorFromServer(answer, error);
    if (!error.isEmpty()) {
        LogEvent(EventType::AuditFailure, EventCategory::Exchange, EventId::Message,
                 {QStringLiteral("Sync.TFormSync.aStartExecute /version (DM.GetErrorFromServer) ") +
                  MaskKey(answer)});
        Log(MaskKey(error));
        return false;
    }

    ProcessMessages();
    pugi::xml_document doc;
    LoadXml(doc, answer);
    const pugi::xml_node versions = doc.document_element().child("versions");
    if (!versions || !versions.first_child()) {
        Log(QStringLiteral("нет обновлений"));
        return false;
    }
    for (const pugi::xml_node node : versions.children()) {
        ProcessMessages();
        if (node.type() != pugi::node_element || std::strcmp(node.name(), "version") != 0)
            continue;
        // An element that cannot be read is skipped; the others are still looked at.
        try {
            const QString name = Utf8(node.attribute("name").value());
            const QString url = Utf8(node.attribute("url").value());
            const QString version = Utf8(node.attribute("version").value());
            bool add = false;
            if (name == QLatin1String("program")) {
                add = CompareVersions(version.toLatin1(), kProgramVersion) == 1;
            } else if (name == QLatin1String("restorator")) {
                const QString installed = dm.ReadOption(kCommonUser, QStringLiteral("restorator.zip"));
                if (!installed.isEmpty())
                    RestoratorVersion = StrToInt(installed);
                RestoratorNewVersion = StrToIntDef(version, 0);
                add = RestoratorNewVersion > RestoratorVersion;
            } else if (name == QLatin1String("support")) {
                SupportVersion = StrToIntDef(dm.ReadOption(kCommonUser, QStringLiteral("support.zip")), 0);
                SupportNewVersion = StrToIntDef(version, 0);
                add = SupportNewVersion > SupportVersion;
            }
            if (add)
                UpdateList << updates::MakeUpdateEntry(name, url, version);
        } catch (const std::exception&) {
        }
    }

    if (Aborted(run))
        return false;
    const QString today = QString::number(platform::TodayDayNumber());
    WriteUnderNetLock(
        [&](platform::sqlite::Connection& db) { WriteCommonOption(db, QStringLiteral("LastSync"), today); });
    return !UpdateList.isEmpty();
}

void TFormSync::UpdateHandOff(TRun& run) {
    THttpsConnection& c = *run.connection;
    const QString programFolder = platform::paths::ProgramFolder();
    const QString downloads = PathJoinW(programFolder, QStringLiteral("DownLoad"));
    if (!DirectoryExistsW(downloads) && !QDir().mkpath(downloads))
        throw EInOutError(QStringLiteral("Не удалось создать папку ") + downloads);
    c.SetPostData(SyncQuery);

    // A package is stored only under the name the installer looks for it by; an entry whose URL
    // gives no plain file name refuses the hand-off before anything is fetched.
    for (const QString& entry : std::as_const(UpdateList)) {
        if (updates::ParseUpdateEntry(entry).fileName.isEmpty())
            throw Exception(kFetchFailed);
    }

    TZQStringList handedOn;
    for (const QString& entry : std::as_const(UpdateList)) {
        // "Прервать" pressed meanwhile: nothing more is fetched, recorded or started.
        if (Aborted(run))
            return;
        const updates::TUpdateEntry e = updates::ParseUpdateEntry(entry);
        Log(QStringLiteral("Получение файла ") + e.fileName);
        // From here on "Прервать" cuts the download at once: in the pause before the request
        // nothing is sent, and a transfer under way is ended.
        downloading_ = true;
        struct TDownloading {
            bool& flag;
            ~TDownloading() { flag = false; }
        } downloading{downloading_};

        c.Path = e.url;
        if (!c.ConnectToHttpsServer(QStringLiteral("GET")))
            FetchFailed(QStringLiteral("(Syn.ConnectToHttpsServer) "), e.fileName, c.LastError());
        platform::CurrentPauser().Pause(1000);
        if (Aborted(run))
            return;
        if (!c.SendHttpsRequest()) {
            if (Aborted(run))
                return;
            FetchFailed(QStringLiteral("(Syn.SendHttpsRequest) "), e.fileName, c.LastError());
        }

        const QString target = PathJoinW(downloads, e.fileName);
        // Streamed into a temporary file beside target, renamed over it once whole; a download
        // that "Прервать" ended leaves nothing.
        try {
            DownloadToFile(c, target);
        } catch (const std::exception&) {
            if (Aborted(run))
                return;
            throw;
        }
        if (Aborted(run))
            return;

        if ((e.kind == QLatin1String("restorator") || e.kind == QLatin1String("support")) &&
            GetFileSize64(QFile::encodeName(target)) == 0)
            throw Exception(QStringLiteral("получен пустой файл \"") + e.kind + QLatin1Char('"'));
        const auto archive = OpenArchive(target, e.fileName);

        const int installerIndex =
            e.kind == QLatin1String("restorator") ? archive->IndexOf(kInstallerMember) : -1;
        if (e.kind == QLatin1String("restorator") &&
            (installerIndex < 0 || programfile::ReadHead(*archive, installerIndex).bytes.isEmpty()))
            throw Exception(QStringLiteral("в присланном архиве нет файла ") + kInstallerMember);
        // Only the heads are looked at first: a package made for the workstations of another
        // system is neither installed nor recorded, and the others are handed on.
        if (const auto foreign = ForeignMember(*archive, e.kind)) {
            const QString text = programfile::ForeignPackageText(e.fileName, foreign->member, foreign->kind);
            Log(text);
            LogError(kPlace + QStringLiteral("()"), text);
            continue;
        }
        handedOn << entry;

        if (e.kind == QLatin1String("restorator")) {
            const int index = installerIndex;
            // Unpacked into the file in portions, whatever size the archive declares.
            const QString program = PathJoinW(programFolder, kInstallerProgram);
            TAtomicFileWriter installer(program);
            archive->ReadInto(index, [&](const char* data, qsizetype size) { installer.Write(data, size); });
            installer.Commit();
            QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner | QFile::ExeGroup |
                                               QFile::ExeOther | QFile::ReadOwner | QFile::WriteOwner);
            WriteUnderNetLock([&](platform::sqlite::Connection& db) {
                WriteCommonOption(db, QStringLiteral("restorator.zip"), e.version);
            });
        } else if (e.kind == QLatin1String("support")) {
            WriteUnderNetLock([&](platform::sqlite::Connection& db) {
                WriteCommonOption(db, QStringLiteral("support.zip"), e.version);
            });
        }
    }

    if (Aborted(run))
        return;
    UpdateList = handedOn;
    if (UpdateList.isEmpty())
        return;
    platform::CurrentPrompter().ShowMessage(QStringLiteral("Сейчас программа будет перезапущена"));
    const QString program = PathJoinW(programFolder, kInstallerProgram);
    const QString commandLine = updates::InstallerCommandLine(UpdateList);
    const uint32_t code =
        StartInstaller ? StartInstaller(program, commandLine) : StartDetached(program, commandLine);
    if (code != 0) {
        Log(SysErrorMessageW(code));
        return;
    }
    // The window is closed when the run has ended (the program's own close, asking nothing);
    // the installer waits for the program to end.
    closeRequested_ = true;
}
