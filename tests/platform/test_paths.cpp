// The program, data, configuration, installation and private temporary folders, and the
// lookup of delivered file names without regard to letter case.

#include "Paths.h"
#include "TestFiles.h"

#include "InstallSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace paths = platform::paths;

namespace {

using qvtest::TestRoot;
using qvtest::WriteFile;

// A snapshot of one path as lstat sees it, so a symbolic link is reported as a link rather than as
// its target; when lstat fails, ok stays false and every other field keeps its zero.
struct FolderState {
    bool ok = false;
    bool dir = false;
    bool link = false;
    uid_t uid = 0;
    mode_t mode = 0;
};

// lstat, not stat, is what lets the link case further down tell a planted link from a real folder.
// The mode keeps only the permission, set-id and sticky bits (07777), so a folder made 0700 reads
// as 0700 and not as the full st_mode with its type bits.
FolderState StateOf(const QString& path) {
    FolderState s;
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.ok = true;
    s.dir = S_ISDIR(st.st_mode);
    s.link = S_ISLNK(st.st_mode);
    s.uid = st.st_uid;
    s.mode = st.st_mode & 07777;
    return s;
}

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
public:
    // Each variable touched during the test is put back: one that had a value gets that value
    // again, and one that was unset before is unset again.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    // The variable is saved before it changes, so the value from before the test is what comes
    // back. The value goes through the file-name encoding, so a non-ASCII home such as the
    // Cyrillic one below reaches the environment as bytes.
    void Set(const char* name, const QString& value) {
        Save(name);
        setenv(name, QFile::encodeName(value).constData(), 1);
    }
    void Unset(const char* name) {
        Save(name);
        unsetenv(name);
    }

private:
    // Only the first Save of a name records anything. After Set("X", a) and then Set("X", b), the
    // destructor restores the value X had before the test, not a.
    void Save(const char* name) {
        if (saved_.count(name))
            return;
        const char* v = getenv(name);
        // nullopt stands for "was unset", which differs from an empty value; UserConfigFolder
        // checks both an unset and an empty XDG_CONFIG_HOME.
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Each test gets its own temporary folder under the test root. TearDown clears the process-wide
// state the paths code keeps: the program folder override, the loaded install settings and the
// chosen private temp folder. The members are destroyed after TearDown, so the environment is
// restored and the folder removed only once that reset has run.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the temporary folder could not be made, this fatal assertion stops the test before it
        // touches anything.
        ASSERT_TRUE(tmp_.isValid());
        dir_ = tmp_.path();
    }
    void TearDown() override {
        paths::SetProgramFolder(QString());
        platform::InstallSettings::Reload();
        paths::ResetPrivateTempFolder();
    }
    QString Path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

    QTemporaryDir tmp_{TestRoot() + QStringLiteral("/paths-XXXXXX")};
    QString dir_;
    EnvGuard env_;
};

} // namespace

TEST_F(PathsTest, ProgramFolderIsTheFolderOfTheExecutable) {
    // The test programs are built into the bin folder of the build.
    EXPECT_EQ(paths::ProgramFolder(),
              QFileInfo(QStringLiteral(CORVANE_BINARY_DIR "/bin")).canonicalFilePath());
    // The data folder follows the program folder, which the override below also shows.
    EXPECT_EQ(paths::DataFolder(), paths::ProgramFolder() + "/data");

    // The trailing slash is dropped: setting "dir/" makes ProgramFolder report "dir".
    paths::SetProgramFolder(dir_ + "/");
    EXPECT_EQ(paths::ProgramFolder(), dir_);
    EXPECT_EQ(paths::DataFolder(), dir_ + "/data");
    // An empty override goes back to the folder of the executable.
    paths::SetProgramFolder(QString());
    EXPECT_EQ(paths::ProgramFolder(),
              QFileInfo(QStringLiteral(CORVANE_BINARY_DIR "/bin")).canonicalFilePath());
}

// XDG_CONFIG_HOME counts only when it is set, non-empty and absolute; a trailing slash is dropped.
// Otherwise the folder is $HOME/.config.
TEST_F(PathsTest, UserConfigFolder) {
    env_.Set("HOME", "/home/клерк");
    struct Case {
        std::optional<QString> xdg;
        QString expected;
    };
    // For example, "relative/config" is not absolute, so it gives "/home/клерк/.config", the same
    // as an unset or empty variable.
    const Case cases[] = {
        {QStringLiteral("/srv/config"), QStringLiteral("/srv/config")},
        {QStringLiteral("/srv/config/"), QStringLiteral("/srv/config")},
        {std::nullopt, QStringLiteral("/home/клерк/.config")},
        {QString(), QStringLiteral("/home/клерк/.config")},
        {QStringLiteral("relative/config"), QStringLiteral("/home/клерк/.config")},
    };
    // Each case sets or unsets the variable afresh; EnvGuard keeps only the value from before the
    // test.
    for (const Case& c : cases) {
        if (c.xdg)
            env_.Set("XDG_CONFIG_HOME", *c.xdg);
        else
            env_.Unset("XDG_CONFIG_HOME");
        EXPECT_EQ(paths::UserConfigFolder(), c.expected) << (c.xdg ? c.xdg->toStdString() : "(unset)");
    }
}

// The makers and common data folders are read from the [Paths] section of the ini file in the
// program folder; a missing file, section or value gives the defaults.
TEST_F(PathsTest, InstallationFoldersComeFromCorvaneIni) {
    struct Case {
        const char* what;
        std::optional<QByteArray> ini; // no file when absent
        QString makers;
        QString common;
    };
    // The "absolute" case shows that section and key names match in any letter case, spaces around
    // "=" are dropped and a trailing slash is removed. The "no section" case shows that other
    // sections are ignored.
    const Case cases[] = {
        {"no file", std::nullopt, "/Palvaro", "/ProgramData"},
        {"no section", QByteArray("[Cipher]\nIV=1\n"), "/Palvaro", "/ProgramData"},
        {"relative", QByteArray("[Paths]\nMakersFolder=lib/Makers\nCommonAppData=Общие\n"), "/lib/Makers",
         "/Общие"},
        {"absolute",
         QByteArray("[paths]\nmakersfolder = /usr/lib/palvaro/\nCommonAppData=/var/lib/corvane\n"),
         "=/usr/lib/palvaro", "=/var/lib/corvane"},
        {"empty values", QByteArray("[Paths]\nMakersFolder=\nCommonAppData=\n"), "/Palvaro", "/ProgramData"},
    };
    // The program folder is set once, so every relative value resolves against dir_.
    paths::SetProgramFolder(dir_);
    for (const Case& c : cases) {
        // The file is removed before each case, so "no file" really has none and no case sees an
        // earlier case's file.
        QFile::remove(Path("Corvane.ini"));
        if (c.ini)
            WriteFile(Path("Corvane.ini"), *c.ini);
        // The settings are loaded again after each rewrite, so the checks see this case's file.
        platform::InstallSettings::Reload();
        // A leading "=" marks an absolute folder; the others lie in the program folder.
        const auto expected = [&](const QString& e) { return e.startsWith('=') ? e.mid(1) : dir_ + e; };
        // For example, "/lib/Makers" expects dir_ + "/lib/Makers", while "=/var/lib/corvane"
        // expects "/var/lib/corvane".
        EXPECT_EQ(paths::MakersFolder(), expected(c.makers)) << c.what;
        EXPECT_EQ(paths::CommonAppDataFolder(), expected(c.common)) << c.what;
    }
}

TEST_F(PathsTest, PrivateTempFolderInTheRuntimeFolder) {
    const QString runtime = Path("run");
    ASSERT_TRUE(QDir().mkdir(runtime));
    // chmod sets the runtime folder to 0700, because mkdir's mode depends on the umask. A 0755
    // runtime folder is refused in the test further down.
    ASSERT_EQ(chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    env_.Set("XDG_RUNTIME_DIR", runtime);
    // This forgets any folder chosen earlier, so the new XDG_RUNTIME_DIR is used.
    paths::ResetPrivateTempFolder();

    const QString t = paths::PrivateTempFolder();
    EXPECT_EQ(t, runtime + "/corvane");
    const FolderState s = StateOf(t);
    EXPECT_TRUE(s.dir);
    EXPECT_EQ(s.uid, geteuid());
    EXPECT_EQ(s.mode, 0700u);

    // Removed behind our back: made again on the next use.
    ASSERT_TRUE(QDir(t).removeRecursively());
    // No reset here, so the same path is returned, and the folder exists again with mode 0700.
    EXPECT_EQ(paths::PrivateTempFolder(), t);
    EXPECT_EQ(StateOf(t).mode, 0700u);
}

TEST_F(PathsTest, PrivateTempFolderEvenUnderAWideUmask) {
    const QString runtime = Path("run");
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_EQ(chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    env_.Set("XDG_RUNTIME_DIR", runtime);
    paths::ResetPrivateTempFolder();
    // Under umask 0277, a mkdir asking for 0700 would leave 0700 & ~0277 = 0400. The expectation
    // of 0700 therefore holds only if the mode is set apart from the umask.
    const mode_t old = umask(0277);
    const QString t = paths::PrivateTempFolder();
    // The mask is restored straight after the one call, before any assertion can end the test
    // early, so later tests run with the usual mask.
    umask(old);
    EXPECT_EQ(t, runtime + "/corvane");
    EXPECT_EQ(StateOf(t).mode, 0700u);
}

// Because the runtime folder is open, the folder is sought in TMPDIR as corvane-<euid>. Anything
// there that is not our own private folder makes the code choose another name, which starts with
// that name and "-".
TEST_F(PathsTest, PrivateTempFolderRefusesWhatItCannotTrust) {
    // The runtime folder is not private: the system temporary folder is used instead.
    const QString runtime = Path("run");
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_EQ(chmod(QFile::encodeName(runtime).constData(), 0755), 0);
    const QString tempRoot = Path("tmp");
    ASSERT_TRUE(QDir().mkdir(tempRoot));
    env_.Set("XDG_RUNTIME_DIR", runtime);
    env_.Set("TMPDIR", tempRoot);
    // For example, euid 1000 gives tempRoot + "/corvane-1000".
    const QString usual = tempRoot + QStringLiteral("/corvane-%1").arg(geteuid());
    const QString elsewhere = Path("elsewhere");
    // A private folder of ours, used as a link target. It shows that a link is refused even when
    // it points at a folder that would pass on its own.
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_EQ(chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);

    struct Case {
        const char* what;
        std::function<void()> plant; // what stands at the usual name beforehand
        bool usualTaken;
    };
    // The usual name is used only when nothing stands there or when it is already our own 0700
    // folder; an open folder, a file and a link all count as taken.
    const std::vector<Case> cases = {
        {"nothing", [] {}, false},
        {"a private folder of ours",
         [&] {
             ASSERT_TRUE(QDir().mkdir(usual));
             // chmod runs after mkdir, because the mode mkdir gives depends on the umask.
             chmod(QFile::encodeName(usual), 0700);
         },
         false},
        {"an open folder",
         [&] {
             ASSERT_TRUE(QDir().mkdir(usual));
             chmod(QFile::encodeName(usual), 0755);
         },
         true},
        {"a file", [&] { WriteFile(usual, "x"); }, true},
        {"a link to a private folder",
         [&] { ASSERT_EQ(symlink(QFile::encodeName(elsewhere), QFile::encodeName(usual)), 0); }, true},
    };
    for (const Case& c : cases) {
        // QFile::remove deletes a file or a link itself; removeRecursively deletes a folder.
        // Together they clear whatever the previous case planted.
        QFile::remove(usual);
        QDir(usual).removeRecursively();
        c.plant();
        // This is taken before the call, so the checks afterwards can show the thing at the usual
        // name was not changed or replaced.
        const FolderState before = StateOf(usual);
        // Without this reset the first case's choice would be kept, as the last check of each case
        // shows.
        paths::ResetPrivateTempFolder();
        const QString t = paths::PrivateTempFolder();
        ASSERT_FALSE(t.isEmpty()) << c.what;
        if (c.usualTaken) {
            EXPECT_NE(t, usual) << c.what;
            // For example, a file at tempRoot/corvane-1000 leads to a folder such as
            // tempRoot/corvane-1000-… beside it.
            EXPECT_TRUE(t.startsWith(usual + "-")) << c.what << ": " << t.toStdString();
            // What stood there is left alone.
            const FolderState after = StateOf(usual);
            EXPECT_EQ(after.mode, before.mode) << c.what;
            EXPECT_EQ(after.link, before.link) << c.what;
        } else {
            EXPECT_EQ(t, usual) << c.what;
        }
        // Whichever name is chosen, the result must be a real folder, not a link, owned by the
        // effective user, with mode 0700.
        const FolderState s = StateOf(t);
        EXPECT_TRUE(s.dir && !s.link) << c.what;
        EXPECT_EQ(s.uid, geteuid()) << c.what;
        EXPECT_EQ(s.mode, 0700u) << c.what;
        EXPECT_EQ(paths::PrivateTempFolder(), t) << c.what << ": the choice is kept";
        // Substitute folders are removed, so the cases do not pile up folders beside the usual
        // name.
        if (t != usual)
            QDir(t).removeRecursively();
    }
}

// Each part of the path is matched without regard to letter case, Cyrillic included, and an exact
// match wins. A part that is not found keeps the spelling given, after the parent parts already
// matched.
TEST_F(PathsTest, FindCaseInsensitive) {
    ASSERT_TRUE(QDir().mkdir(Path("data")));
    WriteFile(Path("data/QV.fr3"), "");
    WriteFile(Path("Количество заключений формы QV.xls"), "");
    WriteFile(Path("same.txt"), "");
    // Two names that differ only in case need a file system that tells them apart; they check that
    // the exact spelling is preferred.
    WriteFile(Path("SAME.txt"), "");

    struct Case {
        QString name;
        QString expected;
    };
    // For example, "DATA/missing.doc" matches "DATA" to "data", finds no missing.doc and keeps it
    // as written, which gives "data/missing.doc".
    const Case cases[] = {
        {"количество заключений формы QV.xls", "Количество заключений формы QV.xls"},
        {"Количество заключений формы QV.xls", "Количество заключений формы QV.xls"},
        {"same.txt", "same.txt"}, // the exact match comes first
        {"SAME.txt", "SAME.txt"},
        {"DATA/qv.FR3", "data/QV.fr3"},
        {"data", "data"},
        {"missing.doc", "missing.doc"},
        {"DATA/missing.doc", "data/missing.doc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths::FindCaseInsensitive(dir_, c.name), Path(c.expected)) << c.name.toStdString();
    // The base's trailing slash is not doubled. qv.fr3 exists only inside data, so at the top
    // level it is returned as written.
    EXPECT_EQ(paths::FindCaseInsensitive(dir_ + "/", "qv.fr3"), Path("qv.fr3"));
}
