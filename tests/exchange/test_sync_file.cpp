// The synchronisation file, read back with tools we did not write: deciphered by
// `openssl enc -d -aes-256-cfb8` and unpacked by `unzip`; and the status counts of the packets.

#include "SyncFixture.h"

#include "CommonQV.h"
#include "uFormSync.h"

#include "uFormMain.h"

#include "InstallSettings.h"
#include "Statement.h"

#include "WidgetLook.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qvtest;

namespace {

// Result of one run of an outside program; code stays -1 when the program did not finish within
// the wait, so any check of code == 0 fails instead of reading partial output.
struct TTool {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program and blocks for up to 60 seconds; both output streams are read only after the
// process has ended, so the tool's whole output comes back at once. If the program cannot start,
// waitForFinished returns false and the default TTool with code -1 is returned.
TTool Tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    TTool t;
    if (!p.waitForFinished(60000))
        return t;
    t.code = p.exitCode();
    t.out = p.readAllStandardOutput();
    t.err = p.readAllStandardError();
    return t;
}

class SyncFileTest : public SyncFixture {
protected:
    // The send folder path is set only when the fixture's own setup succeeded; after a fatal
    // failure the test body does not run.
    void SetUp() override {
        SyncFixture::SetUp();
        if (HasFatalFailure())
            return;
        send = ProgramDir() + "/send";
    }
    // Posts WM_USER_1 with lParam as the command and delivers it at once with sendPostedEvents, so
    // the page has handled it before the next assertion. In these tests command 2 writes the file,
    // and commands 0 and 3 do nothing.
    void Command(qintptr lParam) {
        QCoreApplication::postEvent(page.get(),
                                    new TWindowMessageEvent(TWindowMessageEvent::WM_USER_1, 0, lParam));
        QCoreApplication::sendPostedEvents(page.get());
    }
    // The file deciphered by openssl with the workstation key, then its member read by unzip.
    QByteArray Unpacked(const QString& file, QStringList* members) {
        // The IV is cut to 16 bytes and the key to 32 bytes, the sizes AES-256 in CFB8 mode takes.
        // Both go to openssl as hex with -nosalt because they are given raw rather than derived
        // from a password.
        const QByteArray iv = platform::InstallSettings::Instance().Value("Cipher", "IV").toLatin1().left(16);
        const QString zip = file + ".zip";
        const TTool dec = Tool("openssl", {"enc", "-d", "-aes-256-cfb8", "-nosalt", "-K",
                                           QString::fromLatin1(Key().left(32).toHex()), "-iv",
                                           QString::fromLatin1(iv.toHex()), "-in", file, "-out", zip});
        EXPECT_EQ(dec.code, 0) << dec.err.constData();
        // unzip -Z1 lists one member name per line, and splitting with SkipEmptyParts drops the
        // trailing newline.
        const TTool list = Tool("unzip", {"-Z1", zip});
        EXPECT_EQ(list.code, 0) << list.err.constData();
        *members = QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts);
        // -p writes the member's bytes to standard output, so the XML is taken from out without
        // being extracted to disk.
        const TTool member = Tool("unzip", {"-p", zip, "sync.xml"});
        EXPECT_EQ(member.code, 0) << member.err.constData();
        // The deciphered archive is removed so the folder holds only what the page wrote; the
        // first test checks that the folder has exactly one file.
        QFile::remove(zip);
        return member.out;
    }
    QString send;
};

TEST_F(SyncFileTest, TheMainWindowsMessageWritesTheEncipheredFile) {
    // The three rows have statuses 7, 9 and 6. The expected references show that the status-6 row
    // is left out of the packet, while the arm element counts one row of status 7 and one of
    // status 9.
    Add(RowWithSerial(1, 1, 7));
    Add(RowWithSerial(2, 2, 9));
    Add(RowWithSerial(3, 3, 6));
    // LastSync starts at 100, so its change to the test day shows that a successful write updated
    // it.
    dm->SaveOption("COMMON_USER", "LastSync", "100");
    QDir().mkpath(send);
    const QString chosen = send + "/chosen.cod";
    {
        // The target is filled beforehand with more bytes than the new file will have, so any tail
        // left over from the old content would be part of what openssl and unzip read.
        QFile old(chosen);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'o')); // longer than the new file
    }
    // The scripted prompter answers the save dialog with chosen; the checks that follow cover what
    // the dialog was offered.
    prompter.AnswerSaveFile(chosen);
    Command(2);

    const auto saves = prompter.CallsOf(platform::PromptKind::SaveFile);
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves[0].caption, "куда запишем ?");
    EXPECT_EQ(saves[0].folder, send);
    // The proposed name is built from chamber 5 padded to three digits, workstation 23 and the
    // test day written yyyy.MM.dd, in the form the naming test below pins down.
    EXPECT_EQ(saves[0].proposedName, "QV_005_23_2024.03.15_x.zip.cod");
    EXPECT_EQ(saves[0].filter, "default backup|KX_*_*_x.cod|custom backup|*.cod|all|*.*");
    EXPECT_EQ(saves[0].defaultExt, "cod");

    QStringList members;
    const QByteArray xml = Unpacked(chosen, &members);
    EXPECT_EQ(members, QStringList{"sync.xml"});
    const TXmlReadResult packet = ReadXml(xml);
    ASSERT_TRUE(packet.ok) << packet.error.toStdString();
    QStringList refs;
    for (const TXmlNode& row : packet.root.Children("row"))
        refs << row.Attr("referenceNo").value_or("");
    EXPECT_EQ(refs, QStringList({"4005000001", "4005000002"}));
    const TXmlNode arm = packet.root.Children("arm").value(0);
    EXPECT_EQ(arm.Attr("stat7"), std::optional<QString>("1"));
    EXPECT_EQ(arm.Attr("stat9"), std::optional<QString>("1"));

    // No plain archive was left anywhere in the folder.
    EXPECT_EQ(QDir(send).entryList(QDir::Files), QStringList{"chosen.cod"});
    // After a successful write, LastSync holds the test day number in place of 100.
    EXPECT_EQ(Option("LastSync"), QString::number(TestToday()));
    EXPECT_EQ(LogLines(), QStringList({"Процедура может занять несколько минут", "Формирование ...",
                                       "Шифруем ...", "ФАЙЛ СИНХРОНИЗАЦИИ СОЗДАН."}));
    // The page made one window during the write, and none is left alive after it.
    EXPECT_EQ(window.made, 1);
    EXPECT_EQ(window.alive, 0);
    EXPECT_EQ(statusBar->currentMessage(), "");
    EXPECT_TRUE(page->aSaveToFile->isEnabled());
    EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join("\n").toStdString();
    ExpectKeyNotShown();
}

TEST_F(SyncFileTest, CancelledNothingToWriteAndOtherCommandsLeaveNoFile) {
    dm->SaveOption("COMMON_USER", "LastSync", "100");
    // Only projects: nothing to write, nothing asked.
    Add(RowWithSerial(1, 1, 6));
    Add(RowWithSerial(2, 2, 12));
    page->aSaveToFile->trigger();
    EXPECT_EQ(LogLines(),
              QStringList({"Процедура может занять несколько минут", "Формирование ...", "Нет данных"}));
    EXPECT_TRUE(prompter.Calls().isEmpty());

    // A cancelled dialog: no file, no message, LastSync as it was.
    Add(RowWithSerial(3, 3, 7));
    page->mLog->clear();
    // An empty answer stands for a cancelled dialog: the log ends at "Шифруем ...", no file
    // appears and LastSync keeps 100.
    prompter.AnswerSaveFile(QString());
    page->aSaveToFile->trigger();
    EXPECT_EQ(LogLines(),
              QStringList({"Процедура может занять несколько минут", "Формирование ...", "Шифруем ..."}));
    EXPECT_TRUE(QDir(send).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(Option("LastSync"), "100");

    // Any other command does nothing.
    page->mLog->clear();
    prompter.Clear();
    // Commands 3 and 0 differ from 2, the one that writes the file; neither of them logs, prompts
    // or sends a request.
    Command(3);
    Command(0);
    EXPECT_TRUE(LogLines().isEmpty());
    EXPECT_TRUE(prompter.Calls().isEmpty());
    EXPECT_TRUE(Server().Requests().isEmpty());
}

// A packet that fails is made again, up to PacketAttempts times: one that reads at its second
// making is written; one that fails every time leaves no file and the failure in the event log.
TEST_F(SyncFileTest, AFailedPacketIsMadeAgainUpToPacketAttemptsTimes) {
    Add(RowWithSerial(1, 1, 7));
    Add(RowWithSerial(2, 2, 7));
    dm->SaveOption("COMMON_USER", "LastSync", "100");
    // Clearing declarationDate of row 2 makes the row unreadable, which the final error reports as
    // a Null that cannot become a Date.
    const auto unreadable = [this] {
        platform::sqlite::Statement(dm->ASQLite3DBd,
                                    QStringLiteral("update mcod set declarationDate = NULL where id = 2"))
            .Execute();
    };
    // Each making tries the record PacketRowAttempts times, reconnecting after a pause between
    // two tries; the record reads again from the first reconnection of the second making on.
    unreadable();
    // Runs after each reconnection. It leaves the row unreadable until the recorded pauses reach
    // PacketRowAttempts, so the first making fails all its tries and the second one reads the
    // restored date.
    dm->ASQLite3DBd.AfterConnect = [this](platform::sqlite::Connection& c) {
        if (acting.pauses.size() < TFormSync::PacketRowAttempts)
            return;
        platform::sqlite::Statement s(c, QStringLiteral("update mcod set declarationDate = :d where id = 2"));
        s.BindInt64(QStringLiteral("d"), TestToday());
        s.Execute();
    };
    const QString chosen = send + "/again.cod";
    prompter.AnswerSaveFile(chosen);
    page->aSaveToFile->trigger();
    // The hook is removed so that in the second half the row stays unreadable for every making.
    dm->ASQLite3DBd.AfterConnect = nullptr;
    EXPECT_EQ(window.made, 2);
    EXPECT_EQ(LogLines().last(), "ФАЙЛ СИНХРОНИЗАЦИИ СОЗДАН.");
    QStringList members;
    const TXmlReadResult packet = ReadXml(Unpacked(chosen, &members));
    ASSERT_TRUE(packet.ok) << packet.error.toStdString();
    EXPECT_EQ(packet.root.Children("row").size(), 2);
    EXPECT_EQ(Option("LastSync"), QString::number(TestToday()));

    // Failing every time: no file, LastSync as it was.
    dm->SaveOption("COMMON_USER", "LastSync", "100");
    unreadable();
    // The counters, log, events and prompts are reset so the second half sees only its own
    // makings.
    window.made = 0;
    page->mLog->clear();
    ClearEvents();
    prompter.Clear();
    page->aSaveToFile->trigger();
    // All PacketAttempts makings failed, and the save dialog was never shown.
    EXPECT_EQ(window.made, TFormSync::PacketAttempts);
    EXPECT_TRUE(prompter.CallsOf(platform::PromptKind::SaveFile).isEmpty());
    // Only the file from the first half remains; the failing run created nothing.
    EXPECT_EQ(QDir(send).entryList(QDir::Files), QStringList{"again.cod"});
    EXPECT_EQ(Option("LastSync"), "100");
    EXPECT_EQ(LogLines().last(), "Произошла ошибка. Смотри Event Log Windows.");
    EXPECT_EQ(
        ErrorEntries().last(),
        "[Эксперт Один]uFormSync.TFormSync.aSaveToFileExecute()|Could not convert variant of type (Null) "
        "into type (Date)");
}

TEST_F(SyncFileTest, LastSyncIsNotWrittenWithoutTheLock) {
    Add(RowWithSerial(1, 1, 7));
    dm->SaveOption("COMMON_USER", "LastSync", "100");
    // Holding the database lock under another instance's id makes the save refuse: LastSync stays
    // at 100, BlockedMode is set, and exactly one error entry is written.
    HoldLock("{AAAAAAAA-2222-3333-4444-555555555555}");
    prompter.AnswerSaveFile(send + "/a.cod");
    page->aSaveToFile->trigger();
    EXPECT_EQ(Option("LastSync"), "100");
    EXPECT_TRUE(BlockedMode);
    EXPECT_EQ(LogLines().last(), "Произошла ошибка. Смотри Event Log Windows.");
    EXPECT_EQ(ErrorEntries(),
              QStringList{"[Эксперт Один]uFormSync.TFormSync.aSaveToFileExecute()|Другой экземпляр "
                          "программы захватил базу данных. Сохранение невозможно."});
}

TEST_F(SyncFileTest, ToolBarShowsEveryCaptionWhole) {
    // The page is sized, shown and given a turn of the event loop, so the toolbar is laid out
    // before captions and button sizes are measured.
    page->resize(1000, 400);
    page->show();
    QCoreApplication::processEvents();
    // Four buttons carry captions and none of them is cut; each of the four listed buttons must be
    // at least 90 by 36 pixels.
    EXPECT_EQ(widgetlook::CaptionedButtons(page->tb), 4);
    EXPECT_EQ(widgetlook::CutCaptions(page.get()), QStringList());
    for (QToolButton* button : {page->bbiStart, page->bbiAbort, page->bbiSaveToFile, page->bbiLoadFromFile}) {
        EXPECT_GE(button->width(), 90) << button->objectName().toStdString();
        EXPECT_GE(button->height(), 36) << button->objectName().toStdString();
    }
}

TEST(SyncFileName, CarriesChamberWorkstationAndDay) {
    // Worked example: chamber 7 becomes 007 and workstation 3 becomes 03, while 1234 and 567 keep
    // all their digits, so the widths are minimums. The date is written yyyy.MM.dd.
    EXPECT_EQ(SyncFileProposedName(7, 3, QDate(2011, 3, 5)), "QV_007_03_2011.03.05_x.zip.cod");
    EXPECT_EQ(SyncFileProposedName(1234, 567, QDate(2024, 12, 31)), "QV_1234_567_2024.12.31_x.zip.cod");
}

TEST_F(SyncFileTest, StatusCountsOfThePackets) {
    auto counts = [&] {
        return QList<int>{page->StatCount7, page->StatCount8, page->StatCount9, page->StatCount10,
                          page->StatCount11};
    };
    // Every counter starts at -1, so a counter the routine did not set would show; an empty table
    // must give all zeros.
    page->StatCount7 = page->StatCount8 = page->StatCount9 = page->StatCount10 = page->StatCount11 = -1;
    page->aStatusExecute();
    EXPECT_EQ(counts(), QList<int>({0, 0, 0, 0, 0}));
    int64_t id = 1;
    // Statuses 7,7,8,9,10,11,11,11 give counts 2,1,1,1,3 for statuses 7 to 11, and the projects
    // with statuses 6 and 12 count nowhere. Each row takes id as both id and serial, and the comma
    // expression then increments id.
    for (int status : {7, 7, 8, 9, 10, 11, 11, 11, 6, 12})
        Add(RowWithSerial(id, id, status)), ++id;
    page->aStatusExecute();
    EXPECT_EQ(counts(), QList<int>({2, 1, 1, 1, 3}));
    // The query used for counting is closed again afterwards.
    EXPECT_FALSE(dm->ALQueryWork.Active());
}

} // namespace
