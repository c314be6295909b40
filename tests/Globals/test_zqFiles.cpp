// Paths, version comparison, the file tests and the atomic replacement of files.

#include "zqFiles.h"
#include "TestFiles.h"

#include "Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qvtest::ReadFile;
using qvtest::TestRoot;
using qvtest::WriteFile;

mode_t ModeOf(const QString& path) {
    struct stat st {};
    // A failed stat gives 0.
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return st.st_mode & 07777;
}

QStringList Entries(const QString& dir) {
    // Hidden entries are included so a leftover dot-named temporary file would show up, and
    // sorting by name gives a stable list to compare.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        dir_ = tmp_.path();
    }
    QString Path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

    // The folder and everything in it are removed when each test ends.
    QTemporaryDir tmp_{TestRoot() + QStringLiteral("/zqFiles-XXXXXX")};
    QString dir_;
};

} // namespace

TEST(zqFilesPaths, PathJoinW) {
    struct Case {
        const char* dir;
        const char* name;
        const char* expected;
    };
    // A '/' is inserted only when the folder doesn't already end with one. An empty folder returns
    // the name unchanged, and an empty name leaves a trailing '/'.
    const Case cases[] = {
        {"/opt/corvane/", "Ardmoor", "/opt/corvane/Ardmoor"},
        {"/opt/corvane", "Ardmoor", "/opt/corvane/Ardmoor"},
        {"", "Ardmoor", "Ardmoor"},
        {"/", "tmp", "/tmp"},
        {"data", "i.cod", "data/i.cod"},
        {"/a", "", "/a/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathJoinW(QString::fromUtf8(c.dir), QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.expected))
            << c.dir << " + " << c.name;
    EXPECT_EQ(PathJoinW(QStringLiteral("/дом/Заключения"), QStringLiteral("список.xls")),
              QStringLiteral("/дом/Заключения/список.xls"));
}

TEST(zqFilesPaths, ExtractFileDirW) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // The result is the text before the last '/', so a trailing slash removes only itself, and a
    // name without '/' gives "".
    const Case cases[] = {
        {"/opt/corvane/Ardmoor", "/opt/corvane"},
        {"/opt/corvane/", "/opt/corvane"},
        {"data/i.cod", "data"},
        {"Ardmoor", ""},
        {"", ""},
        {"/a/b/c/d.txt", "/a/b/c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractFileDirW(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected)) << c.path;
    EXPECT_EQ(ExtractFileDirW(QStringLiteral("/дом/Заключения/Ardmoor")), QStringLiteral("/дом/Заключения"));
}

TEST(zqFilesVersions, CompareVersions) {
    struct Case {
        const char* v1;
        const char* v2;
        int expected;
    };
    // Fields are compared as numbers from left to right, and leading zeros don't count. A
    // difference in an earlier field decides before a missing later field is read, and only the
    // first four fields are compared.
    const Case cases[] = {
        {"1.1.1.7", "1.1.1.10", -1}, // numbers, not texts
        {"1.1.1.10", "1.1.1.7", 1},  {"1.2.0.0", "1.1.9.9", 1},
        {"1.1.1.7", "1.1.1.7", 0},   {"1.2", "1.1.0.0", 1},          // decided before the missing third field
        {"0.9", "1.0.0.0", -1},      {"1.1.1.7.99", "1.1.1.7.1", 0}, // fields after the fourth are ignored
        {"01.1.1.7", "1.1.1.7", 0},  {"2.0.0.0", "10.0.0.0", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareVersions(c.v1, c.v2), c.expected) << c.v1 << " vs " << c.v2;
}

TEST(zqFilesVersions, CompareVersionsRaisesForBadFields) {
    struct Case {
        const char* v1;
        const char* v2;
    };
    const Case cases[] = {
        {"1.2", "1.2.0.0"}, // third field missing in V1
        {"1.2.0.0", "1.2"}, // ... in V2
        {"", ""},
        {"1.x.0.0", "1.1.0.0"},
        {"1.1.0.0", "1.1.0.a"},
        {"1.1. 0.0", "1.1.0.0"},
        {"1.1.0x10.0", "1.1.0.0"},
        {"1.1.99999999999.0", "1.1.0.0"}, // out of the integer range
    };
    for (const Case& c : cases)
        EXPECT_THROW(CompareVersions(c.v1, c.v2), EConvertError) << c.v1 << " vs " << c.v2;
    try {
        CompareVersions("1.x.0.0", "1.1.0.0");
    } catch (const EConvertError& e) {
        // The message quotes the offending field.
        EXPECT_EQ(e.Message(), QStringLiteral("'x' is not a valid integer value"));
    }
}

TEST_F(FilesTest, FileExistsW) {
    WriteFile(Path("a.txt"), "a");
    WriteFile(Path("noext"), "n");
    WriteFile(Path(".hidden.txt"), "h");
    WriteFile(Path("a[1].txt"), "b");
    WriteFile(Path("Список заключений.xls"), "x");
    ASSERT_TRUE(QDir(dir_).mkdir("sub.dir"));
    ASSERT_TRUE(QDir(dir_).mkdir("folderonly"));
    ASSERT_TRUE(QDir(dir_).mkdir("hid"));
    WriteFile(Path("hid/.only"), "o");
    // The link target is relative, so it resolves inside the temporary folder.
    ASSERT_EQ(symlink("a.txt", QFile::encodeName(Path("link.txt")).constData()), 0);
    ASSERT_EQ(symlink("missing", QFile::encodeName(Path("dangling.txt")).constData()), 0);
    // A FIFO gives a directory entry that is no regular file.
    ASSERT_EQ(mkfifo(QFile::encodeName(Path("pipe")).constData(), 0600), 0);

    struct Case {
        QString name;
        bool exists;
    };
    // Matching is case-sensitive, and only non-hidden regular files or links to them count. * and
    // ? are wildcards while brackets stay literal, so "a[*" matches "a[1].txt". A pattern that
    // matches only a folder or only a hidden file gives false.
    const Case cases[] = {
        {"a.txt", true},
        {"A.TXT", false},
        {"missing.txt", false},
        {"sub.dir", false},     // a folder
        {".hidden.txt", false}, // hidden
        {"link.txt", true},     // a link to a regular file
        {"dangling.txt", false},
        {"pipe", false},    // no regular file
        {"a[1].txt", true}, // brackets are no wildcards
        {"Список заключений.xls", true},
        {"*.txt", true},
        {"?.txt", true},
        {"*.xyz", false},
        {"folder*", false}, // matches only a folder
        {"hid/*", false},   // matches only a hidden file
        {"hid/.only", false},
        {"a[1]*", true},
        {"a[*", true},
        {"*.*", true},
        {"*", true},
        {"Список*", true},
        {"nodir/*.txt", false},
        {"", false},
        {"sub.dir/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileExistsW(Path(c.name)), c.exists) << c.name.toStdString();
    EXPECT_FALSE(FileExistsW(QString()));

    // "*.*" finds a file without an extension too, as the platform's mask does.
    QTemporaryDir only(TestRoot() + QStringLiteral("/zqFiles-XXXXXX"));
    WriteFile(only.path() + "/noext", "n");
    // "*.*" matches "noext" although the name has no dot.
    EXPECT_TRUE(FileExistsW(only.path() + "/*.*"));
    EXPECT_FALSE(FileExistsW(only.path() + "/*.txt"));
}

TEST_F(FilesTest, FindFirstWStepsPastExcludedEntries) {
    ASSERT_TRUE(QDir(dir_).mkdir("b-folder"));
    WriteFile(Path(".b-hidden"), "h");
    WriteFile(Path("b-file"), "12345");
    TSearchRecW F;
    // faNormal passes over the folder and the hidden entry, so the first result is the plain file,
    // whose size is the 5 bytes of "12345".
    ASSERT_EQ(FindFirstW(Path("*b-*"), faNormal, F), 0);
    EXPECT_EQ(F.Name, QStringLiteral("b-file"));
    EXPECT_EQ(F.Size, 5);
    EXPECT_EQ(F.Attr & (faDirectory | faHidden), 0);
    EXPECT_NE(F.Time, 0);
    // No further entry qualifies.
    EXPECT_EQ(FindMatchingFileW(F), ERROR_NO_MORE_FILES);
    FindCloseW(F);
    // FindCloseW nulls the handle, which makes the second call a no-op.
    EXPECT_EQ(F.FindHandle, nullptr);
    FindCloseW(F); // closing twice is harmless

    // With the folder and hidden bits asked for, every entry is found.
    QStringList names;
    ASSERT_EQ(FindFirstW(Path("*b-*"), faNormal | faDirectory | faHidden, F), 0);
    // A do-while loop, because FindFirstW has already filled F with the first match. The order of
    // entries is not fixed, hence the sort.
    do
        names << F.Name;
    while (FindMatchingFileW(F) == 0);
    FindCloseW(F);
    names.sort();
    EXPECT_EQ(names, (QStringList{".b-hidden", "b-file", "b-folder"}));

    // No match and a missing folder give different codes, and both leave the handle null.
    EXPECT_EQ(FindFirstW(Path("nothing*"), faNormal, F), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(F.FindHandle, nullptr);
    EXPECT_EQ(FindFirstW(Path("no/such/*"), faNormal, F), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(F.FindHandle, nullptr);
}

TEST_F(FilesTest, DirectoryExistsAndCreateDir) {
    WriteFile(Path("file"), "f");
    struct Case {
        QString path;
        bool exists;
    };
    // A trailing slash still names the folder, while a file, a missing path and an empty path give
    // false.
    const Case cases[] = {{dir_, true},
                          {dir_ + "/", true},
                          {Path("file"), false},
                          {Path("missing"), false},
                          {QString(), false}};
    for (const Case& c : cases)
        EXPECT_EQ(DirectoryExistsW(c.path), c.exists) << c.path.toStdString();

    const QString made = Path("Архив");
    EXPECT_TRUE(CreateDirW(made));
    EXPECT_TRUE(DirectoryExistsW(made));
    // Only one level is created. An existing folder, a path that names a file and an empty path
    // all give false.
    EXPECT_FALSE(CreateDirW(made));          // already there
    EXPECT_FALSE(CreateDirW(Path("x/y/z"))); // parents are not made
    EXPECT_FALSE(DirectoryExistsW(Path("x")));
    EXPECT_FALSE(CreateDirW(Path("file")));
    EXPECT_FALSE(CreateDirW(QString()));
}

TEST_F(FilesTest, GetFileSize64) {
    WriteFile(Path("small"), QByteArray(12345, 'z'));
    WriteFile(Path("empty"), QByteArray());
    // A sparse file beyond 4 GiB takes no room on the disk.
    const QByteArray big = QFile::encodeName(Path("big"));
    const int fd = open(big.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 5 GiB + 7 is 5368709127, beyond 32 bits. ftruncate extends the file without writing data.
    const int64_t bigSize = 5LL * 1024 * 1024 * 1024 + 7;
    ASSERT_EQ(ftruncate(fd, bigSize), 0);
    close(fd);

    struct Case {
        QByteArray name;
        int64_t size;
    };
    // A missing file, a folder and an empty name all give 0.
    const Case cases[] = {
        {QFile::encodeName(Path("small")), 12345}, {QFile::encodeName(Path("empty")), 0}, {big, bigSize},
        {QFile::encodeName(Path("missing")), 0},   {QFile::encodeName(dir_), 0},          {QByteArray(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFileSize64(c.name), c.size) << c.name.toStdString();
}

TEST_F(FilesTest, TempPathIsThePrivateFolderWithASlash) {
    const QString t = GetTempPathStrW();
    ASSERT_FALSE(t.isEmpty());
    EXPECT_TRUE(t.endsWith('/'));
    EXPECT_EQ(t, platform::paths::PrivateTempFolder() + '/');
    EXPECT_TRUE(DirectoryExistsW(t));
    EXPECT_EQ(ModeOf(t), 0700u);
    struct stat st {};
    // The slash is dropped for lstat, which doesn't follow a final link, so this proves the folder
    // itself is a directory owned by the effective user.
    ASSERT_EQ(lstat(QFile::encodeName(t.chopped(1)).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(FilesTest, SpecialFolder35IsTheCommonDataFolder) {
    WriteFile(Path("Corvane.ini"), "[Paths]\nCommonAppData=Общие данные\n");
    platform::paths::SetProgramFolder(dir_);
    // The CommonAppData name from Corvane.ini in the program folder is joined to that folder and
    // returned encoded.
    EXPECT_EQ(GetSpecialFolder(35), QFile::encodeName(dir_ + QStringLiteral("/Общие данные")));
    for (int other : {0, 5, 26, 28, 36, -1})
        EXPECT_EQ(GetSpecialFolder(other), QByteArray()) << other;
    platform::paths::SetProgramFolder(QString());
}

TEST_F(FilesTest, SaveStringToFileWCreatesAndReplaces) {
    const QString target = Path("Заключение.xml");
    // With umask 022, the new file is expected to get 0644. The mask is restored right after the
    // call.
    const mode_t oldMask = umask(022);
    // The explicit length of 20 keeps the bytes after the embedded NUL, so the test checks the
    // content is not cut at the NUL.
    SaveStringToFileW(QByteArray("first content\n\0tail", 20), target);
    umask(oldMask);
    EXPECT_EQ(ReadFile(target), QByteArray("first content\n\0tail", 20));
    EXPECT_EQ(ModeOf(target), 0644u);

    // After chmod to 0640, the replacement must keep 0640 rather than take the umask.
    ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0640), 0);
    SaveStringToFileW("short", target);
    EXPECT_EQ(ReadFile(target), QByteArray("short"));
    EXPECT_EQ(ModeOf(target), 0640u); // permissions of the replaced file

    SaveStringToFileW(QByteArray(), target);
    EXPECT_EQ(ReadFile(target), QByteArray());
    // Only the target remains, so the replacement leaves no temporary file behind.
    EXPECT_EQ(Entries(dir_), QStringList{"Заключение.xml"}); // no temporary file is left
}

TEST_F(FilesTest, WriteFileAtomicWKeepsALinkAndWritesItsTarget) {
    WriteFile(Path("real.cod"), "old");
    ASSERT_EQ(symlink("real.cod", QFile::encodeName(Path("link.cod")).constData()), 0);
    // Writing through the link keeps the link and replaces its target's content without adding a
    // file.
    WriteFileAtomicW(Path("link.cod"), "new");
    EXPECT_TRUE(QFileInfo(Path("link.cod")).isSymLink());
    EXPECT_EQ(ReadFile(Path("real.cod")), QByteArray("new"));
    EXPECT_EQ(Entries(dir_), (QStringList{"link.cod", "real.cod"}));
}

TEST_F(FilesTest, WriteFileAtomicWFailuresLeaveNothingBehind) {
    ASSERT_TRUE(QDir(dir_).mkdir("target-is-a-folder"));
    WriteFile(Path("target-is-a-folder/inside"), "kept");

    struct Case {
        QString target;
    };
    // A folder as target, a missing parent, an empty name and a trailing slash must each raise
    // EInOutError. The message starts with "Cannot write file '<target>': ".
    const Case cases[] = {
        {Path("target-is-a-folder")}, {Path("no-such-folder/file")}, {QString()}, {Path("ends-with-slash/")}};
    for (const Case& c : cases) {
        try {
            WriteFileAtomicW(c.target, "data");
            ADD_FAILURE() << "no error for " << c.target.toStdString();
        } catch (const EInOutError& e) {
            EXPECT_TRUE(e.Message().startsWith("Cannot write file '" + c.target + "': ")) << e.what();
        }
        // After every failure, only the subfolder remains.
        EXPECT_EQ(Entries(dir_), QStringList{"target-is-a-folder"}) << c.target.toStdString();
    }
    EXPECT_EQ(ReadFile(Path("target-is-a-folder/inside")), QByteArray("kept"));
}

TEST_F(FilesTest, WriteFileAtomicWKeepsTheOldContentWhenTheWriteFails) {
    const QString target = Path("k.cod");
    WriteFile(target, "the users of yesterday");
    // A file size limit makes the write of the new content fail half way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 64;
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        WriteFileAtomicW(target, QByteArray(1000, 'n'));
    } catch (const EInOutError& e) {
        raised = true;
        EXPECT_TRUE(e.Message().contains(target)) << e.what();
    }
    // The limit and the signal handler are restored before the checks that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    EXPECT_EQ(ReadFile(target), QByteArray("the users of yesterday"));
    EXPECT_EQ(Entries(dir_), QStringList{"k.cod"});
}
