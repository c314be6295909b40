/*
 * Builds the SQL text of the workstation database: the statements that create an empty file, the
 * create-if-absent form of the reading indexes for files that already exist, and the insert
 * statements for conclusions, goods lines, expertise acts and phrases. Each public function builds
 * its text once into a function-local static and returns a reference to it, so callers may keep
 * that reference. kSpeedIndexes feeds both forms of index creation. OptionsTable is shared, so
 * OptionsTableStatement finds the Options statement by equal text.
 */
#include "uDataQVSchema.h"

namespace qvschema {

namespace {

// Gives "fSize1 INTEGER, fSize2 INTEGER, …, fSize10 INTEGER", the tail of the mcod column list;
// InsertConclusionSql names the same ten columns.
QString FontSizeColumns() {
    QStringList columns;
    for (int i = 1; i <= 10; ++i)
        columns << QStringLiteral("fSize%1 INTEGER").arg(i);
    return columns.join(QStringLiteral(", "));
}

// Indexes that only make reading faster. The goods lines and the expertise acts of the current
// conclusion are read at every move of the list; the search marks are set back at every opening
// of the database, which finds the unmarked rows through their index; a user's own conclusions
// (author, then newest change first, with their status) are the list of every user but the
// administrator, counted when it opens through the author and the status alone; every save and
// change of status looks for another conclusion on the same blank.
struct SpeedIndex {
    const char* name;
    const char* table;
    const char* columns;
};
// One list serves both the plain creation in a new database and the IF NOT EXISTS form for older
// files, so an index added here reaches both.
constexpr SpeedIndex kSpeedIndexes[] = {{"dcodIdM", "dcod", "idM"},
                                        {"expertiseIdM", "expertise", "idM"},
                                        {"mcodPFilter", "mcod", "pFilter"},
                                        {"mcodExpert", "mcod", "Expert, LastDate DESC, status"},
                                        {"mcodExpertStatus", "mcod", "Expert, status"},
                                        {"mcodPaperNo", "mcod", "PaperNo"}};

// For dcodIdM with ifNotExists set this gives "CREATE INDEX IF NOT EXISTS dcodIdM ON dcod (idM)".
// The inserted text carries its own trailing blank, so the name follows it directly.
QString SpeedIndexStatement(const SpeedIndex& index, bool ifNotExists) {
    return QStringLiteral("CREATE INDEX %1%2 ON %3 (%4)")
        .arg(ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), QLatin1String(index.name),
             QLatin1String(index.table), QLatin1String(index.columns));
}

QStringList SpeedIndexStatements(bool ifNotExists) {
    QStringList statements;
    for (const SpeedIndex& index : kSpeedIndexes)
        statements << SpeedIndexStatement(index, ifNotExists);
    return statements;
}

// Kept as one static string so that the entry in CreateStatements and the search in
// OptionsTableStatement compare identical text.
const QString& OptionsTable() {
    static const QString statement =
        QStringLiteral("CREATE TABLE Options (UserName BLOB, ParamName BLOB, Value BLOB)");
    return statement;
}

} // namespace

// Built on the first call and kept. The speed indexes come last and without IF NOT EXISTS, since a
// database being created has none yet.
const QStringList& CreateStatements() {
    static const QStringList statements =
        QStringList{
            QStringLiteral("CREATE TABLE mcod (id INTEGER NOT NULL UNIQUE, status INTEGER DEFAULT 6, "
                           "PaperNo INTEGER NOT NULL, ReferenceNo TEXT(20) NOT NULL, GNum INTEGER, "
                           "NumNum INTEGER, DateIssued INTEGER NOT NULL, Expert TEXT, declarant BLOB, "
                           "address BLOB, supportInfo BLOB, declaratorFio TEXT, declarationDate INTEGER, "
                           "VrkName BLOB, fio10 TEXT, date10 INTEGER, expDate INTEGER, expNumber TEXT, "
                           "modifiedDate INTEGER, modifierExpert TEXT, comment BLOB, pFilter BOOLEAN, "
                           "goDuplicate TEXT(11), goInstead TEXT(11), goCancel TEXT(11), goTrue TEXT(11), "
                           "LastDate INTEGER NOT NULL, RefNumCC TEXT(2), ") +
                FontSizeColumns() + QStringLiteral(")"),
            QStringLiteral("CREATE INDEX MCode ON mcod (ReferenceNo DESC)"),
            QStringLiteral("CREATE INDEX MCodeDate ON mcod (LastDate DESC)"),
            QStringLiteral(
                "CREATE TABLE dcod (idM INTEGER, num BLOB, descriptionGoods BLOB, count6Goods BLOB, "
                "package6Goods BLOB, countGoods BLOB, documents BLOB)"),
            QStringLiteral("CREATE TABLE expertise (idM INTEGER, de INTEGER, nume TEXT)"),
            QStringLiteral("CREATE TABLE Contragent (nameT BLOB, nameB BLOB)"),
            QStringLiteral("CREATE TABLE Phrase (stype INTEGER, name BLOB)"),
            QStringLiteral("CREATE INDEX dPhrase ON Phrase (stype)"),
            OptionsTable(),
        } +
        SpeedIndexStatements(false);
    return statements;
}

int OptionsTableStatement() {
    // indexOf matches by equal text: with the list as built this is 8, after mcod, MCode,
    // MCodeDate, dcod, expertise, Contragent, Phrase and dPhrase. It would be -1 if no entry
    // equalled OptionsTable().
    static const int index = static_cast<int>(CreateStatements().indexOf(OptionsTable()));
    return index;
}

const QStringList& SpeedIndexStatements() {
    // Indexes that already exist are left alone, so these statements may run at every opening of a
    // database.
    static const QStringList statements = SpeedIndexStatements(true);
    return statements;
}

const QString& InsertConclusionSql() {
    // Built once by the lambda. The 25 named columns plus fSize1 to fSize10 make 35 columns. mcod
    // columns not listed here (expDate, expNumber, RefNumCC) are left NULL, and the status default
    // of 6 is always overridden. "Fio10" and "Date10" reach fio10 and date10 because SQLite column
    // names ignore case.
    static const QString sql = [] {
        QStringList columns = {
            QStringLiteral("id"),
            QStringLiteral("status"),
            QStringLiteral("PaperNo"),
            QStringLiteral("ReferenceNo"),
            QStringLiteral("GNum"),
            QStringLiteral("NumNum"),
            QStringLiteral("DateIssued"),
            QStringLiteral("Expert"),
            QStringLiteral("declarant"),
            QStringLiteral("address"),
            QStringLiteral("supportInfo"),
            QStringLiteral("declaratorFio"),
            QStringLiteral("declarationDate"),
            QStringLiteral("VrkName"),
            QStringLiteral("Fio10"),
            QStringLiteral("Date10"),
            QStringLiteral("modifiedDate"),
            QStringLiteral("modifierExpert"),
            QStringLiteral("comment"),
            QStringLiteral("pFilter"),
            QStringLiteral("goDuplicate"),
            QStringLiteral("goInstead"),
            QStringLiteral("goCancel"),
            QStringLiteral("goTrue"),
            QStringLiteral("LastDate"),
        };
        for (int i = 1; i <= 10; ++i)
            columns << QStringLiteral("fSize%1").arg(i);
        QStringList values;
        for (const QString& c : columns)
            values << (c == QLatin1String("pFilter") ? QStringLiteral("'TRUE'") : QStringLiteral(":") + c);
        return QStringLiteral("INSERT INTO mcod (") + columns.join(QLatin1Char(',')) +
               QStringLiteral(") VALUES (") + values.join(QLatin1Char(',')) + QStringLiteral(");");
    }();
    return sql;
}

const QString& InsertGoodsSql() {
    // Seven parameters, one for each column, bound by the same names.
    static const QString sql = QStringLiteral(
        "INSERT INTO dcod (idM,num,descriptionGoods,count6Goods,package6Goods,countGoods,documents) VALUES "
        "(:idM,:num,:descriptionGoods,:count6Goods,:package6Goods,:countGoods,:documents);");
    return sql;
}

const QString& InsertExpertiseSql() {
    static const QString sql = QStringLiteral("INSERT INTO expertise (idM,de,nume) VALUES (:idM,:de,:nume);");
    return sql;
}

const QString& InsertPhraseSql() {
    static const QString sql = QStringLiteral("INSERT INTO Phrase (stype,name) VALUES (:stype,:name);");
    return sql;
}

} // namespace qvschema
