// The import of a restore file through the main window's action "Импорт данных ЦБД": the
// refusals and undo paths, the replies of the restore importer (a stand-in script that replies
// as told), and the whole road through the real importer from a restore file of the loopback
// server's "/restore" and from the workstation's own whole-database data packet, with a
// kill -9 of the importer in the middle. While the importer runs nothing writes the database,
// a database changed behind the workstation's back is kept, closing the window asks, and the
// import's files are its own: nothing of the user's beside the chosen file is touched.

#include "SyncFixture.h"
#include "TestFiles.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormSync.h"
#include "uRollbackImport.h"

#include "uFormList.h"
#include "uFormMain.h"

#include "MainServices.h"
#include "Paths.h"
#include "PeakMemory.h"
#include "Statement.h"
#include "Zip.h"
#include "pvDCPcrypt.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSet>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>

using namespace qvtest;
using platform::PromptKind;

namespace {

using qvtest::ReadFile;
using qvtest::WriteFile;

const QString kDone = QStringLiteral("Загрузка завершена. Перезапустите программу!");
const QString kFailed = QStringLiteral("Ошиблись с загрузкой: ");

QString Row(int serial, const QString& extra = QString()) {
    return QStringLiteral(
               "<row status=\"7\" referenceNo=\"4005%1\" blankNo=\"%2\" issued=\"01.03.2024\" "
               "sender=\"Отправитель %2\"%3><expertiseList><expertise number=\"%2\" date=\"01.03.2024\"/>"
               "</expertiseList><uGoodsList><commodity itemOrder=\"1\" title=\"Товар "
               "%2\"/></uGoodsList></row>")
        .arg(serial, 6, 10, QLatin1Char('0'))
        .arg(serial)
        .arg(extra);
}

class RollbackImportTest : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QDir().mkpath(ProgramDir() + "/DownLoad"));
        InstallThornwick(QStringLiteral(THORNWICK_PROGRAM));
        RegisterRollbackImport(MainFormParts());
        CurrentUserId = 1;
        form = std::make_unique<TfMainForm>();
        form->resize(1000, 700);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QCoreApplication::processEvents();
        prompter.Clear();
        ClearEvents();
    }
    void TearDown() override {
        form.reset();
        MainFormParts() = {};
        SyncFixture::TearDown();
    }

    void InstallThornwick(const QString& from) {
        const QString to = ProgramDir() + "/Thornwick";
        QFile::remove(to);
        ASSERT_TRUE(QFile::copy(from, to));
        ASSERT_TRUE(QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner));
    }
    // The real importer, held until Release(): a script in its place waits for a file and then
    // runs the importer (copied into the program folder, so that it works on data/temp.sqb).
    void HoldThornwick() {
        const QString real = ProgramDir() + "/ThornwickReal";
        QFile::remove(real);
        ASSERT_TRUE(QFile::copy(QStringLiteral(THORNWICK_PROGRAM), real));
        ASSERT_TRUE(QFile::setPermissions(real, QFile::permissions(real) | QFileDevice::ExeOwner));
        QFile::remove(GoFile());
        InstallScript("echo \"$1\" >> '" + Calls().toUtf8() + "'\nwhile [ ! -e '" + GoFile().toUtf8() +
                      "' ]; do sleep 0.02; done\nexec '" + real.toUtf8() + "' \"$1\"\n");
    }
    QString GoFile() const { return ProgramDir() + "/go"; }
    QString Calls() const { return ProgramDir() + "/calls.txt"; }
    void Release() { WriteFile(GoFile(), "go"); }
    // Runs the action on the chosen file and waits until the held importer has started.
    void StartHeld(const QString& chosen) {
        QFile::remove(Calls());
        prompter.AnswerOpenFile(chosen);
        form->aRollback->trigger();
        QElapsedTimer t;
        t.start();
        // The script has written its whole command line.
        const auto started = [this] {
            QFile calls(Calls());
            return Running() != nullptr && calls.open(QIODevice::ReadOnly) && calls.readAll().endsWith('\n');
        };
        while (t.elapsed() < 30000 && !started() && !Ended())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(started()) << Help().toStdString();
    }
    // The XML file of the importer's command line (its last run).
    QString XmlOfCommandLine() const {
        const QStringList lines = QString::fromUtf8(ReadFile(Calls())).split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last().section(',', 3);
    }

    // A stand-in importer: a shell script.
    void InstallScript(const QByteArray& body) {
        const QString path = ProgramDir() + "/Thornwick";
        QFile::remove(path);
        WriteFile(path, "#!/bin/sh\n" + body);
        ASSERT_TRUE(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
    }

    // A restore file: the packet in a ZIP archive, enciphered with the key.
    QString RestoreFile(const QString& name, const QByteArray& packet, const QByteArray& key = Key()) {
        const QString path = ProgramDir() + "/DownLoad/" + name;
        WriteFile(path, EncryptBytes(platform::zip::WriteArchive({{"Export.xml", packet}}), key));
        return path;
    }
    static QByteArray Packet(const QString& rows) {
        return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><dataPacket><arm lastKnownChange=\"77\"/>" + rows +
                "</dataPacket>")
            .toUtf8();
    }

    // Runs the action on the chosen file and serves the events until the import has ended.
    void Import(const QString& chosen) {
        prompter.AnswerOpenFile(chosen);
        form->aRollback->trigger();
        WaitForEnd();
    }
    void WaitForEnd(int ms = 120000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !Ended()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        QCoreApplication::processEvents();
    }
    bool Ended() const {
        const QString help = form->StaticTextHelp->text();
        return help == kDone || help.startsWith(kFailed) || help == "произошла ошибка";
    }
    QString Help() const { return form->StaticTextHelp->text(); }
    QProcess* Running() const { return form->findChild<QProcess*>(); }

    QStringList Leftovers() const {
        QStringList left;
        for (const QString& f :
             {DataDir() + "/temp.sqb", DataDir() + "/temp.sqb-journal",
              ProgramDir() + "/DownLoad/DataFromServer", ProgramDir() + "/DownLoad/DataFromServer.zip"})
            if (QFile::exists(f))
                left << f;
        return left;
    }
    // The list works again on the database.
    void ExpectListOpen(int64_t rows) {
        EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
        EXPECT_TRUE(dm->ASQM.Active());
        EXPECT_TRUE(dm->ASQD.Active());
        EXPECT_EQ(Count("select count(*) from mcod"), rows);
        EXPECT_EQ(dm->ASQM.RecordCount(), rows);
    }

    std::unique_ptr<TfMainForm> form;
};

TEST_F(RollbackImportTest, CommandLineAndReplyLines) {
    EXPECT_EQ(RollbackCommandLine(132456, 1025, 17, "D:\\prog\\DownLoad\\DataFromServer"),
              "132456,1025,17,D:\\prog\\DownLoad\\DataFromServer");
    struct Case {
        const char* line;
        bool reply;
        int message;
        int64_t w, l;
    };
    const Case cases[] = {{"1025,-1,2", true, 1025, -1, 2}, {"1025,5,2\r", true, 1025, 5, 2},
                          {"1025,0,1", true, 1025, 0, 1},   {"1025,0", false, 0, 0, 0},
                          {"1025,x,2", false, 0, 0, 0},     {"", false, 0, 0, 0},
                          {"1025,1,2,3", false, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int m = 0;
        int64_t w = 0, l = 0;
        ASSERT_EQ(ParseRollbackReply(c.line, m, w, l), c.reply);
        if (c.reply) {
            EXPECT_EQ(m, c.message);
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(l, c.l);
        }
    }
}

TEST_F(RollbackImportTest, RefusalsLeaveEverythingAsItWas) {
    const QString good = RestoreFile("DataFromServer.cod", Packet(Row(1)));
    const QString other = RestoreFile("Other.cod", Packet(Row(1)), "AnotherWorkstationKey00000000000");
    WriteFile(ProgramDir() + "/DownLoad/x.txt", "x");
    // An archive whose member's data is damaged half way: a part of it is unpacked before the
    // damage is found.
    QString rows;
    for (int i = 1; i <= 3000; ++i)
        rows += Row(i);
    QByteArray damagedArchive = platform::zip::WriteArchive({{"Export.xml", Packet(rows)}});
    damagedArchive[damagedArchive.size() / 2] = char(damagedArchive[damagedArchive.size() / 2] ^ 0x55);
    const QString damaged = ProgramDir() + "/DownLoad/damaged.cod";
    WriteFile(damaged, EncryptBytes(damagedArchive, Key()));
    struct Case {
        const char* name;
        QString chosen; // empty: cancelled
        bool conclusion;
        const char* box;  // start of the message box's text, nullptr: none
        const char* help; // the help line afterwards
        bool errorLogged;
    };
    const Case cases[] = {
        {"database not empty", good, true, "У вас есть накопленная информация.\r\n Для восстановления", "",
         false},
        {"cancelled", "", false, nullptr, "", false},
        {"no .cod", ProgramDir() + "/DownLoad/x.txt", false,
         "Выбранный файл не является файлом восстановления", "", false},
        {"another workstation's key", other, false, nullptr, "произошла ошибка", true},
        {"a damaged member", damaged, false, nullptr, "произошла ошибка", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.Clear();
        ClearEvents();
        if (c.conclusion) {
            Add(RowWithSerial(1, 1));
            dm->ASQM.Refresh();
        }
        const QByteArray database = ReadFile(DataDir() + "/Corvane.sqb");
        if (!c.conclusion)
            prompter.AnswerOpenFile(c.chosen);
        form->aRollback->trigger();
        QCoreApplication::processEvents();
        EXPECT_TRUE(prompter.Unexpected().isEmpty());
        const QStringList boxes = prompter.TextsOf(PromptKind::MessageBox);
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].startsWith(QString::fromUtf8(c.box))) << boxes[0].toStdString();
            EXPECT_EQ(prompter.CallsOf(PromptKind::MessageBox)[0].flags,
                      platform::MB_OK | platform::MB_ICONERROR);
        } else {
            EXPECT_TRUE(boxes.isEmpty());
        }
        if (!c.conclusion) {
            const auto opens = prompter.CallsOf(PromptKind::OpenFile);
            ASSERT_EQ(opens.size(), 1);
            EXPECT_EQ(opens[0].caption, "Открываем файл для восстановления данных ЛБД");
            EXPECT_EQ(opens[0].folder, ProgramDir() + "/DownLoad/");
            EXPECT_EQ(opens[0].filter, "*.cod");
            EXPECT_EQ(opens[0].defaultExt, "cod");
        }
        EXPECT_EQ(Help(), QString::fromUtf8(c.help));
        EXPECT_TRUE(form->MainStatusBar->currentMessage().isEmpty());
        EXPECT_EQ(ErrorEntries().size(), c.errorLogged ? 1 : 0) << ErrorEntries().join(" | ").toStdString();
        if (c.errorLogged) {
            EXPECT_TRUE(ErrorEntries()[0].contains("]fMainForm.TfMainForm.aRollbackExecute|"))
                << ErrorEntries()[0].toStdString();
        }
        EXPECT_EQ(Leftovers(), QStringList());
        EXPECT_EQ(ReadFile(DataDir() + "/Corvane.sqb"), database);
        EXPECT_EQ(Running(), nullptr);
        ExpectListOpen(c.conclusion ? 1 : 0);
        dm->ASQLite3DBd.Exec("delete from mcod");
        dm->ASQM.Refresh();
    }
}

TEST_F(RollbackImportTest, RepliesOfTheImporter) {
    const QString file = RestoreFile("DataFromServer.cod", Packet(Row(1)));
    const QString calls = ProgramDir() + "/calls.txt";
    struct Case {
        const char* name;
        QByteArray script; // body of the stand-in; "$1" is its command line
        QString help;      // the help line at the end
        int runs;          // how often the importer was started
        QString starts;    // the start indexes of the runs
    };
    const QString mode = ProgramDir() + "/mode.txt";
    // Every run notes its command line and the access mode of the XML file it reads.
    const QByteArray log = "echo \"$1\" >> '" + calls.toUtf8() + "'\nxml=\"${1#*,*,*,}\"\nstat -c %a \"$xml\" > '" +
                           mode.toUtf8() + "'\n";
    const Case cases[] = {
        {"the third failure at one index abandons",
         log + "echo 'Thornwick: Нет атрибута issued' >&2\necho 1025,5,2\n",
         kFailed + "5: Нет атрибута issued", 3, "0,5,5"},
        {"restarts go on from each new index",
         log + "n=$(wc -l < '" + calls.toUtf8() +
             "')\n"
             "if [ \"$n\" -lt 3 ]; then echo 1025,$((n + 3)),2; else echo 1025,-1,2; fi\n",
         kDone, 3, "0,4,5"},
        {"failure outside the rows",
         log + "echo 'Thornwick: Не удалось открыть базу данных' >&2\necho 1025,0,1\n",
         kFailed + "Не удалось открыть базу данных", 1, "0"},
        {"another message number is no reply", log + "echo 1024,-1,2\n",
         kFailed + "программа восстановления Thornwick завершилась без ответа", 1, "0"},
        {"another lParam is no reply", log + "echo 1025,0,3\n",
         kFailed + "программа восстановления Thornwick завершилась без ответа", 1, "0"},
        {"killed without a reply", log + "kill -9 $$\n",
         kFailed + "программа восстановления Thornwick завершилась аварийно", 1, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(calls);
        InstallScript(c.script);
        form->StaticTextHelp->clear();
        const QByteArray database = ReadFile(DataDir() + "/Corvane.sqb");
        Import(file);
        EXPECT_EQ(Help(), c.help);
        const QStringList lines = QString::fromUtf8(ReadFile(calls)).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), c.runs);
        QStringList starts;
        QSet<QString> xmlFiles;
        for (const QString& line : lines) {
            const QStringList parts = line.split(',');
            ASSERT_EQ(parts.size(), 4) << line.toStdString();
            EXPECT_EQ(parts[0], QString::number(form->winId()));
            EXPECT_EQ(parts[1], "1025");
            // The import's own file in the program's DownLoad folder, on disk.
            EXPECT_EQ(parts[3], ProgramDir() + "/DownLoad/DataFromServer");
            xmlFiles << parts[3];
            starts << parts[2];
        }
        EXPECT_EQ(xmlFiles.size(), 1) << "every run of one import reads the same file";
        EXPECT_EQ(starts.join(','), c.starts);
        EXPECT_EQ(QString::fromUtf8(ReadFile(mode)).split('\n', Qt::SkipEmptyParts), QStringList({"600"}))
            << "the deciphered data is readable by its user only";
        EXPECT_EQ(Leftovers(), QStringList());
        for (const QString& xml : xmlFiles)
            EXPECT_FALSE(QFile::exists(xml));
        EXPECT_EQ(Running(), nullptr);
        if (c.help != kDone) {
            EXPECT_EQ(ReadFile(DataDir() + "/Corvane.sqb"), database)
                << "an abandoned import leaves the database";
        }
        ExpectListOpen(0);
    }

    // Messages while no import runs change nothing; nor does an lParam other than 1 or 2.
    for (const auto& [w, l] : QList<QPair<int, int>>{{-1, 2}, {0, 1}, {3, 2}, {0, 3}}) {
        QCoreApplication::postEvent(form.get(), new TWindowMessageEvent(1025, w, l));
        QCoreApplication::processEvents();
        EXPECT_EQ(Running(), nullptr);
    }
    EXPECT_EQ(Help(), kFailed + "программа восстановления Thornwick завершилась аварийно");
}

TEST_F(RollbackImportTest, AMissingImporterIsAFailedStart) {
    const QString file = RestoreFile("DataFromServer.cod", Packet(Row(1)));
    QFile::remove(ProgramDir() + "/Thornwick");
    Import(file);
    EXPECT_EQ(Help(), kFailed + "Указанный файл не найден.");
    EXPECT_EQ(Leftovers(), QStringList());
    ExpectListOpen(0);
}

TEST_F(RollbackImportTest, RestoreFileOfTheDemoServerFillsTheEmptyDatabase) {
    QTemporaryDir demoDir(qvtest::TestRoot() + "/demo-XXXXXX");
    LoopbackServer demo(demoDir.path() + "/server", demoDir.path() + "/ca");
    QString error;
    ASSERT_TRUE(demo.Start({"--demo", "--port", "0"}, &error)) << error.toStdString();
    TrustCa(demo.CaFile());
    ChamberCode = 7;
    WorkstationNumber = 3;
    WorkstationKey = "D3m0Wk5tKey7x3Q9bL2nR8vT4cY6hJ1p";
    ServerUrl = QStringLiteral("https://127.0.0.1:%1/").arg(demo.Port()).toLatin1();
    const QString target = ProgramDir() + "/DownLoad/DataFromServer.cod";
    prompter.AnswerSaveFile(target);
    page->aLoadFromFile->trigger();
    ASSERT_EQ(LogLines().value(LogLines().size() - 1), "ФАЙЛ ВОССТАНОВЛЕНИЯ ПОЛУЧЕН.");

    prompter.AnswerOpenFile(target);
    form->aRollback->trigger();
    // The list cannot be opened again while the importer works; the import ends on the filled
    // database.
    QElapsedTimer t;
    t.start();
    while (Running() == nullptr && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_NE(Running(), nullptr);
    EXPECT_ANY_THROW(dm->ASQM.Open());
    EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
    WaitForEnd();
    ASSERT_EQ(Help(), kDone);
    EXPECT_TRUE(QFile::exists(target)) << "the restore file itself stays";
    EXPECT_EQ(Leftovers(), QStringList());
    ExpectListOpen(1);
    EXPECT_EQ(dm->ASQM.FieldByName("ReferenceNo")->AsString(), "4007000001");
    EXPECT_EQ(dm->ASQM.FieldByName("id")->AsLargeInt(), 2);
    EXPECT_EQ(Count("select count(*) from dcod where idM = 2"), 1);
    EXPECT_EQ(Count("select count(*) from expertise where idM = 2"), 1);
    EXPECT_EQ(Option("lastChange"), "0");
}

TEST_F(RollbackImportTest, TheWorkstationsOwnWholeDatabasePacketComesBack) {
    for (int64_t id = 1; id <= 5; ++id) {
        ConclusionRow r = RowWithSerial(id, id, id == 3 ? 9 : 7);
        r.modifiedDate = TestToday() - id;
        Add(r);
        InsertGoods(dm->ASQLite3DBd, id, QStringLiteral("Товар %1\nвторая строка").arg(id));
    }
    dm->ASQM.Refresh();
    const QString file = ProgramDir() + "/DownLoad/whole.cod";
    prompter.AnswerSaveFile(file);
    page->aSaveToFile->trigger();
    ASSERT_TRUE(QFile::exists(file)) << LogLines().join(" | ").toStdString();
    const auto snapshot = [this](const QString& table, const QString& columns) {
        QStringList rows;
        platform::sqlite::Statement s(Db(), "select " + columns + " from " + table + " order by ReferenceNo");
        while (s.Step()) {
            QStringList values;
            for (int c = 0; c < s.ColumnCount(); ++c)
                values << QString::fromLatin1(s.ColumnBytes(c).toHex()) + ":" +
                              QString::number(int(s.ColumnType(c)));
            rows << values.join('|');
        }
        return rows;
    };
    const QString columns =
        "status, PaperNo, ReferenceNo, GNum, NumNum, DateIssued, Expert, declarant, address, "
        "supportInfo, declaratorFio, declarationDate, VrkName, fio10, date10, modifiedDate, "
        "LastDate, fSize1, fSize10";
    const QStringList before = snapshot("mcod", columns);
    const QStringList goodsBefore = snapshot("dcod join mcod on idM = id", "descriptionGoods, num");
    CloseDb();
    dm->ASQLite3DBd.Exec("delete from mcod; delete from dcod; delete from expertise");
    dm->ASQM.Refresh();

    Import(file);
    ASSERT_EQ(Help(), kDone);
    ExpectListOpen(5);
    CloseDb();
    EXPECT_EQ(snapshot("mcod", columns), before);
    EXPECT_EQ(snapshot("dcod join mcod on idM = id", "descriptionGoods, num"), goodsBefore);
    EXPECT_EQ(Leftovers(), QStringList());
}

TEST_F(RollbackImportTest, AKilledImporterLeavesTheDatabaseAsItWas) {
    QString rows;
    for (int i = 1; i <= 40000; ++i)
        rows += Row(i);
    const QString big = RestoreFile("DataFromServer.cod", Packet(rows));
    const QByteArray database = ReadFile(DataDir() + "/Corvane.sqb");
    prompter.AnswerOpenFile(big);
    form->aRollback->trigger();
    // Killed in the middle of a row: once rows have gone in and a transaction is open.
    QElapsedTimer t;
    t.start();
    bool midRow = false;
    while (t.elapsed() < 60000 && !midRow && !Ended()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        midRow = Running() != nullptr && QFile::exists(DataDir() + "/temp.sqb-journal") &&
                 QFileInfo(DataDir() + "/temp.sqb").size() > 1 << 20;
    }
    ASSERT_TRUE(midRow) << "the importer was not seen at work: " << Help().toStdString();
    ::kill(pid_t(Running()->processId()), SIGKILL);
    WaitForEnd();
    EXPECT_EQ(Help(), kFailed + "программа восстановления Thornwick завершилась аварийно");
    EXPECT_EQ(ReadFile(DataDir() + "/Corvane.sqb"), database);
    EXPECT_EQ(Leftovers(), QStringList());
    ExpectListOpen(0);

    // The workstation goes on working: the next import goes through.
    form->StaticTextHelp->clear();
    Import(RestoreFile("DataFromServer.cod", Packet(Row(1) + Row(2))));
    EXPECT_EQ(Help(), kDone);
    ExpectListOpen(2);
}

// While the importer fills the work copy nothing may write the database, since the work copy is
// put over it at the end: every action that would reach it is off, the data module refuses to
// connect, and what was refused is not in the database afterwards while what is there was not lost.
TEST_F(RollbackImportTest, NothingWritesTheDatabaseWhileTheImporterRuns) {
    HoldThornwick();
    const QString file = RestoreFile("DataFromServer.cod", Packet(Row(1) + Row(2)));
    ASSERT_NE(FormList, nullptr);
    ASSERT_TRUE(FormList->aNew->isEnabled());
    StartHeld(file);

    // The actions that would open the database are off, the help stays on.
    QStringList on;
    for (QAction* a : form->TntActionList1())
        if (a->isEnabled())
            on << a->objectName();
    EXPECT_EQ(on, QStringList({"aAbout", "aManual", "aHelpContext"}));
    EXPECT_FALSE(form->mbmAdmin->isEnabled());
    EXPECT_FALSE(form->sbForms->isEnabled());
    EXPECT_FALSE(FormList->aNew->isEnabled());
    EXPECT_EQ(Help(), "Идёт импорт данных ЦБД: база данных недоступна до его окончания.");
    // "Новый" and the search do nothing: no editor, no dialog, no connection.
    FormList->aNew->trigger();
    form->aSearch->trigger();
    form->aSettings->trigger();
    form->aSync->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(ActivePage, FormList);
    EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());

    // A write that reaches the data module all the same is refused with its reason.
    bool saved = false;
    QString reason;
    try {
        saved = dm->SaveOption("COMMON_USER", "ArjPath", "/written/during/the/import");
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(reason, "Идёт импорт данных ЦБД: база данных недоступна до его окончания.");
    bool connected = false;
    try {
        dm->Connect();
        connected = true;
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(connected);
    EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());

    Release();
    WaitForEnd();
    ASSERT_EQ(Help(), kDone);
    ExpectListOpen(2);
    // Nothing that was accepted meanwhile went with the swap.
    EXPECT_EQ(Option("ArjPath") == "/written/during/the/import", saved);
    EXPECT_EQ(ErrorEntries().filter("fMainForm.TfMainForm.WMRollbackCommand").size(), 0)
        << ErrorEntries().join(" | ").toStdString();
    // The workstation works again.
    for (QAction* a : {form->aSearch, form->aList, form->aView, form->aRollback, form->aSync})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(form->sbForms->isEnabled());
    EXPECT_TRUE(FormList->aNew->isEnabled());
    EXPECT_TRUE(dm->SaveOption("COMMON_USER", "ArjPath", "/after"));
    EXPECT_EQ(Option("ArjPath"), "/after");
}

// A database that changed behind the workstation's back while the importer ran (here through
// the sqlite3 program) is kept byte for byte: the swap is refused and the import undone.
TEST_F(RollbackImportTest, ADatabaseChangedMeanwhileIsKeptAndTheSwapRefused) {
    HoldThornwick();
    const QString file = RestoreFile("DataFromServer.cod", Packet(Row(1)));
    CloseDb();
    StartHeld(file);
    QProcess sqlite;
    sqlite.start("sqlite3", {DataDir() + "/Corvane.sqb",
                             "insert into Options (UserName, ParamName, Value) values "
                             "('COMMON_USER', 'Behind', 'the back')"});
    ASSERT_TRUE(sqlite.waitForFinished(30000));
    ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
    const QByteArray changed = ReadFile(DataDir() + "/Corvane.sqb");
    prompter.Clear();

    Release();
    WaitForEnd();
    EXPECT_EQ(Help(), kFailed + "база данных изменилась во время импорта");
    const QStringList boxes = prompter.TextsOf(PromptKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], "База данных изменилась во время импорта данных ЦБД.\r\n"
                        "Импорт отменён, база данных оставлена без изменений.");
    EXPECT_EQ(prompter.CallsOf(PromptKind::MessageBox)[0].flags, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_EQ(ReadFile(DataDir() + "/Corvane.sqb"), changed);
    EXPECT_EQ(Leftovers(), QStringList());
    EXPECT_FALSE(QFile::exists(XmlOfCommandLine()));
    ExpectListOpen(0);
    EXPECT_EQ(Count("select count(*) from Options where ParamName = 'Behind'"), 1);
}

// Closing the window while the importer runs asks first: No goes on with the import, Yes ends
// the importer and undoes the import, the database as it was.
TEST_F(RollbackImportTest, ClosingTheWindowDuringAnImportAsks) {
    const QString question = "Идёт импорт данных ЦБД. Прервать импорт и закрыть программу?\r\n"
                             "База данных останется такой, какой была до импорта.";
    const QString file = RestoreFile("DataFromServer.cod", Packet(Row(1)));

    // No: the window stays and the import ends as it would have.
    HoldThornwick();
    StartHeld(file);
    prompter.Clear();
    prompter.AnswerMessageBox(platform::IDNO);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(prompter.TextsOf(PromptKind::MessageBox), QStringList({question}));
    EXPECT_EQ(prompter.CallsOf(PromptKind::MessageBox)[0].flags,
              platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
    ASSERT_NE(Running(), nullptr);
    Release();
    WaitForEnd();
    EXPECT_EQ(Help(), kDone);
    ExpectListOpen(1);

    // Once the import has ended the window closes without a question.
    prompter.Clear();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(prompter.Calls().isEmpty());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    // Yes: the importer is ended, the database untouched, the import's files gone, the window closed.
    CloseDb();
    dm->ASQLite3DBd.Exec("delete from mcod; delete from dcod; delete from expertise");
    dm->ASQM.Refresh();
    const QByteArray empty = ReadFile(DataDir() + "/Corvane.sqb");
    form->StaticTextHelp->clear();
    HoldThornwick();
    StartHeld(file);
    const QString xml = XmlOfCommandLine();
    ASSERT_TRUE(QFile::exists(xml)) << xml.toStdString();
    const qint64 pid = Running()->processId();
    prompter.Clear();
    prompter.AnswerMessageBox(platform::IDYES);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(prompter.TextsOf(PromptKind::MessageBox), QStringList({question}));
    EXPECT_EQ(Running(), nullptr);
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the importer still runs";
    EXPECT_EQ(Help(), kFailed + "импорт прерван пользователем");
    EXPECT_EQ(ReadFile(DataDir() + "/Corvane.sqb"), empty);
    EXPECT_EQ(Leftovers(), QStringList());
    EXPECT_FALSE(QFile::exists(xml));
    ExpectListOpen(0);
    // Nothing is left to do when the importer's file appears late.
    Release();
    QCoreApplication::processEvents();
    EXPECT_EQ(ReadFile(DataDir() + "/Corvane.sqb"), empty);
}

// The termination signal closes the window without a question: the importer is ended and the
// import undone as after Yes.
TEST_F(RollbackImportTest, TheTerminationSignalClosesTheWindowDuringAnImportWithoutAQuestion) {
    const QString file = RestoreFile("DataFromServer.cod", Packet(Row(1)));
    CloseDb();
    const QByteArray before = ReadFile(DataDir() + "/Corvane.sqb");
    HoldThornwick();
    StartHeld(file);
    const QString xml = XmlOfCommandLine();
    ASSERT_TRUE(QFile::exists(xml)) << xml.toStdString();
    const qint64 pid = Running()->processId();
    prompter.Clear();
    // What the program's handler of the signal does.
    SetClosingWithoutQuestions(true);
    const bool closed = form->close();
    SetClosingWithoutQuestions(false);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(prompter.Calls().isEmpty());
    EXPECT_EQ(Running(), nullptr);
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the importer still runs";
    EXPECT_EQ(ReadFile(DataDir() + "/Corvane.sqb"), before);
    EXPECT_EQ(Leftovers(), QStringList());
    EXPECT_FALSE(QFile::exists(xml));
    EXPECT_FALSE(dm->DatabaseHandedOver());
    Release();
}

// The import writes its files under names of its own (DownLoad/DataFromServer and its archive):
// a file beside the chosen one that bears the chosen name without ".cod" is neither overwritten
// nor removed, not even the database itself.
TEST_F(RollbackImportTest, FilesBesideTheChosenOneAreLeftAlone) {
    struct Case {
        const char* name;
        QString chosen; // the restore file
        QString beside; // the file of the user's that bears its name without ".cod"
    };
    const Case cases[] = {
        {"an archive beside the restore file", ProgramDir() + "/DownLoad/restore.zip.cod",
         ProgramDir() + "/DownLoad/restore.zip"},
        {"the database itself", DataDir() + "/Corvane.sqb.cod", DataDir() + "/Corvane.sqb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The database is the one file beside whose bytes the import is to change.
        const bool database = c.beside == DataDir() + "/Corvane.sqb";
        form->StaticTextHelp->clear();
        CloseDb();
        dm->ASQLite3DBd.Exec("delete from mcod; delete from dcod; delete from expertise");
        dm->ASQM.Refresh();
        if (!database) {
            WriteFile(c.beside, "the user's own bytes");
        }
        WriteFile(c.chosen,
                  EncryptBytes(platform::zip::WriteArchive({{"Export.xml", Packet(Row(1) + Row(2))}}), Key()));
        const QByteArray chosenBefore = ReadFile(c.chosen);
        Import(c.chosen);
        ASSERT_EQ(Help(), kDone);
        ExpectListOpen(2);
        if (!database) {
            EXPECT_EQ(ReadFile(c.beside), "the user's own bytes");
            QFile::remove(c.beside);
        }
        EXPECT_EQ(ReadFile(c.chosen), chosenBefore) << "the restore file itself stays";
        EXPECT_EQ(Leftovers().filter("temp.sqb"), QStringList());
        QFile::remove(c.chosen);
    }
}

// The path of the XML file on Thornwick's command line is the program's own: a chosen restore
// file whose path holds a comma is imported like any other.
TEST_F(RollbackImportTest, AChosenPathWithACommaIsImported) {
    HoldThornwick();
    ASSERT_TRUE(QDir().mkpath(ProgramDir() + "/DownLoad/a,b"));
    const QString chosen = RestoreFile("a,b/Data,FromServer.cod", Packet(Row(1) + Row(2)));
    StartHeld(chosen);
    EXPECT_EQ(XmlOfCommandLine(), ProgramDir() + "/DownLoad/DataFromServer");
    EXPECT_FALSE(QFile::exists(ProgramDir() + "/DownLoad/DataFromServer.zip"))
        << "the deciphered archive goes once its member is out";
    Release();
    WaitForEnd();
    EXPECT_TRUE(prompter.TextsOf(PromptKind::MessageBox).isEmpty());
    ASSERT_EQ(Help(), kDone);
    ExpectListOpen(2);
    EXPECT_EQ(Leftovers(), QStringList());
    EXPECT_TRUE(QFile::exists(chosen));
}

// A restore file is deciphered and unpacked a portion at a time: the workstation's memory stays
// flat while a small archive whose member unpacks to 320 MB becomes the XML file on disk, whole
// and byte for byte (checked by sha256sum).
TEST_F(RollbackImportTest, TheHandOffHoldsNoPartOfTheRestoreWholeInMemory) {
    constexpr qint64 kMember = 320LL << 20;
    const QByteArray head = Packet(Row(1)).replace("</dataPacket>", "<!--");
    const QByteArray tail = "-->\n</dataPacket>\n";
    const QByteArray filler(1 << 20, ' ');
    platform::zip::StreamedArchive archive(QStringLiteral("Export.xml"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&](const QByteArray& part) {
        archive.Add(part.constData(), part.size());
        hash.addData(part);
    };
    add(head);
    for (qint64 left = kMember - head.size() - tail.size(); left > 0; left -= filler.size())
        add(left >= filler.size() ? filler : filler.left(left));
    add(tail);
    QByteArray bytes = archive.Finish(QDateTime::currentDateTime());
    ASSERT_LT(bytes.size(), 2 << 20);
    const QString chosen = ProgramDir() + "/DownLoad/DataFromServer.cod";
    WriteFile(chosen, EncryptBytes(bytes, Key()));
    bytes.clear();

    // The stand-in importer notes the size and digest of the file it was given and fails.
    const QString seen = ProgramDir() + "/seen.txt";
    InstallScript("xml=\"${1#*,*,*,}\"\nstat -c %s \"$xml\" > '" + seen.toUtf8() + "'\nsha256sum \"$xml\" >> '" +
                  seen.toUtf8() + "'\necho 1025,0,1\n");
    prompter.AnswerOpenFile(chosen);
    ASSERT_TRUE(peakmemory::Reset());
    const qint64 before = peakmemory::CurrentKib();
    form->aRollback->trigger();
    const qint64 grown = peakmemory::PeakKib() - before;
    ASSERT_EQ(Help(), "Идёт импорт данных ЦБД: база данных недоступна до его окончания.");
    WaitForEnd();
    if (peakmemory::Meaningful()) {
        EXPECT_LT(grown, 48 * 1024) << "KiB";
    }
    const QStringList lines = QString::fromUtf8(ReadFile(seen)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString::number(kMember));
    EXPECT_EQ(lines[1].section(' ', 0, 0), QString::fromLatin1(hash.result().toHex()));
    EXPECT_EQ(Help(), kFailed + "программа восстановления сообщила об ошибке");
    EXPECT_EQ(Leftovers(), QStringList());
    ExpectListOpen(0);
}

} // namespace
