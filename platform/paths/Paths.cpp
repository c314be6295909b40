#include "Paths.h"

#include "InstallSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::paths {

namespace {

std::mutex folderMutex;
QString programFolderOverride;
QString privateTemp;

QString WithoutTrailingSlash(QString folder) {
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString Join(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString EnvPath(const char* name) {
    return QFile::decodeName(qgetenv(name));
}

QString HomeFolder() {
    QString home = EnvPath("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = getpwuid(geteuid()))
            home = QFile::decodeName(pw->pw_dir);
    }
    return WithoutTrailingSlash(home);
}

// An installation folder: a relative setting lies inside the program folder.
QString InstallFolder(const char* key, const char* def) {
    QString value = InstallSettings::Instance().Value(QStringLiteral("Paths"), QLatin1String(key)).trimmed();
    if (value.isEmpty())
        value = QLatin1String(def);
    if (QDir::isRelativePath(value))
        value = ProgramFolder() + QLatin1Char('/') + value;
    return WithoutTrailingSlash(QDir::cleanPath(value));
}

// True when path is a real folder (not a symbolic link) of this user with mode 0700.
bool IsPrivateFolder(const QByteArray& path) {
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

// Makes (or accepts) the folder path as a private folder; true when it is one afterwards.
bool MakePrivateFolder(const QByteArray& path) {
    if (mkdir(path.constData(), 0700) == 0) {
        // The umask may have taken bits away; a folder we just made may be set right.
        struct stat st {};
        if (lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            chmod(path.constData(), 0700);
    } else if (errno != EEXIST) {
        return false;
    }
    return IsPrivateFolder(path);
}

QString ChoosePrivateTemp() {
    const uid_t uid = geteuid();
    QStringList candidates;
    const QString runtime = EnvPath("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) &&
        IsPrivateFolder(QFile::encodeName(WithoutTrailingSlash(runtime))))
        candidates << WithoutTrailingSlash(runtime) + QStringLiteral("/corvane");
    const QString tempRoot = WithoutTrailingSlash(QDir::tempPath());
    candidates << tempRoot + QStringLiteral("/corvane-%1").arg(uid);

    for (const QString& c : candidates) {
        if (MakePrivateFolder(QFile::encodeName(c)))
            return c;
    }
    // The usual names are taken by something we cannot trust: a fresh folder of a unique name.
    QByteArray pattern = QFile::encodeName(tempRoot + QStringLiteral("/corvane-%1-XXXXXX").arg(uid));
    if (mkdtemp(pattern.data()) && IsPrivateFolder(pattern))
        return QFile::decodeName(pattern);
    return QString();
}

} // namespace

QString ProgramFolder() {
    {
        std::lock_guard lock(folderMutex);
        if (!programFolderOverride.isEmpty())
            return programFolderOverride;
    }
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (exe.isEmpty())
        return QDir::currentPath();
    return WithoutTrailingSlash(QFileInfo(exe).absolutePath());
}

void SetProgramFolder(const QString& folder) {
    {
        std::lock_guard lock(folderMutex);
        programFolderOverride = folder.isEmpty() ? QString() : WithoutTrailingSlash(QDir::cleanPath(folder));
    }
    // The settings kept so far belong to the old folder's Corvane.ini.
    InstallSettings::Reload();
}

QString DataFolder() {
    return ProgramFolder() + QStringLiteral("/data");
}

QString UserConfigFolder() {
    const QString xdg = EnvPath("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return WithoutTrailingSlash(xdg);
    return HomeFolder() + QStringLiteral("/.config");
}

QString MakersFolder() {
    return InstallFolder("MakersFolder", "Palvaro");
}

QString CommonAppDataFolder() {
    return InstallFolder("CommonAppData", "ProgramData");
}

QString PrivateTempFolder() {
    std::lock_guard lock(folderMutex);
    // The folder chosen earlier is checked again: it may have been removed or changed meanwhile.
    if (privateTemp.isEmpty() || !MakePrivateFolder(QFile::encodeName(privateTemp)))
        privateTemp = ChoosePrivateTemp();
    return privateTemp;
}

void ResetPrivateTempFolder() {
    std::lock_guard lock(folderMutex);
    privateTemp.clear();
}

QString FindCaseInsensitive(const QString& folder, const QString& name) {
    QString current = WithoutTrailingSlash(folder);
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QString exact = Join(current, part);
        if (QFileInfo::exists(exact) || QFileInfo(exact).isSymLink()) {
            current = exact;
            continue;
        }
        QString found;
        const QStringList entries = QDir(current).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& e : entries) {
            if (e.compare(part, Qt::CaseInsensitive) == 0) {
                found = e;
                break;
            }
        }
        current = Join(current, found.isEmpty() ? part : found);
    }
    if (parts.isEmpty())
        return Join(WithoutTrailingSlash(folder), name);
    return current;
}

} // namespace platform::paths
