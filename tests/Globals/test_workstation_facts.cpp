// The workstation facts: compared with what the system's own commands report, and read from
// made-up system files for the cases this machine does not have.

#include "mhMyComputer.h"
#include "TestFiles.h"

#include "Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/utsname.h>

namespace {

using qvtest::TestRoot;
using qvtest::WriteFile;

// The standard output of a command, or a null text when it cannot run.
QString RunCommand(const QString& program, const QStringList& args) {
    // Looks the program up on the PATH first, so a tool that isn't installed gives a null text,
    // which the callers take as a reason to skip rather than as a failure.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return QString();
    QProcess p;
    p.start(program, args);
    // Waits at most 20 seconds. A timeout, a crash and a nonzero exit code all give the same null
    // text, so the callers cannot tell these cases from a missing program.
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    // Only standard output is read, decoded as UTF-8; whatever the command writes to standard
    // error is ignored.
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
public:
    // had_ is needed because qgetenv gives an empty value both for an unset variable and for one
    // set to empty. It lets the destructor restore the exact earlier state.
    EnvVar(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
        // A null QByteArray removes the variable, while an empty but non-null one sets it to
        // empty. For example, EnvVar none("DOTNET_ROOT", QByteArray()) unsets it for the block.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Restores at scope exit. Two EnvVar objects for the same name therefore undo in reverse order
    // of creation, which C++ destruction order provides.
    ~EnvVar() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Keeps the caller's pointer, so the name must outlive the object; the string literals used
    // here do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// ---- what the machine's own commands say

TEST(WorkstationFactsOfThisMachine, MemoryAsFreeReportsIt) {
    // With -b, free reports bytes, so the test can apply the same whole-MiB division as the code
    // under test.
    const QString out = RunCommand(QStringLiteral("free"), {QStringLiteral("-b")});
    if (out.isNull())
        GTEST_SKIP() << "free is not available";
    // MultilineOption lets ^ match at each line start. The first number after "Mem:" is the total
    // column.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Mem:\\s+(\\d+)"), QRegularExpression::MultilineOption).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    const qulonglong bytes = m.captured(1).toULongLong();
    // Integer division truncates twice. For example, 16777215999 bytes gives 16383999 KiB and then
    // 15999 MiB.
    EXPECT_EQ(GetPhysicalMemoryMB(), QByteArray::number(bytes / 1024 / 1024));
}

TEST(WorkstationFactsOfThisMachine, DriveOfTheProgramFolderAsDfReportsIt) {
    // The folder lies under TestRoot, so df and the code under test look at the same file system.
    QTemporaryDir dir(TestRoot() + QStringLiteral("/facts-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // The drive facts measure the drive that holds the program folder, which here is the temporary
    // folder that df is also given.
    platform::paths::SetProgramFolder(dir.path());
    const QString out = RunCommand(
        QStringLiteral("df"), {QStringLiteral("-B1"), QStringLiteral("--output=size,avail"), dir.path()});
    // Both values are read before the program folder is cleared, and the clearing comes before any
    // skip or ASSERT. Neither path then leaves the setting pointing at a folder that QTemporaryDir
    // deletes.
    const QString capacity = GetDriveCapacityMB();
    const QString free = GetDriveFreeSpaceMB();
    platform::paths::SetProgramFolder(QString());
    if (out.isNull())
        GTEST_SKIP() << "df is not available";
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With --output=size,avail, df prints one header line and one data line.
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    // df right-aligns its columns with runs of spaces; SkipEmptyParts drops the empty pieces
    // between them.
    const QStringList values = lines[1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(values.size(), 2);
    // With -B1, df reports bytes, so dividing twice by 1024 truncates to whole MiB as the capacity
    // text does.
    EXPECT_EQ(capacity, QString::number(values[0].toULongLong() / 1024 / 1024));
    // Others write to the same disk meanwhile: the free space may have moved a little.
    const qlonglong dfFree = qlonglong(values[1].toULongLong() / 1024 / 1024);
    bool ok = false;
    // The free space is parsed as a number because it is compared within a tolerance of 512 MiB
    // rather than as exact text.
    const qlonglong ours = free.toLongLong(&ok);
    ASSERT_TRUE(ok) << free.toStdString();
    EXPECT_LE(std::llabs(ours - dfFree), 512) << ours << " against " << dfFree;
    // The free space can never exceed the capacity.
    EXPECT_LE(ours, capacity.toLongLong());
}

TEST(WorkstationFactsOfThisMachine, DriveFactsOfAMissingFolderAreEmpty) {
    platform::paths::SetProgramFolder(TestRoot() + QStringLiteral("/no/such/folder/at/all"));
    // A folder that doesn't exist gives empty texts, not "0".
    EXPECT_EQ(GetDriveCapacityMB(), QString());
    EXPECT_EQ(GetDriveFreeSpaceMB(), QString());
    // Clears the setting so that later tests use the default program folder again.
    platform::paths::SetProgramFolder(QString());
}

TEST(WorkstationFactsOfThisMachine, SystemAsTheShellAndUnameReportIt) {
    // The shell reads os-release as the assignments it is.
    QString file = QStringLiteral("/etc/os-release");
    // Falls back to /usr/lib/os-release when /etc has no such file, the same order the made-up
    // cases below expect.
    if (!QFileInfo::exists(file))
        file = QStringLiteral("/usr/lib/os-release");
    // Sourcing the file with the shell gives its quotes and escapes their shell meaning. printf
    // with three %s fields always prints three lines, empty ones included.
    const QString shell = RunCommand(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral(". %1; printf '%s\\n%s\\n%s' \"$PRETTY_NAME\" \"$NAME\" \"$VARIANT\"").arg(file)});
    const QString release = RunCommand(QStringLiteral("uname"), {QStringLiteral("-r")}).trimmed();
    if (shell.isNull() || release.isEmpty())
        GTEST_SKIP() << "sh or uname is not available";
    // The split keeps empty parts, so a missing VARIANT still gives parts[2] as "".
    const QStringList parts = shell.split(QLatin1Char('\n'));
    ASSERT_EQ(parts.size(), 3);
    // PRETTY_NAME wins; NAME is used only when PRETTY_NAME is empty.
    const QString product = parts[0].isEmpty() ? parts[1] : parts[0];
    // The expected text is the product, a space, the variant, a space and the kernel release. With
    // no variant this leaves two spaces, as in the made-up cases.
    EXPECT_EQ(GetWindowsVersion(), product + QLatin1Char(' ') + parts[2] + QLatin1Char(' ') + release);
    EXPECT_FALSE(product.isEmpty());
}

TEST(WorkstationFactsOfThisMachine, ProcessorAsLscpuAndGetconfReportIt) {
    // The description is three fields joined by CRLF: the model, the count of online processors
    // and the clock followed by "~MHz".
    const QStringList lines = GetCpuDescription().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3) << GetCpuDescription().toStdString();
    const QString online =
        RunCommand(QStringLiteral("getconf"), {QStringLiteral("_NPROCESSORS_ONLN")}).trimmed();
    // The processor count is compared only where getconf runs.
    if (!online.isEmpty()) {
        EXPECT_EQ(lines[1], online);
    }
    const QString lscpu = RunCommand(QStringLiteral("lscpu"), {});
    const QRegularExpressionMatch model =
        QRegularExpression(QStringLiteral("^Model name:\\s*(.*)$"), QRegularExpression::MultilineOption)
            .match(lscpu);
    // The model is compared only when lscpu runs and prints a "Model name:" line in English.
    if (model.hasMatch()) {
        EXPECT_EQ(lines[0], model.captured(1).trimmed());
    }
    // \d* also accepts a bare "~MHz", the form given when no clock is known.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d*~MHz$")).match(lines[2]).hasMatch())
        << lines[2].toStdString();
}

// ---- made-up system files

class FactsFromFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The fact readers then resolve paths such as /proc/meminfo under this temporary root, so
        // each test supplies exactly the system files it wants.
        mhMyComputer::SetSystemRootForTests(root.path());
    }
    // Cleared after every test, so the tests on this machine read the real system again.
    void TearDown() override { mhMyComputer::SetSystemRootForTests(QString()); }

    // Prefixes the root: "/proc/meminfo" becomes root.path() + "/proc/meminfo".
    QString At(const QString& path) const { return root.path() + path; }

    QTemporaryDir root{TestRoot() + QStringLiteral("/sysroot-XXXXXX")};
};

// 1048575 bytes is one byte short of 1 MiB and gives "0", and 5 MiB minus one byte gives "4". The
// largest 64-bit value shifted down by 20 bits is 17592186044415, so there is no overflow.
TEST(WorkstationFacts, WholeMiBTruncates) {
    const std::pair<std::uint64_t, const char*> cases[] = {{0, "0"},
                                                           {1048575, "0"},
                                                           {1048576, "1"},
                                                           {5ull * 1048576 - 1, "4"},
                                                           {1ull << 40, "1048576"},
                                                           {~0ull, "17592186044415"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(mhMyComputer::WholeMiB(bytes), QByteArray(text)) << bytes;
}

TEST_F(FactsFromFiles, MemoryFromMeminfo) {
    // MemTotal is in kB and is divided by 1024: 1023 kB gives 0 and 16384000 kB gives 16000. Its
    // position among the other lines doesn't matter, while a missing or non-numeric MemTotal gives
    // an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"MemTotal:        1023 kB\nMemFree: 5 kB\n", "0"},
        {"MemTotal:        1024 kB\n", "1"},
        {"Buffers: 1 kB\nMemTotal:    16384000 kB\nMemAvailable: 2 kB\n", "16000"},
        {"MemFree: 5 kB\n", ""},
        {"MemTotal: lots kB\n", ""},
    };
    for (const auto& [meminfo, expected] : cases) {
        WriteFile(At(QStringLiteral("/proc/meminfo")), meminfo);
        EXPECT_EQ(GetPhysicalMemoryMB(), QByteArray(expected)) << meminfo;
    }
    QFile::remove(At(QStringLiteral("/proc/meminfo")));
    // Without a meminfo file, the result is empty.
    EXPECT_EQ(GetPhysicalMemoryMB(), QByteArray());
}

TEST_F(FactsFromFiles, SystemFromOsRelease) {
    // The trailing newline of the kernel file does not reach the result.
    WriteFile(At(QStringLiteral("/proc/sys/kernel/osrelease")), "6.1.0-test-amd64\n");
    struct Case {
        const char* etc; // nullptr: no /etc/os-release
        const char* usr; // nullptr: no /usr/lib/os-release
        const char* expected;
    };
    // /etc wins over /usr/lib, and PRETTY_NAME wins over NAME. Single and double quotes are
    // stripped, backslash escapes are undone and comment lines are skipped. With neither file,
    // only the two separating spaces and the release remain.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", nullptr,
         "Debian GNU/Linux 12 (bookworm)  6.1.0-test-amd64"},
        {"# comment\nPRETTY_NAME='Fedora Linux 39 (Server Edition)'\nVARIANT=\"Server Edition\"\n", nullptr,
         "Fedora Linux 39 (Server Edition) Server Edition 6.1.0-test-amd64"},
        {"NAME=Alt\n", nullptr, "Alt  6.1.0-test-amd64"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n", nullptr, "Say \"hi\" $HOME  6.1.0-test-amd64"},
        {nullptr, "PRETTY_NAME=\"From usr/lib\"\n", "From usr/lib  6.1.0-test-amd64"},
        {nullptr, nullptr, "  6.1.0-test-amd64"},
    };
    for (const Case& c : cases) {
        // Both files are removed each round, so one case's file cannot leak into the next.
        QFile::remove(At(QStringLiteral("/etc/os-release")));
        QFile::remove(At(QStringLiteral("/usr/lib/os-release")));
        if (c.etc)
            WriteFile(At(QStringLiteral("/etc/os-release")), c.etc);
        if (c.usr)
            WriteFile(At(QStringLiteral("/usr/lib/os-release")), c.usr);
        EXPECT_EQ(GetWindowsVersion(), QString::fromUtf8(c.expected));
    }
    // Without the kernel file, uname answers.
    QFile::remove(At(QStringLiteral("/proc/sys/kernel/osrelease")));
    struct utsname names {};
    // With the kernel file gone, the release is expected to match the one uname gives.
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(GetWindowsVersion(), QStringLiteral("  ") + QString::fromUtf8(names.release));
}

TEST_F(FactsFromFiles, ProcessorFromCpuinfo) {
    struct Case {
        const char* what;
        const char* cpuinfo;
        const char* maxFreq; // nullptr: no cpufreq
        const char* expected;
    };
    // The first processor's model and clock are used, with 3192.613 truncated to 3192, and the
    // count is the number of lowercase "processor" lines. The cpufreq maximum is in kHz (3400000
    // gives 3400) and is used only when cpuinfo has no clock. "Processor" and "cpu model" also
    // supply a model.
    const Case cases[] = {
        {"x86",
         "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5 CPU @ 3.20GHz\ncpu "
         "MHz\t\t: "
         "3192.613\n\nprocessor\t: 1\nmodel name\t: other\ncpu MHz\t\t: 800.000\n\n",
         "4000000", "Intel(R) Core(TM) i5 CPU @ 3.20GHz\r\n2\r\n3192~MHz"},
        {"no clock in cpuinfo: cpufreq's maximum",
         "processor : 0\nmodel name : Some CPU\n\nprocessor : 1\n\n", "3400000", "Some CPU\r\n2\r\n3400~MHz"},
        {"no clock anywhere", "processor : 0\nProcessor : ARMv7 Processor rev 4 (v7l)\n", nullptr,
         "ARMv7 Processor rev 4 (v7l)\r\n1\r\n~MHz"},
        {"a clock that is no number", "processor : 0\nmodel name : X\ncpu MHz : fast\n", nullptr,
         "X\r\n1\r\n~MHz"},
        {"MIPS", "system type : Y\nprocessor : 0\ncpu model : MIPS 24Kc V7.4\n", nullptr,
         "MIPS 24Kc V7.4\r\n1\r\n~MHz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(At(QStringLiteral("/proc/cpuinfo")), c.cpuinfo);
        const QString freq = At(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
        // Removed each round, so only the cases with a maxFreq have the cpufreq file.
        QFile::remove(freq);
        if (c.maxFreq)
            WriteFile(freq, c.maxFreq);
        EXPECT_EQ(GetCpuDescription(), QString::fromUtf8(c.expected));
    }
    // No cpuinfo at all: the machine's name, no processors, no clock.
    QFile::remove(At(QStringLiteral("/proc/cpuinfo")));
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    // Without cpuinfo, the model is uname's machine field, the count is 0 and the clock is empty.
    EXPECT_EQ(GetCpuDescription(), QString::fromUtf8(names.machine) + QStringLiteral("\r\n0\r\n~MHz"));
}

TEST_F(FactsFromFiles, DotNetTakesTheHighestRuntime) {
    // Creates the folder layout shared/Microsoft.NETCore.App/<version> under an installation base.
    // ASSERT_TRUE inside the lambda leaves only the lambda, not the test.
    auto runtime = [&](const QString& base, const QString& version) {
        ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/shared/Microsoft.NETCore.App/") + version));
    };
    {
        // With DOTNET_ROOT unset, only the standard installation folders are searched.
        EnvVar none("DOTNET_ROOT", QByteArray());
        EXPECT_EQ(GetDotNetVersion(), QByteArray()) << "no .NET installed";
        runtime(At(QStringLiteral("/usr/share/dotnet")), QStringLiteral("6.0.25"));
        runtime(At(QStringLiteral("/usr/lib/dotnet")), QStringLiteral("8.0.9"));
        runtime(At(QStringLiteral("/usr/lib/dotnet")), QStringLiteral("8.0.10"));
        runtime(At(QStringLiteral("/usr/lib/dotnet")), QStringLiteral("9.0.0-preview.1.23110.8"));
        runtime(At(QStringLiteral("/opt/dotnet")), QStringLiteral("latest"));
        // 8.0.10 beats 8.0.9, where a text comparison would pick 8.0.9. Neither the preview
        // version nor "latest" is chosen.
        EXPECT_EQ(GetDotNetVersion(), QByteArray("8.0.10")) << "numbers, not texts, are compared";
    }
    const QString own = At(QStringLiteral("/home/user/.dotnet"));
    runtime(own, QStringLiteral("7.0.1"));
    // Once DOTNET_ROOT is set, its 7.0.1 is reported even though the standard folders still hold
    // 8.0.10.
    EnvVar set("DOTNET_ROOT", QFile::encodeName(own));
    EXPECT_EQ(GetDotNetVersion(), QByteArray("7.0.1")) << "DOTNET_ROOT names the installation";
}

TEST_F(FactsFromFiles, BrowserFromTheDesktopsDefaults) {
    const QString config = At(QStringLiteral("/home/user/.config"));
    const QString data = At(QStringLiteral("/home/user/.local/share"));
    const QString shared = At(QStringLiteral("/usr/share"));
    // Every XDG search folder is pinned under the temporary root, and HOME points to an empty
    // folder, so the real user's settings can't interfere.
    EnvVar home("HOME", QFile::encodeName(At(QStringLiteral("/home/nobody"))));
    EnvVar configHome("XDG_CONFIG_HOME", QFile::encodeName(config));
    EnvVar configDirs("XDG_CONFIG_DIRS", QFile::encodeName(At(QStringLiteral("/etc/xdg"))));
    EnvVar dataHome("XDG_DATA_HOME", QFile::encodeName(data));
    EnvVar dataDirs("XDG_DATA_DIRS", QFile::encodeName(shared));
    // The lowercased "gnome" part of this value selects the gnome-mimeapps.list of the last case.
    EnvVar desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

    EXPECT_EQ(GetDefaultBrowser(), QString()) << "nothing set";

    // Only the plain Name of [Desktop Entry] is expected. Neither the localized Name[ru] nor the
    // action section's Name is used.
    WriteFile(shared + QStringLiteral("/applications/firefox-esr.desktop"),
              "[Desktop Entry]\nName[ru]=Firefox ESR по-русски\nName=Firefox ESR\nExec=firefox-esr %u\n"
              "[Desktop Action new-window]\nName=New Window\n");
    WriteFile(shared + QStringLiteral("/applications/chromium.desktop"), "[Desktop Entry]\nName=Chromium\n");
    // Referred to below as kde4-konqueror.desktop: the subfolder joins the file name with a '-'.
    WriteFile(shared + QStringLiteral("/applications/kde4/konqueror.desktop"),
              "[Desktop Entry]\nName=Konqueror\n");
    WriteFile(shared + QStringLiteral("/applications/hidden.desktop"),
              "[Desktop Entry]\nName=Hidden\nHidden=true\n");

    struct Case {
        const char* what;
        QString file;
        const char* content;
        const char* expected;
    };
    // Files are never removed, so each case shows that its new file outranks all the files written
    // before it. The [Added Associations] entry and the x-scheme-handler/http key do not decide
    // the result; text/html in [Default Applications] does.
    const Case cases[] = {
        {"the system's defaults", shared + QStringLiteral("/applications/defaults.list"),
         "[Default Applications]\ntext/html=chromium.desktop\n", "Chromium"},
        {"the system's mimeapps.list before the older defaults.list",
         shared + QStringLiteral("/applications/mimeapps.list"),
         "[Default Applications]\ntext/html=kde4-konqueror.desktop\n", "Konqueror"},
        {"the configuration folders before the data folders", At(QStringLiteral("/etc/xdg/mimeapps.list")),
         "[Default Applications]\ntext/html=chromium.desktop\n", "Chromium"},
        {"the user's own choice; missing and hidden entries are passed over",
         config + QStringLiteral("/mimeapps.list"),
         "[Added Associations]\ntext/html=chromium.desktop;\n[Default "
         "Applications]\nx-scheme-handler/http=chromium.desktop\n"
         "text/html=missing.desktop;hidden.desktop;firefox-esr.desktop;\n",
         "Firefox ESR"},
        {"the current desktop's list first", config + QStringLiteral("/gnome-mimeapps.list"),
         "[Default Applications]\ntext/html=chromium.desktop\n", "Chromium"},
    };
    for (const Case& c : cases) {
        WriteFile(c.file, c.content);
        EXPECT_EQ(GetDefaultBrowser(), QString::fromUtf8(c.expected)) << c.what;
    }
}

} // namespace
