// The installer's command line as the workstation writes it and as the installer reads it back:
// the entries, their kinds and the package file names.

#include "UpdatePackage.h"
#include "uKessly.h"
#include "zqFiles.h"

#include <gtest/gtest.h>

namespace {

struct TLineCase {
    const char* name;
    QStringList entries;
    QString written; // empty: not compared
    QStringList kinds;
    QStringList files;
};

TEST(InstallerCommandLine, WrittenByTheWorkstationAndReadByTheInstaller) {
    const TLineCase cases[] = {
        {"one",
         {"program%/u/Ardmoor-2.zip*1.1.1.8"},
         "program%/u/Ardmoor-2.zip*1.1.1.8",
         {"program"},
         {"Ardmoor-2.zip"}},
        {"two",
         {"program%/sync/a/p.zip*1.1.1.8", "support%/sync/a/s.zip*5"},
         "program%/sync/a/p.zip*1.1.1.8,support%/sync/a/s.zip*5",
         {"program", "support"},
         {"p.zip", "s.zip"}},
        {"three",
         {"program%/p.zip*1.1.1.9", "restorator%/r.zip*3", "support%/s.zip*4"},
         "program%/p.zip*1.1.1.9,restorator%/r.zip*3,support%/s.zip*4",
         {"program", "restorator", "support"},
         {"p.zip", "r.zip", "s.zip"}},
        {"blank",
         {"support%/u/my pack.zip*2", "program%/p.zip*1.1.1.8"},
         "\"support%/u/my pack.zip*2\",program%/p.zip*1.1.1.8",
         {"support", "program"},
         {"my pack.zip", "p.zip"}},
        {"quote", {"support%/u/a\"b.zip*2"}, "\"support%/u/a\"\"b.zip*2\"", {"support"}, {"a\"b.zip"}},
        {"comma",
         {"program%/u/a,b.zip*1.1.1.8", "support%/s.zip*2"},
         "\"program%/u/a,b.zip*1.1.1.8\",support%/s.zip*2",
         {"program", "support"},
         {"a,b.zip", "s.zip"}},
        // A control character makes no file name: neither program names a file by it.
        {"control", {"support%/u/a\tb.zip*2"}, "\"support%/u/a\tb.zip*2\"", {"support"}, {""}},
    };
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = updates::InstallerCommandLine(c.entries);
        if (!c.written.isEmpty()) {
            EXPECT_EQ(line, c.written);
        }
        const QStringList read = kessly::ReadEntries(line);
        EXPECT_EQ(read, c.entries);
        QStringList kinds, files;
        for (const QString& e : read) {
            kinds << kessly::KindOf(e);
            files << kessly::FileNameOf(e);
            // The workstation stored the package under the same name.
            EXPECT_EQ(updates::ParseUpdateEntry(e).fileName, kessly::FileNameOf(e));
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(files, c.files);
    }
}

TEST(InstallerCommandLine, RunsOfCommasGiveSurplusEmptyEntries) {
    const struct {
        const char* line;
        QStringList entries;
    } cases[] = {
        {"program%/p.zip*1.1.1.8,,support%/s.zip*2", {"program%/p.zip*1.1.1.8", "support%/s.zip*2", ""}},
        {",program%/p.zip*1.1.1.8", {"program%/p.zip*1.1.1.8", ""}},
        {"", {""}},
        {"\"a,b\",,c", {"a,b", "c", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(kessly::ReadEntries(QString::fromUtf8(c.line)), c.entries);
    }
    // Kind and file name of entries that lack their parts.
    EXPECT_EQ(kessly::KindOf("program"), QString());
    EXPECT_EQ(kessly::FileNameOf("program%/p.zip"), "p.zip");
    EXPECT_EQ(kessly::KindOf("Program%/p.zip*1"), "Program");
}

// The workstation stores a package under a name and the installer looks for it under the same
// one, whatever the server's URL looks like; a URL that gives no plain name gives none to both.
TEST(InstallerCommandLine, BothProgramsNameThePackageAlike) {
    const struct {
        const char* url;
        const char* file;
    } cases[] = {
        {"s.zip", "s.zip"},
        {"/sync/update/s.zip", "s.zip"},
        {"https://host/u/p 2.zip", "p 2.zip"},
        {"a%b.zip", "a%b.zip"},
        {"пакет.zip", "пакет.zip"},
        {"/pkg/", ""},
        {"", ""},
        {"/pkg/..", ""},
        {"..", ""},
        {"/pkg/-rf.zip", ""},
        {"/pkg/a\\b.zip", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const QString entry = updates::MakeUpdateEntry("support", QString::fromUtf8(c.url), "3");
        const QString line = updates::InstallerCommandLine({entry});
        const QStringList read = kessly::ReadEntries(line);
        ASSERT_EQ(read, QStringList{entry});
        EXPECT_EQ(updates::ParseUpdateEntry(entry).fileName, QString::fromUtf8(c.file));
        EXPECT_EQ(kessly::FileNameOf(read[0]), QString::fromUtf8(c.file));
        EXPECT_EQ(kessly::KindOf(read[0]), "support");
    }
}

TEST(UpdatePackageNames, OnlyPlainFileNamesAreAccepted) {
    const struct {
        const char* name;
        bool plain;
    } cases[] = {{"Ardmoor-1.1.1.8.zip", true},
                 {"пакет 2.zip", true},
                 {"", false},
                 {".", false},
                 {"..", false},
                 {"a\\b.zip", false},
                 {"a\x01.zip", false},
                 {"-rf.zip", false},
                 {"a\x7f.zip", false},
                 {"..zip", true}};
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFileNameW(QString::fromUtf8(c.name)), c.plain) << c.name;
}

} // namespace
