// Reading the installation settings file.

#include "InstallSettings.h"
#include "TestFiles.h"

#include "Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <thread>
#include <vector>

using platform::EInstallSettings;
using platform::InstallSettings;

namespace {

using qvtest::TestRoot;
using qvtest::WriteFile;

class SettingsTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder under the test root. QTemporaryDir replaces XXXXXX
    // with a unique run of characters and removes the folder when the fixture is destroyed.
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    // Clears the program folder and rereads the shared settings, so an Instance() pointed at this
    // test's folder does not carry over into later tests, whose folder will be gone by then.
    void TearDown() override {
        platform::paths::SetProgramFolder(QString());
        InstallSettings::Reload();
    }
    QString Path(const QString& name) const { return tmp_.path() + QLatin1Char('/') + name; }

    QTemporaryDir tmp_{TestRoot() + QStringLiteral("/settings-XXXXXX")};
};

} // namespace

TEST_F(SettingsTest, ParsesSectionsKeysAndValues) {
    // The text starts with a UTF-8 byte-order mark, mixes CRLF and LF endings and puts one key
    // before any section header, so the parser must cope with all three. The Cyrillic section and
    // key check that letter case is ignored beyond ASCII too.
    WriteFile(Path("a.ini"), "\xEF\xBB\xBF"
                             "top=before any section\r\n"
                             "; a comment\r\n"
                             "# another comment\r\n"
                             "[Cipher]\r\n"
                             "DefaultKey = K;ey#with marks \r\n"
                             "IV=0123456789012345\r\n"
                             "  [ Net ]  \n"
                             "Timeout=30\n"
                             "timeout=99\n"
                             "Quoted=\"  padded  \"\n"
                             "Empty=\n"
                             "no equals sign here\n"
                             "=no key\n"
                             "[Почта]\n"
                             "Адрес=склад@палата.рф\n");
    const InstallSettings s = InstallSettings::FromFile(Path("a.ini"));
    EXPECT_EQ(s.FilePath(), Path("a.ini"));

    struct Case {
        const char* section;
        const char* key;
        const char* value; // nullptr: absent
    };
    // Values are trimmed at both ends, but ';' and '#' inside a value are kept, so only whole
    // lines starting with them are comments. Quotes are stripped while the spaces inside them
    // stay, and lines with no '=' or no key are ignored.
    const Case cases[] = {
        {"", "top", "before any section"},
        {"Cipher", "DefaultKey", "K;ey#with marks"},
        {"cipher", "defaultkey", "K;ey#with marks"}, // names ignore letter case
        {"CIPHER", "IV", "0123456789012345"},
        {"Net", "Timeout", "30"}, // the first of two lines counts
        {"Net", "Quoted", "  padded  "},
        {"Net", "Empty", ""},
        {"Net", "no equals sign here", nullptr},
        {"Cipher", "Timeout", nullptr},
        {"Почта", "адрес", "склад@палата.рф"},
        {"Missing", "Key", nullptr},
    };
    for (const Case& c : cases) {
        const QString section = QString::fromUtf8(c.section), key = QString::fromUtf8(c.key);
        // Has and Value must agree: every present key, even one with an empty value, reports true
        // and its own text, while an absent one falls back to the given default.
        EXPECT_EQ(s.Has(section, key), c.value != nullptr) << c.section << "/" << c.key;
        EXPECT_EQ(s.Value(section, key, "default"), c.value ? QString::fromUtf8(c.value) : QString("default"))
            << c.section << "/" << c.key;
    }
}

TEST_F(SettingsTest, RequiredNamesTheFileSectionAndKey) {
    WriteFile(Path("Corvane.ini"), "[Cipher]\nDefaultKey=abc\nIV=\n");
    const InstallSettings s = InstallSettings::FromFile(Path("Corvane.ini"));
    EXPECT_EQ(s.Required("Cipher", "DefaultKey"), "abc");

    struct Case {
        const char* section;
        const char* key;
        const char* state;
    };
    // An empty value is reported as "empty", and a missing key or a missing whole section as
    // "missing"; the message also carries the full file path.
    const Case cases[] = {
        {"Cipher", "IV", "empty"}, {"Cipher", "Missing", "missing"}, {"Mail", "To", "missing"}};
    for (const Case& c : cases) {
        try {
            s.Required(c.section, c.key);
            ADD_FAILURE() << "no error for " << c.key;
        } catch (const EInstallSettings& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Installation setting [%1] %2 is %3 in %4")
                                       .arg(c.section, c.key, c.state, Path("Corvane.ini")));
        }
    }
    // A missing file has no settings at all.
    const InstallSettings none = InstallSettings::FromFile(Path("absent.ini"));
    // FromFile itself does not throw for a file that does not exist, so the error only comes when
    // a value is required.
    EXPECT_FALSE(none.Has("Cipher", "IV"));
    EXPECT_EQ(none.Value("Cipher", "IV", "d"), "d");
    EXPECT_THROW(none.Required("Cipher", "IV"), EInstallSettings);
}

TEST_F(SettingsTest, InstanceReadsTheProgramFolderFileOnce) {
    WriteFile(Path("Corvane.ini"), "[A]\nk=1\n");
    // Settings read before the program folder is set belong to the old folder and are dropped.
    (void)InstallSettings::Instance();
    // From here on Instance() reads Corvane.ini from this folder, as the FilePath check below
    // shows.
    platform::paths::SetProgramFolder(tmp_.path());
    const InstallSettings& first = InstallSettings::Instance();
    EXPECT_EQ(first.FilePath(), Path("Corvane.ini"));
    EXPECT_EQ(first.Value("A", "k"), "1");

    // The file changes on disk, yet Instance() still answers from what it read and returns the
    // very same object until Reload is called.
    WriteFile(Path("Corvane.ini"), "[A]\nk=2\n");
    EXPECT_EQ(InstallSettings::Instance().Value("A", "k"), "1");
    EXPECT_EQ(&InstallSettings::Instance(), &first);

    InstallSettings::Reload();
    EXPECT_EQ(InstallSettings::Instance().Value("A", "k"), "2");
    EXPECT_EQ(first.Value("A", "k"), "1"); // an earlier reference stays valid

    // Threads that ask at once all get the one object.
    InstallSettings::Reload();
    // After the reload no object exists, so eight threads race to create it; each must get the
    // address the main thread's later call returns.
    std::vector<const InstallSettings*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &InstallSettings::Instance(); });
    for (auto& t : threads)
        t.join();
    for (const InstallSettings* p : seen)
        EXPECT_EQ(p, &InstallSettings::Instance());
}

TEST_F(SettingsTest, TheDeliveredFileHoldsTheCipherAndFolders) {
    // Reads the file shipped in the source tree, found through the CORVANE_SOURCE_DIR macro joined
    // to the literal, not a file in the temporary folder.
    const InstallSettings s =
        InstallSettings::FromFile(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"));
    // Lengths are counted in UTF-8 bytes, not characters: the delivered key must be 32 bytes and
    // the IV 16.
    EXPECT_EQ(s.Required("Cipher", "DefaultKey").toUtf8().size(), 32);
    EXPECT_EQ(s.Required("Cipher", "IV").toUtf8().size(), 16);
    EXPECT_EQ(s.Value("Paths", "MakersFolder"), "Palvaro");
    EXPECT_EQ(s.Value("Paths", "CommonAppData"), "ProgramData");
}
