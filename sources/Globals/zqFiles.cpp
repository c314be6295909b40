/*
 * Implements the routines of zqFiles.h over POSIX calls. A directory search keeps a heap
 * SearchState behind TSearchRecW::FindHandle: FindFirstW creates it, FindMatchingFileW advances it
 * through NextCandidate, and FindCloseW frees it. The state always holds the next candidate name
 * in current, so each FindMatchingFileW call stats that name, fills F and moves the cursor on
 * before it returns. Whole-file replacement goes through TAtomicFileWriter (temporary file, fsync,
 * rename), which WriteFileAtomicW and MoveFileReplacingW both use, while TNewFileWriter creates a
 * fresh owner-only file. Every write loop goes through WriteAllToDescriptor, so each failure
 * carries an errno.
 */
#include "zqFiles.h"

#include "Paths.h"
#include "QuenWin.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The 8-bit form of a path for the system calls; false when it cannot be one (empty, or
// holding a NUL character that would cut it short).
bool NativePath(const QString& path, QByteArray& out) {
    // A NUL would end the 8-bit path early at the system call, so such a path is refused; the
    // second check repeats this on the encoded bytes that are actually passed on.
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    out = QFile::encodeName(path);
    return !out.isEmpty() && !out.contains('\0');
}

bool HasWildcards(const QString& s) {
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

// A name mask with * and ? as its only wildcards, as a pattern for fnmatch.
QByteArray MaskToPattern(const QString& mask) {
    // "*.*" becomes "*" so that names without a dot match too, since fnmatch would otherwise
    // require the dot. '[', ']' and '\' are escaped so that only * and ? keep a meaning; for
    // example "a[1]*.txt" becomes "a\[1\]*.txt".
    const QByteArray m = QFile::encodeName(mask == QStringLiteral("*.*") ? QStringLiteral("*") : mask);
    QByteArray out;
    out.reserve(m.size() * 2);
    for (char c : m) {
        if (c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Packs local time into the DOS layout: the date is in the high 16 bits (years since 1980, month,
// day) and the time in the low 16 bits (hour, minute, seconds halved). For example, 10:30:44 on
// the 5th of March of year offset 44 gives date 44<<9|3<<5|5 = 22629 and time 10<<11|30<<5|22 =
// 21462.
int DosDateTime(time_t t) {
    struct tm lt {};
    // tm_year counts from 1900, so 80..207 is the span the 7-bit year field can hold; outside it,
    // or when the conversion fails, the result is 0.
    if (!localtime_r(&t, &lt) || lt.tm_year < 80 || lt.tm_year > 207)
        return 0;
    const unsigned date = ((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday;
    const unsigned time = (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2);
    return static_cast<int>((date << 16) | time);
}

// A mask without wildcards sets single: the name is then checked with lstat instead of reading the
// folder, and singleTaken makes that check happen only once.
struct SearchState {
    QByteArray dir;     // the folder searched, with a trailing "/"
    QByteArray pattern; // fnmatch pattern, or the exact name when single
    bool single = false;
    bool singleTaken = false;
    DIR* d = nullptr;
    QByteArray current; // the entry under the cursor; empty when there is none
};

// Moves the cursor to the next entry whose name matches; false when there is none.
bool NextCandidate(SearchState& s) {
    // Cleared first so that an empty current means the search is exhausted, which is the loop end
    // in FindMatchingFileW.
    s.current.clear();
    if (s.single) {
        if (s.singleTaken)
            return false;
        s.singleTaken = true;
        struct stat st {};
        // lstat rather than stat, so a symbolic link whose target is missing still counts as a
        // candidate.
        if (lstat((s.dir + s.pattern).constData(), &st) != 0)
            return false;
        s.current = s.pattern;
        return true;
    }
    if (!s.d)
        return false;
    while (dirent* e = readdir(s.d)) {
        // With flags 0, a leading dot needs no explicit match, so "*" also finds hidden entries
        // and leaves them to the attribute filter.
        if (fnmatch(s.pattern.constData(), e->d_name, 0) == 0) {
            s.current = e->d_name;
            return true;
        }
    }
    return false;
}

// A folder gets faDirectory and any other non-regular entry gets faSysFile. faArchive is set only
// when no other bit is, so a visible, writable regular file reports faArchive alone. Read-only
// means that no write bit (mask 0222) is set.
int AttributesOf(const QByteArray& name, const struct stat& st) {
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else if (!S_ISREG(st.st_mode))
        attr |= faSysFile;
    if (name.startsWith('.'))
        attr |= faHidden;
    if ((st.st_mode & 0222) == 0)
        attr |= faReadOnly;
    if (attr == 0)
        attr = faArchive;
    return attr;
}

// The creation mode of a new file under this process's umask.
mode_t NewFileMode() {
    // The umask is read from the "Umask:" line because umask() can only report it by changing it.
    // For example, 0022 gives 0666 & ~022 = 0644, which is also the result when the line is
    // missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return static_cast<mode_t>(0666 & ~mask);
            }
        }
    }
    return 0644;
}

[[noreturn]] void RaiseWriteError(const QString& fileName, int err) {
    throw EInOutError(QStringLiteral("Cannot write file '%1': %2").arg(fileName, FileErrorText(err)));
}

// Accepts only decimal digits, with one leading sign allowed when a digit follows; toInt then
// rejects values outside int. For example, "12" gives 12, while "", "+", "1a" and " 3" raise
// EConvertError.
int32_t ParseVersionField(const QByteArray& field) {
    bool ok = !field.isEmpty();
    for (int i = 0; ok && i < field.size(); ++i) {
        const char c = field.at(i);
        ok = (c >= '0' && c <= '9') || (i == 0 && (c == '+' || c == '-') && field.size() > 1);
    }
    const int32_t v = ok ? field.toInt(&ok, 10) : 0;
    if (!ok)
        throw EConvertError(
            QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(field)));
    return v;
}

} // namespace

int FindMatchingFileW(TSearchRecW& F) {
    auto* s = static_cast<SearchState*>(F.FindHandle);
    if (!s)
        return ERROR_NO_MORE_FILES;
    while (!s->current.isEmpty()) {
        const QByteArray full = s->dir + s->current;
        struct stat st {};
        // stat follows a link to report its target's type and size; when that fails (a broken
        // link), lstat reports the link itself. When both fail, the entry has vanished and is
        // skipped.
        if (stat(full.constData(), &st) != 0 && lstat(full.constData(), &st) != 0) {
            NextCandidate(*s);
            continue;
        }
        const int attr = AttributesOf(s->current, st);
        // An entry is returned only when it has none of the ExcludeAttr bits; faReadOnly and
        // faArchive never appear in ExcludeAttr.
        if ((attr & F.ExcludeAttr) == 0) {
            F.Attr = attr;
            F.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
            F.Time = DosDateTime(st.st_mtime);
            F.Name = QFile::decodeName(s->current);
            // The next call goes on behind this entry.
            NextCandidate(*s);
            return 0;
        }
        NextCandidate(*s);
    }
    return ERROR_NO_MORE_FILES;
}

void FindCloseW(TSearchRecW& F) {
    auto* s = static_cast<SearchState*>(F.FindHandle);
    if (!s)
        return;
    if (s->d)
        closedir(s->d);
    delete s;
    F.FindHandle = nullptr;
}

int FindFirstW(const QString& Name, int Attr, TSearchRecW& F) {
    // Closing first means a reused record does not keep the state of an earlier search.
    FindCloseW(F);
    // For example, Attr = faNormal excludes 0x02|0x04|0x08|0x10 = 0x1E, so only visible regular
    // files are found, while Attr = faDirectory leaves 0x0E and lets folders through.
    F.ExcludeAttr = (faHidden | faSysFile | faVolumeID | faDirectory) & ~Attr;
    const int slash = static_cast<int>(Name.lastIndexOf(QLatin1Char('/')));
    // dir keeps its trailing "/" so that dir + name is a full path; a Name without "/" searches
    // the current folder through opendir(".").
    const QString dir = slash < 0 ? QString() : Name.left(slash + 1);
    const QString mask = Name.mid(slash + 1);
    QByteArray nativeDir;
    if (mask.isEmpty() || mask.contains(QChar(0)) || (!dir.isEmpty() && !NativePath(dir, nativeDir)))
        return ERROR_FILE_NOT_FOUND;

    auto* s = new SearchState;
    s->dir = nativeDir;
    if (HasWildcards(mask)) {
        s->pattern = MaskToPattern(mask);
        s->d = opendir(s->dir.isEmpty() ? "." : s->dir.constData());
        if (!s->d) {
            delete s;
            return ERROR_PATH_NOT_FOUND;
        }
    } else {
        s->single = true;
        s->pattern = QFile::encodeName(mask);
    }
    F.FindHandle = s;
    // The candidate is checked before FindMatchingFileW because a single name that does not exist
    // has to report ERROR_FILE_NOT_FOUND.
    if (!NextCandidate(*s)) {
        FindCloseW(F);
        return ERROR_FILE_NOT_FOUND;
    }
    // All candidates may still be excluded; the search is then closed, as it is for every nonzero
    // result.
    const int rc = FindMatchingFileW(F);
    if (rc != 0)
        FindCloseW(F);
    return rc;
}

QString PathJoinW(const QString& Dir, const QString& Name) {
    if (Dir.isEmpty())
        return Name;
    if (Dir.endsWith(QLatin1Char('/')))
        return Dir + Name;
    return Dir + QLatin1Char('/') + Name;
}

QString ExtractFileDirW(const QString& Path) {
    return StrBeforeW(QStringLiteral("/"), Path, 0, 0, true);
}

QString GetTempPathStrW() {
    try {
        const QString folder = platform::paths::PrivateTempFolder();
        if (folder.isEmpty())
            return QString();
        return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    } catch (...) {
        return QString();
    }
}

QString UpdatePackageFileNameW(const QString& Entry) {
    const qsizetype star = Entry.indexOf(QLatin1Char('*'));
    const QString head = star < 0 ? Entry : Entry.left(star);
    const qsizetype percent = head.indexOf(QLatin1Char('%'));
    const QString url = percent < 0 ? QString() : head.mid(percent + 1);
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    return IsPlainFileNameW(name) ? name : QString();
}

// These checks keep a name joined to a folder inside that folder ("/", "\", "." and "..") and keep
// it from being read as an option (a leading "-").
bool IsPlainFileNameW(const QString& Name) {
    if (Name.isEmpty() || Name == QLatin1String(".") || Name == QLatin1String("..") ||
        Name.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : Name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

int CompareVersions(const QByteArray& V1, const QByteArray& V2) {
    // Comparison stops at the first field that differs, so later fields are never parsed: "1.2"
    // against "2.0" returns -1 before any third field is read.
    for (int i = 1; i <= 4; ++i) {
        const int32_t a = ParseVersionField(ExtractWordA(V1, QByteArrayLiteral("."), i));
        const int32_t b = ParseVersionField(ExtractWordA(V2, QByteArrayLiteral("."), i));
        if (a < b)
            return -1;
        if (a > b)
            return 1;
    }
    return 0;
}

bool FileExistsW(const QString& FileName) {
    TSearchRecW F;
    // A successful FindFirstW leaves the search open, so it is closed here in both cases.
    const bool found = FindFirstW(FileName, faNormal, F) == 0;
    FindCloseW(F);
    return found;
}

bool DirectoryExistsW(const QString& Path) {
    QByteArray p;
    if (!NativePath(Path, p))
        return false;
    struct stat st {};
    return stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirW(const QString& Path) {
    QByteArray p;
    if (!NativePath(Path, p))
        return false;
    return mkdir(p.constData(), 0777) == 0;
}

void SaveStringToFileW(const QByteArray& Data, const QString& FileName) {
    WriteFileAtomicW(FileName, Data);
}

QByteArray GetSpecialFolder(int CSIDL) {
    constexpr int CSIDL_COMMON_APPDATA = 35;
    if (CSIDL != CSIDL_COMMON_APPDATA)
        return QByteArray();
    try {
        return QFile::encodeName(platform::paths::CommonAppDataFolder());
    } catch (...) {
        return QByteArray();
    }
}

int64_t GetFileSize64(const QByteArray& FileName) {
    if (FileName.isEmpty() || FileName.contains('\0'))
        return 0;
    // The type check and the size come from the same open descriptor, so a folder or device gives
    // 0.
    const int fd = open(FileName.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return ok ? static_cast<int64_t>(st.st_size) : 0;
}

QString FileErrorText(int err) {
    return qt_error_string(err);
}

int WriteAllToDescriptor(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was taken; EINTR
        // means nothing was written and the call is repeated.
        const ssize_t n = write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No progress and no error number: nothing more can be written.
        if (n == 0)
            return EIO;
        data += n;
        size -= n;
    }
    return 0;
}

TNewFileWriter::TNewFileWriter(const QString& FileName) : fileName_(FileName) {
    QByteArray path;
    if (!NativePath(FileName, path))
        Fail(ENOENT);
    // The old file is unlinked rather than truncated, so O_EXCL creates a new file of this process
    // with mode 0600; a symbolic link of that name is removed, not followed.
    if (unlink(path.constData()) != 0 && errno != ENOENT)
        Fail(errno);
    fd_ = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0)
        Fail(errno);
}

TNewFileWriter::~TNewFileWriter() {
    if (fd_ >= 0)
        close(fd_);
}

void TNewFileWriter::Fail(int err) {
    if (fd_ >= 0)
        close(fd_);
    // Set to -1 so that the destructor does not close the descriptor a second time.
    fd_ = -1;
    throw EInOutError(QStringLiteral("Не удалось записать файл ") + fileName_ + QStringLiteral(": ") +
                      FileErrorText(err));
}

void TNewFileWriter::Write(const char* data, qsizetype size) {
    if (fd_ < 0)
        Fail(EBADF);
    if (const int err = WriteAllToDescriptor(fd_, data, size))
        Fail(err);
}

void TNewFileWriter::Close() {
    if (fd_ < 0)
        Fail(EBADF);
    const int fd = fd_;
    fd_ = -1;
    // A file system that takes the bytes and finds no room for them later says so here.
    if (close(fd) != 0)
        Fail(errno);
}

TAtomicFileWriter::TAtomicFileWriter(const QString& FileName) : fileName_(FileName) {
    if (!NativePath(FileName, target_))
        RaiseWriteError(FileName, ENOENT);

    // A symbolic link keeps pointing at the file it names: the file is replaced, not the link.
    struct stat lst {};
    // When realpath fails, the link's own path is kept as the target.
    if (lstat(target_.constData(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(target_.constData(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }

    const int slash = static_cast<int>(target_.lastIndexOf('/'));
    // For example, "/a.txt" gives dir "/", "a.txt" gives ".", and "/x/y/a.txt" gives "/x/y".
    dir_ = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : target_.left(slash));
    const QByteArray base = target_.mid(slash + 1);
    if (base.isEmpty())
        RaiseWriteError(FileName, EISDIR);
    // The temporary file lies in the target's folder so that rename stays within one file system.
    // A base name over 200 bytes is replaced by a fixed prefix so that the dot and suffix still
    // fit the usual 255-byte name limit; mkostemp fills in the six X's.
    tmp_ = (dir_.endsWith('/') ? dir_ : dir_ + '/') +
           (base.size() <= 200 ? "." + base + ".tmp-XXXXXX" : QByteArray(".corvane-tmp-XXXXXX"));
    fd_ = mkostemp(tmp_.data(), O_CLOEXEC);
    if (fd_ < 0)
        RaiseWriteError(FileName, errno);
}

TAtomicFileWriter::~TAtomicFileWriter() {
    if (fd_ >= 0)
        close(fd_);
    // Without a Commit, the temporary file is removed and the target keeps its old content.
    if (!committed_)
        unlink(tmp_.constData());
}

void TAtomicFileWriter::Fail(int err) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    unlink(tmp_.constData());
    RaiseWriteError(fileName_, err);
}

void TAtomicFileWriter::Write(const char* data, qsizetype size) {
    if (fd_ < 0 || committed_)
        RaiseWriteError(fileName_, EBADF);
    if (const int err = WriteAllToDescriptor(fd_, data, size))
        Fail(err);
}

void TAtomicFileWriter::Commit() {
    if (fd_ < 0 || committed_)
        RaiseWriteError(fileName_, EBADF);
    struct stat old {};
    // Only a regular old file lends its owner and mode; otherwise the new file gets the
    // umask-based mode.
    const bool hadOld = stat(target_.constData(), &old) == 0 && S_ISREG(old.st_mode);
    if (hadOld && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Keeps the old owner where this process may; a plain user cannot and need not.
        [[maybe_unused]] const int ignored = fchown(fd_, old.st_uid, old.st_gid);
    }
    // After the owner: a change of owner clears the set-id bits.
    if (fchmod(fd_, hadOld ? (old.st_mode & 07777) : NewFileMode()) != 0 || fsync(fd_) != 0)
        Fail(errno);
    const int fd = fd_;
    fd_ = -1;
    // On a failed close or rename the temporary file is removed, and the target still holds its
    // old content.
    if (close(fd) != 0 || rename(tmp_.constData(), target_.constData()) != 0) {
        const int err = errno;
        unlink(tmp_.constData());
        RaiseWriteError(fileName_, err);
    }
    // From here on, Write and Commit raise, and the destructor no longer unlinks the temporary
    // name.
    committed_ = true;
    // The rename itself reaches the disk with the folder's entry.
    const int dfd = open(dir_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is not reported, because the new file is already in
    // place.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

void WriteFileAtomicW(const QString& FileName, const QByteArray& Data) {
    TAtomicFileWriter writer(FileName);
    writer.Write(Data.constData(), Data.size());
    writer.Commit();
}

void MoveFileReplacingW(const QString& From, const QString& To) {
    QByteArray from;
    if (!NativePath(From, from))
        RaiseWriteError(To, ENOENT);
    // Without this check, copying a file onto itself and then unlinking From would lose the file.
    const QString same = QFileInfo(From).canonicalFilePath();
    if (!same.isEmpty() && same == QFileInfo(To).canonicalFilePath())
        return; // the file is already where it is to be
    // The writer is made before From is opened, so any later raise leaves its destructor to remove
    // the temporary file.
    TAtomicFileWriter writer(To);
    const int in = open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        RaiseWriteError(To, errno);
    char buffer[65536];
    int err = 0;
    while (true) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 is the end of the file and ends the copy without an error.
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        try {
            writer.Write(buffer, n);
        } catch (...) {
            // The input is closed before the error from Write (which already removed the temporary
            // file) goes on.
            close(in);
            throw;
        }
    }
    close(in);
    if (err != 0)
        RaiseWriteError(To, err);
    writer.Commit();
    // From is removed only after Commit has put the copy in place.
    unlink(from.constData());
}
