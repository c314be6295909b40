// The synchronisation run against the loopback central server over real TLS: the requests in
// order with their queries, headers and bodies, the changes and the clean date, one packet per
// day, the log of the page, and every way a run ends.

#include "SyncFixture.h"
#include "TestFiles.h"

#include "CommonQV.h"
#include "uFormSync.h"

#include "uFormMain.h"

#include "DateTimeTypes.h"
#include "Statement.h"
#include "zqDebug.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qvtest;
using platform::sqlite::Statement;

namespace {

// Turns a day number into the dd.MM.yyyy text used in the page's log lines and in the dates handed
// to the server script.
QString DateText(int64_t day) {
    return platform::DateFromDays(day).toString(QStringLiteral("dd.MM.yyyy"));
}

// Texts the cases compare against. kRunPlace, followed by "|", begins every error entry written by
// a failed run.
const QString kDone = QStringLiteral("СИНХРОНИЗАЦИЯ ЗАВЕРШЕНА");
const QString kFailed = QStringLiteral("Зафиксирована ошибка синхронизации.");
const QString kHelloMessage = QStringLiteral("Сервер ЦБД на связи");
const QString kRunPlace = QStringLiteral("[Эксперт Один]uFormSync.TFormSync.aStartExecute()");

// Lines compared one by one; an expected line ending in "*" only has to begin with the rest.
void ExpectLines(const QStringList& actual, const QStringList& expected) {
    // The sizes are asserted first so the loop never indexes past either list, and a mismatch
    // prints the whole actual log. Because this ASSERT sits in a void helper, it returns only from
    // ExpectLines, and the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << actual.join(" | ").toStdString();
    for (int i = 0; i < expected.size(); ++i) {
        // Example: an expected "ошибка: *" accepts any actual line that begins "ошибка: ",
        // whatever system text follows.
        if (expected[i].endsWith(QLatin1Char('*'))) {
            EXPECT_TRUE(actual[i].startsWith(expected[i].chopped(1)))
                << i << ": " << actual[i].toStdString() << " / " << expected[i].toStdString();
        } else {
            EXPECT_EQ(actual[i], expected[i]) << i;
        }
    }
}

class SyncRunTest : public SyncFixture {
protected:
    // Builds a conclusion whose LastDate and DateIssued are both lastDate, which puts it in that
    // day's packet; the status defaults to 7.
    ConclusionRow Issued(int64_t id, int64_t lastDate, int64_t status = 7) {
        ConclusionRow r = RowWithSerial(id, id, status);
        r.LastDate = lastDate;
        r.DateIssued = lastDate;
        return r;
    }
    // Adds one act for conclusion idM, dated today; the clean-date cases use it to check that acts
    // are deleted along with their conclusion.
    void AddExpertise(int64_t idM, const QString& number) {
        Statement s(dm->ASQLite3DBd,
                    QStringLiteral("insert into expertise (idM, de, nume) values (:idM, :de, :nume)"));
        s.BindInt64(QStringLiteral("idM"), idM);
        s.BindInt64(QStringLiteral("de"), TestToday());
        s.BindText(QStringLiteral("nume"), number);
        s.Execute();
    }
    // Two days with issued conclusions and a day with a project only.
    void TwoDays() {
        // Row 1 falls on day t-2 with status 7, rows 2 and 4 on day t-1 with statuses 9 and 7, and
        // row 3 on day t with status 6, a project.
        Add(Issued(1, TestToday() - 2));
        Add(Issued(2, TestToday() - 1, 9));
        Add(Issued(3, TestToday(), 6));
        Add(Issued(4, TestToday() - 1));
    }
    // Picks only the uploads out of the server's request record, by their path.
    QList<QJsonObject> Saves() const {
        QList<QJsonObject> out;
        for (const QJsonObject& r : Server().Requests())
            if (r["path"].toString() == "/sync/save")
                out << r;
        return out;
    }
    // A run counts as failed when its log holds kFailed; every other ending logs its own message
    // followed by kDone.
    bool Failed() const { return LogLines().contains(kFailed); }
};

TEST_F(SyncRunTest, FullRunSendsEveryRequestInOrderAndOnePacketPerDay) {
    TwoDays();
    Script();
    QStringList during;
    // Records the status bar and the enabled state of Start, Stop, Save and Load at the first
    // pause only, to capture the page's state while a run is under way.
    acting.OnPause = [&](int number, int) {
        if (number == 1)
            during << statusBar->currentMessage() << QString::number(page->aStart->isEnabled())
                   << QString::number(page->aStop->isEnabled())
                   << QString::number(page->aSaveToFile->isEnabled())
                   << QString::number(page->aLoadFromFile->isEnabled());
    };
    page->aStart->trigger();

    // The hello is sent twice and the version three times; both uploads come after the single
    // changes request and before the last version check.
    EXPECT_EQ(PathsRequested(), QStringList({"GET /srv/sync/hello", "GET /sync/icod", "GET /srv/sync/hello",
                                             "GET /sync/version", "GET /sync/changes", "GET /sync/version",
                                             "POST /sync/save", "POST /sync/save", "GET /sync/version"}));
    const QList<QJsonObject> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 9);
    const QString query = QString::fromLatin1(Query());
    // Every GET carries Query() as its query and again as its body. The changes request adds
    // lastKnownChange=0, since no lastChange option was saved in this test, and the two uploads
    // carry no query at all.
    const QStringList queries = {query, query, query, query, query + "&lastKnownChange=0",
                                 query, "",    "",    query};
    for (int i = 0; i < requests.size(); ++i) {
        const QJsonObject& r = requests[i];
        EXPECT_EQ(r["query"].toString(), queries[i]) << i;
        EXPECT_EQ(LoopbackServer::HeaderValues(r, "Content-Type"),
                  QStringList{"application/x-www-form-urlencoded"})
            << i;
        EXPECT_EQ(LoopbackServer::HeaderValues(r, "User-Agent"), QStringList{"Certificate Of QV"}) << i;
        if (r["method"] == "GET") {
            EXPECT_EQ(LoopbackServer::Body(r), Query()) << i;
        }
    }

    // Each upload: the query's keys and the packet of one day, decoded by an outside reader.
    const QList<QJsonObject> saves = Saves();
    // Day t-2 holds row 1 alone and day t-1 holds rows 2 and 4. Day t has only the project, row 3,
    // so it gets no packet.
    const QList<QStringList> expectedRefs = {{"4005000001"}, {"4005000002", "4005000004"}};
    for (int i = 0; i < saves.size(); ++i) {
        const QJsonObject fields = FormFields(LoopbackServer::Body(saves[i]));
        // QJsonObject returns its keys sorted, so this comparison also proves that no other form
        // field is sent.
        EXPECT_EQ(fields.keys(), QStringList({"certBody", "plcn", "pver", "vrkk", "vrkn"}));
        EXPECT_EQ(fields["vrkn"].toArray().at(0).toString(), "5");
        EXPECT_EQ(fields["plcn"].toArray().at(0).toString(), "23");
        EXPECT_EQ(fields["vrkk"].toArray().at(0).toString(), QString::fromLatin1(Key()));
        EXPECT_EQ(fields["pver"].toArray().at(0).toString(), "1.1.1.7");
        // certBody carries the XML packet itself, so it is read directly, without the deciphering
        // the file needs.
        const QByteArray packet = fields["certBody"].toArray().at(0).toString().toLatin1();
        const TXmlReadResult xml = ReadXml(packet);
        ASSERT_TRUE(xml.ok) << xml.error.toStdString();
        EXPECT_EQ(xml.root.tag, "dataPacket");
        QStringList refs;
        for (const TXmlNode& row : xml.root.Children("row"))
            refs << row.Attr("referenceNo").value_or("");
        EXPECT_EQ(refs, expectedRefs[i]) << i;
        // Both packets have the same arm counts: stat7 is 2 for rows 1 and 4, and stat9 is 1 for
        // row 2. The counts therefore cover the whole table, not one day.
        const TXmlNode arm = xml.root.Children("arm").value(0);
        EXPECT_EQ(arm.Attr("stat7"), std::optional<QString>("2"));
        EXPECT_EQ(arm.Attr("stat9"), std::optional<QString>("1"));
    }

    ExpectLines(LogLines(), {kHelloMessage, "Ищем заключения за " + DateText(TestToday() - 2),
                             "Передаём заключения за " + DateText(TestToday() - 2),
                             "Ищем заключения за " + DateText(TestToday() - 1),
                             "Передаём заключения за " + DateText(TestToday() - 1), "Проверяем обновления",
                             "нет обновлений", kDone});
    // The run took ten pauses of 1000 ms each.
    EXPECT_EQ(acting.pauses, QList<int>(10, 1000));
    // While the run is under way, Start, Save and Load are disabled and only Stop is enabled;
    // afterwards the buttons are back to normal and the status bar is empty.
    EXPECT_EQ(during, QStringList({"Идёт передача...", "0", "1", "0", "0"}));
    EXPECT_EQ(statusBar->currentMessage(), "");
    EXPECT_TRUE(page->aStart->isEnabled());
    EXPECT_FALSE(page->aStop->isEnabled());
    EXPECT_TRUE(page->aSaveToFile->isEnabled());
    EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join("\n").toStdString();
    ExpectKeyNotShown();
}

TEST_F(SyncRunTest, ChangesAreAppliedInOrderOnlyAboveTheLastOne) {
    // With lastChange at 4, changes with an id of 4 or lower are skipped.
    dm->SaveOption("COMMON_USER", "lastChange", "4");
    Add(RowWithSerial(1, 1));
    Add(RowWithSerial(2, 2));
    Add(RowWithSerial(3, 3));
    // Worked rules: id 5 applies to row 1 even though oldReferenceNo has trailing blanks; the note
    // element is ignored; id 3 is not above 4 and is skipped, so row 2 stays; id 6 names values no
    // row has, so it changes nothing and does not fail the run; id 7 applies to row 3. lastChange
    // ends at 7.
    const QString changes = QStringLiteral(
        "<answer><changes>"
        "<certificate-change id=\"5\" oldBlankNo=\"1000001\" oldReferenceNo=\"4005000001  \" oldStatus=\"7\" "
        "newBlankNo=\"2000005\" newReferenceNo=\"5005000105\" newStatus=\"9\"/>"
        "<note id=\"9\"/>"
        "<certificate-change id=\"3\" oldBlankNo=\"1000002\" oldReferenceNo=\"4005000002\" oldStatus=\"7\" "
        "newBlankNo=\"3000003\" newReferenceNo=\"4005000003\" newStatus=\"8\"/>"
        "<certificate-change id=\"6\" oldBlankNo=\"999\" oldReferenceNo=\"4005999999\" oldStatus=\"7\" "
        "newBlankNo=\"1\" newReferenceNo=\"4005000009\" newStatus=\"8\"/>"
        "<certificate-change id=\"7\" oldBlankNo=\"1000003\" oldReferenceNo=\"4005000003\" oldStatus=\"7\" "
        "newBlankNo=\"2000007\" newReferenceNo=\"6005000107\" newStatus=\"11\"/>"
        "</changes></answer>");
    Script({{"/changes", XmlAnswer(changes)}});
    page->aStart->trigger();

    // Reads one row's number fields as text; the EXPECT on Step reports a row that is missing.
    auto row = [&](int64_t id) {
        Statement s(dm->ASQLite3DBd,
                    "select PaperNo, ReferenceNo, status, GNum, NumNum from mcod where id = " +
                        QString::number(id));
        EXPECT_TRUE(s.Step());
        return QStringList{s.ColumnText(0), s.ColumnText(1), s.ColumnText(2), s.ColumnText(3),
                           s.ColumnText(4)};
    };
    // GNum and NumNum follow the new reference number: 5005000105 gives 5 and 105, 6005000107
    // gives 6 and 107, and the untouched 4005000002 keeps 4 and 2.
    EXPECT_EQ(row(1), QStringList({"2000005", "5005000105", "9", "5", "105"}));
    EXPECT_EQ(row(2), QStringList({"1000002", "4005000002", "7", "4", "2"}));
    EXPECT_EQ(row(3), QStringList({"2000007", "6005000107", "11", "6", "107"}));
    EXPECT_EQ(Option("lastChange"), "7");
    const QList<QJsonObject> requests = Server().Requests();
    ASSERT_GE(requests.size(), 5);
    // The fifth request is the changes request, and it carries the stored lastChange.
    EXPECT_TRUE(requests[4]["query"].toString().endsWith("&lastKnownChange=4"));
    EXPECT_FALSE(Failed()) << LogLines().join(" | ").toStdString();
    // The list shows the changed numbers.
    ASSERT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQM.Locate("ReferenceNo", QVariant(QStringLiteral("5005000105"))));
}

// A change whose statement fails: the run fails with the statement's message followed by the
// run's own statement text, named once, and the change before it keeps its row and its lastChange.
TEST_F(SyncRunTest, AFailedChangeIsLoggedWithTheRunsStatement) {
    Add(RowWithSerial(1, 1));
    Add(RowWithSerial(2, 2));
    // A trigger makes any update of row 2 abort with "second refused", so the second change fails
    // after the first one has been applied.
    dm->ASQLite3DBd.Exec(QStringLiteral("CREATE TRIGGER refuse_second BEFORE UPDATE ON mcod WHEN old.id = 2 "
                                        "BEGIN SELECT RAISE(ABORT, 'second refused'); END"));
    const QString changes = QStringLiteral(
        "<answer><changes>"
        "<certificate-change id=\"1\" oldBlankNo=\"1000001\" oldReferenceNo=\"4005000001\" oldStatus=\"7\" "
        "newBlankNo=\"2000001\" newReferenceNo=\"4005000101\" newStatus=\"9\"/>"
        "<certificate-change id=\"2\" oldBlankNo=\"1000002\" oldReferenceNo=\"4005000002\" oldStatus=\"7\" "
        "newBlankNo=\"2000002\" newReferenceNo=\"4005000102\" newStatus=\"9\"/>"
        "</changes></answer>");
    Script({{"/changes", XmlAnswer(changes)}});
    page->aStart->trigger();

    // The text of the run's update statement. The single error entry must be kRunPlace, "|", the
    // failing statement's message and then this text, exactly once.
    const QString statement = QStringLiteral(
        "update mcod SET PaperNo = :newCertNo, ReferenceNo = :newReferenceNo, status = :newstatus, GNum = "
        ":GNum, "
        "NumNum = :NumNum where (PaperNo = :oldCertNo) and (ReferenceNo = :oldReferenceNo) and (status = "
        ":oldstatus)");
    const QStringList errors = ErrorEntries();
    ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
    EXPECT_TRUE(errors[0].startsWith(kRunPlace + "|")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("second refused")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(" " + statement)) << errors[0].toStdString();
    EXPECT_EQ(errors[0].count(statement), 1) << errors[0].toStdString();
    EXPECT_EQ(errors[0], kRunPlace + "|second refused " + statement);
    EXPECT_TRUE(Failed());
    // lastChange stops at 1, the change that succeeded, so change 2 stays above it.
    EXPECT_EQ(Option("lastChange"), "1");
    // Row 1 has its new PaperNo and row 2 keeps its old one; Count reads the single value as a
    // number.
    EXPECT_EQ(Count("select PaperNo from mcod where id = 1"), 2000001);
    EXPECT_EQ(Count("select PaperNo from mcod where id = 2"), 1000002);
}

TEST_F(SyncRunTest, ACleanDateDeletesOlderConclusionsWithTheirGoodsAndActs) {
    // Each case fills the tables afresh, sends a clean date in the changes answer and lists the
    // ids that must remain.
    struct Case {
        const char* name;
        bool rows;
        QString date;
        QList<int64_t> remaining;
        QList<int> statuses = {7, 7, 7};
    };
    const int64_t t = TestToday();
    auto dotted = [](int64_t day) { return DateText(day); };
    // Writes the same day as "d M yyyy", with spaces and no leading zeros, to check that this form
    // is read as well.
    auto blanks = [](int64_t day) { return platform::DateFromDays(day).toString("d M yyyy"); };
    // The rows fall on days t-30, t-5 and t. A clean date of t-10 deletes row 1; t-30 deletes
    // nothing, since only days strictly before it go; t-4 deletes rows 1 and 2; an empty table
    // gives no error. In the last case, with statuses 6, 8 and 12 and date t+1, only row 2, the
    // status-8 row, is deleted.
    const QList<Case> cases = {
        {"later than the oldest", true, dotted(t - 10), {2, 3}},
        {"not later than the oldest", true, dotted(t - 30), {1, 2, 3}},
        {"written with blanks", true, blanks(t - 4), {3}},
        {"empty table", false, dotted(t), {}},
        // Projects never reach the server: they stay, however old.
        {"projects older than the day", true, dotted(t + 1), {1, 3}, {6, 8, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows, goods and acts are cleared first, so each case starts from the same three
        // conclusions.
        dm->ASQLite3DBd.Exec("delete from mcod; delete from dcod; delete from expertise;");
        page->mLog->clear();
        if (c.rows) {
            const int64_t days[] = {t - 30, t - 5, t};
            for (int64_t id = 1; id <= 3; ++id) {
                Add(Issued(id, days[id - 1], c.statuses[id - 1]));
                // Each conclusion gets one goods line and one act, so after the deletion both
                // tables must hold exactly one row for each conclusion that remains.
                InsertGoods(dm->ASQLite3DBd, id, QStringLiteral("товар %1").arg(id));
                AddExpertise(id, QStringLiteral("акт %1").arg(id));
            }
        }
        Script({{"/changes", XmlAnswer("<answer><clean date=\"" + c.date + "\"/><changes/></answer>")}});
        page->aStart->trigger();
        EXPECT_FALSE(Failed()) << LogLines().join(" | ").toStdString();

        QList<int64_t> ids;
        Statement s(dm->ASQLite3DBd, "select id from mcod order by id");
        while (s.Step())
            ids << s.ColumnInt64(0);
        EXPECT_EQ(ids, c.remaining);
        // No goods line or act is left without its conclusion; those of the others stay.
        EXPECT_EQ(Count("select count(*) from dcod where idM not in (select id from mcod)"), 0);
        EXPECT_EQ(Count("select count(*) from expertise where idM not in (select id from mcod)"), 0);
        EXPECT_EQ(Count("select count(*) from dcod"), c.remaining.size());
        EXPECT_EQ(Count("select count(*) from expertise"), c.remaining.size());
        // The list is read again after the deletion.
        EXPECT_EQ(dm->ASQM.RecordCount(), c.remaining.size());
    }
}

TEST_F(SyncRunTest, UploadStartsAtTheServersDayWithinTheLocalDays) {
    const int64_t t = TestToday();
    // Issued rows fall on days t-20, t-10 and t-3; the projects on days t-15 and t-5 are never
    // searched.
    Add(Issued(1, t - 20));
    Add(Issued(2, t - 10));
    Add(Issued(3, t - 3));
    Add(Issued(4, t - 15, 12)); // projects never make a day of their own
    Add(Issued(5, t - 5, 6));
    struct Case {
        QString lastDate;
        QList<int64_t> days;
    };
    // The server's last date sets the first day searched. No date gives the oldest issued day,
    // t-20; t-30 is raised to t-20; t-10 stays as it is; t+5 lies past every issued day and is
    // lowered to t-3, the newest one. Each day searched gets one upload.
    const QList<Case> cases = {
        {"", {t - 20, t - 10, t - 3}},               // no day: the oldest issued conclusion
        {DateText(t - 30), {t - 20, t - 10, t - 3}}, // earlier: raised to it
        {DateText(t - 10), {t - 10, t - 3}},
        {DateText(t + 5), {t - 3}}, // later than the newest change: lowered to it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastDate.toStdString());
        page->mLog->clear();
        // The second argument is the last date the server reports.
        Script({}, c.lastDate);
        page->aStart->trigger();
        QStringList searched;
        // Each search line's date is cut off after the 19-character prefix "Ищем заключения за ".
        for (const QString& line : LogLines())
            if (line.startsWith("Ищем заключения за "))
                searched << line.mid(19);
        QStringList expected;
        for (int64_t d : c.days)
            expected << DateText(d);
        EXPECT_EQ(searched, expected);
        EXPECT_EQ(Saves().size(), c.days.size());
    }
}

// The ways a run ends: the log after the hello's message, whether it failed, the last request.
TEST_F(SyncRunTest, EveryEndOfARunIsReported) {
    const int64_t t = TestToday();
    // Two issued days, t-2 and t-1: a run that goes on uploads twice, and one that stops after the
    // first upload shows only day1.
    Add(Issued(1, t - 2));
    Add(Issued(2, t - 1));
    const QString day1 = DateText(t - 2);
    const QString day2 = DateText(t - 1);
    // A plain certificate answer, used as the first version reply in cases that change only a
    // later reply.
    const QJsonObject certificate = XmlAnswer("<answer><certificate/></answer>");
    // %1 is filled with the status: 2 gives critical errors and stops the run, while 1 gives
    // remarks only and the run goes on.
    const QString remarks =
        QStringLiteral("<answer><status>%1</status><status-text>Есть замечания</status-text><certificates>"
                       "<certificate id=\"1000001\" status-text=\"отклонён\"><error>нет "
                       "подписи</error><error>нет печати</error>"
                       "</certificate></certificates></answer>");
    // A refusal of 100 lines: 25 of them are shown, the last with the note of what was left out.
    QStringList manyLines;
    // Worked numbers: lines "строка 1" to "строка 100" join to 991 characters. The first 25 lines
    // with their 24 newlines make 240, so the note counts 751 characters left out. In the same
    // way, a 100000-character refusal shows 2000 characters and notes 98000.
    for (int i = 1; i <= 100; ++i)
        manyLines << QStringLiteral("строка %1").arg(i);
    const QString many = manyLines.join('\n');
    const qsizetype shownChars = manyLines.mid(0, 25).join('\n').size();
    QStringList manyShown = manyLines.mid(0, 25);
    manyShown.last() +=
        "… (сообщение сокращено: не показано символов: " + QString::number(many.size() - shownChars) + ")";
    const QStringList remarkLines = {"Есть замечания", "    Бланк 1000001  отклонён", "        нет подписи",
                                     "        нет печати"};
    // An eventId of 0 means that no event is checked for the case.
    struct Case {
        const char* name;
        QJsonObject routes;
        QStringList log;
        bool failed;
        QString lastPath;
        uint32_t eventId = 0;
        QString eventText = {}; // first string (or with eventId 0x40007500 the second) begins with it
    };
    // Each case gives the routes that differ from a normal run, the log expected after clearing,
    // whether the run counts as failed, and the last request made. A refusal only logs the
    // server's text and is not a failure. A dropped hello, malformed or empty changes, an
    // impossible clean date, an unreadable or differently formatted version answer, a cut-off save
    // answer or an answer over the size bound fails the run.
    const QList<Case> cases = {
        {"hello refused",
         {{"/sync/hello", XmlAnswer(AuthFailedXml("Ключ не подошёл"))}},
         {"Ключ не подошёл", kDone},
         false,
         "GET /srv/sync/hello",
         0x40000101,
         "Sync.TFormSync.aStartExecute /sync/hello (DM.GetErrorFromServer) <?xml"},
        {"empty hello",
         {{"/sync/hello", QJsonObject{{"body", ""}}}},
         {"Сервер вернул пустую строку на hello", kDone},
         false,
         "GET /srv/sync/hello"},
        {"hello dropped",
         {{"/sync/hello", QJsonObject{{"drop_connection", "reset"}}}},
         {kFailed, kDone},
         true,
         "GET /srv/sync/hello"},
        {"second hello refused",
         {{"/sync/hello",
           QJsonArray{XmlAnswer(HelloXml(Server().Port())), XmlAnswer(AuthFailedXml("Отключено"))}}},
         {"Отключено", kDone},
         false,
         "GET /srv/sync/hello",
         0x40000101,
         "uFormSync.TFormSync.aStartExecute /sync/hello (DM.GetErrorFromServer) "},
        {"malformed changes",
         {{"/changes", XmlAnswer("<answer><changes>")}},
         {kHelloMessage, kFailed, kDone},
         true,
         "GET /sync/changes"},
        {"empty changes answer",
         {{"/changes", QJsonObject{{"body", ""}}}},
         {kHelloMessage, kFailed, kDone},
         true,
         "GET /sync/changes"},
        {"impossible clean date",
         {{"/changes", XmlAnswer("<answer><clean date=\"31.02.2024\"/></answer>")}},
         {kHelloMessage, kFailed, kDone},
         true,
         "GET /sync/changes"},
        {"version refused",
         {{"/version", QJsonArray{certificate, XmlAnswer(AuthFailedXml("Версия запрещена"))}}},
         {kHelloMessage, "Версия запрещена", kDone},
         false,
         "GET /sync/version",
         0x40000101,
         "uFormSync.TFormSync.aStartExecute /version (DM.GetErrorFromServer) "},
        {"version no XML",
         {{"/version", QJsonArray{certificate, QJsonObject{{"body", "<html>502</html"}}}}},
         {kHelloMessage, "ошибка: *", kFailed, kDone},
         true,
         "GET /sync/version"},
        {"version date in another form",
         {{"/version",
           XmlAnswer("<answer><certificate><lastdate>2024-03-01</lastdate></certificate></answer>")}},
         {kHelloMessage, kFailed, kDone},
         true,
         "GET /sync/version"},
        {"save dropped before the answer",
         {{"/save", QJsonObject{{"drop_connection", "close"}}}},
         {kHelloMessage, "Ищем заключения за " + day1, "Передаём заключения за " + day1, "ошибка: *", kDone},
         false,
         "POST /sync/save",
         0x40007500,
         "/save (Syn.SendHttpsRequest)"},
        {"save answer cut off",
         {{"/save", QJsonObject{{"body", QString(2000, QLatin1Char('x'))}, {"drop_after", 100}}}},
         {kHelloMessage, "Ищем заключения за " + day1, "Передаём заключения за " + day1,
          "ReadResponseText: [ErrorCode 12030]*", "https://127.0.0.1:*",
          "Eсть критические ошибки. Ошибка синхронизации", kFailed, kDone},
         true,
         "POST /sync/save"},
        {"hello longer than the bound of answers",
         {{"/sync/hello", QJsonObject{{"body_size", 17 * 1024 * 1024}, {"chunked", true}}}},
         {kFailed, kDone},
         true,
         "GET /srv/sync/hello"},
        {"version answer longer than the bound",
         {{"/version", QJsonArray{certificate, QJsonObject{{"body_size", 17 * 1024 * 1024}}}}},
         {kHelloMessage, "ошибка: ReadResponseText: ответ сервера больше допустимых 16777216 байт ", kFailed,
          kDone},
         true,
         "GET /sync/version"},
        {"refusal with a message of 100000 characters",
         {{"/sync/hello", XmlAnswer(AuthFailedXml(QString(100000, QChar(0x044F))))}},
         {QString(2000, QChar(0x044F)) + "… (сообщение сокращено: не показано символов: 98000)", kDone},
         false,
         "GET /srv/sync/hello",
         0x40000101,
         "Sync.TFormSync.aStartExecute /sync/hello (DM.GetErrorFromServer) <?xml"},
        {"refusal of 100 lines",
         {{"/sync/hello", XmlAnswer(AuthFailedXml(many))}},
         manyShown + QStringList{kDone},
         false,
         "GET /srv/sync/hello"},
        {"save with critical errors",
         {{"/save", XmlAnswer(remarks.arg(2))}},
         QStringList{kHelloMessage, "Ищем заключения за " + day1, "Передаём заключения за " + day1} +
             remarkLines + QStringList{"есть критические ошибки", kDone},
         false,
         "POST /sync/save",
         0x40007500,
         "submit certs (Скрипт сообщает об ошибке):"},
        {"save with remarks goes on",
         {{"/save", XmlAnswer(remarks.arg(1))}},
         QStringList{kHelloMessage, "Ищем заключения за " + day1, "Передаём заключения за " + day1} +
             remarkLines + QStringList{"Ищем заключения за " + day2, "Передаём заключения за " + day2} +
             remarkLines + QStringList{"Проверяем обновления", "нет обновлений", kDone},
         false,
         "GET /sync/version"},
        {"save answer without status",
         {{"/save", XmlAnswer("<answer><stat>0</stat></answer>")}},
         {kHelloMessage, "Ищем заключения за " + day1, "Передаём заключения за " + day1,
          "есть критические ошибки", kDone},
         false,
         "POST /sync/save",
         0x40007500,
         "submit cert (сбой)"},
    };
    // Each case starts from a cleared log, a cleared event record and its own routes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->mLog->clear();
        ClearEvents();
        Script(c.routes);
        page->aStart->trigger();
        ExpectLines(LogLines(), c.log);
        EXPECT_EQ(Failed(), c.failed);
        const QStringList errors = ErrorEntries();
        // A failed run writes exactly one error entry, at the run's place, and sets the status bar
        // to "сбой процедуры"; any other ending leaves both empty.
        if (c.failed) {
            ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
            EXPECT_TRUE(errors[0].startsWith(kRunPlace + "|")) << errors[0].toStdString();
            EXPECT_EQ(statusBar->currentMessage(), "сбой процедуры");
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
            EXPECT_EQ(statusBar->currentMessage(), "");
        }
        // value() gives an empty string when no request was made, so the comparison fails instead
        // of indexing out of range.
        EXPECT_EQ(PathsRequested().value(PathsRequested().size() - 1), c.lastPath);
        if (c.eventId != 0) {
            bool found = false;
            for (const auto& e : EventsWithId(c.eventId)) {
                // For eventId 0x40007500 the text is looked for in the event's second string, and
                // for the others in the first; a matching event must also have category 2.
                const QString s = c.eventId == 0x40007500 ? e.strings.value(1) : e.strings.value(0);
                found = found || (e.category == 2 && s.startsWith(c.eventText));
                if (c.eventId == 0x40000101) {
                    EXPECT_EQ(e.type, 16);
                }
            }
            EXPECT_TRUE(found) << c.eventText.toStdString();
        }
        EXPECT_TRUE(page->aStart->isEnabled());
        EXPECT_FALSE(page->aStop->isEnabled());
        ExpectKeyNotShown();
    }
}

// A request of the run whose answer never falls silent but takes minutes: the window keeps
// being served, and a close ends the request within a second on the run's failure path.
TEST_F(SyncRunTest, ACloseEndsATricklingRequestAtOnce) {
    // One issued day, so a run can reach exactly one upload.
    Add(Issued(1, TestToday() - 1));
    const QString day = DateText(TestToday() - 1);
    // Both answers are sent slowly. bodyTrickles sends one byte every 100 ms over more than 3000
    // bytes, which is over five minutes in all, so only the close can end these requests quickly.
    const QJsonObject headersTrickle{{"body", QString(3000, QLatin1Char('x'))}, {"trickle_ms", 100}};
    const QJsonObject bodyTrickles{
        {"headers", QJsonObject{{"Content-Type", "text/xml; charset=utf-8"}}},
        {"body", "<answer><changes>" + QString(3000, QLatin1Char(' ')) + "</changes></answer>"},
        {"chunk_size", 1},
        {"chunk_delay_ms", 100}};
    struct Case {
        const char* name;
        QJsonObject routes;
        QString path; // the request during which the user acts
        QStringList log;
        bool failed;
    };
    // The system text for code 12017 is what the upload case logs after "ошибка: ".
    const QString cancelled = SysErrorMessageW(12017).trimmed();
    const QList<Case> cases = {
        {"close during the hello",
         {{"/sync/hello", headersTrickle}},
         "/srv/sync/hello",
         {kFailed, kDone},
         true},
        {"close while the changes arrive",
         {{"/changes", bodyTrickles}},
         "/sync/changes",
         {kHelloMessage, kFailed, kDone},
         true},
        {"close while an upload waits for its answer",
         {{"/save", headersTrickle}},
         "/sync/save",
         {kHelloMessage, "Ищем заключения за " + day, "Передаём заключения за " + day, "ошибка: " + cancelled,
          kDone},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->mLog->clear();
        ClearEvents();
        Script(c.routes);
        page->show();
        // Watches the server's record; 500 ms after the request came in, the user acts.
        int ticks = 0;
        QElapsedTimer requested, sinceAction;
        QTimer watch;
        // Ticks every 20 ms. The first tick that finds the case's path in the server's record
        // starts requested; once 500 ms have passed, the page is closed and sinceAction starts.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++ticks;
            if (!requested.isValid()) {
                for (const QJsonObject& r : Server().Requests())
                    if (r["path"].toString() == c.path)
                        requested.start();
            } else if (!sinceAction.isValid() && requested.elapsed() >= 500) {
                sinceAction.start();
                page->close();
            }
        });
        watch.start(20);
        // The close question is answered yes, so the close stops the run.
        prompter.AnswerMessageBox(platform::IDYES);
        page->aStart->trigger();
        watch.stop();

        // The close happened and consumed its answer, the run ended less than 1000 ms after it,
        // and at least 20 ticks show that the event loop was served while the request lasted.
        ASSERT_TRUE(sinceAction.isValid());
        EXPECT_EQ(prompter.PendingAnswers(), 0);
        EXPECT_LT(sinceAction.elapsed(), 1000);
        EXPECT_GE(ticks, 20); // served every 20 ms meanwhile
        ExpectLines(LogLines(), c.log);
        EXPECT_EQ(Failed(), c.failed);
        if (c.failed) {
            const QStringList errors = ErrorEntries();
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains("[ErrorCode 12017]")) << errors[0].toStdString();
        }
        // section(' ', 1) drops the method, leaving the path of the last request, which must be
        // the one that was interrupted.
        EXPECT_EQ(PathsRequested().last().section(' ', 1), c.path);
        EXPECT_TRUE(page->aStart->isEnabled());
        // The close held back during the run is carried out now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->isVisible());
        ExpectKeyNotShown();
    }
}

// "Прервать" while a request of the run is under way: the request is finished and its answer
// taken (the changes applied, the upload's day answered), then the run ends as a stop, with no
// failure written or shown; meanwhile the status bar says that the run stops after it.
TEST_F(SyncRunTest, StopLetsTheRequestUnderWayFinishAndEndsTheRunAsAStop) {
    Add(Issued(1, TestToday() - 2));
    Add(Issued(2, TestToday() - 1));
    const QString day = DateText(TestToday() - 2);
    // Adds a 1500 ms delay before the answer, well past the 300 ms at which Stop is pressed.
    auto delayed = [](QJsonObject answer) {
        answer["delay_ms"] = 1500;
        return answer;
    };
    // The changes answer arrives in portions over 1.5 s.
    const QString changes =
        QStringLiteral("<answer><changes><certificate-change id=\"3\" oldBlankNo=\"1000001\" "
                       "oldReferenceNo=\"4005000001\" oldStatus=\"7\" newBlankNo=\"2000001\" "
                       "newReferenceNo=\"4005000101\" newStatus=\"7\"/></changes></answer>");
    QJsonObject slowChanges = XmlAnswer(changes);
    slowChanges["chunk_size"] = 16;
    // The delay per 16-byte chunk spreads the answer over about 1.5 s, with integer division
    // truncating. For example, a 320-byte answer would give 20 chunks of 75 ms.
    slowChanges["chunk_delay_ms"] = int(1500 / (changes.toUtf8().size() / 16));
    const QString stopping = QStringLiteral("Синхронизация будет прервана после завершения текущей передачи");
    struct Case {
        const char* name;
        QJsonObject routes;
        QString path; // the request during which the user presses "Прервать"
        QStringList log;
        QString lastChange;
        int saves;
    };
    const QList<Case> cases = {
        {"during the hello",
         {{"/sync/hello", delayed(XmlAnswer(HelloXml(Server().Port())))}},
         "/srv/sync/hello",
         {"СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone},
         "",
         0},
        {"while the changes arrive",
         {{"/changes", slowChanges}},
         "/sync/changes",
         {kHelloMessage, "СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone},
         "3",
         0},
        {"while an upload waits for its answer",
         {{"/save", delayed(XmlAnswer("<answer><status>0</status></answer>"))}},
         "/sync/save",
         {kHelloMessage, "Ищем заключения за " + day, "Передаём заключения за " + day,
          "СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone},
         "",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->mLog->clear();
        ClearEvents();
        // lastChange is cleared in each case, so "3" in the changes case shows that the answer was
        // applied after the stop.
        dm->SaveOption("COMMON_USER", "lastChange", "");
        Script(c.routes);
        // 300 ms after the request came in, the user presses "Прервать".
        QElapsedTimer requested;
        QString shownWhileStopping;
        QTimer watch;
        // Stop is pressed once 300 ms have passed since the case's request was seen, and the
        // status bar is read right after the press; once SyncAborted is set, the timer presses no
        // more.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (requested.isValid()) {
                if (requested.elapsed() >= 300 && !SyncAborted) {
                    page->aStop->trigger();
                    shownWhileStopping = statusBar->currentMessage();
                }
                return;
            }
            for (const QJsonObject& r : Server().Requests())
                if (r["path"].toString() == c.path)
                    requested.start();
        });
        watch.start(20);
        page->aStart->trigger();
        watch.stop();

        ASSERT_TRUE(SyncAborted) << "the request was not awaited";
        EXPECT_EQ(shownWhileStopping, stopping);
        // The answer was awaited: the request was finished, not cut.
        EXPECT_GE(requested.elapsed(), 1200);
        ExpectLines(LogLines(), c.log);
        EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join("\n").toStdString();
        EXPECT_TRUE(EventsWithId(0x40007500).isEmpty());
        EXPECT_EQ(statusBar->currentMessage(), "");
        EXPECT_EQ(PathsRequested().last().section(' ', 1), c.path);
        // The changes answer was still applied (lastChange 3) and the upload still counted (one
        // save), even though Stop was pressed during them.
        EXPECT_EQ(Option("lastChange"), c.lastChange);
        EXPECT_EQ(Saves().size(), c.saves);
        EXPECT_TRUE(page->aStart->isEnabled());
        EXPECT_FALSE(page->aStop->isEnabled());
        ExpectKeyNotShown();
    }
}

TEST_F(SyncRunTest, AServerThatTheCaDoesNotVouchForIsNotTalkedTo) {
    // A CA made only for this test is trusted in place of the one behind the loopback server, so
    // the handshake must be refused.
    QTemporaryDir dir(qvtest::TestRoot() + "/stranger-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QProcess openssl;
    // Makes a self-signed P-256 certificate valid for two days, with an unencrypted key; only
    // ca.pem is used.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-nodes", "-subj", "/CN=Stranger CA", "-days", "2", "-keyout",
                              dir.path() + "/k.pem", "-out", dir.path() + "/ca.pem"});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0);
    TrustCa(dir.path() + "/ca.pem");
    Add(RowWithSerial(1, 1));
    Script();
    page->aStart->trigger();

    // No HTTP request reached the server.
    EXPECT_TRUE(Server().Requests().isEmpty());
    // The server notes the refused handshake in its own thread, maybe after the client gave up.
    QList<QJsonObject> tls = Server().TlsConnections();
    // Polls up to 100 times, 50 ms apart, five seconds in all, for the server's record of the
    // refused handshake.
    for (int i = 0; i < 100 && tls.isEmpty(); ++i) {
        QThread::msleep(50);
        tls = Server().TlsConnections();
    }
    ASSERT_FALSE(tls.isEmpty());
    EXPECT_FALSE(tls[0]["ok"].toBool());
    ExpectLines(LogLines(), {kFailed, kDone});
    const QStringList errors = ErrorEntries();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(kRunPlace + "|SendHttpsRequest: [ErrorCode "))
        << errors[0].toStdString();
}

TEST_F(SyncRunTest, NothingIsWrittenWhileAnotherInstanceHoldsTheDatabase) {
    // Row 1 lies before the clean date t-10, and row 2 is the one the change would renumber.
    Add(Issued(1, TestToday() - 40));
    Add(Issued(2, TestToday()));
    HoldLock(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    const QString changes =
        QStringLiteral(
            "<answer><clean date=\"%1\"/><changes>"
            "<certificate-change id=\"1\" oldBlankNo=\"1000002\" oldReferenceNo=\"4005000002\" "
            "oldStatus=\"7\" "
            "newBlankNo=\"2000002\" newReferenceNo=\"5005000002\" newStatus=\"9\"/></changes></answer>")
            .arg(DateText(TestToday() - 10));
    Script({{"/changes", XmlAnswer(changes)}});
    page->aStart->trigger();

    // With the lock held, neither the deletion nor the change is written: both rows stay, row 2
    // keeps PaperNo 1000002, lastChange stays empty, and the run fails after the changes request
    // without uploading.
    EXPECT_TRUE(BlockedMode);
    EXPECT_EQ(Count("select count(*) from mcod"), 2);
    EXPECT_EQ(Count("select PaperNo from mcod where id = 2"), 1000002);
    EXPECT_EQ(Option("lastChange"), "");
    EXPECT_EQ(PathsRequested().last(), "GET /sync/changes");
    ExpectLines(LogLines(), {kHelloMessage, kFailed, kDone});
    EXPECT_EQ(
        ErrorEntries(),
        QStringList{kRunPlace + "|Другой экземпляр программы захватил базу данных. Сохранение невозможно."});

    // Also the deletion of a clean date alone waits for the lock.
    BlockedMode = false;
    page->mLog->clear();
    Script(
        {{"/changes", XmlAnswer("<answer><clean date=\"" + DateText(TestToday() - 10) + "\"/></answer>")}});
    page->aStart->trigger();
    // BlockedMode was reset before this run, so its being true again shows that a clean date on
    // its own also runs into the lock.
    EXPECT_EQ(Count("select count(*) from mcod"), 2);
    EXPECT_TRUE(BlockedMode);
}

TEST_F(SyncRunTest, StopEndsTheRunBeforeTheNextDay) {
    Add(Issued(1, TestToday() - 2));
    Add(Issued(2, TestToday() - 1));
    Script();
    // Pauses 1 to 4 belong to the changes and the upload start; 5 comes before the first upload.
    acting.OnPause = [&](int number, int) {
        if (number == 5)
            page->aStop->trigger();
    };
    page->aStart->trigger();
    // A Stop pressed at the fifth pause still lets one upload through; the run then ends as a stop
    // before the second day, with no error entry.
    EXPECT_EQ(Saves().size(), 1);
    ExpectLines(LogLines(),
                {kHelloMessage, "Ищем заключения за " + DateText(TestToday() - 2),
                 "Передаём заключения за " + DateText(TestToday() - 2), "СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone});
    EXPECT_TRUE(ErrorEntries().isEmpty());
}

TEST_F(SyncRunTest, ClosingTheWindowWaitsForTheRunToStop) {
    Add(Issued(1, TestToday() - 1));
    Script();
    page->show();
    // Starts as true, so a close that never happened would fail the check.
    bool closed = true;
    prompter.AnswerMessageBox(platform::IDYES);
    acting.OnPause = [&](int number, int) {
        if (number != 1)
            return;
        // At the first pause the close is refused while the run is still going; its question is
        // answered yes, which stops the run.
        closed = page->close();
        // The page's other work is held back meanwhile, and a second close asks nothing.
        page->WMSyncCommand(0, 2);
        page->aLoadFromFile->trigger();
        page->close();
    };
    page->aStart->trigger();
    EXPECT_FALSE(closed);
    // The close came in the pause before the changes: none was asked for.
    EXPECT_EQ(PathsRequested().last(), "GET /sync/version");
    ExpectLines(LogLines(), {kHelloMessage, "СИНХРОНИЗАЦИЯ ПРЕРВАНА", kDone});
    // Only the first close asked a question; the held-back command, the Load action and the second
    // close added no prompt.
    ASSERT_EQ(prompter.Calls().size(), 1);
    EXPECT_EQ(prompter.Calls()[0].text, "Идёт синхронизация. Прервать её и закрыть программу?");
    EXPECT_EQ(prompter.Calls()[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
    EXPECT_TRUE(SyncAborted);
    // Exactly one event of id 0x40007501 records the interruption.
    const auto interrupted = EventsWithId(0x40007501);
    ASSERT_EQ(interrupted.size(), 1);
    EXPECT_EQ(interrupted[0].strings,
              QStringList({"uFormSync.TFormSync.aStartExecute",
                           "Синхронизация прервана: программа закрыта во время синхронизации"}));
    // The page stays visible until the posted events carry out the close that was held back during
    // the run.
    EXPECT_TRUE(page->isVisible());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->isVisible());
}

// "Нет" to the close question: the run goes on to its end, uploads included, and the window
// stays; a later close of the idle page asks nothing and closes it.
TEST_F(SyncRunTest, NoToTheCloseQuestionKeepsTheRunAndTheWindow) {
    Add(Issued(1, TestToday() - 2));
    Add(Issued(2, TestToday() - 1));
    Script();
    page->show();
    bool closed = true;
    prompter.AnswerMessageBox(platform::IDNO);
    acting.OnPause = [&](int number, int) {
        // The close is tried at the third pause and answered no, so the run keeps both its
        // uploads.
        if (number == 3)
            closed = page->close();
    };
    page->aStart->trigger();
    EXPECT_FALSE(closed);
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox),
              QStringList{"Идёт синхронизация. Прервать её и закрыть программу?"});
    EXPECT_EQ(Saves().size(), 2);
    EXPECT_FALSE(LogLines().contains("СИНХРОНИЗАЦИЯ ПРЕРВАНА"));
    EXPECT_EQ(LogLines().last(), kDone);
    EXPECT_FALSE(SyncAborted);
    EXPECT_TRUE(EventsWithId(0x40007501).isEmpty());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->close());
    // The close of the idle page asks nothing: the only question is still the one from the run.
    EXPECT_EQ(prompter.Calls().size(), 1);
}

TEST_F(SyncRunTest, TheMainWindowsMessageStartsARun) {
    Add(Issued(1, TestToday() - 1));
    Script();
    // Command 3 starts nothing: no request is made and nothing is logged.
    QCoreApplication::postEvent(page.get(), new TWindowMessageEvent(TWindowMessageEvent::WM_USER_1, 0, 3));
    QCoreApplication::sendPostedEvents(page.get());
    EXPECT_TRUE(Server().Requests().isEmpty());
    EXPECT_TRUE(LogLines().isEmpty());

    // Command 1 starts a run, which uploads the single issued day and ends with kDone.
    QCoreApplication::postEvent(page.get(), new TWindowMessageEvent(TWindowMessageEvent::WM_USER_1, 0, 1));
    QCoreApplication::sendPostedEvents(page.get());
    EXPECT_EQ(Saves().size(), 1);
    EXPECT_EQ(LogLines().value(LogLines().size() - 1), kDone);
}

} // namespace
