// The data module: creation of a new database, the checks of every opening, the queries of the
// current conclusion, phrases, new ids and the days without synchronisation.

#include "DataFixture.h"

#include "CommonQV.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Prompter.h"
#include "Statement.h"
#include "Transaction.h"

#include <QCryptographicHash>
#include <QFile>

#include <functional>

using platform::PromptKind;
using platform::sqlite::Statement;

namespace {

class DataModuleTest : public qvtest::DataFixture {
protected:
    // Rows of a statement, each row's columns joined by '|' (NULL as "<null>").
    QStringList Rows(const QString& sql) {
        Statement statement(Db(), sql);
        QStringList rows;
        while (statement.Step()) {
            QStringList columns;
            for (int i = 0; i < statement.ColumnCount(); ++i)
                columns << (statement.ColumnIsNull(i) ? QStringLiteral("<null>") : statement.ColumnText(i));
            rows << columns.join(QLatin1Char('|'));
        }
        return rows;
    }
    QStringList WidePhrases(int type) {
        Statement statement(Db(), QStringLiteral("select name from Phrase where stype = ?1 order by rowid"));
        statement.BindInt64(1, type);
        QStringList names;
        while (statement.Step())
            names << statement.ColumnWide(0);
        return names;
    }
    void SetOptionInDb(const QString& param, const QString& value) {
        Statement statement(
            Db(), QStringLiteral("update Options set Value = ?1 where UserName = ?2 and ParamName = ?3"));
        statement.BindWide(1, value);
        statement.BindWide(2, QStringLiteral("COMMON_USER"));
        statement.BindWide(3, param);
        statement.Execute();
        ASSERT_EQ(Db().Changes(), 1);
    }
    void InsertConclusion(int id, int lastDate, const QString& pFilterSql = QStringLiteral("NULL")) {
        Db().Exec(QStringLiteral("insert into mcod (id, PaperNo, ReferenceNo, DateIssued, LastDate, pFilter) "
                                 "values (%1, 100, '4005000001', 45000, %2, %3)")
                      .arg(id)
                      .arg(lastDate)
                      .arg(pFilterSql));
    }
    void InsertGoods(int idM, const QString& description) {
        Statement statement(Db(), QStringLiteral("insert into dcod (idM, descriptionGoods) values (?1, ?2)"));
        statement.BindInt64(1, idM);
        statement.BindWide(2, description);
        statement.Execute();
    }
    // A database made by a first start, closed again.
    void MakeDatabase() {
        WriteIdentity();
        WritePackage();
        auto dm = OpenDM();
        ASSERT_FALSE(BlockedMode);
        dm.reset();
        ResetProgramState();
        prompter.Clear();
        pauser.Clear();
        ClearEvents();
    }
};

QString Md5Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// `sqlite_master` ordered by rowid follows creation order, so this list pins the order the module
// creates objects in. `MCode`, `MCodeDate` and `dPhrase` come right after their tables, while the
// six speed indexes come after `Options` as a group.
TEST_F(DataModuleTest, NewDatabaseHasTheSchemaInOrder) {
    WriteIdentity();
    WritePackage();
    auto dm = OpenDM();
    ASSERT_FALSE(BlockedMode);

    EXPECT_EQ(
        Rows(QStringLiteral("select type, name, tbl_name from sqlite_master order by rowid")),
        (QStringList{"table|mcod|mcod", "index|sqlite_autoindex_mcod_1|mcod", "index|MCode|mcod",
                     "index|MCodeDate|mcod", "table|dcod|dcod", "table|expertise|expertise",
                     "table|Contragent|Contragent", "table|Phrase|Phrase", "index|dPhrase|Phrase",
                     "table|Options|Options", "index|dcodIdM|dcod", "index|expertiseIdM|expertise",
                     "index|mcodPFilter|mcod", "index|mcodExpert|mcod", "index|mcodExpertStatus|mcod",
                     "index|mcodPaperNo|mcod"}));

    // Each entry is name|type|notnull|default. Only `id`, `PaperNo`, `ReferenceNo`, `DateIssued`
    // and `LastDate` are NOT NULL, and only `status` has a default, 6.
    QStringList mcod = {"id|INTEGER|1|<null>",
                        "status|INTEGER|0|6",
                        "PaperNo|INTEGER|1|<null>",
                        "ReferenceNo|TEXT(20)|1|<null>",
                        "GNum|INTEGER|0|<null>",
                        "NumNum|INTEGER|0|<null>",
                        "DateIssued|INTEGER|1|<null>",
                        "Expert|TEXT|0|<null>",
                        "declarant|BLOB|0|<null>",
                        "address|BLOB|0|<null>",
                        "supportInfo|BLOB|0|<null>",
                        "declaratorFio|TEXT|0|<null>",
                        "declarationDate|INTEGER|0|<null>",
                        "VrkName|BLOB|0|<null>",
                        "fio10|TEXT|0|<null>",
                        "date10|INTEGER|0|<null>",
                        "expDate|INTEGER|0|<null>",
                        "expNumber|TEXT|0|<null>",
                        "modifiedDate|INTEGER|0|<null>",
                        "modifierExpert|TEXT|0|<null>",
                        "comment|BLOB|0|<null>",
                        "pFilter|BOOLEAN|0|<null>",
                        "goDuplicate|TEXT(11)|0|<null>",
                        "goInstead|TEXT(11)|0|<null>",
                        "goCancel|TEXT(11)|0|<null>",
                        "goTrue|TEXT(11)|0|<null>",
                        "LastDate|INTEGER|1|<null>",
                        "RefNumCC|TEXT(2)|0|<null>"};
    // The ten size columns `fSize1` to `fSize10` close the column list after `RefNumCC`.
    for (int i = 1; i <= 10; ++i)
        mcod << QStringLiteral("fSize%1|INTEGER|0|<null>").arg(i);
    EXPECT_EQ(
        Rows(QStringLiteral("select name, type, \"notnull\", dflt_value from pragma_table_info('mcod')")),
        mcod);
    EXPECT_EQ(Rows(QStringLiteral("select name, type from pragma_table_info('dcod')")),
              (QStringList{"idM|INTEGER", "num|BLOB", "descriptionGoods|BLOB", "count6Goods|BLOB",
                           "package6Goods|BLOB", "countGoods|BLOB", "documents|BLOB"}));
    EXPECT_EQ(Rows(QStringLiteral("select name, type from pragma_table_info('expertise')")),
              (QStringList{"idM|INTEGER", "de|INTEGER", "nume|TEXT"}));
    EXPECT_EQ(Rows(QStringLiteral("select name, type from pragma_table_info('Contragent')")),
              (QStringList{"nameT|BLOB", "nameB|BLOB"}));
    EXPECT_EQ(Rows(QStringLiteral("select name, type from pragma_table_info('Phrase')")),
              (QStringList{"stype|INTEGER", "name|BLOB"}));
    EXPECT_EQ(Rows(QStringLiteral("select name, type from pragma_table_info('Options')")),
              (QStringList{"UserName|BLOB", "ParamName|BLOB", "Value|BLOB"}));
    // The UNIQUE index of id and the three named indexes with their column order.
    EXPECT_EQ(Rows(QStringLiteral("select name, \"desc\" from pragma_index_xinfo('MCode') where key = 1")),
              QStringList{"ReferenceNo|1"});
    // A `desc` value of 1 marks a descending key: `MCode` and `MCodeDate` sort descending, while
    // `dPhrase` sorts ascending.
    EXPECT_EQ(
        Rows(QStringLiteral("select name, \"desc\" from pragma_index_xinfo('MCodeDate') where key = 1")),
        QStringList{"LastDate|1"});
    EXPECT_EQ(Rows(QStringLiteral("select name, \"desc\" from pragma_index_xinfo('dPhrase') where key = 1")),
              QStringList{"stype|0"});
    // Origin 'u' marks an index made by a UNIQUE constraint. Exactly one such index must exist on
    // `mcod`, and it must be unique.
    EXPECT_EQ(Rows(QStringLiteral("select \"unique\" from pragma_index_list('mcod') where origin = 'u'")),
              QStringList{"1"});
    // The indexes that only make reading faster.
    struct Index {
        const char* name;
        QStringList columns;
    };
    // Key columns are listed in `seqno` order with their `desc` flag. In `mcodExpert`, `LastDate`
    // is descending, to match the 'order by LastDate desc' read that the plans test checks.
    const Index speed[] = {{"dcodIdM", {"idM|0"}},
                           {"expertiseIdM", {"idM|0"}},
                           {"mcodPFilter", {"pFilter|0"}},
                           {"mcodExpert", {"Expert|0", "LastDate|1", "status|0"}},
                           {"mcodExpertStatus", {"Expert|0", "status|0"}},
                           {"mcodPaperNo", {"PaperNo|0"}}};
    // `SCOPED_TRACE` adds the index name to any failure message, so a mismatch points at the index
    // concerned.
    for (const Index& index : speed) {
        SCOPED_TRACE(index.name);
        EXPECT_EQ(Rows(QStringLiteral("select name, \"desc\" from pragma_index_xinfo('%1') where key = 1 "
                                      "order by seqno")
                           .arg(QLatin1String(index.name))),
                  index.columns);
    }
}

// A database made before the indexes that only make reading faster gets them at its next
// opening; the details of the current conclusion and the marks of a search are then read
// through them.
TEST_F(DataModuleTest, OpeningAddsTheSpeedIndexesToAnOlderDatabase) {
    // Dropping all six speed indexes from a freshly made database gives the shape of an older
    // database.
    MakeDatabase();
    Db().Exec(QStringLiteral("drop index dcodIdM; drop index expertiseIdM; drop index mcodPFilter; "
                             "drop index mcodExpert; drop index mcodExpertStatus; drop index mcodPaperNo"));
    InsertConclusion(1, 45000);
    InsertGoods(1, QStringLiteral("товар"));
    // The fixture's own connection is closed so the data module opens the file on its own at its
    // next opening.
    CloseDb();
    auto dm = OpenDM();
    ASSERT_FALSE(BlockedMode);
    EXPECT_EQ(
        Rows(QStringLiteral("select name from sqlite_master where type = 'index' and name in "
                            "('dcodIdM', 'expertiseIdM', 'mcodPFilter', 'mcodExpert', 'mcodExpertStatus', 'mcodPaperNo') "
                            "order by name")),
        (QStringList{"dcodIdM", "expertiseIdM", "mcodExpert", "mcodExpertStatus", "mcodPFilter", "mcodPaperNo"}));
    // The goods of conclusion 1, the only and current conclusion, are read after the indexes are
    // rebuilt.
    EXPECT_EQ(dm->ASQD.RecordCount(), 1);
    // Adding the missing indexes logs no database warning when all of them can be made.
    EXPECT_TRUE(EventsWithId(EventId::DatabaseOperation).isEmpty());
    struct Plan {
        const char* sql;
        const char* index;
    };
    // Each statement has the shape the module runs, and SQLite's query plan text must name the
    // expected index. The trailing space after `mcodExpert` keeps a plan using `mcodExpertStatus`
    // from matching, since the shorter name is a prefix of the longer one.
    const Plan plans[] = {
        {"select * from dcod where (idM = 1)", "dcodIdM"},
        {"select * from expertise where (idM = 1)", "expertiseIdM"},
        {"update mcod set pFilter = 'TRUE' where pFilter is null or pFilter < 'TRUE' or pFilter > 'TRUE'",
         "mcodPFilter"},
        {"select rowid from mcod where (Expert = 'x') and ((status = 7) or (status = 6)) order by LastDate "
         "desc",
         "mcodExpert "},
        {"select count(*) from mcod where (Expert = 'x') and ((status = 7) or (status = 6))",
         "mcodExpertStatus"},
        {"select id from mcod where (id <> 1) and (PaperNo = 45000)", "mcodPaperNo"},
    };
    for (const Plan& plan : plans) {
        SCOPED_TRACE(plan.sql);
        // `explain query plan` returns several rows per statement; they are joined so the index
        // name can appear in any of them.
        EXPECT_TRUE(Rows(QStringLiteral("explain query plan ") + QLatin1String(plan.sql))
                        .join(QLatin1Char('\n'))
                        .contains(QLatin1String(plan.index)));
    }
}

// An index that cannot be made is logged; the database opens without any of them.
TEST_F(DataModuleTest, SpeedIndexesThatCannotBeMadeAreLoggedAndLeftOut) {
    MakeDatabase();
    // Indexes and tables share one name space in SQLite, so a table named `expertiseIdM` makes
    // creating that index fail.
    Db().Exec(QStringLiteral("drop index dcodIdM; drop index expertiseIdM; create table expertiseIdM (x)"));
    InsertConclusion(1, 45000);
    CloseDb();
    auto dm = OpenDM();
    ASSERT_FALSE(BlockedMode);
    EXPECT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQD.Active());
    // The queries still open and read the conclusion, so a failed index does not block the
    // program.
    EXPECT_EQ(dm->ASQM.RecordCount(), 1);
    const auto events = EventsWithId(EventId::DatabaseOperation);
    // Exactly one warning is logged, and its first string names the function without the
    // "[unknown]" prefix that error entries carry.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].type, EventType::Warning);
    EXPECT_EQ(events[0].strings.value(0), QStringLiteral("function uDataQV.TDM.LoadAll"));
    EXPECT_TRUE(events[0].strings.value(1).contains(QLatin1String("expertiseIdM")));
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
    // One transaction: the index made before the failure is rolled back too.
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from sqlite_master where name = 'dcodIdM'")),
              QStringLiteral("0"));
}

// The first start with identity and package files present builds the database, its settings and
// its phrases, then opens the queries.
TEST_F(DataModuleTest, NewDatabaseGetsFirstSettingsPhrasesAndPackingKinds) {
    WriteIdentity();
    WritePackage();
    auto dm = OpenDM();
    ASSERT_FALSE(BlockedMode);

    const QString path = DataDir() + QStringLiteral("/Corvane.sqb");
    // Exactly one information message announces the creation, with the full path and a CR LF line
    // break.
    EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage),
              QStringList{QStringLiteral("Файл данных ") + path +
                          QStringLiteral(" отсутствует\r\nБудет создан новый.")});
    EXPECT_TRUE(prompter.TextsOf(PromptKind::MessageBox).isEmpty());
    // The creation asks for three pauses in exactly this order, recorded by the fixture's pauser.
    EXPECT_EQ(pauser.Pauses(), (QList<int>{2000, 1000, 1000}));
    // No temporary ".new" file remains next to the database once the creation is done.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".new")));

    // Every setting is a BLOB of UTF-16LE text; the key is kept as its digest only.
    EXPECT_EQ(Rows(QStringLiteral(
                  "select distinct typeof(UserName), typeof(ParamName), typeof(Value) from Options")),
              QStringList{"blob|blob|blob"});
    // Five settings are written: `Key`, `LastSync`, `VersionSQB`, `ReferenceMin` and
    // `ReferenceMax`, each read back below.
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from Options")), QStringLiteral("5"));
    // The expected key value is the upper-case MD5 of the identity key's Latin-1 bytes, the same
    // digest the opening checks later.
    const QString digest = Md5Hex(qvtest::Identity().vrkKey.toLatin1());
    EXPECT_EQ(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("Key")), digest);
    EXPECT_EQ(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("LastSync")),
              QString::number(platform::TodayDayNumber()));
    EXPECT_EQ(platform::TodayDayNumber(), 45366); // 15 March 2024
    EXPECT_EQ(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("VersionSQB")),
              QStringLiteral("1"));
    EXPECT_EQ(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("ReferenceMin")),
              QStringLiteral("0"));
    EXPECT_EQ(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("ReferenceMax")),
              QStringLiteral("0"));
    // The version row is found by the raw bytes of its parameter name, and its stored bytes are
    // compared directly. This pins the on-disk encoding rather than only the text read back.
    EXPECT_EQ(
        ScalarText(QStringLiteral(
            "select hex(Value) from Options where ParamName = x'560065007200730069006F006E00530051004200'")),
        QStringLiteral("3100"));

    // Four type-5 phrases are created in this exact rowid order.
    EXPECT_EQ(WidePhrases(5),
              (QStringList{QStringLiteral("Копия заключения ЮЭ №_________ от__________"),
                           QStringLiteral("Дубликат заключения ЮЭ №_________ от__________"),
                           QStringLiteral("Выдано взамен заключения ЮЭ №_________ от__________"),
                           QStringLiteral("\"Количество доп. листов ___ (___________________________)\"")}));
    // The two type-9 packing kinds come from the default package written by `WritePackage` with no
    // argument.
    EXPECT_EQ(WidePhrases(9), (QStringList{QStringLiteral("коробка"), QStringLiteral("мешок")}));
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from Phrase where typeof(name) <> 'blob'")),
              QStringLiteral("0"));

    // The queries are open on the new database.
    EXPECT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQD.Active());
    EXPECT_TRUE(dm->ASQPhrase.Active());
    // 6 = 4 type-5 phrases + 2 packing kinds, all visible through the directory query.
    EXPECT_EQ(dm->ASQPhrase.RecordCount(), 6);
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
}

// Only elements named exactly ROW directly under ROWDATA become packing kinds. The lower-case
// "row", "ROWS", the comment, the loose text and the nested ROW are skipped, and an empty name
// still adds an empty phrase.
TEST_F(DataModuleTest, PackingKindsAreTheRowNodesWithoutControlCharacters) {
    WriteIdentity();
    WritePackage(QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"name\"/></FIELDS></METADATA>\n"
        "<ROWDATA>\n"
        "  <!-- packing kinds -->\n"
        "  <ROW name=\"\xD1\x8F\xD1\x89\xD0\xB8\xD0\xBA\"/>\n" // ящик
        "  <row name=\"lower case\"/>\n"
        "  <ROWS name=\"other\"/>\n"
        "  text between\n"
        "  <ROW name=\"a&#1;b&#9;c&#10;d&#13;e&#31;f&#127;g\"><ROW name=\"nested\"/></ROW>\n"
        "  <ROW name=\"\"/>\n"
        "</ROWDATA></DATAPACKET>\n"));
    auto dm = OpenDM();
    ASSERT_FALSE(BlockedMode);
    // Tracing the fourth ROW: the character references 1 and 31 are dropped, while tab, line feed,
    // carriage return and 127 stay, giving "ab\tc\nd\ref\x7Fg".
    EXPECT_EQ(WidePhrases(9),
              (QStringList{QString::fromUtf8("ящик"), QStringLiteral("ab\tc\nd\ref\x7Fg"), QString()}));
}

// A package that fails validation writes no packing kind at all, even a valid ROW read before the
// faulty one. The database is still created with its four type-5 phrases, and the program is not
// blocked.
TEST_F(DataModuleTest, PackingKindsAreAllOrNothing) {
    struct Case {
        const char* what;
        QByteArray xml;
    };
    const Case cases[] = {
        {"no ROWDATA", QByteArrayLiteral("<DATAPACKET><ROW name=\"x\"/></DATAPACKET>")},
        {"a ROW without name",
         QByteArrayLiteral("<DATAPACKET><ROWDATA><ROW name=\"x\"/><ROW/></ROWDATA></DATAPACKET>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The database file is removed so each case goes through a fresh creation.
        QFile::remove(DataDir() + QStringLiteral("/Corvane.sqb"));
        ResetProgramState();
        WriteIdentity();
        WritePackage(c.xml);
        auto dm = OpenDM();
        EXPECT_FALSE(BlockedMode);
        EXPECT_TRUE(WidePhrases(9).isEmpty());
        EXPECT_EQ(WidePhrases(5).size(), 4);
        // The data module is destroyed before the fixture's connection is closed, so the next case
        // starts with neither holding the file.
        dm.reset();
        CloseDb();
    }
}

// The same failure must follow both when Package.cod is absent and when it exists but is not XML.
TEST_F(DataModuleTest, PackageFileMissingOrNotXmlFailsButKeepsTheDatabase) {
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "not XML" : "missing");
        QFile::remove(DataDir() + QStringLiteral("/Corvane.sqb"));
        QFile::remove(DataDir() + QStringLiteral("/Package.cod"));
        ResetProgramState();
        prompter.Clear();
        ClearEvents();
        WriteIdentity();
        // When `present` is false, no package is written, because Package.cod was removed just
        // above.
        if (present)
            WritePackage(QByteArrayLiteral("this is < not xml"));
        auto dm = OpenDM();

        const QString text =
            QStringLiteral("Невозможно загрузить файл ") + DataDir() + QStringLiteral("/Package.cod");
        const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Corvane"));
        // Only the icon bits of the box flags are compared, and they must select the error icon.
        EXPECT_EQ(boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
        EXPECT_TRUE(BlockedMode);
        EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
        const auto errors = EventsWithId(EventId::Error);
        ASSERT_EQ(errors.size(), 1);
        // The error entry carries the function tag with the "[unknown]" prefix and the same text
        // as the message box.
        EXPECT_EQ(errors[0].strings, (QStringList{QStringLiteral("[unknown]uDataQV.TDM.LoadAll"), text}));

        // The tables and first settings stay; the next start opens the database.
        dm.reset();
        ResetProgramState();
        prompter.Clear();
        // This opening succeeds with no prompt although Package.cod is still missing or broken.
        // The package is therefore only read while a new database is being created.
        auto again = OpenDM();
        EXPECT_FALSE(BlockedMode);
        EXPECT_TRUE(prompter.Calls().isEmpty());
        EXPECT_EQ(WidePhrases(5).size(), 4);
        EXPECT_TRUE(WidePhrases(9).isEmpty());
        again.reset();
        CloseDb();
    }
}

// A leftover ".new" file is deleted and a normal creation follows: one creation message, and the
// two default packing kinds.
TEST_F(DataModuleTest, LeftoverOfAnInterruptedCreationIsNotTakenForADatabase) {
    WriteIdentity();
    WritePackage();
    // A creation that stopped half way left its new file but no database.
    WriteDataFile(QStringLiteral("Corvane.sqb.new"), QByteArrayLiteral("half written"));
    auto dm = OpenDM();
    EXPECT_FALSE(BlockedMode);
    EXPECT_FALSE(QFile::exists(DataDir() + QStringLiteral("/Corvane.sqb.new")));
    EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage).size(), 1);
    EXPECT_EQ(WidePhrases(9).size(), 2);
}

// Only the case whose name contains "reads as 1" opens. A version of 2 gets its own box, an
// unreadable or empty version only an error entry, and every key mismatch, including a lower-case
// digest, the identity box.
TEST_F(DataModuleTest, OpeningRefusesOtherKeysAndVersions) {
    struct Case {
        const char* what;
        QString param;
        QString value;
        QString message; // empty: no message box, an error entry instead
    };
    const Case cases[] = {
        {"version 2", "VersionSQB", "2",
         QStringLiteral("Для этих данных нужна более современная версия программы")},
        {"version 01 reads as 1", "VersionSQB", "01", QString()},
        {"version x", "VersionSQB", "x", QString()},
        {"version empty", "VersionSQB", "", QString()},
        {"another key", "Key", "0123456789ABCDEF0123456789ABCDEF",
         QStringLiteral("Для этих данных нужен другой i.cod")},
        {"digest in lower case", "Key", Md5Hex(qvtest::Identity().vrkKey.toLatin1()).toLower(),
         QStringLiteral("Для этих данных нужен другой i.cod")},
        {"no key", "Key", "", QStringLiteral("Для этих данных нужен другой i.cod")},
    };
    MakeDatabase();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The raw bytes of the current value are saved so they can be restored after the case, and
        // one case's damage does not reach the next.
        const QString saved =
            ScalarText(QStringLiteral("select hex(Value) from Options where ParamName = x'%1'")
                           .arg(qvtest::WideHex(c.param)));
        SetOptionInDb(c.param, c.value);
        ResetProgramState();
        prompter.Clear();
        ClearEvents();
        auto dm = OpenDM();
        // Whether a case should open is derived from its name, so renaming a case changes what it
        // expects.
        const bool opens = QString::fromUtf8(c.what).contains(QLatin1String("reads as 1"));
        EXPECT_EQ(BlockedMode, !opens);
        EXPECT_EQ(dm->ASQLite3DBd.IsOpen(), opens);
        EXPECT_EQ(dm->ASQM.Active(), opens);
        if (!c.message.isEmpty()) {
            const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_EQ(boxes[0].text, c.message);
            EXPECT_EQ(boxes[0].caption, QStringLiteral("Corvane"));
            EXPECT_EQ(boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
            EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
        } else {
            EXPECT_TRUE(prompter.Calls().isEmpty());
            const auto errors = EventsWithId(EventId::Error);
            // A refused opening with no box logs exactly one error, tagged with the load function.
            ASSERT_EQ(errors.size(), opens ? 0 : 1);
            if (!opens) {
                EXPECT_EQ(errors[0].strings.value(0), QStringLiteral("[unknown]uDataQV.TDM.LoadAll"));
            }
        }
        // The workstation key never reaches the log or the screen.
        for (const auto& e : Events())
            EXPECT_FALSE(e.strings.join(' ').contains(qvtest::Identity().vrkKey));
        for (const auto& call : prompter.Calls())
            EXPECT_FALSE(call.text.contains(qvtest::Identity().vrkKey));
        dm.reset();
        // The saved bytes are written back by the parameter name's raw bytes, restoring the
        // setting exactly.
        Db().Exec(QStringLiteral("update Options set Value = x'%1' where ParamName = x'%2'")
                      .arg(saved, qvtest::WideHex(c.param)));
    }
}

// A database file that cannot serve is named as damaged, with the way to the archive copies,
// and the file is left exactly as it was: nothing of the opening (the key's digest, the speed
// indexes, the search marks) is written before every check has passed. A database of another
// workstation keeps its own message.
TEST_F(DataModuleTest, DamagedDatabaseIsNamedAndLeftAsItIs) {
    // Every damage below starts from the same good copy. That copy holds everything an opening
    // would rewrite, so any write before the checks would change the file's bytes.
    MakeDatabase();
    // An older database: the key in clear, no speed indexes, a mark of a search.
    SetOptionInDb(QStringLiteral("Key"), qvtest::Identity().vrkKey);
    Db().Exec(QStringLiteral("drop index dcodIdM; drop index expertiseIdM; drop index mcodPFilter; "
                             "drop index mcodExpert; drop index mcodExpertStatus; drop index mcodPaperNo"));
    // 300 conclusions make the file larger than three 4096-byte pages, so cutting one page still
    // leaves a non-empty, truncated file. Row 1's 'FALSE' gives the opening a mark to write.
    for (int id = 1; id <= 300; ++id)
        InsertConclusion(id, 45000, id == 1 ? QStringLiteral("'FALSE'") : QStringLiteral("'TRUE'"));
    CloseDb();
    const QString path = DataDir() + QStringLiteral("/Corvane.sqb");
    const auto readFile = [&] {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    const auto writeFile = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    const QByteArray good = readFile();
    ASSERT_GT(good.size(), 3 * 4096);
    // A fixed byte pattern, so runs repeat: i=0 gives 13, and i=1 gives (7919+13) mod 251 = 151.
    // Every byte stays in the range 0 to 250.
    QByteArray noise(16384, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);

    const QString identity = QStringLiteral("Для этих данных нужен другой i.cod");
    struct Case {
        const char* name;
        std::function<void()> damage;
        QString reason; // part of the logged reason; empty: a database of another workstation
    };
    // Each call builds a damage step that runs the SQL on the restored good file and then closes
    // the fixture's connection, so the damage is on disk before the data module opens it.
    const auto exec = [&](const char* sql) {
        return [&, sql] {
            Db().Exec(QString::fromUtf8(sql));
            CloseDb();
        };
    };
    // Each case pairs a damage with the phrase the logged reason must contain. An empty reason
    // marks the other-workstation case, which keeps the identity message.
    const QList<Case> cases = {
        {"random bytes", [&] { writeFile(noise); }, QStringLiteral("файл не является базой данных")},
        {"empty file", [&] { writeFile(QByteArray()); }, QStringLiteral("файл пуст")},
        {"cut short", [&] { writeFile(good.left(good.size() - 4096)); }, QStringLiteral("файл обрезан")},
        {"no phrase table", exec("drop table Phrase"), QStringLiteral("нет таблицы Phrase")},
        {"no conclusions table", exec("drop table mcod"), QStringLiteral("нет таблицы mcod")},
        {"no goods table", exec("drop table dcod"), QStringLiteral("нет таблицы dcod")},
        {"a column missing", exec("alter table expertise drop column nume"),
         QStringLiteral("в таблице expertise нет столбца nume")},
        {"another workstation",
         [&] {
             SetOptionInDb(QStringLiteral("Key"), QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
             CloseDb();
         },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restoring the good bytes first keeps one case's damage from adding to the next.
        writeFile(good);
        c.damage();
        // The bytes are taken after the damage, so the check compares what the opening found with
        // what it left.
        const QByteArray before = readFile();
        ResetProgramState();
        prompter.Clear();
        ClearEvents();
        auto dm = OpenDM();
        EXPECT_TRUE(BlockedMode);
        EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
        dm.reset();
        // A byte-for-byte match shows that nothing was written, not even the digest of the clear
        // key, the speed indexes or the search marks. The absence of a journal shows that no write
        // was started either.
        EXPECT_TRUE(readFile() == before) << "the file was changed";
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
        const QStringList boxes = prompter.TextsOf(PromptKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1);
        const auto errors = EventsWithId(EventId::Error);
        // A database of another workstation gets only the identity box and no error entry. The
        // damaged-file checks below do not apply to it.
        if (c.reason.isEmpty()) {
            EXPECT_EQ(boxes[0], identity);
            EXPECT_TRUE(errors.isEmpty());
            continue;
        }
        // The damaged-file message starts with the full path and a CR LF, mentions the archive
        // copies, and names the data directory.
        EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Файл данных ") + path +
                                        QStringLiteral(" повреждён и не может быть открыт.\r\n")))
            << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(QStringLiteral("архивной копии"))) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(DataDir())) << boxes[0].toStdString();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].strings.value(0), QStringLiteral("[unknown]uDataQV.TDM.LoadAll"));
        // The logged reason names the file and the specific fault, so different damages can be
        // told apart in the log.
        EXPECT_TRUE(errors[0].strings.value(1).contains(path)) << errors[0].strings.value(1).toStdString();
        EXPECT_TRUE(errors[0].strings.value(1).contains(c.reason))
            << errors[0].strings.value(1).toStdString();
    }
}

// The clean-up date of the server deletes every conclusion changed before it, with its goods
// and acts, except the projects, which no server holds.
TEST_F(DataModuleTest, CleanUpBeforeADayKeepsTheProjects) {
    // Seven statuses (6 to 12), each dated the day before and on the clean-up day, give 14
    // conclusions, each with one goods row and one act.
    MakeDatabase();
    const int day = 45000;
    int id = 0;
    for (int status = 6; status <= 12; ++status) {
        for (int lastDate : {day - 1, day}) {
            InsertConclusion(++id, lastDate);
            Db().Exec(QStringLiteral("update mcod set status = %1 where id = %2").arg(status).arg(id));
            InsertGoods(id, QStringLiteral("товар"));
            Db().Exec(
                QStringLiteral("insert into expertise (idM, de, nume) values (%1, 45000, 'акт')").arg(id));
        }
    }
    {
        // The clean-up runs inside a committed transaction on the fixture's connection.
        platform::sqlite::Transaction transaction(Db());
        TDM::DeleteConclusionsBefore(Db(), day);
        transaction.Commit();
    }
    // All seven rows dated on the day survive, and of those dated the day before only statuses 6
    // and 12 remain: 7 + 2 = 9 rows.
    EXPECT_EQ(Rows(QStringLiteral("select status || '/' || LastDate from mcod order by id")),
              (QStringList{"6/44999", "6/45000", "7/45000", "8/45000", "9/45000", "10/45000", "11/45000",
                           "12/44999", "12/45000"}));
    // No goods or acts are left without their conclusion, and 9 of each remain, one per surviving
    // conclusion.
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from dcod where idM not in (select id from mcod)")),
              "0");
    EXPECT_EQ(
        ScalarText(QStringLiteral("select count(*) from expertise where idM not in (select id from mcod)")),
        "0");
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from dcod")), "9");
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from expertise")), "9");
}

// A key stored in clear that matches the identity is accepted silently and rewritten as its
// upper-case MD5 digest.
TEST_F(DataModuleTest, KeyStoredInClearIsReplacedByItsDigest) {
    MakeDatabase();
    SetOptionInDb(QStringLiteral("Key"), qvtest::Identity().vrkKey);
    auto dm = OpenDM();
    EXPECT_FALSE(BlockedMode);
    EXPECT_TRUE(prompter.Calls().isEmpty());
    EXPECT_EQ(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("Key")),
              Md5Hex(qvtest::Identity().vrkKey.toLatin1()));
    // The parameter name is matched by raw bytes: no row under the first byte form and exactly one
    // under the second. The rewrite leaves a single row with the name's exact encoding, with no
    // duplicate.
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from Options where ParamName = x'4B006500790000'")),
              "0");
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from Options where ParamName = x'4B0065007900'")),
              "1");
}

// Each row starts with a different stored mark: NULL, text, integer, blob and a lower-case
// variant.
TEST_F(DataModuleTest, EveryOpeningMarksAllRowsAndReadsTheRange) {
    MakeDatabase();
    InsertConclusion(1, 45000, QStringLiteral("NULL"));
    InsertConclusion(2, 45001, QStringLiteral("'FALSE'"));
    InsertConclusion(3, 45002, QStringLiteral("0"));
    InsertConclusion(4, 45003, QStringLiteral("'TRUE'"));
    InsertConclusion(5, 45004, QStringLiteral("CAST('TRUE' AS BLOB)"));
    InsertConclusion(6, 45005, QStringLiteral("'TRUE'"));
    InsertConclusion(7, 45006, QStringLiteral("'true'"));
    // A minimum of 1000 is kept as it is, while a negative maximum of -5 is read as 0.
    SetOptionInDb(QStringLiteral("ReferenceMin"), QStringLiteral("1000"));
    SetOptionInDb(QStringLiteral("ReferenceMax"), QStringLiteral("-5"));
    // Which rows the opening writes.
    Db().Exec(
        QStringLiteral("create table written (id); create trigger markWritten after update of pFilter on "
                       "mcod begin insert into written values (new.id); end"));
    auto dm = OpenDM();
    ASSERT_FALSE(BlockedMode);
    // After opening, every mark is the text 'TRUE', whatever its earlier type or case.
    EXPECT_EQ(Rows(QStringLiteral("select id, typeof(pFilter), pFilter from mcod order by id")),
              (QStringList{"1|text|TRUE", "2|text|TRUE", "3|text|TRUE", "4|text|TRUE", "5|text|TRUE",
                           "6|text|TRUE", "7|text|TRUE"}));
    // Rows marked already are not written again.
    EXPECT_EQ(Rows(QStringLiteral("select id from written order by id")),
              (QStringList{"1", "2", "3", "5", "7"}));
    EXPECT_EQ(ReferenceMin, 1000u);
    EXPECT_EQ(ReferenceMax, 0u);
}

TEST_F(DataModuleTest, DetailsFollowTheCurrentConclusion) {
    MakeDatabase();
    InsertConclusion(1, 45000);
    InsertConclusion(2, 45010);
    InsertGoods(1, QStringLiteral("товар первого"));
    InsertGoods(2, QStringLiteral("товар второго"));
    InsertGoods(2, QStringLiteral("ещё один"));
    Db().Exec(QStringLiteral("insert into expertise (idM, de, nume) values (1, 44990, 'A-1')"));

    int enableCalls = 0;
    // The callback is set before `LoadAll`, so the calls made while the queries first open are
    // counted too.
    auto dm = MakeDM();
    dm->OnSetEnableActions = [&] { ++enableCalls; };
    dm->LoadAll();
    ASSERT_FALSE(BlockedMode);
    // The conclusions query is bound to table `mcod`, the one its keyset reads from.
    EXPECT_EQ(dm->ASQM.KeysetTable(), QStringLiteral("mcod"));

    // Newest change first.
    EXPECT_EQ(dm->ASQM.FieldByName("id")->AsInteger(), 2);
    // The details follow conclusion 2: two goods and no acts.
    EXPECT_EQ(dm->ASQD.RecordCount(), 2);
    EXPECT_EQ(dm->ASQE.RecordCount(), 0);
    EXPECT_GT(enableCalls, 0);

    const int before = enableCalls;
    // Moving to conclusion 1 reloads its goods and its act, and asks the main window exactly once
    // to set its actions.
    dm->ASQM.Next();
    EXPECT_EQ(dm->ASQM.FieldByName("id")->AsInteger(), 1);
    ASSERT_EQ(dm->ASQD.RecordCount(), 1);
    EXPECT_EQ(qvtest::GetBlobText(dm->ASQD.FieldByName("descriptionGoods")), QStringLiteral("товар первого"));
    ASSERT_EQ(dm->ASQE.RecordCount(), 1);
    EXPECT_EQ(dm->ASQE.FieldByName("nume")->AsString(), QStringLiteral("A-1"));
    EXPECT_EQ(enableCalls, before + 1);

    // In blocked mode the main window is not asked to set its actions.
    BlockedMode = true;
    // A move made while `BlockedMode` is set does not call the callback.
    dm->ASQM.Prior();
    EXPECT_EQ(enableCalls, before + 1);
}

// `CloseALL(false)` leaves everything open. `CloseALL(true)` closes the queries, the connection
// and `cdsK`.
TEST_F(DataModuleTest, CloseAllClosesOnlyWhenAsked) {
    MakeDatabase();
    auto dm = OpenDM();
    dm->CloseALL(false);
    EXPECT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
    dm->CloseALL(true);
    EXPECT_FALSE(dm->ASQM.Active());
    EXPECT_FALSE(dm->ASQD.Active());
    EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
    EXPECT_FALSE(dm->cdsK.Active());
    // A setting read afterwards opens the connection itself.
    EXPECT_EQ(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("VersionSQB")),
              QStringLiteral("1"));
}

// A database handed over to a restore is neither read nor written until it is taken back: every
// way the data module would reopen it raises the refusal with its reason, and the file's bytes stay.
TEST_F(DataModuleTest, AHandedOverDatabaseIsNotReopened) {
    // A database handed over for a restore must neither be read nor written until it is taken
    // back.
    MakeDatabase();
    auto dm = OpenDM();
    // The fixture's connection is closed so that no open handle remains on the file during the
    // hand-over.
    CloseDb();
    // Handing over closes the connection and all three queries at once.
    dm->HandOverDatabase();
    EXPECT_TRUE(dm->DatabaseHandedOver());
    EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
    EXPECT_FALSE(dm->ASQM.Active());
    EXPECT_FALSE(dm->ASQD.Active());
    EXPECT_FALSE(dm->ASQE.Active());
    // The file's bytes are captured to prove afterwards that no refused path touched it.
    const QByteArray before = [this] {
        QFile f(DataDir() + QStringLiteral("/Corvane.sqb"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Each path that would reopen the database must throw `EDatabaseHandedOver` with the import
    // message. If a call returns normally, the test fails.
    const std::function<void()> reopens[] = {
        [&] { dm->Connect(); },
        [&] { dm->ASQM.Open(); },
        [&] { dm->ASQLite3DBd.Open(); },
        [&] { dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("ArjPath"), QStringLiteral("/x")); },
    };
    for (const auto& reopen : reopens) {
        try {
            reopen();
            ADD_FAILURE() << "the database was reached";
        } catch (const EDatabaseHandedOver& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Идёт импорт данных ЦБД: база данных недоступна до его окончания."));
        }
        // After each refusal the connection is still closed, so none of the paths opened it
        // partway.
        EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
    }
    // What only reads answers empty, as for any failure, and reaches nothing either.
    EXPECT_TRUE(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("VersionSQB")).isEmpty());
    // `GetNewId` returns -1 as it does for any failure, and the connection stays closed.
    EXPECT_EQ(dm->GetNewId(), -1);
    EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
    QFile f(DataDir() + QStringLiteral("/Corvane.sqb"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);

    // Once the database is taken back, writing and reading a setting works again through a fresh
    // connection.
    dm->TakeBackDatabase();
    EXPECT_FALSE(dm->DatabaseHandedOver());
    EXPECT_TRUE(dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("ArjPath"), QStringLiteral("/x")));
    EXPECT_EQ(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("ArjPath")), QStringLiteral("/x"));
}

// Only the identity file is written; there is neither a package nor a database.
TEST_F(DataModuleTest, ASettingReadWithoutADatabaseCreatesNoFile) {
    WriteIdentity();
    auto dm = MakeDM();
    ASSERT_FALSE(BlockedMode);
    EXPECT_TRUE(dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid")).isEmpty());
    EXPECT_FALSE(QFile::exists(DataDir() + QStringLiteral("/Corvane.sqb")));
    // Reading a setting with no database logs one database warning and creates no file.
    EXPECT_EQ(EventsWithId(EventId::DatabaseOperation).size(), 1);
}

// A new id is the highest id plus one: 1 on an empty table, and 7 + 1 = 8 after id 7 is inserted.
TEST_F(DataModuleTest, NewIds) {
    MakeDatabase();
    auto dm = OpenDM();
    EXPECT_EQ(dm->GetNewId(), 1);
    InsertConclusion(7, 45000);
    EXPECT_EQ(dm->GetNewId(), 8);
    // The work query is not left open after computing an id.
    EXPECT_FALSE(dm->ALQueryWork.Active());
    Db().Exec(QStringLiteral("drop table mcod"));
    // When the table is missing, the result is -1 with one error tagged with `GetNewId`.
    EXPECT_EQ(dm->GetNewId(), -1);
    const auto errors = EventsWithId(EventId::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].strings.value(0), QStringLiteral("[unknown]uDataQV.TDM.GetNewId"));
}

// `SavePhrase` returns 1 when it adds a phrase and 0 when the same type already holds the exact
// text. Comparison is case-sensitive, so "ФРАЗА" is added next to "фраза".
TEST_F(DataModuleTest, Phrases) {
    MakeDatabase();
    auto dm = OpenDM();
    const QString a = QStringLiteral("фраза");
    EXPECT_EQ(dm->SavePhrase(3, a), 1);
    EXPECT_EQ(dm->SavePhrase(3, a), 0);
    EXPECT_EQ(dm->SavePhrase(3, QStringLiteral("ФРАЗА")), 1);
    EXPECT_EQ(WidePhrases(3), (QStringList{a, QStringLiteral("ФРАЗА")}));
    // Type 40 still keeps several values.
    EXPECT_EQ(dm->SavePhrase(40, QStringLiteral("x")), 1);
    EXPECT_EQ(dm->SavePhrase(40, QStringLiteral("y")), 1);
    EXPECT_EQ(WidePhrases(40).size(), 2);

    // Above 40 a type keeps one value.
    EXPECT_EQ(dm->SavePhrase(41, QStringLiteral("one")), 1);
    // Saving "two" under type 41 replaces "one", and saving it again changes nothing.
    EXPECT_EQ(dm->SavePhrase(41, QStringLiteral("two")), 1);
    EXPECT_EQ(dm->SavePhrase(41, QStringLiteral("two")), 0);
    EXPECT_EQ(WidePhrases(41), QStringList{QStringLiteral("two")});
    QString value;
    dm->ReadPhrase(41, value);
    EXPECT_EQ(value, QStringLiteral("two"));
    // `ReadPhrase` for a type with no phrase clears a value that already held "two", rather than
    // leaving it.
    dm->ReadPhrase(42, value);
    EXPECT_TRUE(value.isEmpty());
    // The directory query shows the new phrases.
    EXPECT_EQ(dm->ASQPhrase.RecordCount(), 6 + 2 + 2 + 1);

    Db().Exec(QStringLiteral("drop table Phrase"));
    ClearEvents();
    // With the table gone, `SavePhrase` returns 2, and `ReadPhrase` again leaves an empty value.
    EXPECT_EQ(dm->SavePhrase(41, QStringLiteral("three")), 2);
    dm->ReadPhrase(41, value);
    EXPECT_TRUE(value.isEmpty());
    const auto warnings = EventsWithId(EventId::DatabaseOperation);
    ASSERT_GE(warnings.size(), 2);
    // Both failures are logged as database warnings, `SavePhrase`'s first and `ReadPhrase`'s last.
    EXPECT_EQ(warnings.first().strings.value(0), QStringLiteral("function uDataQV.TDM.SavePhrase"));
    EXPECT_EQ(warnings.last().strings.value(0), QStringLiteral("function uDataQV.TDM.ReadPhrase"));
    EXPECT_EQ(warnings.last().type, 2);
    EXPECT_EQ(warnings.last().category, 6);
}

// The result is today minus the oldest `LastDate` among the changes not older than `LastSync`. An
// unreadable or negative `LastSync` counts from day 0, and a future date gives 0.
TEST_F(DataModuleTest, DaysWithoutSync) {
    MakeDatabase();
    auto dm = OpenDM();
    const int today = platform::TodayDayNumber();
    struct Case {
        const char* what;
        QString lastSync;
        QList<int> lastDates; // days before today
        int expected;
    };
    const Case cases[] = {
        {"nothing changed since the last synchronisation", QString::number(today), {0, 3}, 0},
        {"oldest change six days old", QString::number(today - 10), {6, 2, 12}, 6},
        {"five days: no warning yet", QString::number(today - 10), {5}, 5},
        {"no conclusions", QString::number(today - 10), {}, 0},
        {"unreadable LastSync counts from day 0", QStringLiteral("gestern"), {9, 1}, 9},
        {"negative LastSync counts from day 0", QStringLiteral("-3"), {4}, 4},
        {"change dated in the future", QString::number(today - 1), {-3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying `mcod` keeps one case's conclusions out of the next.
        Db().Exec(QStringLiteral("delete from mcod"));
        int id = 1;
        for (const int daysAgo : c.lastDates)
            InsertConclusion(id++, today - daysAgo);
        // The setting is saved through the module, so it is stored in the module's own encoding.
        dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("LastSync"), c.lastSync);
        EXPECT_EQ(dm->GetDaysWithoutSync(), c.expected);
        // The work query is not left open after the count.
        EXPECT_FALSE(dm->ALQueryWork.Active());
    }
}

} // namespace
