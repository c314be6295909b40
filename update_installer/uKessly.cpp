#include "uKessly.h"

#include "ProgramFile.h"

#include "Clock.h"
#include "InstanceLock.h"
#include "Paths.h"
#include "Prompter.h"
#include "Zip.h"
#include "zqFiles.h"

#include <QDir>
#include <QMap>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kessly {

namespace {

// The workstation's single-instance lock (the name Ardmoor takes at its start).
const QString kWorkstationLock = QStringLiteral("Global\\{6AA1B261-B120-49D6-A66B-E8D8AD9BA1F1}");
const QString kWorkstationProgram = QStringLiteral("Ardmoor");

// A failure while installing; its text is shown to the user.
struct TInstallError {
    QString text;
    bool startWorkstation = false; // nothing was installed: the workstation is started as it was
};

TInstallError Damaged(const QString& fileName, const QString& member) {
    return {QStringLiteral("пакет ") + fileName + QStringLiteral(" повреждён (файл ") + member +
            QStringLiteral(")")};
}

// A file written beside its target, renamed over it once every member of the package is written.
// While it is staged the installer holds a lock on it (flock): the kernel lets the lock go when
// the installer ends, however it ends, so a staged copy nobody holds is one of an ended run.
struct TStaged {
    QByteArray temp;
    QByteArray target;
    int slot; // its place among the files the termination signal removes; -1: none
    int lock; // the descriptor that holds its lock; -1: none
};

void CloseLock(int lock) {
    if (lock >= 0)
        ::close(lock);
}

// The staged copy of target: ".<name>.new-" and six letters or digits, beside it.
QByteArray StagedPattern(const QByteArray& target) {
    const int slash = int(target.lastIndexOf('/'));
    return target.left(slash + 1) + "." + target.mid(slash + 1).left(200) + ".new-XXXXXX";
}
const QByteArray kStagedInfix = ".new-";
constexpr int kStagedSuffix = 6; // the letters mkostemp puts in place of XXXXXX

// Makes a new staged file from pattern (which becomes its name) and takes its lock; the
// descriptor, or -1 with errno. A file that a cleaner of earlier runs removed between its
// making and its lock is made again under another name. Where the file system has no such
// locks the file is staged without one, and no later run removes it.
int CreateStaged(const QByteArray& pattern, QByteArray& temp) {
    for (;;) {
        temp = pattern;
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0)
            return fd;
        struct stat mine {}, there {};
        if (::fstat(fd, &mine) == 0 && ::lstat(temp.constData(), &there) == 0 && mine.st_dev == there.st_dev &&
            mine.st_ino == there.st_ino)
            return fd;
        ::close(fd);
    }
}

// The staged files by name, for the handler of the termination signals, which may read only
// what is there already: a slot is filled before it is marked in use.
constexpr int kSignalSlots = 16;
char gStagedName[kSignalSlots][PATH_MAX];
std::atomic<bool> gStagedInUse[kSignalSlots];

int RememberStaged(const QByteArray& temp) {
    if (temp.size() >= PATH_MAX)
        return -1;
    for (int slot = 0; slot < kSignalSlots; ++slot) {
        if (gStagedInUse[slot].load())
            continue;
        std::memcpy(gStagedName[slot], temp.constData(), size_t(temp.size()) + 1);
        gStagedInUse[slot].store(true);
        return slot;
    }
    return -1;
}

void ForgetStaged(int slot) {
    if (slot >= 0)
        gStagedInUse[slot].store(false);
}

// Removes the staged files, then ends the installer as the signal would have.
void RemoveStagedAndEnd(int signal) {
    for (int slot = 0; slot < kSignalSlots; ++slot) {
        if (gStagedInUse[slot].load())
            ::unlink(gStagedName[slot]);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class TStaging {
public:
    ~TStaging() {
        for (const TStaged& s : staged_) {
            ::unlink(s.temp.constData());
            CloseLock(s.lock);
            ForgetStaged(s.slot);
        }
    }

    using TSink = std::function<void(const char* data, qsizetype size)>;

    // Writes what feed hands to its sink into a new temporary file beside target; returns the
    // number of bytes. A file that got no byte is dropped again and not put in place.
    qint64 Stage(const QString& target, bool program, const std::function<void(const TSink&)>& feed) {
        const QByteArray path = QFile::encodeName(target);
        QByteArray temp;
        const int fd = CreateStaged(StagedPattern(path), temp);
        if (fd < 0)
            Fail(target, errno);
        // The lock is held by a second descriptor of the file until it is in place.
        staged_.append({temp, path, RememberStaged(temp), ::fcntl(fd, F_DUPFD_CLOEXEC, 0)});
        int err = 0;
        qint64 total = 0;
        try {
            feed([&](const char* p, qsizetype left) {
                total += left;
                if (const int e = WriteAllToDescriptor(fd, p, left))
                    Fail(target, e);
            });
        } catch (...) {
            ::close(fd);
            throw;
        }
        // The old file's permissions stay; a new program file may be run by everyone.
        struct stat old {};
        const mode_t mode =
            ::stat(path.constData(), &old) == 0 ? (old.st_mode & 07777) : (program ? 0755 : 0644);
        if (::fchmod(fd, program ? (mode | 0111) : mode) != 0)
            err = errno;
        if (err == 0 && total > 0 && ::fsync(fd) != 0)
            err = errno;
        if (::close(fd) != 0 && err == 0)
            err = errno;
        if (err != 0)
            Fail(target, err);
        if (total == 0) {
            ::unlink(temp.constData());
            const TStaged dropped = staged_.takeLast();
            CloseLock(dropped.lock);
            ForgetStaged(dropped.slot);
        }
        return total;
    }

    // Puts every staged file in its place.
    void Commit() {
        while (!staged_.isEmpty()) {
            const TStaged s = staged_.takeFirst();
            const bool renamed = ::rename(s.temp.constData(), s.target.constData()) == 0;
            const int err = errno;
            if (!renamed)
                ::unlink(s.temp.constData());
            CloseLock(s.lock);
            ForgetStaged(s.slot);
            if (!renamed)
                Fail(QFile::decodeName(s.target), err);
        }
    }

private:
    [[noreturn]] static void Fail(const QString& target, int err) {
        throw TInstallError{QStringLiteral("не удалось записать файл ") + target + QStringLiteral(": ") +
                            FileErrorText(err)};
    }
    QList<TStaged> staged_;
};

QString FolderOf(const TMember& m, const TEnvironment& env) {
    switch (m.folder) {
    case TTargetFolder::Program:
        return env.programFolder;
    case TTargetFolder::Data:
        return env.programFolder + QStringLiteral("/data");
    case TTargetFolder::Makers:
        return env.makersFolder;
    case TTargetFolder::CommonAppData:
        return env.commonAppDataFolder;
    case TTargetFolder::Skip:
        break;
    }
    return QString();
}

// The archive of a package; none when the file is missing or no readable archive (every member
// then counts as missing).
std::unique_ptr<platform::zip::Archive> OpenPackage(const QString& path) {
    try {
        return platform::zip::Archive::OpenFile(path);
    } catch (const platform::zip::EZipError&) {
        return nullptr;
    }
}

// Refuses a package whose members, at the sizes the archive declares, do not fit into the free
// space of the file systems their targets are on (the new files are written beside the old ones).
void CheckFreeSpace(const platform::zip::Archive& archive, const QString& kind, const QString& fileName,
                    const TEnvironment& env) {
    struct TDisk {
        qint64 needed = 0;
        qint64 free = 0;
    };
    QMap<quint64, TDisk> disks;
    for (const TMember& m : MembersOf(kind)) {
        const int index = m.folder == TTargetFolder::Skip ? -1 : archive.IndexOf(m.member);
        if (index < 0)
            continue;
        const QByteArray folder = QFile::encodeName(FolderOf(m, env));
        struct stat info {};
        struct statvfs space {};
        if (::stat(folder.constData(), &info) != 0 || ::statvfs(folder.constData(), &space) != 0)
            continue; // the write fails and says why
        TDisk& disk = disks[quint64(info.st_dev)];
        disk.free = qint64(space.f_bavail) * qint64(space.f_frsize);
        qint64 size = 0;
        try {
            size = archive.DeclaredSize(index);
        } catch (const platform::zip::EZipError&) {
            throw Damaged(fileName, m.member);
        }
        disk.needed = size > std::numeric_limits<qint64>::max() - disk.needed
                          ? std::numeric_limits<qint64>::max()
                          : disk.needed + size;
    }
    for (const TDisk& disk : std::as_const(disks)) {
        if (disk.needed > disk.free)
            throw TInstallError{QStringLiteral("для пакета ") + fileName +
                                QStringLiteral(" не хватает места на диске (нужно %1 байт, свободно %2 байт)")
                                    .arg(disk.needed)
                                    .arg(disk.free)};
    }
}

bool IsProgram(const TMember& m) {
    return m.kind != TFileKind::Data;
}

// Refuses a package whose programs or library are not this system's (a package made for the
// workstations of another system carries members of the same names).
void CheckPrograms(const QString& kind, const QString& fileName, const TEnvironment& env) {
    const auto archive = OpenPackage(env.programFolder + QStringLiteral("/DownLoad/") + fileName);
    if (!archive)
        return;
    for (const programfile::TProgramMember& m : ProgramMembersOf(kind)) {
        std::optional<programfile::TProgramMember> foreign;
        try {
            foreign = programfile::FindForeignMember(*archive, {m});
        } catch (const platform::zip::EZipError&) {
            throw Damaged(fileName, m.member);
        }
        if (foreign)
            throw TInstallError{programfile::ForeignPackageText(fileName, m.member, m.kind), true};
    }
}

void InstallPackage(const QString& kind, const QString& fileName, const TEnvironment& env) {
    const auto archive = OpenPackage(env.programFolder + QStringLiteral("/DownLoad/") + fileName);
    if (archive)
        CheckFreeSpace(*archive, kind, fileName, env);
    TStaging staging;
    QStringList missing;
    for (const TMember& m : MembersOf(kind)) {
        if (m.folder == TTargetFolder::Skip)
            continue;
        const int index = archive ? archive->IndexOf(m.member) : -1;
        qint64 written = 0;
        if (index >= 0) {
            // A file that is there under another letter case is the one replaced.
            const QString target = platform::paths::FindCaseInsensitive(FolderOf(m, env), m.target);
            written = staging.Stage(target, IsProgram(m), [&](const TStaging::TSink& sink) {
                // Unpacked no further than the size the archive declares: a member whose data
                // run past it, or whose check sum fails, refuses the whole package.
                try {
                    archive->ReadInto(index, sink);
                } catch (const platform::zip::EZipError&) {
                    throw Damaged(fileName, m.member);
                }
            });
        }
        if (written == 0)
            missing << m.member;
    }
    staging.Commit();
    // Told only once the staged files are in place: a box waits for the user, and nothing staged
    // may outlive an installer ended meanwhile.
    for (const QString& member : std::as_const(missing))
        platform::CurrentPrompter().MessageBox(kMemberMissing + member, QString(),
                                               platform::MB_OK | platform::MB_ICONWARNING);
}

// A package of another kind is copied into the data folder; a failure is not reported.
void CopyToData(const QString& fileName, const TEnvironment& env) {
    QFile source(env.programFolder + QStringLiteral("/DownLoad/") + fileName);
    if (fileName.isEmpty() || !source.open(QIODevice::ReadOnly))
        return;
    try {
        TStaging staging;
        staging.Stage(env.programFolder + QStringLiteral("/data/") + fileName, false,
                      [&](const TStaging::TSink& sink) {
                          QByteArray buffer(262144, Qt::Uninitialized);
                          qint64 n = 0;
                          while ((n = source.read(buffer.data(), buffer.size())) > 0)
                              sink(buffer.constData(), qsizetype(n));
                      });
        staging.Commit();
    } catch (const TInstallError&) {
    }
}

void StartWorkstation(const TEnvironment& env) {
    platform::CurrentPauser().Pause(2000);
    if (env.startWorkstation)
        env.startWorkstation(env.programFolder + QLatin1Char('/') + kWorkstationProgram, env.programFolder);
}

// Whether name is that of a staged copy of one of targets (any file when targets is empty).
bool IsStagedName(const QByteArray& name, const QStringList& targets) {
    const qsizetype infix = name.size() - kStagedSuffix - kStagedInfix.size();
    if (!name.startsWith('.') || infix <= 1 || name.mid(infix, kStagedInfix.size()) != kStagedInfix)
        return false;
    for (const char c : name.mid(infix + kStagedInfix.size())) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    const QString target = QFile::decodeName(name.mid(1, infix - 1));
    return targets.isEmpty() || targets.contains(target);
}

// Removes from folder the staged copies of targets that no running installer holds: those of
// earlier runs that ended before they put them in place.
void RemoveStagedOfEndedRuns(const QString& folder, const QStringList& targets) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr)
        return;
    const int at = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!IsStagedName(name, targets))
            continue;
        const int fd = ::openat(at, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat mine {}, there {};
        // Held by a running installer, or not the file looked at any more: left alone.
        if (::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(at, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == there.st_dev &&
            mine.st_ino == there.st_ino)
            ::unlinkat(at, name.constData(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Removes the staged copies that earlier runs left in the folders the installer writes to. The
// data folder also takes the packages of other kinds under their own names.
void RemoveStagedOfEarlierRuns(const TEnvironment& env) {
    QMap<QString, QStringList> targets;
    for (const char* kind : {"program", "restorator", "support"}) {
        for (const TMember& m : MembersOf(QLatin1String(kind))) {
            if (m.folder != TTargetFolder::Skip && m.folder != TTargetFolder::Data)
                targets[FolderOf(m, env)] << m.target;
        }
    }
    for (auto it = targets.cbegin(); it != targets.cend(); ++it)
        RemoveStagedOfEndedRuns(it.key(), it.value());
    RemoveStagedOfEndedRuns(env.programFolder + QStringLiteral("/data"), QStringList());
}

bool WaitForWorkstation(const TEnvironment& env) {
    for (int waited = 0; env.workstationRunning && env.workstationRunning(); waited += kWaitStepMs) {
        if (waited >= kWaitForWorkstationMs)
            return false;
        platform::CurrentPauser().Pause(kWaitStepMs);
    }
    return true;
}

} // namespace

void RemoveStagedFilesOnTermination() {
    struct sigaction action {};
    action.sa_handler = RemoveStagedAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

QStringList ReadEntries(const QString& commandLine) {
    QStringList tokens;
    QString current;
    bool quoted = false;
    int separators = 0;
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('"')) {
            if (quoted && i + 1 < commandLine.size() && commandLine.at(i + 1) == QLatin1Char('"')) {
                current += c;
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == QLatin1Char(',') && !quoted) {
            ++separators;
            if (!current.isEmpty())
                tokens << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        tokens << current;
    while (tokens.size() < separators + 1)
        tokens << QString();
    return tokens;
}

QString KindOf(const QString& entry) {
    const qsizetype percent = entry.indexOf(QLatin1Char('%'));
    return percent < 0 ? QString() : entry.left(percent);
}

QString FileNameOf(const QString& entry) {
    return UpdatePackageFileNameW(entry);
}

QList<TMember> MembersOf(const QString& kind) {
    using F = TTargetFolder;
    using K = TFileKind;
    if (kind == QLatin1String("program"))
        return {{QStringLiteral("Ardmoor.exe"), F::Program, QStringLiteral("Ardmoor"), K::Program}};
    if (kind == QLatin1String("restorator"))
        return {
            {QStringLiteral("Thornwick.exe"), F::Program, QStringLiteral("Thornwick"), K::Program},
            {QStringLiteral("sqlite3.dll"), F::Skip, QString(), K::Data},
            {QStringLiteral("QV.fr3"), F::Data, QStringLiteral("QV.fr3"), K::Data},
            {QStringLiteral("SearchReport.fr3"), F::Data, QStringLiteral("SearchReport.fr3"), K::Data},
            {QStringLiteral("CertsCaption.fr3"), F::Data, QStringLiteral("CertsCaption.fr3"), K::Data},
            {QStringLiteral("pvDialogs.dll"), F::Makers, QStringLiteral("libpvDialogs.so"), K::Library},
            {QStringLiteral("VrkRussiaMessages.dll"), F::Skip, QString(), K::Data},
            {QStringLiteral("StorageCorvane.xml"), F::CommonAppData, QStringLiteral("StorageCorvane.xml"),
             K::Data},
        };
    if (kind == QLatin1String("support"))
        return {
            {QStringLiteral("Corvane.chm"), F::Program, QStringLiteral("Corvane.chm"), K::Data},
            {QStringLiteral("QVMain.doc"), F::Data, QStringLiteral("QVMain.doc"), K::Data},
            {QStringLiteral("QVNext.doc"), F::Data, QStringLiteral("QVNext.doc"), K::Data},
            {QStringLiteral("Количество заключений формы QV.xls"), F::Data,
             QStringLiteral("Количество заключений формы QV.xls"), K::Data},
            {QStringLiteral("список заключений.xls"), F::Data, QStringLiteral("список заключений.xls"),
             K::Data},
        };
    return {};
}

QList<programfile::TProgramMember> ProgramMembersOf(const QString& kind) {
    QList<programfile::TProgramMember> out;
    for (const TMember& m : MembersOf(kind)) {
        if (IsProgram(m))
            out.append({m.member, m.kind == TFileKind::Program ? programfile::TProgramKind::Executable
                                                               : programfile::TProgramKind::SharedObject});
    }
    return out;
}

TEnvironment SystemEnvironment() {
    TEnvironment env;
    env.programFolder = platform::paths::ProgramFolder();
    env.makersFolder = platform::paths::MakersFolder();
    env.commonAppDataFolder = platform::paths::CommonAppDataFolder();
    env.workstationRunning = [] { return platform::instancelock::IsTaken(kWorkstationLock); };
    env.startWorkstation = [](const QString& program, const QString& folder) {
        QProcess process;
        process.setProgram(program);
        process.setWorkingDirectory(folder);
        process.setStandardInputFile(QProcess::nullDevice());
        process.startDetached();
    };
    return env;
}

int KesslyMain(const QString& commandLine, const TEnvironment& env) {
    RemoveStagedOfEarlierRuns(env);
    if (!WaitForWorkstation(env)) {
        platform::CurrentPrompter().MessageBox(kWorkstationStillRuns, QString(),
                                               platform::MB_OK | platform::MB_ICONERROR);
        return 1;
    }
    try {
        const QStringList entries = ReadEntries(commandLine);
        for (const QString& entry : entries) {
            if (!MembersOf(KindOf(entry)).isEmpty())
                CheckPrograms(KindOf(entry), FileNameOf(entry), env);
        }
        for (const QString& entry : entries) {
            const QString kind = KindOf(entry);
            const QString fileName = FileNameOf(entry);
            if (MembersOf(kind).isEmpty())
                CopyToData(fileName, env);
            else
                InstallPackage(kind, fileName, env);
        }
    } catch (const TInstallError& e) {
        platform::CurrentPrompter().MessageBox(kInstallFailed + e.text, QString(),
                                               platform::MB_OK | platform::MB_ICONERROR);
        if (e.startWorkstation)
            StartWorkstation(env);
        return 1;
    }
    StartWorkstation(env);
    return 0;
}

} // namespace kessly
