// The end of a synchronisation run against the loopback central server: the version answer
// turned into the update list, LastSync, the downloads into DownLoad, the refreshed installer,
// the recorded versions, the installer's start with its command line and the close of the
// window; and every way the downloads fail.

#include "SyncFixture.h"
#include "TestFiles.h"

#include "CommonQV.h"
#include "uFormSync.h"

#include "InstallSettings.h"
#include "Statement.h"
#include "Zip.h"
#include "zqDebug.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTimer>

#include "PeakMemory.h"

#include <elf.h>
#include <gtest/gtest.h>

using namespace qvtest;

namespace {

// Log line that opens the update check; CheckLines cuts the log from its first occurrence.
const QString kCheck = QStringLiteral("Проверяем обновления");
// Last log line of every run here, whether it ended well, failed or was stopped.
const QString kDone = QStringLiteral("СИНХРОНИЗАЦИЯ ЗАВЕРШЕНА");
// Log line for a failed run; the failure tests expect it just before kDone.
const QString kFailed = QStringLiteral("Зафиксирована ошибка синхронизации.");
// Place prefix of every error entry of the run; the expected entries are built as kRunPlace + "|"
// + message.
const QString kRunPlace = QStringLiteral("[Эксперт Один]uFormSync.TFormSync.aStartExecute()");

// An installer of this system: the head of this test's own executable (its ELF header and
// program header table), then tail.
QByteArray Elf(const QByteArray& tail) {
    // The head is read once, on first use, and shared by every installer and program this file
    // builds, so each built file has this executable's own ELF header.
    static const QByteArray head = qvtest::OwnProgramHead();
    return head + tail;
}

// Wraps the given versions fragment in an answer with an empty certificate lastdate; an empty
// argument gives an answer with no versions element at all.
QString VersionAnswer(const QString& versions) {
    return QStringLiteral("<answer><certificate><lastdate></lastdate></certificate>%1</answer>")
        .arg(versions);
}

// Builds one version element from its name, url and version attributes, all three taken as given
// with no escaping.
QString Version(const QString& name, const QString& url, const QString& version) {
    return QStringLiteral("<version name=\"%1\" url=\"%2\" version=\"%3\"/>").arg(name, url, version);
}

// Counts the close requests the page's window gets.
class CloseCounter : public QObject {
public:
    int closes = 0;
    // Returns false, so the close event still reaches the page and the window really closes; the
    // filter only counts it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close)
            ++closes;
        return false;
    }
};

// Fixture for the update part of a run: it records installer starts instead of running them and
// counts close requests on the page.
class UpdateCheckTest : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The installer is never really launched: each start is recorded as "program|line" and
        // answered with startResult, 0 unless a test sets it.
        page->StartInstaller = [this](const QString& program, const QString& line) {
            started << program + "|" + line;
            return startResult;
        };
        // The counter is a fixture member, so it is not reset between the cases of one test; tests
        // that loop compare with a value taken before each case.
        page->installEventFilter(&closes);
    }
    // Runs with this version answer and these package routes.
    void RunWith(const QString& versions, const QJsonObject& packages = {}) {
        // Package routes come first, then the version answer is added under "/version", so a
        // packages map cannot replace the version route.
        QJsonObject routes = packages;
        routes["/version"] = XmlAnswer(VersionAnswer(versions));
        Script(routes);
        page->aStart->trigger();
        // A single pass of the event loop after triggering the start action; the tests read the
        // run's results right after this returns.
        QCoreApplication::processEvents();
    }
    // The log from the update check on.
    QStringList CheckLines() const {
        // Everything logged before the update check (uploads and their lines) is dropped here.
        const QStringList lines = LogLines();
        const qsizetype from = lines.indexOf(kCheck);
        // Without the check line the whole log is returned, so an expectation that starts with
        // kCheck fails and shows the full log.
        return from < 0 ? lines : lines.mid(from);
    }
    QByteArray Read(const QString& path) const {
        QFile f(path);
        // A file that cannot be opened reads as "<missing>", which never equals any archive or
        // installer content expected here.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList Downloads() const {
        // Hidden files are counted too, so a leftover temporary file in DownLoad would also show
        // up in the list.
        return QDir(ProgramDir() + "/DownLoad").entryList(QDir::Files | QDir::Hidden);
    }

    static QJsonObject Zip(const QList<platform::zip::Member>& members) {
        // Serves the archive bytes built from these members as the route's answer body.
        return BytesAnswer(platform::zip::WriteArchive(members));
    }

    // One entry per installer start, each "program|command line".
    QStringList started;
    uint32_t startResult = 0;
    CloseCounter closes;
};

TEST_F(UpdateCheckTest, VersionAnswersGiveTheUpdateList) {
    // Packages served in every case; a package is only requested when its version lands in the
    // update list.
    const QJsonObject packages{{"/pkg/p.zip", Zip({{"Ardmoor.exe", Elf("program")}})},
                               {"/pkg/s.zip", Zip({{"Corvane.chm", "help"}})},
                               {"/pkg/r.zip", Zip({{"Kessly.exe", Elf("installer")}})}};
    // LastSync is stored as this number in text when the check is done.
    const QString today = QString::number(TestToday());
    struct TCase {
        const char* name;
        // "-" deletes the option row, any other value, even an empty one, is saved, so an absent
        // setting and an empty one are told apart.
        QString restoratorSetting, supportSetting; // "-": none
        QString versions;
        QStringList updateList;
        bool lastSync;
        // Only the update list entries and the download lines; kCheck and kDone are added around
        // them in the comparison.
        QStringList lines; // after "Проверяем обновления", before the end
    };
    const TCase cases[] = {
        {"program of the program's own version",
         "-",
         "-",
         "<versions>" + Version("program", "/pkg/p.zip", "1.1.1.7") + "</versions>",
         {},
         true,
         {}},
        {"program 1.1.1.10 is newer than 1.1.1.7",
         "-",
         "-",
         "<versions>" + Version("program", "/pkg/p.zip", "1.1.1.10") + "</versions>",
         {"program%/pkg/p.zip*1.1.1.10"},
         true,
         {"Получение файла p.zip"}},
        {"restorator with a version that is no integer",
         "-",
         "-",
         "<versions>" + Version("restorator", "/pkg/r.zip", "2b") + "</versions>",
         {},
         true,
         {}},
        {"restorator newer than the installed one",
         "4",
         "-",
         "<versions>" + Version("restorator", "/pkg/r.zip", "5") + "</versions>",
         {"restorator%/pkg/r.zip*5"},
         true,
         {"Получение файла r.zip"}},
        {"support with an empty setting",
         "-",
         "",
         "<versions>" + Version("support", "/pkg/s.zip", "1") + "</versions>",
         {"support%/pkg/s.zip*1"},
         true,
         {"Получение файла s.zip"}},
        {"no versions", "-", "-", "", {}, false, {"нет обновлений"}},
        {"versions without children", "-", "-", "<versions/>", {}, false, {"нет обновлений"}},
        {"unreadable elements among good ones",
         "junk",
         "2",
         "<versions><!-- c -->" + Version("program", "/pkg/p.zip", "1.x") +
             Version("restorator", "/pkg/r.zip", "9") +
             "<other name=\"program\" url=\"/pkg/p.zip\" version=\"9.9.9.9\"/>" +
             Version("support", "/pkg/s.zip", "3") + Version("program", "/pkg/p.zip", "1.1.2.0") +
             "</versions>",
         {"support%/pkg/s.zip*3", "program%/pkg/p.zip*1.1.2.0"},
         true,
         {"Получение файла s.zip", "Получение файла p.zip"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log, the recorded starts and later the events are reset per case, since they build
        // up over the whole test.
        page->mLog->clear();
        started.clear();
        for (const auto& [name, value] : {std::pair{QString("restorator.zip"), c.restoratorSetting},
                                          std::pair{QString("support.zip"), c.supportSetting},
                                          std::pair{QString("LastSync"), QString("1")}}) {
            if (value == "-") {
                // A bound delete, so the option is absent rather than empty for the "-" cases.
                platform::sqlite::Statement del(dm->ASQLite3DBd,
                                                QStringLiteral("delete from Options where ParamName = :n"));
                del.BindWide(QStringLiteral("n"), name);
                del.Execute();
            } else
                dm->SaveOption(QStringLiteral("COMMON_USER"), name, value);
        }
        RunWith(c.versions, packages);
        // Entries read "name%url*version"; an up-to-date or unreadable entry gives none.
        EXPECT_EQ(QStringList(page->UpdateList), c.updateList);
        // LastSync moves to today whenever the versions element has children, even if nothing is
        // newer; with no versions or an empty one it stays "1".
        EXPECT_EQ(Option("LastSync"), c.lastSync ? today : QString("1"));
        EXPECT_EQ(CheckLines(), QStringList{kCheck} + c.lines + QStringList{kDone})
            << LogLines().join(" | ").toStdString();
        // Any update list means exactly one installer start after its downloads.
        EXPECT_EQ(started.size(), c.updateList.isEmpty() ? 0 : 1);
        EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join(" | ").toStdString();
        ClearEvents();
    }
    // Checked once after all cases, for the whole test.
    ExpectKeyNotShown();
}

TEST_F(UpdateCheckTest, PackagesAreFetchedTheInstallerRefreshedAndStarted) {
    // 300000 bytes of payload, so the program download is far bigger than the small packages and
    // its progress runs over many steps.
    const QByteArray program = platform::zip::WriteArchive({{"Ardmoor.exe", Elf(QByteArray(300000, 'a'))}});
    // The restorator package carries the installer as Kessly.exe; after the run it is found as
    // ProgramDir()/Kessly, without the extension.
    const QByteArray restorator =
        platform::zip::WriteArchive({{"Thornwick.exe", Elf("importer")}, {"Kessly.exe", Elf("new installer")}});
    const QByteArray support = platform::zip::WriteArchive({{"QVMain.doc", "template"}});
    // With restorator.zip at "1", version 2 is newer; support has no setting and is taken anyway.
    dm->SaveOption("COMMON_USER", "restorator.zip", "1");
    // The program url has a space; the route below is keyed by its percent-encoded form, because
    // that is the path the server is asked for.
    RunWith("<versions>" + Version("program", "/sync/update/Ardmoor 1.1.1.8.zip", "1.1.1.8") +
                Version("restorator", "/sync/update/r.zip", "2") +
                Version("support", "/sync/update/s.zip", "7") + "</versions>",
            {{"/sync/update/Ardmoor%201.1.1.8.zip", BytesAnswer(program)},
             {"/sync/update/r.zip", BytesAnswer(restorator)},
             {"/sync/update/s.zip", BytesAnswer(support)}});

    // One download line per package, in version-answer order, each naming the file part of its
    // url.
    EXPECT_EQ(CheckLines(), QStringList({kCheck, "Получение файла Ardmoor 1.1.1.8.zip",
                                         "Получение файла r.zip", "Получение файла s.zip", kDone}));
    // The URLs are paths on the chosen server, each asked with the run's body.
    QStringList paths = PathsRequested();
    // Only the last three requests are compared, since the uploads and the version request come
    // before them.
    EXPECT_EQ(paths.mid(paths.size() - 3), QStringList({"GET /sync/update/Ardmoor%201.1.1.8.zip",
                                                        "GET /sync/update/r.zip", "GET /sync/update/s.zip"}));
    const QList<QJsonObject> requests = Server().Requests();
    // Each download is sent with the run's request body and no query string, like the other
    // requests of the run.
    EXPECT_EQ(LoopbackServer::Body(requests.last()), Query());
    EXPECT_EQ(requests.last()["query"].toString(), QString());

    // Files are saved in DownLoad under the url's last part as it was given, with the space and
    // not %20.
    EXPECT_EQ(Read(ProgramDir() + "/DownLoad/Ardmoor 1.1.1.8.zip"), program);
    EXPECT_EQ(Read(ProgramDir() + "/DownLoad/r.zip"), restorator);
    EXPECT_EQ(Read(ProgramDir() + "/DownLoad/s.zip"), support);
    // No partial or extra file is left beside the three packages.
    EXPECT_EQ(Downloads().size(), 3) << Downloads().join(" ").toStdString();
    EXPECT_EQ(Read(ProgramDir() + "/Kessly"), Elf("new installer"));
    // The installer taken from the archive is made executable so it can be started.
    EXPECT_TRUE(QFileInfo(ProgramDir() + "/Kessly").isExecutable());
    // The installed versions of restorator and support are recorded only after their packages were
    // fetched.
    EXPECT_EQ(Option("restorator.zip"), "2");
    EXPECT_EQ(Option("support.zip"), "7");

    // One wait window per download, from 0 to the whole.
    EXPECT_EQ(window.made, 3);
    EXPECT_EQ(window.alive, 0);
    EXPECT_EQ(window.progress.value(0), 0);
    // The first progress value is 0 and the last is 1000, the scale's whole.
    EXPECT_EQ(window.progress.last(), 1000);

    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::ShowMessage),
              QStringList{"Сейчас программа будет перезапущена"});
    // The command line joins the entries with commas; the entry whose url holds a space is quoted,
    // the others are not.
    EXPECT_EQ(started,
              QStringList{ProgramDir() + "/Kessly|\"program%/sync/update/Ardmoor 1.1.1.8.zip*1.1.1.8\","
                                         "restorator%/sync/update/r.zip*2,support%/sync/update/s.zip*7"});
    // The close asked while the run is busy takes effect only once the run has finished, so
    // exactly one close is seen.
    EXPECT_EQ(closes.closes, 1) << "the close asked during the run is carried out after it";
    // The page is no longer busy, so it accepts the close and another run.
    EXPECT_FALSE(page->Busy());
    EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join(" | ").toStdString();
    ExpectKeyNotShown();
}

TEST_F(UpdateCheckTest, PackageLargerThanAnAnswerHeldInMemoryIsStreamedWhole) {
    // Answers read into memory are bounded to 64 KB; a package is written to its file as it
    // arrives, so a larger one still comes whole.
    QFile ini(ProgramDir() + "/Corvane.ini");
    // Lowers the limit for answers kept in memory to 64 KB by editing the installation settings
    // file, then reloading it.
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray settings = ini.readAll();
    ini.close();
    // Checks the default line is there first, so the replace below cannot silently miss.
    ASSERT_TRUE(settings.contains("MaxAnswerBytes=16777216"));
    settings.replace("MaxAnswerBytes=16777216", "MaxAnswerBytes=65536");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(settings);
    ini.close();
    // Without the reload the settings already read would keep the old limit.
    platform::InstallSettings::Reload();

    // Random bytes do not compress, so the archive stays about 400000 bytes, well over the 64 KB
    // limit.
    QByteArray noise(400000, Qt::Uninitialized);
    // A fixed seed gives the same package on every run.
    QRandomGenerator random(17);
    for (char& b : noise)
        b = static_cast<char>(random.bounded(256));
    const QByteArray support = platform::zip::WriteArchive({{"QVMain.doc", noise}});
    // More than 4 × 65536 = 262144 bytes, so a download held in memory against the lowered limit
    // would fail.
    ASSERT_GT(support.size(), 4 * 65536);
    dm->SaveOption("COMMON_USER", "support.zip", "1");
    RunWith("<versions>" + Version("support", "/sync/update/s.zip", "7") + "</versions>",
            {{"/sync/update/s.zip", BytesAnswer(support)}});

    EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join(" | ").toStdString();
    EXPECT_EQ(Read(ProgramDir() + "/DownLoad/s.zip"), support);
    EXPECT_EQ(Downloads(), QStringList{"s.zip"});
    EXPECT_EQ(Option("support.zip"), "7");
    // Progress reaches the whole even for a streamed body.
    EXPECT_EQ(window.progress.last(), 1000);
    EXPECT_EQ(started.size(), 1);
}

TEST_F(UpdateCheckTest, FailedDownloadsEndTheRunAndKeepTheVersions) {
    // A restorator package with only the importer and no installer; it also serves the case where
    // the installer is missing.
    const QByteArray noInstaller = platform::zip::WriteArchive({{"Thornwick.exe", "importer"}});
    struct TCase {
        const char* name;
        QString versions;
        QJsonObject routes;
        // A trailing "*" makes this a prefix; "*" alone accepts any message after kRunPlace + "|".
        QString failure;
        // Files left in DownLoad: none when the name is refused or the transfer fails, the saved
        // file when its content is refused.
        QStringList downloads;
        // Only the dropped connection gives a transfer event; an answer cut short gives none.
        QString transferStep; // the step string of the transfer event; empty: none
    };
    // The url's last part must be a plain file name: "..", a leading dash and an empty name are
    // refused before any request. A refused name in a later entry stops the run before the
    // earlier, good package is fetched.
    const TCase cases[] = {
        {"file name that is no plain name",
         "<versions>" + Version("support", "/pkg/..", "3") + "</versions>",
         {},
         "Ошибка получения файла",
         {},
         ""},
        {"file name with a leading dash",
         "<versions>" + Version("support", "/pkg/-x.zip", "3") + "</versions>",
         {},
         "Ошибка получения файла",
         {},
         ""},
        {"empty file name",
         "<versions>" + Version("support", "/pkg/", "3") + "</versions>",
         {},
         "Ошибка получения файла",
         {},
         ""},
        {"a later entry without a file name: nothing is fetched",
         "<versions>" + Version("support", "/pkg/s.zip", "3") + Version("program", "/pkg/", "1.1.1.8") +
             "</versions>",
         {{"/pkg/s.zip", Zip({{"QVMain.doc", "template"}})}},
         "Ошибка получения файла",
         {},
         ""},
        {"package that is no archive",
         "<versions>" + Version("support", "/pkg/s.zip", "3") + "</versions>",
         {{"/pkg/s.zip", XmlAnswer("<error/>", 404)}},
         "Полученный файл s.zip не является архивом ZIP*",
         {"s.zip"},
         ""},
        {"restorator without the installer",
         "<versions>" + Version("restorator", "/pkg/r.zip", "3") + "</versions>",
         {{"/pkg/r.zip", BytesAnswer(noInstaller)}},
         "в присланном архиве нет файла Kessly.exe",
         {"r.zip"},
         ""},
        {"empty support package",
         "<versions>" + Version("support", "/pkg/s.zip", "3") + "</versions>",
         {{"/pkg/s.zip", BytesAnswer(QByteArray())}},
         "получен пустой файл \"support\"",
         {"s.zip"},
         ""},
        {"connection dropped",
         "<versions>" + Version("support", "/pkg/s.zip", "3") + "</versions>",
         {{"/pkg/s.zip", QJsonObject{{"drop_connection", "reset"}}}},
         "Ошибка получения файла",
         {},
         "(Syn.SendHttpsRequest) s.zip"},
        {"answer cut short",
         "<versions>" + Version("support", "/pkg/s.zip", "3") + "</versions>",
         {{"/pkg/s.zip", QJsonObject{{"body_size", 100000}, {"drop_after", 5000}}}},
         "*",
         {},
         ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // DownLoad is emptied so each case's leftover files can be compared.
        QDir(ProgramDir() + "/DownLoad").removeRecursively();
        page->mLog->clear();
        started.clear();
        // Both settings are reset to "1" before each case, so a recorded version would show as a
        // change.
        dm->SaveOption("COMMON_USER", "restorator.zip", "1");
        dm->SaveOption("COMMON_USER", "support.zip", "1");
        RunWith(c.versions, c.routes);
        const QStringList errors = ErrorEntries();
        // A failure gives exactly one error entry; more would mean the run went on past the first
        // failure.
        ASSERT_EQ(errors.size(), 1) << LogLines().join(" | ").toStdString();
        const QString expected = kRunPlace + "|" + c.failure;
        // For a pattern the trailing star is dropped and the entry must start with the rest.
        if (expected.endsWith('*')) {
            EXPECT_TRUE(errors[0].startsWith(expected.chopped(1))) << errors[0].toStdString();
        } else {
            EXPECT_EQ(errors[0], expected);
        }
        // A failure ends with the failure line and then kDone, with no further downloads.
        EXPECT_EQ(LogLines().mid(LogLines().size() - 2), QStringList({kFailed, kDone}));
        EXPECT_EQ(Downloads(), c.downloads);
        EXPECT_EQ(Option("restorator.zip"), "1");
        EXPECT_EQ(Option("support.zip"), "1");
        // No installer is written from a package that failed.
        EXPECT_FALSE(QFile::exists(ProgramDir() + "/Kessly"));
        EXPECT_TRUE(started.isEmpty());
        EXPECT_EQ(window.alive, 0);
        // Events carrying the transfer id; only the dropped connection is expected to give one.
        const auto transfers = EventsWithId(0x40007500);
        if (c.transferStep.isEmpty()) {
            EXPECT_TRUE(transfers.isEmpty());
        } else {
            ASSERT_EQ(transfers.size(), 1);
            // The event names the run's method, the failed step with the file, and an error code
            // text.
            EXPECT_EQ(transfers[0].strings.value(0), "uFormSync.TFormSync.aStartExecute");
            EXPECT_EQ(transfers[0].strings.value(1), c.transferStep);
            EXPECT_TRUE(transfers[0].strings.value(2).startsWith("[ErrorCode "))
                << transfers[0].strings.value(2).toStdString();
        }
        ClearEvents();
    }
    // A failed run never closes the window.
    EXPECT_EQ(closes.closes, 0);
}

// "Прервать" pressed after the last upload day has begun: the run ends there, before the update
// check or before the next download; it downloads no further package, records no version and
// no LastSync, and neither restarts nor closes the program.
TEST_F(UpdateCheckTest, StopAfterTheUploadsEndsTheRunBeforeTheUpdates) {
    // A conclusion dated yesterday gives the run an upload day before the update check, so the
    // stops can fall during that upload.
    ConclusionRow row = RowWithSerial(1, 1, 7);
    row.LastDate = row.DateIssued = TestToday() - 1;
    Add(row);
    const QString versions = "<versions>" + Version("support", "/pkg/s.zip", "3") +
                             Version("restorator", "/pkg/r.zip", "5") + "</versions>";
    const QJsonObject packages{{"/pkg/s.zip", Zip({{"QVMain.doc", "template"}})},
                               {"/pkg/r.zip", Zip({{"Kessly.exe", Elf("installer")}})}};
    const struct {
        const char* name;
        // These pause numbers are counted by the run's acting hooks.
        int pause; // pauses 1 to 4: changes and upload start; 5, 6: the upload; 7, 8: the update
                   // check; 9: between the connection and the request of the first download
        QString lastRequest;
        QStringList lines; // from the last upload's line on
        // Only the stop at pause 9, after the check, leaves LastSync at today.
        bool checked;      // the update check was done: LastSync is today
    } cases[] = {
        {"during the last upload", 6, "POST /sync/save", {"СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone}, false},
        {"during the update check", 8, "GET /sync/version", {kCheck, "СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone}, false},
        {"in the pause before the first download's request",
         9,
         "GET /sync/version",
         {kCheck, "Получение файла s.zip", "СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ProgramDir() + "/DownLoad").removeRecursively();
        page->mLog->clear();
        prompter.Clear();
        started.clear();
        acting.pauses.clear();
        dm->SaveOption("COMMON_USER", "restorator.zip", "1");
        dm->SaveOption("COMMON_USER", "support.zip", "1");
        // LastSync back at "1", so only a finished check can change it.
        dm->SaveOption("COMMON_USER", "LastSync", "1");
        // The stop is triggered from inside the pause hook, so it lands at exactly that point of
        // the run.
        acting.OnPause = [&](int number, int) {
            if (number == c.pause)
                page->aStop->trigger();
        };
        RunWith(versions, packages);
        // Cleared so the hook, which captures the case by reference, is not called after the case
        // ends.
        acting.OnPause = nullptr;

        QStringList lines = LogLines();
        qsizetype upload = lines.size();
        // Scans back to the last line starting with the upload text, so the result holds the lines
        // that follow that line.
        while (upload > 0 && !lines[upload - 1].startsWith("Передаём заключения за "))
            --upload;
        // Guards against a run that logged no upload, where the cut would make no sense.
        ASSERT_GT(upload, 0) << LogLines().join(" | ").toStdString();
        lines = lines.mid(upload);
        EXPECT_EQ(lines, c.lines) << LogLines().join(" | ").toStdString();
        EXPECT_EQ(PathsRequested().last(), c.lastRequest);
        EXPECT_FALSE(PathsRequested().contains("GET /pkg/r.zip"));
        // A stop leaves no file in DownLoad, not even a partial one.
        EXPECT_EQ(QDir(ProgramDir() + "/DownLoad").entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(Option("restorator.zip"), "1");
        EXPECT_EQ(Option("support.zip"), "1");
        // With pause 9 the version answer was already handled, so LastSync is today while no
        // version is recorded.
        EXPECT_EQ(Option("LastSync"), c.checked ? QString::number(TestToday()) : QString("1"));
        EXPECT_FALSE(QFile::exists(ProgramDir() + "/Kessly"));
        // No restart message is shown when the run was stopped.
        EXPECT_TRUE(prompter.TextsOf(platform::PromptKind::ShowMessage).isEmpty());
        EXPECT_TRUE(started.isEmpty());
        EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join(" | ").toStdString();
        ClearEvents();
    }
    EXPECT_EQ(closes.closes, 0);
}

// "Прервать" during a package download cuts it at once, while its answer is awaited and while
// its body arrives: the run ends as a stop, with no failure, nothing left in DownLoad, no version
// recorded and no installer started.
TEST_F(UpdateCheckTest, StopCutsAPackageDownloadAtOnce) {
    const QString versions = "<versions>" + Version("support", "/pkg/s.zip", "3") + "</versions>";
    // The answer is held back 20000 ms, so a stop 300 ms after the request falls while the answer
    // is still awaited.
    QJsonObject awaited = Zip({{"QVMain.doc", "template"}});
    awaited["delay_ms"] = 20000;
    // 2 MiB sent in 1 KiB chunks 20 ms apart takes about 2048 × 20 ms ≈ 41 s, so the stop falls in
    // the middle of the body.
    QJsonObject trickling = BytesAnswer(QByteArray(2 * 1024 * 1024, 'z'));
    trickling["chunk_size"] = 1024;
    trickling["chunk_delay_ms"] = 20;
    const struct {
        const char* name;
        QJsonObject package;
    } cases[] = {{"while its answer is awaited", awaited}, {"while its body arrives", trickling}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ProgramDir() + "/DownLoad").removeRecursively();
        page->mLog->clear();
        started.clear();
        ClearEvents();
        dm->SaveOption("COMMON_USER", "support.zip", "1");
        QElapsedTimer requested, sinceStop;
        QTimer watch;
        // Polled every 20 ms: first it waits for the request of /pkg/s.zip, then 300 ms later it
        // triggers the stop once and starts timing from it.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (requested.isValid()) {
                if (!sinceStop.isValid() && requested.elapsed() >= 300) {
                    sinceStop.start();
                    page->aStop->trigger();
                }
                return;
            }
            // Looks at all requests, so the package request is seen as soon as the server has
            // received it.
            for (const QJsonObject& r : Server().Requests())
                if (r["path"].toString() == "/pkg/s.zip")
                    requested.start();
        });
        watch.start(20);
        RunWith(versions, {{"/pkg/s.zip", c.package}});
        watch.stop();

        ASSERT_TRUE(sinceStop.isValid()) << LogLines().join(" | ").toStdString();
        // The run must end within 5 s of the stop, far below the 20 s delay or the ~41 s transfer,
        // so waiting for the answer to finish would fail this.
        EXPECT_LT(sinceStop.elapsed(), 5000);
        EXPECT_EQ(CheckLines(),
                  QStringList({kCheck, "Получение файла s.zip", "СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone}));
        EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join(" | ").toStdString();
        // A stop is not a transfer failure, so no transfer event is raised.
        EXPECT_TRUE(EventsWithId(0x40007500).isEmpty());
        EXPECT_EQ(Downloads(), QStringList());
        EXPECT_EQ(Option("support.zip"), "1");
        EXPECT_TRUE(started.isEmpty());
        // No download status is left in the status bar after the stop.
        EXPECT_EQ(statusBar->currentMessage(), "");
    }
    EXPECT_EQ(closes.closes, 0);
}

TEST_F(UpdateCheckTest, InstallerThatCannotStartLeavesTheWorkstationRunning) {
    // A nonzero result from the installer start; its text is logged through SysErrorMessageW.
    startResult = 2;
    RunWith("<versions>" + Version("support", "/pkg/s.zip", "3") + "</versions>",
            {{"/pkg/s.zip", Zip({{"QVMain.doc", "template"}})}});
    // The start failure is logged as a plain line, the run still ends with kDone, and no error
    // entry is expected there.
    EXPECT_EQ(CheckLines(),
              QStringList({kCheck, "Получение файла s.zip", SysErrorMessageW(2).trimmed(), kDone}));
    // The version is recorded before the start, so the fetched package stays counted even though
    // the installer did not run.
    EXPECT_EQ(Option("support.zip"), "3") << "the package stays usable for the next start";
    EXPECT_EQ(started.size(), 1);
    // The window stays open when the installer could not start.
    EXPECT_EQ(closes.closes, 0);
}

// A package made for the workstations of another system, or carrying a program the kernel does
// not start or a program as the dialog library, is refused alone: an error entry names it and
// its member, its version is not recorded, nothing of it is written, and the other packages are
// recorded and handed on to the installer. With nothing left to hand on, the installer is not
// started and the workstation goes on running.
TEST_F(UpdateCheckTest, AForeignPackageIsRefusedAloneAndTheOthersAreHandedOn) {
    QByteArray otherMachine = Elf("installer");
    // Offset 18 of an ELF header is e_machine; XOR with 0x7F always changes that byte, so the
    // machine no longer matches this system's.
    otherMachine[18] = char(otherMachine[18] ^ 0x7F);
    // A program at a fixed address without program headers.
    QByteArray noHeaders = Elf("importer");
    // Bytes 16–17 are e_type, here set to a program at a fixed address; bytes 56 and 57 are where
    // a 64-bit ELF header keeps e_phnum, zeroed here.
    noHeaders[16] = ET_EXEC;
    noHeaders[56] = noHeaders[57] = 0;
    // Starts with the DOS executable signature "MZ" instead of an ELF header.
    const QByteArray windows = QByteArray("MZ\x90") + QByteArray(5000, 'x');
    const QList<platform::zip::Member> goodRestorator = {
        {"Thornwick.exe", Elf("importer")}, {"Kessly.exe", Elf("new installer")}};
    const QString program = Version("program", "/pkg/p.zip", "1.1.1.8");
    const QString restorator = Version("restorator", "/pkg/r.zip", "3");
    const QString support = Version("support", "/pkg/s.zip", "5");
    const QString handProgram = "program%/pkg/p.zip*1.1.1.8";
    const QString handRestorator = "restorator%/pkg/r.zip*3";
    const QString handSupport = "support%/pkg/s.zip*5";
    // Ending of the refusal message; %1 is the refused member, and the text is preceded by the
    // package name.
    const QString notAProgram = " не подходит для этой системы (файл %1 не является программой этой системы)";
    const struct {
        const char* name;
        QString versions;
        QList<platform::zip::Member> program, restorator;
        // The whole log line and error-entry message for the refused package.
        QString refused;       // the package and member named
        // The entries in answer order, minus the refused package.
        QStringList handedOn;  // the installer's entries; none: not started
    } cases[] = {
        {"a Windows workstation beside a good support package",
         program + support,
         {{"Ardmoor.exe", windows}},
         {},
         "пакет p.zip" + notAProgram.arg("Ardmoor.exe"),
         {handSupport}},
        {"a Windows workstation beside a good restorator and support",
         program + restorator + support,
         {{"Ardmoor.exe", windows}},
         goodRestorator,
         "пакет p.zip" + notAProgram.arg("Ardmoor.exe"),
         {handRestorator, handSupport}},
        {"an installer of another machine",
         program + restorator + support,
         {{"Ardmoor.exe", Elf("program")}},
         {{"Thornwick.exe", Elf("importer")}, {"Kessly.exe", otherMachine}},
         "пакет r.zip" + notAProgram.arg("Kessly.exe"),
         {handProgram, handSupport}},
        {"a library as the installer",
         restorator + support,
         {},
         {{"Thornwick.exe", Elf("importer")}, {"Kessly.exe", WithoutInterpreter(Elf("library"))}},
         "пакет r.zip" + notAProgram.arg("Kessly.exe"),
         {handSupport}},
        {"an importer without program headers",
         restorator + support,
         {},
         {{"Thornwick.exe", noHeaders}, {"Kessly.exe", Elf("new installer")}},
         "пакет r.zip" + notAProgram.arg("Thornwick.exe"),
         {handSupport}},
        {"a program as the dialog library",
         restorator + support,
         {},
         {{"Thornwick.exe", Elf("importer")}, {"pvDialogs.dll", Elf("dialogs")}, {"Kessly.exe", Elf("new installer")}},
         "пакет r.zip не подходит для этой системы (файл pvDialogs.dll не является библиотекой этой системы)",
         {handSupport}},
        {"nothing left to hand on",
         program,
         {{"Ardmoor.exe", windows}},
         {},
         "пакет p.zip" + notAProgram.arg("Ardmoor.exe"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ProgramDir() + "/DownLoad").removeRecursively();
        // The installer file is removed so each case shows whether it was written again.
        QFile::remove(ProgramDir() + "/Kessly");
        page->mLog->clear();
        started.clear();
        prompter.Clear();
        dm->SaveOption("COMMON_USER", "restorator.zip", "1");
        dm->SaveOption("COMMON_USER", "support.zip", "1");
        // Closes are counted from here, since the counter keeps counting across cases.
        const int closesBefore = closes.closes;
        // The support package is always served; program and restorator are served only when the
        // case gives members.
        QJsonObject routes{{"/pkg/s.zip", Zip({{"QVMain.doc", "template"}})}};
        if (!c.program.isEmpty())
            routes["/pkg/p.zip"] = Zip(c.program);
        if (!c.restorator.isEmpty())
            routes["/pkg/r.zip"] = Zip(c.restorator);
        RunWith("<versions>" + c.versions + "</versions>", routes);

        // One error entry only: refusing a package does not fail the run.
        EXPECT_EQ(ErrorEntries(), QStringList{kRunPlace + "|" + c.refused});
        const QStringList lines = CheckLines();
        EXPECT_TRUE(lines.contains(c.refused)) << lines.join(" | ").toStdString();
        // The failure line must not appear: the run goes on with the other packages.
        EXPECT_FALSE(lines.contains(kFailed)) << lines.join(" | ").toStdString();
        EXPECT_EQ(lines.last(), kDone);
        // Whether a package passed is read from the expected hand-on list, which drives the option
        // and installer checks.
        const bool restoratorPassed = c.handedOn.contains(handRestorator);
        const bool supportPassed = c.handedOn.contains(handSupport);
        EXPECT_EQ(Option("restorator.zip"), restoratorPassed ? "3" : "1");
        EXPECT_EQ(Option("support.zip"), supportPassed ? "5" : "1");
        // The installer file exists only when the restorator package passed, so a refused
        // restorator leaves no Kessly behind.
        EXPECT_EQ(QFile::exists(ProgramDir() + "/Kessly"), restoratorPassed)
            << "the installer is written from a package that passed only";
        // With nothing to hand on there is no start, no restart message and no close.
        if (c.handedOn.isEmpty()) {
            EXPECT_TRUE(started.isEmpty());
            EXPECT_TRUE(prompter.TextsOf(platform::PromptKind::ShowMessage).isEmpty());
            EXPECT_EQ(closes.closes, closesBefore);
        } else {
            // The passed entries are joined with commas in answer order, as in the full run.
            EXPECT_EQ(started, QStringList{ProgramDir() + "/Kessly|" + c.handedOn.join(",")});
            EXPECT_EQ(prompter.TextsOf(platform::PromptKind::ShowMessage),
                      QStringList{"Сейчас программа будет перезапущена"});
            EXPECT_EQ(closes.closes, closesBefore + 1);
        }
        ClearEvents();
    }
}

// The installer is unpacked into its file in portions: memory does not grow with its size.
TEST_F(UpdateCheckTest, TheInstallerIsUnpackedIntoItsFileInPortions) {
    // Peak memory numbers mean nothing under a sanitizer, so the test is skipped there.
    if (!peakmemory::Meaningful())
        GTEST_SKIP() << "the sanitizer's own memory hides the peak";
    // 256 MiB of zeros after the ELF head; zeros compress to an archive under 2 MiB, while
    // unpacking writes the full size.
    constexpr qint64 kSize = 256 * 1024 * 1024;
    // The archive is built in portions too, so building it does not hold 256 MiB at once.
    platform::zip::StreamedArchive packer("Kessly.exe");
    const QByteArray head = Elf({});
    packer.Add(head.constData(), head.size());
    const QByteArray zeros(1024 * 1024, '\0');
    for (qint64 done = 0; done < kSize; done += zeros.size())
        packer.Add(zeros.constData(), zeros.size());
    const QByteArray restorator = packer.Finish(QDateTime::currentDateTime());
    ASSERT_LT(restorator.size(), 2 * 1024 * 1024);
    dm->SaveOption("COMMON_USER", "restorator.zip", "1");
    // The peak is reset right before the run, so only the run's growth is measured from the
    // current use.
    ASSERT_TRUE(peakmemory::Reset());
    const qint64 before = peakmemory::CurrentKib();

    RunWith("<versions>" + Version("restorator", "/pkg/r.zip", "3") + "</versions>",
            {{"/pkg/r.zip", BytesAnswer(restorator)}});

    const qint64 grown = peakmemory::PeakKib() - before;
    EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join(" | ").toStdString();
    // The installer file has the head plus all 268435456 bytes of zeros.
    EXPECT_EQ(QFileInfo(ProgramDir() + "/Kessly").size(), head.size() + kSize);
    EXPECT_EQ(Option("restorator.zip"), "3");
    EXPECT_EQ(started.size(), 1);
    // Growth stays under 64 MiB (64 × 1024 KiB), a quarter of the unpacked size, which rules out
    // holding the installer in memory.
    EXPECT_LT(grown, 64 * 1024) << "the peak grew by " << grown << " KiB";
    // The 256 MiB file is removed so it does not stay in the program directory.
    QFile::remove(ProgramDir() + "/Kessly");
}

} // namespace
