// The restore importer: its command line and replies (the program as it is built), the mapping
// of a restore file's rows onto the tables (read back by the sqlite3 program), its traces, and
// a failing row with the runs from its index.

#include "RollbackFixture.h"

#include "uRollback.h"
#include "uThornwick.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace rollbacktest;

namespace {

// Three rows of three conclusions after "arm", with a comment, an unknown element and the rows
// that cover every rule of the mapping: children 0 arm, 1 row, 2 comment, 3 info, 4 row, 5 row.
const char kPacket[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<dataPacket version="2.0" name="Corvane">
  <arm lastKnownChange="98765" netVersion="x"/>
  <row status="7" referenceNo="4005000123" blankNo="0000042" issued="5.3.2024" modified="07.03.2024"
       hasDuplicate="4005000200" replacedBy="4005000201" replacementFor="4005000202" duplicateFor="4005000203"
       expert="Эксперт Один" modifierExpert="Эксперт Два" sender="ООО «Берёза»&#xA;Тверь" senderAddress="ул. Советская, 1"
       supportInfo="Отметки" vrkInfo="Палата" declaratorFio="Сидоров С. С." declaration="01.03.2024 10:00"
       issueExpert="Кузнецов К. К." created="02.03.2024" comment="Замечание"
       fSize1="8" fSize2="9" fSize3="abc" fSize4="11" fSize5="12" fSize6="13" fSize7="14" fSize8="15" fSize9="16" fSize10="17">
    <expertiseList><expertise number="12/5" date="03.02.2024"/><expertise number="7"/><act number="x"/></expertiseList>
    <uGoodsList>
      <commodity itemOrder="1" title="Сталь" packageCount="3" packageType="ящик" quantity="10 т" documents="счёт 1"/>
      <note/>
      <commodity itemOrder="2" title="Медь" packageCount="1" packageType="мешок" documents="счёт 2"/>
    </uGoodsList>
  </row>
  <!-- a comment -->
  <info text="skipped"/>
  <row status="9" referenceNo="3005000007" blankNo="7" issued="10.01.2023">
    <expertiseList/><uGoodsList/>
  </row>
  <row status="11" referenceNo="4005000008" blankNo="8" issued="11.01.2024" modified="bad">
    <expertiseList/><uGoodsList/>
  </row>
</dataPacket>
)";

// Fixture for the importer tests; each test writes its restore file with WriteXml and reads the
// tables back through Sql, where multi-column results come joined by "|" and rows by a line feed.
class Thornwick : public RollbackFixture {
protected:
    // Builds a command line of window 4711, message 1025, the given start index and the file path,
    // the four comma-separated fields that every case below varies one at a time.
    QString Line(int start, const QString& xml) const {
        return QStringLiteral("4711,1025,%1,%2").arg(start).arg(xml);
    }
};

// Every case must exit with code 0, so the reply line on standard output is the only outcome; a
// failing case is told apart by standard error beginning with "Thornwick: ".
TEST_F(Thornwick, CommandLineAndReplies) {
    const QString good = WriteXml("good.xml", kPacket);
    // A row holding only a status, at child index 1, so the reply names 1 as the failing row.
    const QString failing = WriteXml("failing.xml", R"(<dataPacket><arm/><row status="7"/></dataPacket>)");
    // 4096 bytes of 'x' are neither XML nor a database, so the same file serves both as an
    // unreadable import file and as a broken work copy.
    const QString garbage = WriteXml("garbage.sqb", QByteArray(4096, 'x'));
    struct Case {
        const char* name;
        QString commandLine;
        const char* reply;
        bool fails;
        // Defaulted so that most cases give only their first four fields.
        bool noWorkCopy = false;
        bool garbageWorkCopy = false;
    };
    // Traced from the replies: a good run answers the message, then -1, then 2; while the window
    // or message cannot be read the reply is "0,0,1", and once the message is read, later faults
    // still echo it, as in "1025,0,1".
    const Case cases[] = {
        {"whole run", Line(0, good), "1025,-1,2", false},
        {"message number of the command line", "4711,7,0," + good, "7,-1,2", false},
        {"start beyond the children", Line(99, good), "1025,-1,2", false},
        {"failing row", Line(0, failing), "1025,1,2", true},
        {"empty command line", "", "0,0,1", true},
        {"window not numeric", "abc,1025,0," + good, "0,0,1", true},
        {"window negative", "-5,1025,0," + good, "0,0,1", true},
        {"message not numeric", "4711,x,0," + good, "0,0,1", true},
        {"start index negative", "4711,1025,-1," + good, "1025,0,1", true},
        {"start index not numeric", "4711,1025,zwei," + good, "1025,0,1", true},
        {"no file path", "4711,1025,0", "1025,0,1", true},
        {"missing file", Line(0, ProgramDir() + "/missing.xml"), "1025,0,1", true},
        {"no XML", Line(0, garbage), "1025,0,1", true},
        {"missing work copy", Line(0, good), "1025,0,1", true, true},
        {"work copy no database", Line(0, good), "1025,0,1", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh work copy for each case, so rows left by an earlier case cannot take ids or
        // change a reply.
        MakeWorkCopy();
        if (c.noWorkCopy) {
            QFile::remove(WorkCopy());
        }
        if (c.garbageWorkCopy) {
            QFile::remove(WorkCopy());
            QFile::copy(garbage, WorkCopy());
        }
        const TProgramRun run = Run(c.commandLine);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, QByteArray(c.reply) + "\n");
        // The standard error is printed when this check fails, so its text shows why.
        EXPECT_EQ(run.err.startsWith("Thornwick: "), c.fails) << run.err.constData();
        if (c.noWorkCopy) {
            // After removing the work copy, the run must not leave a new database in its place.
            EXPECT_FALSE(QFile::exists(WorkCopy())) << "no database is made where none was";
        }
    }
}

TEST_F(Thornwick, MapsEveryAttributeOntoTheTables) {
    const QString xml = WriteXml("DataFromServer", kPacket);
    // The reply's Failure text is printed when the reply line differs, since later checks mean
    // nothing without a whole run.
    const TThornwickReply reply = RunThornwick(QStringLiteral("1,1025,0,") + xml);
    ASSERT_EQ(ReplyLine(reply), "1025,-1,2") << reply.Failure.toStdString();

    // ids are child index + 1: "arm" is child 0, the comment and "info" keep their places.
    EXPECT_EQ(Sql("select group_concat(id) from (select id from mcod order by id)"), "2,5,6");
    // Day turns a calendar date into the stored day number; "5.3.2024" has a one-digit day and
    // still maps to d5.
    const QString d5 = QString::number(Day(2024, 3, 5)), d7 = QString::number(Day(2024, 3, 7));
    // Worked from the packet: blankNo "0000042" is stored as 42; referenceNo 4005000123 gives GNum
    // 4 and NumNum 123; the four link attributes fill goDuplicate, goInstead, goCancel and goTrue
    // in that order; LastDate is d7, the later of issue and modification.
    EXPECT_EQ(
        Sql("select status, PaperNo, ReferenceNo, GNum, NumNum, DateIssued, Expert, declaratorFio, "
            "declarationDate, fio10, date10, modifiedDate, modifierExpert, goDuplicate, goInstead, goCancel, "
            "goTrue, LastDate, pFilter from mcod where id = 2"),
        QStringList({"7", "42", "4005000123", "4", "123", d5, "Эксперт Один", "Сидоров С. С.",
                     QString::number(Day(2024, 3, 1)), "Кузнецов К. К.", QString::number(Day(2024, 3, 2)), d7,
                     "Эксперт Два", "4005000200", "4005000201", "4005000202", "4005000203", d7, "TRUE"})
            .join("|"));
    // Wide texts are UTF-16LE BLOBs; the line feed of the attribute arrives.
    EXPECT_EQ(Sql("select typeof(declarant), typeof(address), typeof(comment), typeof(Expert) from mcod "
                  "where id = 2"),
              "blob|blob|blob|text");
    // SQLite's length of a BLOB counts bytes, so each expected character count is doubled for
    // UTF-16: the sender is 18 characters once "&#xA;" becomes one line feed, the address 16, the
    // marks 7, the chamber 6 and the comment 9.
    EXPECT_EQ(Sql("select length(declarant), length(address), length(supportInfo), length(VrkName), "
                  "length(comment) "
                  "from mcod where id = 2"),
              QStringLiteral("%1|%2|%3|%4|%5").arg(18 * 2).arg(16 * 2).arg(7 * 2).arg(6 * 2).arg(9 * 2));
    // Sql returns text, so the BLOB is read as hex and decoded back to UTF-16 to compare the
    // sender with its line feed intact.
    QString sender;
    {
        const QString hex = Sql("select hex(declarant) from mcod where id = 2");
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        sender = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    EXPECT_EQ(sender, QString::fromUtf8("ООО «Берёза»\nТверь"));
    // fSize3="abc" cannot be read and is stored as 10, the same value a row without sizes gets.
    EXPECT_EQ(Sql("select fSize1, fSize2, fSize3, fSize4, fSize10 from mcod where id = 2"), "8|9|10|11|17");

    // A row with only the required attributes: empty texts and BLOBs, dates 0, links without a
    // value, sizes 10, LastDate the day of issue.
    EXPECT_EQ(Sql("select Expert = '', typeof(declarant), length(declarant), declarationDate, date10, "
                  "modifiedDate, "
                  "typeof(goDuplicate), typeof(goTrue), LastDate = DateIssued, fSize1, fSize10, GNum, NumNum "
                  "from mcod where id = 5"),
              "1|blob|0|0|0|0|null|null|1|10|10|3|7");
    // A modified date that cannot be read is 0.
    EXPECT_EQ(Sql("select modifiedDate, LastDate from mcod where id = 6"),
              QStringLiteral("0|%1").arg(Day(2024, 1, 11)));

    // Acts: the date read as day, month, year; a missing date 0; other children skipped.
    EXPECT_EQ(Sql("select idM, de, nume, typeof(nume) from expertise order by rowid"),
              QStringLiteral("2|%1|12/5|text\n2|0|7|text").arg(Day(2024, 2, 3)));
    // Goods: a commodity without quantity has none, though the one before had one.
    EXPECT_EQ(Sql("select idM, typeof(num), length(descriptionGoods), typeof(countGoods), length(countGoods) "
                  "from dcod order by rowid"),
              "2|blob|10|blob|8\n2|blob|8|null|");
    // Row 2's goods are its only goods: the note element adds none, and rows 5 and 6 have empty
    // lists.
    EXPECT_EQ(Sql("select count(*) from dcod where idM <> 2"), "0");

    // lastChange from "arm", as wide texts.
    EXPECT_EQ(
        Sql("select count(*), hex(Value) from Options where UserName = cast(x'43004F004D004D004F004E005F00"
            "5500530045005200' as blob) and ParamName = cast(x'6C006100730074004300680061006E0067006500' as "
            "blob)"),
        "1|" + QString::fromLatin1(QByteArray("9\0008\0007\0006\0005\0", 10).toHex().toUpper()));
}

// Start 4 begins at child 4, so only rows 5 and 6 go in, and Options stays empty: the last-change
// value is written only from a run that starts at 0.
TEST_F(Thornwick, AStartAboveZeroLeavesLastChangeAlone) {
    const QString xml = WriteXml("DataFromServer", kPacket);
    EXPECT_EQ(ReplyLine(RunThornwick(QStringLiteral("1,1025,4,") + xml)), "1025,-1,2");
    EXPECT_EQ(Sql("select group_concat(id) from (select id from mcod order by id)"), "5,6");
    EXPECT_EQ(Sql("select count(*) from Options"), "0");
}

// Only the setting "1" adds the per-row traces; no setting, "0" and "yes" all give the base 7.
// With "1" the three rows add 3 × 21, for 70.
TEST_F(Thornwick, TracesPerAttributeOnlyWhenTheSettingsAskForThem) {
    const QString xml = WriteXml("DataFromServer", kPacket);
    struct Case {
        const char* setting;
        int traces;
    };
    // entry, "arm" found, lastKnownChange, three skipped children ("arm" among them), exit;
    // 21 more per row when asked.
    const Case cases[] = {{nullptr, 7}, {"0", 7}, {"1", 7 + 3 * 21}, {"yes", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "as delivered");
        if (c.setting)
            SetImportTraces(c.setting);
        // The work copy and the event log are reset each case, so ids are free and only this run's
        // traces are counted.
        MakeWorkCopy();
        ClearEvents();
        ASSERT_EQ(ReplyLine(RunThornwick(QStringLiteral("1,1025,0,") + xml)), "1025,-1,2");
        QStringList texts;
        for (const auto& e : Events()) {
            // Every trace, base or per-row, must carry the same category, event id and type.
            EXPECT_EQ(e.category, 4);
            EXPECT_EQ(e.eventId, 0x40000101u);
            EXPECT_EQ(e.type, 8);
            texts << e.strings.value(0);
        }
        EXPECT_EQ(texts.size(), c.traces) << texts.join(" | ").toStdString();
        EXPECT_EQ(texts.value(0), "Вошли с id = 0");
        // Both skipped children are traced with the child count of 6, the comment under its node
        // name "#comment".
        EXPECT_TRUE(texts.contains("Всего:6  Пропускаем #comment"));
        EXPECT_TRUE(texts.contains("Всего:6  Пропускаем info"));
        EXPECT_EQ(texts.value(texts.size() - 1), "Выходим с id = 6");
    }
}

// The template gives every row one act and one commodity, so a row that went in is seen in each
// table.
TEST_F(Thornwick, AFailingRowKeepsTheRowsBeforeItAndTheNextRunGoesOnFromIt) {
    // Child 1 goes in, child 2 finds its id taken, child 3 lacks its date of issue.
    const QString row = R"(<row status="7" referenceNo="400500000%1" blankNo="%1" issued="01.02.2024">
        <expertiseList><expertise number="%1" date="01.02.2024"/></expertiseList>
        <uGoodsList><commodity title="т%1"/></uGoodsList></row>)";
    const QString xml = WriteXml(
        "DataFromServer",
        (QStringLiteral("<dataPacket><arm/>") + row.arg(1) + row.arg(2) +
         R"(<row status="7" referenceNo="4005000003" blankNo="3"><expertiseList/><uGoodsList/></row>)" +
         row.arg(4) + QStringLiteral("</dataPacket>"))
            .toUtf8());
    // Taking id 3 makes child 2 collide; its ReferenceNo 'x' keeps it out of the goods check
    // below.
    Sql("insert into mcod (id, PaperNo, ReferenceNo, DateIssued, LastDate) values (3, 1, 'x', 1, 1)");

    struct Step {
        const char* name;
        int start;
        const char* before; // statement run before the step
        const char* reply;
        const char* ids;
        const char* failure;
    };
    // Traced: from 0, child 1 goes in as id 2 and child 2 fails, replying 2; restarting at 2 fails
    // the same way without a second id 2; once id 3 is freed, child 2 goes in as 3 and child 3
    // fails on its missing issued, replying 3; from 4, child 4 goes in as 5.
    const Step steps[] = {
        {"id taken", 0, nullptr, "1025,2,2", "2,3", "RollBack с id = 2  "},
        {"again from the failing row", 2, nullptr, "1025,2,2", "2,3", "RollBack с id = 2  "},
        {"the taken id freed", 2, "delete from mcod where id = 3", "1025,3,2", "2,3",
         "RollBack с id = 3  Нет атрибута issued"},
        {"the last row", 4, nullptr, "1025,-1,2", "2,3,5", nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.before)
            Sql(s.before);
        ClearEvents();
        // Run as the built program, with window 9, so the reply and the standard error can be
        // checked.
        const TProgramRun run = Run(QStringLiteral("9,1025,%1,%2").arg(s.start).arg(xml));
        EXPECT_EQ(run.out, QByteArray(s.reply) + "\n") << run.err.constData();
        EXPECT_EQ(Sql("select group_concat(id) from (select id from mcod order by id)"), s.ids);
        // The failing row's acts and goods went with it.
        EXPECT_EQ(
            Sql("select count(*) from mcod m where not exists (select 1 from dcod where idM = m.id) and "
                "m.ReferenceNo <> 'x'"),
            "0");
        // Each template row brings one act and one commodity, so equal counts show that a failing
        // row kept neither.
        EXPECT_EQ(Sql("select count(*) from expertise"), Sql("select count(*) from dcod"));
        QStringList errors;
        for (const auto& e : Events())
            if (e.type == 1)
                errors << e.strings.value(0);
        if (s.failure) {
            // A failure logs exactly two error events: the rollback text naming the failing child,
            // then one beginning "ошибка = ".
            ASSERT_EQ(errors.size(), 2) << errors.join(" | ").toStdString();
            EXPECT_TRUE(errors[0].startsWith(QString::fromUtf8(s.failure))) << errors[0].toStdString();
            EXPECT_TRUE(errors[1].startsWith("ошибка = ")) << errors[1].toStdString();
            EXPECT_TRUE(run.err.startsWith("Thornwick: "));
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
        }
    }
}

// Traced: a missing first date gives 0 even when the second is given; a missing second returns the
// first; with both, 7 and 9 give 9, and 9 and 0 give 9.
TEST_F(Thornwick, LaterDate) {
    EXPECT_EQ(TRollback::LaterDate(std::nullopt, 5), 0);
    EXPECT_EQ(TRollback::LaterDate(7, std::nullopt), 7);
    EXPECT_EQ(TRollback::LaterDate(7, 9), 9);
    EXPECT_EQ(TRollback::LaterDate(9, 0), 9);
}

} // namespace
