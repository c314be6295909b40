/*
 * Gathers facts about the machine as texts by reading system files, environment variables, uname
 * and statvfs, and returns an empty text whenever a fact cannot be read. Fixed paths under /proc,
 * /sys, /etc, /usr and /opt are built through SystemPath, so the root set by SetSystemRootForTests
 * redirects those reads. Folders named by environment variables are not redirected, and neither is
 * the program folder. The browser lookup chains three helpers: MimeAppsFiles orders the candidate
 * files, ReadKeyFile parses each one, and FindDesktopEntry resolves the named ids through
 * DataDirs.
 */
#include "mhMyComputer.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <mutex>
#include <sys/statvfs.h>
#include <sys/utsname.h>

namespace {

// Guards systemRoot, which SetSystemRootForTests writes and SystemPath reads. While systemRoot is
// empty, SystemPath returns paths unchanged.
std::mutex rootMutex;
QString systemRoot;

// A system path below the root in force.
QString SystemPath(const QString& path) {
    // The lock makes sure the concatenation sees a whole root even if another thread is changing
    // it.
    std::lock_guard lock(rootMutex);
    return systemRoot + path;
}

// A missing or unreadable file gives an empty array, which every caller treats as an absent fact.
QByteArray ReadSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // The read stops at 4 MiB, so an unexpectedly large file is cut off rather than read whole.
    return f.read(4 * 1024 * 1024);
}

// ---- .NET

QList<std::uint64_t> VersionFields(const QString& name, bool* ok) {
    // The pattern admits only dotted decimals, so a name such as 8.0.0-rc.1 is refused before
    // splitting. A field above the uint64 range still fails toULongLong and refuses the whole
    // name.
    static const QRegularExpression dotted(QStringLiteral("^\\d+(\\.\\d+)*$"));
    QList<std::uint64_t> fields;
    *ok = dotted.match(name).hasMatch();
    if (!*ok)
        return fields;
    for (const QString& part : name.split(QLatin1Char('.'))) {
        bool fieldOk = false;
        fields << part.toULongLong(&fieldOk);
        if (!fieldOk) {
            *ok = false;
            return {};
        }
    }
    return fields;
}

// A missing trailing field counts as zero, so 8.0 and 8.0.0 are equal and neither is less. For
// example, with a = {8,0,1} and b = {8,0,10}, index 2 differs and 1 < 10 gives true.
bool VersionLess(const QList<std::uint64_t>& a, const QList<std::uint64_t>& b) {
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

// ---- os-release

// The value of a shell-style assignment: quotes removed, backslash escapes inside double quotes.
QString ShellValue(const QString& raw) {
    QString out;
    QChar quote;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (quote.isNull()) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
                out += raw[++i];
            } else {
                out += c;
            }
        } else if (c == quote) {
            quote = QChar();
        } else if (quote == QLatin1Char('"') && c == QLatin1Char('\\') && i + 1 < raw.size() &&
                   QStringLiteral("\"\\$`").contains(raw[i + 1])) {
            out += raw[++i];
        } else {
            out += c;
        }
    }
    return out;
}

// The /usr/lib file is read only when /etc/os-release is missing or empty. A repeated key keeps
// its last value, because QHash::insert replaces.
QHash<QString, QString> OsRelease() {
    QByteArray data = ReadSmallFile(SystemPath(QStringLiteral("/etc/os-release")));
    if (data.isEmpty())
        data = ReadSmallFile(SystemPath(QStringLiteral("/usr/lib/os-release")));
    QHash<QString, QString> values;
    for (const QString& rawLine : QString::fromUtf8(data).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line with no '=' or with an empty key is skipped.
        if (eq <= 0)
            continue;
        values.insert(line.left(eq).trimmed(), ShellValue(line.mid(eq + 1).trimmed()));
    }
    return values;
}

// The proc file follows the test root. uname, which reports the running kernel regardless of that
// root, is asked only when the file is missing or empty.
QString KernelRelease() {
    const QByteArray release =
        ReadSmallFile(SystemPath(QStringLiteral("/proc/sys/kernel/osrelease"))).trimmed();
    if (!release.isEmpty())
        return QString::fromUtf8(release);
    struct utsname names {};
    if (uname(&names) != 0)
        return QString();
    return QString::fromUtf8(names.release);
}

// ---- desktop files

// The groups of an XDG key file: group name -> key -> value (later keys of a name are ignored).
using TKeyFile = QHash<QString, QHash<QString, QString>>;

// Lines before the first [group] header are dropped because group is still empty. A header that
// repeats continues filling the same inner hash.
TKeyFile ReadKeyFile(const QString& path) {
    TKeyFile groups;
    QString group;
    for (const QString& rawLine : QString::fromUtf8(ReadSmallFile(path)).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(eq).trimmed();
        if (!groups[group].contains(key))
            groups[group].insert(key, line.mid(eq + 1).trimmed());
    }
    return groups;
}

// Relative entries are dropped. When no absolute entry remains (variable unset, empty or all
// relative), the defaults are used in their given order.
QStringList EnvDirs(const char* name, const QStringList& defaults) {
    const QString value = qEnvironmentVariable(name);
    QStringList dirs;
    for (const QString& d : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d))
            dirs << d;
    if (dirs.isEmpty())
        for (const QString& d : defaults)
            dirs << d;
    return dirs;
}

// A relative or unset variable falls back to $HOME plus underHome. Without HOME the result is
// empty, and callers skip it.
QString EnvHome(const char* name, const QString& underHome) {
    const QString value = qEnvironmentVariable(name);
    if (QDir::isAbsolutePath(value))
        return value;
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : home + underHome;
}

// The data folders in the order of the XDG rules: the user's first.
QStringList DataDirs() {
    QStringList dirs;
    const QString home = EnvHome("XDG_DATA_HOME", QStringLiteral("/.local/share"));
    if (!home.isEmpty())
        dirs << home;
    dirs << EnvDirs("XDG_DATA_DIRS", {SystemPath(QStringLiteral("/usr/local/share")),
                                      SystemPath(QStringLiteral("/usr/share"))});
    return dirs;
}

// The desktop entry file of a desktop file id, or empty when no data folder has it. A "-" in
// the id may stand for a subfolder ("kde4-kate.desktop" is kde4/kate.desktop).
QString FindDesktopEntry(const QString& id) {
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || !id.endsWith(QLatin1String(".desktop")))
        return QString();
    QStringList candidates{id};
    QString nested = id;
    // Each '-' is replaced in turn on the same string, so kde4-foo-bar.desktop adds
    // kde4/foo-bar.desktop and then kde4/foo/bar.desktop. A '-' at index 0 ends the loop at once.
    for (qsizetype at = nested.indexOf(QLatin1Char('-')); at > 0;
         at = nested.indexOf(QLatin1Char('-'), at + 1)) {
        nested[at] = QLatin1Char('/');
        candidates << nested;
    }
    // Folders form the outer loop, so any candidate in the user's folder wins over every candidate
    // in a system folder.
    for (const QString& dir : DataDirs()) {
        for (const QString& c : candidates) {
            const QString path = dir + QStringLiteral("/applications/") + c;
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    return QString();
}

// The mimeapps.list files in the order of the XDG MIME applications rules, then the older
// defaults.list files.
QStringList MimeAppsFiles() {
    // For example, with XDG_CURRENT_DESKTOP=A:B, each folder yields a-mimeapps.list,
    // b-mimeapps.list and then mimeapps.list. Config folders come before data applications
    // folders, and all defaults.list files come last.
    QStringList desktops;
    for (const QString& d :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << d.toLower();
    QStringList folders;
    const QString configHome = EnvHome("XDG_CONFIG_HOME", QStringLiteral("/.config"));
    if (!configHome.isEmpty())
        folders << configHome;
    folders << EnvDirs("XDG_CONFIG_DIRS", {SystemPath(QStringLiteral("/etc/xdg"))});
    for (const QString& d : DataDirs())
        folders << d + QStringLiteral("/applications");
    QStringList files;
    for (const QString& folder : folders) {
        for (const QString& desktop : desktops)
            files << folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        files << folder + QStringLiteral("/mimeapps.list");
    }
    for (const QString& d : DataDirs())
        files << d + QStringLiteral("/applications/defaults.list");
    return files;
}

// ---- cpuinfo

struct TCpuInfo {
    // One hash per processor block, in file order.
    QList<QHash<QString, QString>> Processors;
};

TCpuInfo ReadCpuInfo() {
    TCpuInfo info;
    QHash<QString, QString> current;
    // Lines before the first processor key are ignored, and each processor key closes the previous
    // block. Lines without a colon, blank separators included, are skipped. Within a block, the
    // first value of a repeated key wins.
    bool inProcessor = false;
    for (const QString& line : QString::fromUtf8(ReadSmallFile(SystemPath(QStringLiteral("/proc/cpuinfo"))))
                                   .split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QLatin1String("processor")) {
            if (inProcessor)
                info.Processors << current;
            current.clear();
            inProcessor = true;
        }
        if (inProcessor && !current.contains(key))
            current.insert(key, value);
    }
    // The last block has no following processor line to close it.
    if (inProcessor)
        info.Processors << current;
    return info;
}

QString MachineName() {
    struct utsname names {};
    return uname(&names) == 0 ? QString::fromUtf8(names.machine) : QString();
}

// capacity selects f_blocks (the whole filesystem) over f_bavail. Both count fragments of f_frsize
// bytes. For example, f_bavail 2,621,440 with f_frsize 4096 gives 10,737,418,240 bytes, which
// WholeMiB turns into "10240".
QString DriveMB(bool capacity) {
    const QByteArray folder = QFile::encodeName(platform::paths::ProgramFolder());
    struct statvfs st {};
    if (folder.isEmpty() || statvfs(folder.constData(), &st) != 0)
        return QString();
    const std::uint64_t blocks = capacity ? std::uint64_t(st.f_blocks) : std::uint64_t(st.f_bavail);
    return QString::fromLatin1(mhMyComputer::WholeMiB(blocks * std::uint64_t(st.f_frsize)));
}

} // namespace

namespace mhMyComputer {

// The division truncates, so 1,572,864 bytes (1.5 MiB) gives "1".
QByteArray WholeMiB(std::uint64_t Bytes) {
    return QByteArray::number(qulonglong(Bytes / 1024 / 1024));
}

void SetSystemRootForTests(const QString& Root) {
    std::lock_guard lock(rootMutex);
    systemRoot = Root;
    // Trailing slashes are chopped so that joining "/etc/..." gives no double slash. A root of "/"
    // chops to empty, which restores the real paths.
    while (systemRoot.endsWith(QLatin1Char('/')))
        systemRoot.chop(1);
}

} // namespace mhMyComputer

// DOTNET_ROOT, when set, replaces the default list entirely and is not prefixed by the test root.
// Missing folders give an empty entry list. With no valid name at all, the result is empty.
QByteArray GetDotNetVersion() {
    QStringList roots;
    const QString dotnetRoot = qEnvironmentVariable("DOTNET_ROOT");
    if (!dotnetRoot.isEmpty()) {
        roots << dotnetRoot;
    } else {
        for (const char* d : {"/usr/share/dotnet", "/usr/lib/dotnet", "/usr/lib64/dotnet", "/opt/dotnet"})
            roots << SystemPath(QString::fromLatin1(d));
    }
    QString best;
    QList<std::uint64_t> bestFields;
    for (const QString& root : roots) {
        const QDir runtimes(root + QStringLiteral("/shared/Microsoft.NETCore.App"));
        for (const QString& name : runtimes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool ok = false;
            const QList<std::uint64_t> fields = VersionFields(name, &ok);
            // Only a strictly greater version replaces best, so on a tie such as 8.0 against 8.0.0
            // the name seen first stays.
            if (ok && (best.isEmpty() || VersionLess(bestFields, fields))) {
                best = name;
                bestFields = fields;
            }
        }
    }
    return best.toLatin1();
}

QString GetWindowsVersion() {
    const QHash<QString, QString> os = OsRelease();
    QString product = os.value(QStringLiteral("PRETTY_NAME"));
    if (product.isEmpty())
        product = os.value(QStringLiteral("NAME"));
    // For example, PRETTY_NAME "Example OS 1", no VARIANT and kernel "6.1.0" give "Example OS 1
    // 6.1.0", with two blanks.
    return product + QLatin1Char(' ') + os.value(QStringLiteral("VARIANT")) + QLatin1Char(' ') +
           KernelRelease();
}

// Only a line that is exactly "MemTotal: <digits> kB" matches. For example, 16,384,000 kB times
// 1024 gives 16,777,216,000 bytes, which WholeMiB turns into "16000".
QByteArray GetPhysicalMemoryMB() {
    static const QRegularExpression total(QStringLiteral("^MemTotal:\\s*(\\d+)\\s*kB\\s*$"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m =
        total.match(QString::fromLatin1(ReadSmallFile(SystemPath(QStringLiteral("/proc/meminfo")))));
    if (!m.hasMatch())
        return QByteArray();
    bool ok = false;
    const std::uint64_t kib = m.captured(1).toULongLong(&ok);
    return ok ? mhMyComputer::WholeMiB(kib * 1024) : QByteArray();
}

QString GetDriveCapacityMB() {
    return DriveMB(true);
}

QString GetDriveFreeSpaceMB() {
    return DriveMB(false);
}

// A file that lists no usable id leads on to the next file. An id whose entry is missing or has
// Hidden=true leads on to the next id. A visible entry without Name returns empty without
// searching further. The catch-all swallows any exception and gives an empty text.
QString GetDefaultBrowser() {
    try {
        const QString htmlType = QStringLiteral("text/html");
        for (const QString& file : MimeAppsFiles()) {
            if (!QFileInfo(file).isFile())
                continue;
            const TKeyFile list = ReadKeyFile(file);
            const QString ids = list.value(QStringLiteral("Default Applications")).value(htmlType);
            for (const QString& id : ids.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                const QString entryFile = FindDesktopEntry(id.trimmed());
                if (entryFile.isEmpty())
                    continue;
                const QHash<QString, QString> entry =
                    ReadKeyFile(entryFile).value(QStringLiteral("Desktop Entry"));
                if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true"))
                    continue;
                return entry.value(QStringLiteral("Name"));
            }
        }
    } catch (...) {
    }
    return QString();
}

QString GetCpuDescription() {
    const TCpuInfo info = ReadCpuInfo();
    // With no processor parsed, value(0) is an empty hash, so identifier falls back to MachineName
    // and the count is 0.
    const QHash<QString, QString> first = info.Processors.value(0);
    QString identifier;
    for (const char* key : {"model name", "Processor", "cpu model", "cpu"}) {
        identifier = first.value(QString::fromLatin1(key));
        if (!identifier.isEmpty())
            break;
    }
    if (identifier.isEmpty())
        identifier = MachineName();

    QString mhz;
    const QString cpuMhz = first.value(QStringLiteral("cpu MHz"));
    // For example, "2400.000" gives "2400". A value such as "unknown" fails the pattern and falls
    // to cpufreq, where 3,600,000 kHz gives "3600".
    static const QRegularExpression number(QStringLiteral("^(\\d+)(\\.\\d*)?$"));
    const QRegularExpressionMatch m = number.match(cpuMhz);
    if (m.hasMatch()) {
        mhz = QString::number(m.captured(1).toULongLong());
    } else {
        bool ok = false;
        const std::uint64_t khz =
            QString::fromLatin1(ReadSmallFile(SystemPath(QStringLiteral(
                                                  "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")))
                                    .trimmed())
                .toULongLong(&ok);
        if (ok)
            mhz = QString::number(khz / 1000);
    }
    // The result looks like "Model X\r\n8\r\n2400~MHz". With both frequency sources absent, only
    // "~MHz" remains in the last part.
    return identifier + QStringLiteral("\r\n") + QString::number(info.Processors.size()) +
           QStringLiteral("\r\n") + mhz + QStringLiteral("~MHz");
}
