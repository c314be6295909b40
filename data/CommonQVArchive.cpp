// Archive copies: the database and the users file copied byte for byte into a dated folder, and
// the logged file copy that the restore from such a folder uses as well.

#include "CommonQV.h"
#include "uDataQV.h"

#include "QuenWin.h"
#include "zqDebug.h"
#include "zqFiles.h"

#include "Clock.h"
#include "Paths.h"
#include "Prompter.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Windows error codes of a failed copy.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kDiskFull = 112;
// Any other errno e is reported as this bit with e (no Windows code stands for it).
constexpr uint32_t kErrnoCode = 0x20000000u;

const char* const kPlace = "CommonQV.SaveBaseToArj";

uint32_t CodeOfErrno(int e, bool missingFile) {
    switch (e) {
    case ENOENT:
        return missingFile ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
        return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
        return kDiskFull;
    default:
        return kErrnoCode | static_cast<uint32_t>(e);
    }
}

QString ErrorText(uint32_t code) {
    QString text = SysErrorMessageW(code);
    if (text.isEmpty() && (code & kErrnoCode) != 0)
        text = QString::fromLocal8Bit(std::strerror(int(code & ~kErrnoCode))) + QStringLiteral("\r\n");
    return text;
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
}

bool IsFolder(const QByteArray& path) {
    struct stat st {};
    return stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies source over target so that target holds either its old or the whole new content: the
// bytes go to a temporary file beside the target, reach the disk and are renamed over it. Returns
// 0 or the Windows-style code of the failure.
uint32_t CopyReplacing(const QString& source, const QString& target) {
    const QByteArray src = QFile::encodeName(source);
    QByteArray dst = QFile::encodeName(target);
    if (src.isEmpty() || src.contains('\0'))
        return kFileNotFound;
    if (dst.isEmpty() || dst.contains('\0') || dst.endsWith('/'))
        return kPathNotFound;

    // Non-blocking, so that a pipe in place of the file cannot hold the copy; regular files ignore it.
    const int in = open(src.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        const int e = errno;
        return CodeOfErrno(e, IsFolder(FolderOf(src)));
    }
    struct stat st {};
    if (fstat(in, &st) != 0) {
        const int e = errno;
        close(in);
        return CodeOfErrno(e, true);
    }
    if (!S_ISREG(st.st_mode)) {
        // A folder or a device is not a file that can be copied.
        close(in);
        return kAccessDenied;
    }

    // A symbolic link keeps pointing at the file it names: that file is replaced.
    struct stat lst {};
    if (lstat(dst.constData(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(dst.constData(), nullptr)) {
            dst = real;
            std::free(real);
        }
    }
    const QByteArray dir = FolderOf(dst);
    const QByteArray base = dst.mid(dst.lastIndexOf('/') + 1);
    QByteArray tmp = (dir.endsWith('/') ? dir : dir + '/') +
                     (base.size() <= 200 ? "." + base + ".tmp-XXXXXX" : QByteArray(".corvane-tmp-XXXXXX"));
    const int out = mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        close(in);
        return CodeOfErrno(e, false);
    }

    int err = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0)
            break;
        const char* p = buffer.data();
        ssize_t left = n;
        while (left > 0) {
            const ssize_t w = write(out, p, size_t(left));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            p += w;
            left -= w;
        }
        if (err != 0)
            break;
    }
    close(in);
    if (err == 0 && fchmod(out, st.st_mode & 0777) != 0)
        err = errno;
    if (err == 0 && fsync(out) != 0)
        err = errno;
    if (close(out) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(tmp.constData(), dst.constData()) != 0)
        err = errno;
    if (err != 0) {
        unlink(tmp.constData());
        return CodeOfErrno(err, false);
    }
    const int dfd = open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

// QV_<chamber, 3 digits>_<workstation, 2 digits>_<YYYY.MM.DD>
QString ArchiveFolderName(const QDate& today) {
    return QStringLiteral("QV_") + QString::fromLatin1(PadLeftA(QByteArray::number(ChamberCode), '0', 3)) +
           QStringLiteral("_") +
           QString::fromLatin1(PadLeftA(QByteArray::number(WorkstationNumber), '0', 2)) +
           QStringLiteral("_") + today.toString(QStringLiteral("yyyy.MM.dd"));
}

// The data module's queries come back as they were before the connection closed: the list and
// its goods always, on the first conclusion; the directories when they were open.
void Reopen(TDM& dm, bool phraseOpen, bool contragentOpen) {
    dm.Connect();
    dm.ASQM.Open();
    dm.ASQD.Open();
    dm.ASQM.First();
    if (phraseOpen)
        dm.ASQPhrase.Open();
    if (contragentOpen)
        dm.ASQContragent.Open();
}

} // namespace

int32_t CopyFileLogged(const QString& SrcDir, const QString& SrcName, const QString& DstDir,
                       const QString& DstName) {
    const QString name = DstName == QStringLiteral("*") ? SrcName : DstName;
    const QString source = PathJoinW(SrcDir, SrcName);
    const QString target = PathJoinW(DstDir, name);
    uint32_t code = 0;
    try {
        code = CopyReplacing(source, target);
    } catch (...) {
        code = 8; // not enough memory: the only thing the copy itself can raise
    }
    if (code == 0) {
        LogEvent(EventType::Success, EventCategory::Exchange, EventId::Message,
                 {QString::fromUtf8("копирование файла ") + source + QString::fromUtf8(" в ") + target +
                  QString::fromUtf8(" завершено")});
        return 0;
    }
    LogEvent(EventType::Error, EventCategory::Exchange, EventId::FileCopyFailed,
             {source, target, ErrorText(code)});
    return static_cast<int32_t>(code);
}

void SaveBaseToArj(const QString& Folder) {
    try {
        if (Folder.isEmpty()) {
            platform::CurrentPrompter().MessageBox(
                QString::fromUtf8("В настройках программы не задан путь хранения архива."), AppName,
                platform::MB_OK | platform::MB_ICONWARNING);
            return;
        }
        // The copy holds the current users (nothing is written in blocked mode).
        DM->SaveCdsToDisc();

        const QString archive = PathJoinW(Folder, ArchiveFolderName(platform::CurrentClock().Now().date()));
        if (!DirectoryExistsW(archive))
            CreateDirW(archive); // a failure shows in the copies below
        const QString data = platform::paths::DataFolder();

        // The database file is copied while this process holds no connection to it.
        TDM& dm = *DM;
        const bool wasOpen = dm.ASQLite3DBd.IsOpen();
        const bool phraseOpen = dm.ASQPhrase.Active();
        const bool contragentOpen = dm.ASQContragent.Active();
        try {
            dm.ASQLite3DBd.Close();
            CopyFileLogged(data, QStringLiteral("Corvane.sqb"), archive, QStringLiteral("*"));
        } catch (const std::exception& e) {
            LogError(QLatin1String(kPlace), e);
        }
        // Reopened also after a failure above; a connection that was closed before stays closed,
        // so that no empty database file is made where none was.
        if (wasOpen) {
            try {
                Reopen(dm, phraseOpen, contragentOpen);
            } catch (const std::exception& e) {
                LogError(QLatin1String(kPlace), e);
            }
        }

        CopyFileLogged(data, QStringLiteral("k.cod"), archive, QStringLiteral("*"));
    } catch (const std::exception& e) {
        LogError(QLatin1String(kPlace), e);
    }
}
