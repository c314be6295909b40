/*
 * Holds the data module TDM: the workstation's SQLite connection, with the queries, data sources
 * and client data sets built on it, plus helpers that read the enciphered identity file and check,
 * create and rename the database file. The constructor wires every query to the connection and
 * links the goods and expertise queries to the conclusion list, then reads the identity. LoadAll
 * creates a missing database and checks its file, tables and key binding; only after those checks
 * does it build indexes and open the queries. BlockedMode, set on any refusal, turns scrolling and
 * saving into no-ops. The single work query ALQueryWork is shared by settings, phrases and
 * lookups, so each routine closes it before and after use.
 */
#include "uDataQV.h"

#include "CommonQV.h"
#include "QVConvert.h"
#include "uDataQVSchema.h"

#include "Clock.h"
#include "Exception.h"
#include "Cp1251.h"
#include "Paths.h"
#include "Prompter.h"
#include "SQLiteError.h"
#include "Statement.h"
#include "Transaction.h"
#include "DBPalvaro.h"
#include "MD5Digest.h"
#include "pvDCPcrypt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <pugixml.hpp>

// The first TDM constructed registers itself here, and the destructor clears it only if it is
// still that instance. Later instances leave it unchanged.
TDM* DM = nullptr;

namespace {

using platform::sqlite::Connection;
using platform::sqlite::Transaction;

const QString kDatabaseName = QStringLiteral("Corvane.sqb");
// A new database is built under this name beside the real one and renamed into place.
const QString kNewDatabaseSuffix = QStringLiteral(".new");

QString WideField(TDataSet& dataSet, const QString& name) {
    return GetBlobAsWide(dataSet.FieldByName(name));
}

void LogDatabaseWarning(const QString& routine, const std::exception& e) {
    LogEvent(EventType::Warning, EventCategory::Database, EventId::DatabaseOperation,
             {QStringLiteral("function uDataQV.TDM.") + routine, ExceptionMessage(e)});
}

// Closes a query; a failure to close is of no interest to the caller.
void CloseQuietly(TDataSet& dataSet) {
    try {
        dataSet.Close();
    } catch (const std::exception&) {
    }
}

// The four bytes at offset of the database header, big-endian.
uint32_t HeaderWord(const QByteArray& header, int offset) {
    // Worked example: the bytes 00 00 01 02 give 258. Each step shifts the total left by eight
    // bits and ORs in the next byte.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(header[offset + i]);
    return value;
}

// Column 1 of table_info is the column name. The names are lower-cased, so comparing them with the
// reference schema ignores letter case.
QSet<QString> ColumnsOf(Connection& db, const QString& table) {
    QSet<QString> columns;
    platform::sqlite::Statement info(db, QStringLiteral("pragma table_info(\"%1\")").arg(table));
    while (info.Step())
        columns.insert(info.ColumnText(1).toLower());
    return columns;
}

// What makes the open database file at path unusable, empty when nothing does: not a database,
// cut short, or without a table or column of the workstation's format. Only reads.
// The file itself: empty, not a database, or shorter than its header says.
QString FileDamage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const qint64 size = file.size();
    if (size == 0)
        return QStringLiteral("файл пуст");
    // The SQLite file format puts a 100-byte header at the start of the file. Its first 16 bytes
    // are the magic text including the trailing zero byte, which the literal here also contains.
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return QStringLiteral("файл не является базой данных");
    // The page size is stored big-endian at offset 16. The value 1 stands for 65536, as the file
    // format defines, because 65536 does not fit in two bytes.
    uint32_t pageSize = (static_cast<uint8_t>(header[16]) << 8) | static_cast<uint8_t>(header[17]);
    if (pageSize == 1)
        pageSize = 65536;
    // The page count is at offset 28. Offset 92 holds the change counter for which that count is
    // valid, and offset 24 holds the current counter. Worked example: when the two counters match,
    // 10 pages of 4096 bytes against a 30000-byte file report the file as cut short.
    const uint32_t pages = HeaderWord(header, 28);
    // The page count of the header holds when it was written with the last change.
    if (HeaderWord(header, 92) == HeaderWord(header, 24) && qint64(pages) * pageSize > size)
        return QStringLiteral("файл обрезан: %1 байт вместо %2").arg(size).arg(qint64(pages) * pageSize);
    return QString();
}

// Returns the first problem found as text. Extra tables or columns beyond those of a new database
// are accepted.
QString DatabaseDamage(Connection& db, const QString& path) {
    // A change a crash left unfinished is first rolled back by the library from its journal;
    // the file is judged after that.
    const bool unfinished = QFile::exists(path + QStringLiteral("-journal"));
    if (!unfinished) {
        const QString damage = FileDamage(path);
        if (!damage.isEmpty())
            return damage;
    }
    QSet<QString> tables;
    // Reading sqlite_master is the connection's first read, so the library handles a leftover
    // journal here. A failure at this point becomes the damage text instead of an exception.
    try {
        platform::sqlite::Statement names(
            db, QStringLiteral("select name from sqlite_master where type = 'table'"));
        while (names.Step())
            tables.insert(names.ColumnText(0).toLower());
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    if (unfinished) {
        const QString damage = FileDamage(path);
        if (!damage.isEmpty())
            return damage;
    }

    // Every table and column of a new database.
    Connection reference;
    // The reference is a throwaway in-memory database built from the same create statements a new
    // file gets, so the check always follows those statements.
    reference.Open(QStringLiteral(":memory:"));
    for (const QString& statement : qvschema::CreateStatements())
        reference.Exec(statement);
    platform::sqlite::Statement wanted(reference,
                                       QStringLiteral("select name from sqlite_master where type = 'table'"));
    while (wanted.Step()) {
        const QString table = wanted.ColumnText(0);
        // Table names are compared lower-cased on both sides, as the column names are in
        // ColumnsOf.
        if (!tables.contains(table.toLower()))
            return QStringLiteral("нет таблицы ") + table;
        const QSet<QString> present = ColumnsOf(db, table);
        for (const QString& column : ColumnsOf(reference, table))
            if (!present.contains(column))
                return QStringLiteral("в таблице %1 нет столбца %2").arg(table, column);
    }
    return QString();
}

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// The text of an element that must be there.
QString RequiredChild(const pugi::xml_node& root, const char* name) {
    // A missing element raises an exception naming it. An element that is present but empty gives
    // an empty text.
    const pugi::xml_node node = root.child(name);
    if (!node)
        throw Exception(QStringLiteral("В i.cod нет элемента ") + Utf8(name));
    return Utf8(node.text().get());
}

// Both a failed open and a read error reported after readAll raise EInOutError naming the path and
// the reason. An empty file gives an empty array.
QByteArray ReadWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Не удалось открыть файл \"%1\". %2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("Не удалось прочитать файл \"%1\". %2").arg(path, file.errorString()));
    return data;
}

// Moves the finished new database into place and makes the rename durable.
void RenameIntoPlace(const QString& from, const QString& to) {
    // On POSIX, std::rename replaces an existing target in one step. The containing directory is
    // then synced so the new name survives a crash. If the directory cannot be opened, only that
    // sync is skipped.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw EInOutError(QStringLiteral("Cannot rename \"%1\" to \"%2\"").arg(from, to));
    const int dir =
        ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Removes the database together with the journal, WAL and shared-memory files SQLite can leave
// beside it. A file that does not exist is simply skipped.
void RemoveDatabaseFiles(const QString& path) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
}

// The packing kind's name without the control characters U+0000..U+001F other than TAB,
// LF and CR.
QString WithoutControlCharacters(const QString& text) {
    // Worked example: a name with U+0001 between two letters comes back with the letters joined,
    // while a tab, line feed or carriage return in it is kept.
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')
            continue;
        result.append(c);
    }
    return result;
}

} // namespace

// The database's binding to this workstation is this digest of the key, written by CreateDatabase
// and compared by LoadAll.
QString WorkstationKeyDigest(const QByteArray& key) {
    return QString::fromLatin1(PasswordHash(key));
}

// This is the text of EDatabaseHandedOver, which the connect hook raises while HandOverDatabase is
// in force.
const QString kDatabaseHandedOver =
    QStringLiteral("Идёт импорт данных ЦБД: база данных недоступна до его окончания.");

// ---------------------------------------------------------------------------------------------
// Creation and destruction

TDM::TDM() {
    // The hook runs before each opening of the connection. It refuses while the database is handed
    // over, and otherwise rebuilds the id parameter of the goods and expertise queries.
    ASQLite3DBd.BeforeConnect = [this](Connection&) { ASQLite3DBdBeforeConnect(); };

    // The users data set holds an auto-increment id, a user name and a password blob. Save writes
    // it to disc after each of its changes, and DataModuleDestroy writes it again.
    cdsK.Name = QStringLiteral("cdsK");
    cdsK.FieldDefs().Add(QStringLiteral("id"), ftAutoInc);
    cdsK.FieldDefs().Add(QStringLiteral("UserName"), ftWideString, 64);
    cdsK.FieldDefs().Add(QStringLiteral("Password"), ftBlob, 64);

    struct QuerySetup {
        TSQLiteQuery& query;
        const char* name;
        const char* sql;
    };
    // Each query gets a name and the shared connection. Those without a text here get their SQL
    // later from the routines that use them.
    const QuerySetup queries[] = {
        {ASQM, "ASQM", "select * from mcod order by LastDate desc"},
        {ASQD, "ASQD", "select * from dcod where (idM = :id)"},
        {ALQueryWork, "ALQueryWork", nullptr},
        {ASQPhrase, "ASQPhrase", "select * from Phrase order by name"},
        {QueryInsM, "QueryInsM", nullptr},
        {QueryInsD, "QueryInsD", nullptr},
        {ASQContragent, "ASQContragent", "select * from Contragent order by nameT"},
        {QueryInsExpertise, "QueryInsExpertise", nullptr},
        {ASQE, "ASQE", "select * from expertise where (idM = :id)"},
        {LQueryTemp, "LQueryTemp", nullptr},
        {ALQGoods, "ALQGoods", nullptr},
    };
    for (const QuerySetup& q : queries) {
        q.query.Name = QString::fromLatin1(q.name);
        q.query.SetConnection(&ASQLite3DBd);
        if (q.sql)
            q.query.SetSQL(QString::fromLatin1(q.sql));
    }
    // The list of conclusions can be large: it keeps only the row ids and reads rows on demand.
    ASQM.SetKeysetTable(QStringLiteral("mcod"));
    // Every move in the list rebinds the goods and expertise queries to the new row (see
    // ASQMAfterScroll).
    ASQM.AfterScroll = [this](TDataSet& dataSet) { ASQMAfterScroll(dataSet); };

    struct SourceSetup {
        TDataSource& source;
        const char* name;
        TDataSet* dataSet;
    };
    const SourceSetup sources[] = {
        {dsMq, "dsMq", &ASQM},       {dsDq, "dsDq", &ASQD},
        {dsUsers, "dsUsers", &cdsK}, {dsContragent, "dsContragent", &ASQContragent},
        {dsEq, "dsEq", &ASQE},       {dsPhrase, "dsPhrase", &ASQPhrase},
    };
    for (const SourceSetup& s : sources) {
        s.source.Name = QString::fromLatin1(s.name);
        s.source.SetDataSet(s.dataSet);
    }
    // The goods and expertise queries take dsMq, the conclusion list, as their master.
    ASQD.SetMasterSource(&dsMq);
    ASQE.SetMasterSource(&dsMq);

    cdsSearchOptions.Name = QStringLiteral("cdsSearchOptions");
    cdsSearchOptions.FieldDefs().Add(QStringLiteral("OptionName"), ftBlob);
    cdsSearchOptions.FieldDefs().Add(QStringLiteral("Value"), ftBlob);

    if (!DM)
        DM = this;
    // Construction ends by reading the identity file, and that read decides BlockedMode.
    DataModuleCreate();
}

// The users file is saved before the connection closes. A failing close is swallowed, so this step
// adds no exception to destruction.
TDM::~TDM() {
    DataModuleDestroy();
    try {
        ASQLite3DBd.Close();
    } catch (const std::exception&) {
    }
    if (DM == this)
        DM = nullptr;
}

QString TDM::DatabasePath() {
    return platform::paths::DataFolder() + QLatin1Char('/') + kDatabaseName;
}

QString TDM::IdentityPath() {
    return platform::paths::DataFolder() + QStringLiteral("/i.cod");
}

// If the connection already has a path, it reopens on that path rather than on DatabasePath().
void TDM::Connect() {
    if (ASQLite3DBd.IsOpen())
        return;
    // Never creates a file: only the creation of a new database does that.
    const QString path = ASQLite3DBd.Path().isEmpty() ? DatabasePath() : ASQLite3DBd.Path();
    ASQLite3DBd.Open(path, Connection::OpenMode::ReadWrite);
}

// Opens the connection first when it is closed, so a transaction can start even after a close.
void TDM::StartTransaction() {
    Connect();
    ASQLite3DBd.StartTransaction();
}

// Passing a program name selects the check of the ARM attribute against it. Without a name, no
// program check is made.
TIdentity ReadIdentityFile(const QByteArray& enciphered, const std::optional<QString>& program) {
    return ReadIdentityFile(enciphered, program ? TIdentityProgram::Attribute : TIdentityProgram::None,
                            program.value_or(QString()));
}

// Decrypts the bytes and parses them as XML, then checks that the root's Name is i.cod, that Ver
// converts to an integer, and that the program check passes. After that, six required child
// elements fill the identity, and a missing or unconvertible one raises.
TIdentity ReadIdentityFile(const QByteArray& enciphered, TIdentityProgram check, const QString& program) {
    const QByteArray data = DecryptBytes(enciphered, QByteArray());
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(data.constData(), static_cast<size_t>(data.size()));
    if (!parsed)
        throw Exception(QStringLiteral("i.cod: ") + Utf8(parsed.description()));
    const pugi::xml_node root = doc.document_element();

    const QString name = Utf8(root.attribute("Name").value());
    if (name != QLatin1String("i.cod"))
        throw Exception(QStringLiteral("i.cod Name = ") + name);
    // Ver is only validated: text that is not an integer raises, and the value itself is
    // discarded.
    StrToInt(Utf8(root.attribute("Ver").value()));
    // Attribute requires ARM to equal program. ChildElement only requires an ARM child to exist.
    // None accepts any file.
    const bool meant =
        check == TIdentityProgram::None ||
        (check == TIdentityProgram::Attribute && Utf8(root.attribute("ARM").value()) == program) ||
        (check == TIdentityProgram::ChildElement && root.child("ARM"));
    if (!meant)
        throw Exception(QStringLiteral("Этот i.cod предназначен для другой программы"));

    TIdentity identity;
    identity.ChamberCode = StrToInt(RequiredChild(root, "vrkNumber"));
    identity.WorkstationNumber = StrToInt(RequiredChild(root, "NumLocale"));
    // The key and the URL are kept as CP1251 bytes, while the chamber name stays Unicode text.
    identity.WorkstationKey = platform::cp1251::FromUnicode(RequiredChild(root, "vrkKey"));
    identity.ServerUrl = platform::cp1251::FromUnicode(RequiredChild(root, "url"));
    identity.ChamberName = RequiredChild(root, "vrkName");
    identity.UsersOld = StrToBool(RequiredChild(root, "usersOld"));
    return identity;
}

// Copies every field into the program-wide globals at once. A file that fails to read raises
// before this call, so it leaves the globals as they were.
void ApplyIdentity(const TIdentity& identity) {
    ChamberCode = identity.ChamberCode;
    WorkstationNumber = identity.WorkstationNumber;
    WorkstationKey = identity.WorkstationKey;
    ServerUrl = identity.ServerUrl;
    ChamberName = identity.ChamberName;
    UsersOld = identity.UsersOld;
}

// BlockedMode is set first and cleared only after the identity has been read and applied, so any
// failure leaves the module blocked. The user is then shown the file path and the reason.
void TDM::DataModuleCreate() {
    BlockedMode = true;
    const QString path = IdentityPath();
    try {
        ASQLite3DBd.Close();
        ApplyIdentity(ReadIdentityFile(ReadWholeFile(path)));
        BlockedMode = false;
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        LogError(QStringLiteral("uDataQV.TDM.DataModuleCreate"), message);
        BlockedMode = true;
        platform::CurrentPrompter().MessageBox(
            QStringLiteral("Для работы программы нужен \"правильный\" файл ") + path + QLatin1Char('\r') +
                message,
            QStringLiteral("Заключения ЮЭ"), platform::MB_OK | platform::MB_ICONERROR);
    }
}

void TDM::DataModuleDestroy() {
    SaveCdsToDisc();
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TDM::CreateDatabase(const QString& path) {
    // The database is built under the path plus .new and renamed at the end, so a crash never
    // leaves a half-built file under the real name.
    const QString newPath = path + kNewDatabaseSuffix;
    // A creation that stopped before its end left only this file behind.
    RemoveDatabaseFiles(newPath);
    // renamed tells the cleanup below whether the .new file still exists. After the rename, that
    // file is the real database and must not be removed.
    bool renamed = false;
    try {
        ASQLite3DBd.Open(newPath, Connection::OpenMode::ReadWriteCreate);
        platform::CurrentPauser().Pause(2000);

        const QStringList& statements = qvschema::CreateStatements();
        for (int i = 0; i < statements.size(); ++i) {
            if (i == qvschema::OptionsTableStatement()) {
                platform::CurrentPauser().Pause(1000);
                ASQPhrase.Close();
            }
            // Each statement runs through ALQueryWork after the same unfilter and close that every
            // routine of the module gives that shared query.
            ALQueryWork.SetFiltered(false);
            ALQueryWork.Close();
            ALQueryWork.SetSQL(statements[i]);
            ALQueryWork.ExecSQL();
        }
        ALQueryWork.Close();

        // These options are exactly what LoadAll checks next: the key digest binds the file to
        // this workstation, and VersionSQB 1 is the only version it accepts.
        const QString digest = WorkstationKeyDigest(WorkstationKey);
        SaveOption(kCommonUser, QStringLiteral("Key"), digest);
        SaveOption(kCommonUser, QStringLiteral("LastSync"), QString::number(platform::TodayDayNumber()));
        SaveOption(kCommonUser, QStringLiteral("VersionSQB"), QStringLiteral("1"));
        SaveOption(kCommonUser, QStringLiteral("ReferenceMin"), QStringLiteral("0"));
        SaveOption(kCommonUser, QStringLiteral("ReferenceMax"), QStringLiteral("0"));
        // A database without its binding would be refused at every later start.
        if (ReadOption(kCommonUser, QStringLiteral("Key")) != digest ||
            ReadOption(kCommonUser, QStringLiteral("VersionSQB")) != QLatin1String("1"))
            throw Exception(QStringLiteral("Не удалось записать настройки новой базы данных"));

        // The service-mark phrases offered by the editor.
        try {
            // The phrases go in their own transaction. A failure skips its Commit and is
            // swallowed, and creation goes on.
            Transaction transaction(ASQLite3DBd);
            ALQueryWork.Close();
            ALQueryWork.SetSQL(qvschema::InsertPhraseSql());
            const QString phrases[] = {
                QStringLiteral("Копия заключения ЮЭ №_________ от__________"),
                QStringLiteral("Дубликат заключения ЮЭ №_________ от__________"),
                QStringLiteral("Выдано взамен заключения ЮЭ №_________ от__________"),
                QStringLiteral("\"Количество доп. листов ___ (___________________________)\""),
            };
            for (const QString& phrase : phrases) {
                // The parameters are set anew for each row before the same insert text runs again.
                ALQueryWork.ParamByName(QStringLiteral("stype"))->SetAsInteger(5);
                ALQueryWork.ParamByName(QStringLiteral("name"))->SetAsWide(phrase);
                ALQueryWork.ExecSQL();
            }
            transaction.Commit();
        } catch (const std::exception&) {
            // The database works without them.
        }
        ALQueryWork.Close();

        // The packing kinds.
        const QString packagePath = platform::paths::FindCaseInsensitive(platform::paths::DataFolder(),
                                                                         QStringLiteral("Package.cod"));
        // The file name Package.cod is matched in the data folder without regard to letter case.
        pugi::xml_document package;
        if (!package.load_file(QFile::encodeName(packagePath).constData())) {
            // The tables and first settings stay: the database is complete but for the kinds.
            ASQLite3DBd.Close();
            // The file is moved into place before the error is raised, so the next start opens it
            // instead of creating it again. Setting renamed keeps the cleanup from deleting it.
            RenameIntoPlace(newPath, path);
            renamed = true;
            const QString text = QStringLiteral("Невозможно загрузить файл ") + packagePath;
            platform::CurrentPrompter().MessageBox(text, AppName, platform::MB_OK | platform::MB_ICONERROR);
            throw Exception(text);
        }
        try {
            Transaction transaction(ASQLite3DBd);
            const pugi::xml_node rows = package.document_element().child("ROWDATA");
            if (!rows)
                throw Exception(QStringLiteral("ROWDATA"));
            ALQueryWork.Close();
            ALQueryWork.SetSQL(qvschema::InsertPhraseSql());
            // Only ROW elements count, and other nodes are skipped. A ROW without a name attribute
            // raises, and since Commit is never reached, none of this file's kinds are kept.
            for (const pugi::xml_node& node : rows.children()) {
                if (node.type() != pugi::node_element || std::strcmp(node.name(), "ROW") != 0)
                    continue;
                const pugi::xml_attribute name = node.attribute("name");
                if (!name)
                    throw Exception(QStringLiteral("ROW"));
                ALQueryWork.ParamByName(QStringLiteral("stype"))->SetAsInteger(9);
                ALQueryWork.ParamByName(QStringLiteral("name"))
                    ->SetAsWide(WithoutControlCharacters(Utf8(name.value())));
                ALQueryWork.ExecSQL();
            }
            transaction.Commit();
        } catch (const std::exception&) {
            // Creation goes on without packing kinds.
        }
        ALQueryWork.Close();

        // The connection is closed before the rename so that no open handle still refers to the
        // .new file.
        ASQLite3DBd.Close();
        RenameIntoPlace(newPath, path);
        renamed = true;
    } catch (...) {
        if (!renamed) {
            try {
                ASQLite3DBd.Close();
            } catch (const std::exception&) {
            }
            RemoveDatabaseFiles(newPath);
        }
        throw;
    }
}

// All index statements run in one transaction. A failure is logged as a warning under the name
// LoadAll, and the database is then used without the indexes.
void TDM::EnsureSpeedIndexes() {
    try {
        Transaction transaction(ASQLite3DBd);
        for (const QString& statement : qvschema::SpeedIndexStatements()) {
            ALQueryWork.SetFiltered(false);
            ALQueryWork.Close();
            ALQueryWork.SetSQL(statement);
            ALQueryWork.ExecSQL();
        }
        transaction.Commit();
    } catch (const std::exception& e) {
        // The database works without them, only slower.
        LogDatabaseWarning(QStringLiteral("LoadAll"), e);
    }
    CloseQuietly(ALQueryWork);
}

// Resets the search marks to 'TRUE' so the list shows every conclusion again. It then opens the
// list, goods and phrases, prepares the insert queries and reads the reference range.
void TDM::OpenQueries() {
    ASQD.Close();
    ASQM.Close();
    try {
        Transaction transaction(ASQLite3DBd);
        ALQueryWork.SetFiltered(false);
        ALQueryWork.Close();
        // Only the rows the last search left unmarked are written, found through the index of
        // the marks (the condition is "pFilter is not 'TRUE'" in a form the index serves).
        ALQueryWork.SetSQL(QStringLiteral("update mcod set pFilter = 'TRUE' "
                                          "where pFilter is null or pFilter < 'TRUE' or pFilter > 'TRUE'"));
        ALQueryWork.ExecSQL();
        transaction.Commit();
    } catch (const std::exception&) {
        // The marks of the last search stay; the list still opens.
    }
    CloseQuietly(ALQueryWork);
    // The list is opened before ASQD, whose master it is, and First puts the list on its first
    // row.
    ASQM.Open();
    ASQD.Open();
    ASQM.First();
    SupportInsert();
    ASQPhrase.Open();
    ReferenceMin = ReadRange(QStringLiteral("ReferenceMin"));
    ReferenceMax = ReadRange(QStringLiteral("ReferenceMax"));
}

// Anything that is not a whole number in 0..4294967295 reads as 0. Worked example: "-5", "abc" and
// "4294967296" each give 0, while "4294967295" is kept.
uint32_t TDM::ReadRange(const QString& ParamName) {
    bool ok = false;
    const qint64 value = ReadOption(kCommonUser, ParamName).toLongLong(&ok);
    if (!ok || value < 0 || value > 0xFFFFFFFFLL)
        return 0;
    return static_cast<uint32_t>(value);
}

void TDM::LoadAll() {
    // The file was opened: a failure of the library from here on means it cannot be read.
    bool opened = false;
    try {
        const QString path = DatabasePath();
        // A missing file is created after the user is told. A file that exists is never recreated
        // here, even when it is damaged.
        if (!QFileInfo::exists(path)) {
            platform::CurrentPrompter().ShowMessage(QStringLiteral("Файл данных ") + path +
                                                    QStringLiteral(" отсутствует") + QStringLiteral("\r\n") +
                                                    QStringLiteral("Будет создан новый."));
            CreateDatabase(path);
        }

        platform::CurrentPauser().Pause(1000);
        ASQLite3DBd.Close();
        // Opened read-write without create, so a file that is still missing fails here rather than
        // being made empty.
        ASQLite3DBd.Open(path, Connection::OpenMode::ReadWrite);
        opened = true;

        // Nothing is written to the file before every check below has passed.
        const QString damage = DatabaseDamage(ASQLite3DBd, path);
        if (!damage.isEmpty()) {
            RefuseDamagedDatabase(damage);
            return;
        }

        // The database belongs to the workstation whose key it names.
        const QString stored = ReadOption(kCommonUser, QStringLiteral("Key"));
        const QString digest = WorkstationKeyDigest(WorkstationKey);
        const QString plainKey = platform::cp1251::ToUnicode(WorkstationKey);
        // Written by an older program with the key itself: only the digest is kept from now on.
        const bool keyToDigest = stored != digest && !stored.isEmpty() && stored == plainKey;
        if (stored != digest && !keyToDigest) {
            platform::CurrentPrompter().MessageBox(QStringLiteral("Для этих данных нужен другой i.cod"),
                                                   AppName, platform::MB_OK | platform::MB_ICONERROR);
            BlockedMode = true;
        }

        // The version is checked only once the key has been accepted, so a refused file shows a
        // single message.
        if (!BlockedMode) {
            if (StrToInt(ReadOption(kCommonUser, QStringLiteral("VersionSQB"))) != 1) {
                platform::CurrentPrompter().MessageBox(
                    QStringLiteral("Для этих данных нужна более современная версия программы"), AppName,
                    platform::MB_OK | platform::MB_ICONERROR);
                BlockedMode = true;
            }
        }

        // Blocked closes everything. Acceptance is the only path that writes: the migrated key,
        // the indexes and the mark reset of OpenQueries.
        if (BlockedMode) {
            CloseALL(true);
        } else {
            // Accepted: the writes of the opening.
            if (keyToDigest)
                SaveOption(kCommonUser, QStringLiteral("Key"), digest);
            EnsureSpeedIndexes();
            OpenQueries();
        }
    } catch (const std::exception& e) {
        // Once the file is open, an SQLite error means it cannot be read, and it is reported as
        // damage with restore advice. Any other error, or any error before opening, is logged and
        // blocks the module.
        if (opened && dynamic_cast<const platform::sqlite::ESQLiteError*>(&e) != nullptr) {
            RefuseDamagedDatabase(ExceptionMessage(e));
            return;
        }
        LogError(QStringLiteral("uDataQV.TDM.LoadAll"), e);
        BlockedMode = true;
        CloseALL(true);
    }
}

// Logs the reason, blocks and closes before the dialog appears, so nothing uses the file while the
// user reads the advice to restore it from an archive copy.
void TDM::RefuseDamagedDatabase(const QString& reason) {
    const QString path = QDir::toNativeSeparators(DatabasePath());
    LogError(QStringLiteral("uDataQV.TDM.LoadAll"),
             QStringLiteral("Файл данных ") + path + QStringLiteral(" повреждён: ") + reason);
    BlockedMode = true;
    CloseALL(true);
    platform::CurrentPrompter().MessageBox(
        QStringLiteral("Файл данных ") + path + QStringLiteral(" повреждён и не может быть открыт.") +
            QStringLiteral("\r\n") +
            QStringLiteral(
                "Восстановите его из архивной копии: скопируйте файл Corvane.sqb из последней папки "
                "архива (QV_…) в папку ") +
            QDir::toNativeSeparators(QFileInfo(path).absolutePath()) + QStringLiteral("."),
        AppName, platform::MB_OK | platform::MB_ICONERROR);
}

// Passing false does nothing. Passing true closes goods, list, connection and users in that order;
// the first failure stops the sequence and is logged.
void TDM::CloseALL(bool isClose) {
    if (!isClose)
        return;
    try {
        ASQD.Close();
        ASQM.Close();
        ASQLite3DBd.Close();
        cdsK.Close();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.TDM.CloseALL(isClose: boolean)"), e);
    }
}

// The flag is set before closing, so any query that reopens the connection meanwhile is refused by
// the connect hook. TakeBackDatabase only clears the flag and leaves the queries closed.
void TDM::HandOverDatabase() {
    handedOver_ = true;
    ASQD.Close();
    ASQE.Close();
    ASQM.Close();
    ASQLite3DBd.Close();
}

void TDM::TakeBackDatabase() {
    handedOver_ = false;
}

// Each connect replaces the parameter lists of ASQD and ASQE with a single integer id, which drops
// any earlier binding.
void TDM::ASQLite3DBdBeforeConnect() {
    if (handedOver_)
        throw EDatabaseHandedOver(kDatabaseHandedOver);
    for (TSQLiteQuery* query : {&ASQD, &ASQE}) {
        query->Params().Clear();
        query->Params().CreateParam(ftInteger, QStringLiteral("id"));
    }
}

void TDM::ASQMAfterScroll(TDataSet& DataSet) {
    if (BlockedMode)
        return;
    try {
        // Both detail queries are bound to the new row's id. A detail already open on that id is
        // only refreshed; any other is closed, rebound and reopened.
        const int id = DataSet.FieldByName(QStringLiteral("id"))->AsInteger();
        for (TSQLiteQuery* detail : {&ASQD, &ASQE}) {
            TParam* param = detail->ParamByName(QStringLiteral("id"));
            if (detail->Active() && !param->IsNull() && param->AsInteger() == id) {
                // The master link opened it on this row already: read anew only where the
                // rows may have changed since, from the first row as a new opening.
                detail->Refresh();
                detail->First();
                continue;
            }
            detail->Close();
            param->SetAsInteger(id);
            detail->Open();
            detail->Refresh();
        }
        // The callback runs only after both details follow the new row. Any failure on the way is
        // logged, not raised.
        if (OnSetEnableActions)
            OnSetEnableActions();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.procedure TDM.ASQMAfterScroll"), e);
    }
}

// A pending edit or insert is posted only when fields changed, and then the change log is merged.
// Blocked mode or an inactive set does nothing, and a failure is logged and also skips saving the
// users file.
void TDM::Save(TClientDataSet* DS) {
    if (BlockedMode)
        return;
    try {
        if (!DS->Active())
            return;
        if (DS->State() == dsEdit || DS->State() == dsInsert) {
            DS->UpdateRecord();
            if (DS->Modified())
                DS->Post();
        }
        DS->MergeChangeLog();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.TDM.Save(DS: TClientDataSet)"), e);
        return;
    }
    // Every change of the users goes to the users file at once, so none is lost by a crash.
    if (DS == &cdsK)
        SaveCdsToDisc();
}

// A client data set is handed to the other overload. Any other set is put into edit unless it is
// already editing or inserting. Failures, including a source with no data set, are only logged.
void TDM::CheckEdit(TDataSource* DS) {
    try {
        TDataSet* dataSet = DS->DataSet();
        if (!dataSet)
            throw Exception(QStringLiteral("%1: no data set").arg(DS->Name));
        if (auto* clientDataSet = dynamic_cast<TClientDataSet*>(dataSet)) {
            CheckEdit(clientDataSet);
            return;
        }
        if (dataSet->State() != dsEdit && dataSet->State() != dsInsert)
            dataSet->Edit();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.TDM.CheckEdit(DS: TDataSource)"), e);
    }
}

void TDM::CheckEdit(TClientDataSet* DS) {
    try {
        if (DS->State() != dsEdit && DS->State() != dsInsert)
            DS->Edit();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.TDM.CheckEdit(DS: TClientDataSet)"), e);
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

bool TDM::SaveOption(const QString& UserName, const QString& ParamName, const QString& Value) {
    return SaveOptions(UserName, {{ParamName, Value}});
}

// Each pair replaces any earlier value for that user and name (delete, then insert), all in one
// transaction. If any statement fails, the transaction is rolled back, none of the pairs is
// stored, and the result is false.
bool TDM::SaveOptions(const QString& UserName, const QList<QPair<QString, QString>>& Values) {
    ALQueryWork.SetFiltered(false);
    ALQueryWork.Close();

    // The only failure the caller sees as an exception: no transaction can be started.
    std::optional<Transaction> transaction;
    try {
        Connect();
        transaction.emplace(ASQLite3DBd);
    } catch (...) {
        CloseQuietly(ALQueryWork);
        throw;
    }
    bool stored = false;
    try {
        for (const auto& [param, value] : Values) {
            // The delete text is set again on each turn because the previous turn's insert
            // replaced it.
            ALQueryWork.Close();
            ALQueryWork.SetSQL(QStringLiteral(
                "delete from Options where (UserName = :UserName) and (ParamName = :ParamName)"));
            ALQueryWork.ParamByName(QStringLiteral("UserName"))->SetAsWide(UserName);
            ALQueryWork.ParamByName(QStringLiteral("ParamName"))->SetAsWide(param);
            ALQueryWork.ExecSQL();
            ALQueryWork.SetSQL(QStringLiteral(
                "INSERT INTO Options (UserName,ParamName,Value) VALUES (:UserName,:ParamName,:Value);"));
            ALQueryWork.ParamByName(QStringLiteral("UserName"))->SetAsWide(UserName);
            ALQueryWork.ParamByName(QStringLiteral("ParamName"))->SetAsWide(param);
            ALQueryWork.ParamByName(QStringLiteral("Value"))->SetAsWide(value);
            ALQueryWork.ExecSQL();
        }
        transaction->Commit();
        stored = true;
    } catch (const std::exception& e) {
        LogDatabaseWarning(QStringLiteral("SaveOption"), e);
        try {
            if (transaction->Active())
                transaction->Rollback();
        } catch (const std::exception&) {
        }
    }
    CloseQuietly(ALQueryWork);
    return stored;
}

// Value is empty both when no row matches and after a failure, which is only logged. When several
// rows match, the first one returned is used.
void TDM::ReadOption(const QString& UserName, const QString& ParamName, QString& Value) {
    Value.clear();
    try {
        Connect();
        ALQueryWork.SetFiltered(false);
        ALQueryWork.Close();
        ALQueryWork.SetSQL(QStringLiteral(
            "select Value from Options where (UserName = :UserName) and  (ParamName = :ParamName)"));
        ALQueryWork.ParamByName(QStringLiteral("UserName"))->SetAsWide(UserName);
        ALQueryWork.ParamByName(QStringLiteral("ParamName"))->SetAsWide(ParamName);
        ALQueryWork.Open();
        if (!ALQueryWork.IsEmpty()) {
            ALQueryWork.First();
            Value = WideField(ALQueryWork, QStringLiteral("Value"));
        }
    } catch (const std::exception& e) {
        Value.clear();
        LogDatabaseWarning(QStringLiteral("ReadOption"), e);
    }
    CloseQuietly(ALQueryWork);
}

QString TDM::ReadOption(const QString& UserName, const QString& ParamName) {
    QString value;
    ReadOption(UserName, ParamName, value);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Insert record of a conclusion

void TDM::SupportInsert() {
    // Rebuilds the parameter lists of the three insert queries from the tables below, by name and
    // in table order, so the parameters can be reached by position.
    try {
        struct ParamDef {
            const char* name;
            TFieldType type;
        };
        // Integer parameters are 32-bit, text parameters 8-bit (UTF-8), wide ones BLOBs.
        static const ParamDef conclusion[] = {
            {"id", ftInteger},
            {"status", ftInteger},
            {"PaperNo", ftInteger},
            {"ReferenceNo", ftString},
            {"GNum", ftInteger},
            {"NumNum", ftInteger},
            {"DateIssued", ftInteger},
            {"Expert", ftString},
            {"declarant", ftBlob},
            {"address", ftBlob},
            {"supportInfo", ftBlob},
            {"declaratorFio", ftString},
            {"declarationDate", ftInteger},
            {"VrkName", ftBlob},
            {"Fio10", ftString},
            {"Date10", ftInteger},
            {"modifiedDate", ftInteger},
            {"modifierExpert", ftString},
            {"comment", ftBlob},
            {"goDuplicate", ftString},
            {"goInstead", ftString},
            {"goCancel", ftString},
            {"goTrue", ftString},
            {"LastDate", ftInteger},
            {"fSize1", ftInteger},
            {"fSize2", ftInteger},
            {"fSize3", ftInteger},
            {"fSize4", ftInteger},
            {"fSize5", ftInteger},
            {"fSize6", ftInteger},
            {"fSize7", ftInteger},
            {"fSize8", ftInteger},
            {"fSize9", ftInteger},
            {"fSize10", ftInteger},
        };
        static const ParamDef goods[] = {
            {"idM", ftInteger},      {"num", ftBlob},           {"descriptionGoods", ftBlob},
            {"count6Goods", ftBlob}, {"package6Goods", ftBlob}, {"countGoods", ftBlob},
            {"documents", ftBlob},
        };
        static const ParamDef expertise[] = {{"idM", ftInteger}, {"de", ftInteger}, {"nume", ftString}};

        // The parameter list is cleared only after the new SQL is set, so the names created
        // afterwards are the only parameters left.
        auto prepare = [](TSQLiteQuery& query, const QString& sql, const ParamDef* defs, size_t count) {
            query.Close();
            query.SetSQL(sql);
            query.Params().Clear();
            for (size_t i = 0; i < count; ++i)
                query.Params().CreateParam(defs[i].type, QString::fromLatin1(defs[i].name));
        };
        prepare(QueryInsM, qvschema::InsertConclusionSql(), conclusion, std::size(conclusion));
        prepare(QueryInsD, qvschema::InsertGoodsSql(), goods, std::size(goods));
        prepare(QueryInsExpertise, qvschema::InsertExpertiseSql(), expertise, std::size(expertise));

        // By table order, parameter 6 is DateIssued (set to today) and 7 is Expert (set to the
        // current user), as defaults for the next insert.
        QueryInsM.Params()[6]->SetAsInteger(platform::TodayDayNumber());
        QueryInsM.Params()[7]->SetAsString(CurrentUserName);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.TDM.SupportInsert"), e);
    }
}

// The rename is followed only when the prepared Expert default still holds the old name. The count
// check covers a SupportInsert that failed before building the parameters.
void TDM::CurrentUserRenamed(const QString& oldName) {
    TParams& p = QueryInsM.Params();
    if (p.Count() > InsertParam::pExpert && QString::fromUtf8(p[InsertParam::pExpert]->AsBytes()) == oldName)
        p[InsertParam::pExpert]->SetAsString(CurrentUserName);
}

// ---------------------------------------------------------------------------------------------
// Small routines

int32_t TDM::GetNewId() {
    // Worked example: ids 3 and 7 give 8. An empty table or an unreadable maximum gives 1, and a
    // failure at or before the open gives -1.
    int32_t result = -1;
    try {
        Connect();
        ALQueryWork.SetFiltered(false);
        ALQueryWork.Close();
        ALQueryWork.SetSQL(QStringLiteral("select max(id) as nm from mcod"));
        ALQueryWork.Open();
        result = 1;
        if (!ALQueryWork.IsEmpty()) {
            ALQueryWork.First();
            TField* maximum = ALQueryWork.FieldByName(QStringLiteral("nm"));
            if (!maximum->IsNull()) {
                try {
                    result = maximum->AsInteger() + 1;
                } catch (const std::exception&) {
                    result = 1;
                }
            }
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.TDM.GetNewId"), e);
        result = -1;
    }
    CloseQuietly(ALQueryWork);
    return result;
}

// Returns 0 when the exact phrase of that type already exists, 1 after storing it, and 2 on
// failure. Only an exact Unicode match of the name counts as already present.
int TDM::SavePhrase(uint8_t Type, const QString& Name) {
    int result = 2;
    try {
        Connect();
        ALQueryWork.SetFiltered(false);
        ALQueryWork.Close();
        ALQueryWork.SetSQL(QStringLiteral("Select * from Phrase where (stype = :stype) and (name = :name)"));
        ALQueryWork.ParamByName(QStringLiteral("stype"))->SetAsInteger(Type);
        ALQueryWork.ParamByName(QStringLiteral("name"))->SetAsWide(Name);
        ALQueryWork.Open();
        if (!ALQueryWork.IsEmpty()) {
            ALQueryWork.First();
            if (WideField(ALQueryWork, QStringLiteral("name")) == Name) {
                ALQueryWork.Close();
                return 0;
            }
        }
        ALQueryWork.Close();

        Transaction transaction(ASQLite3DBd);
        QString sql = QStringLiteral("delete from Phrase where (stype = :stype)");
        // For types up to 40 only an identical phrase is replaced, so the type keeps several.
        // Above 40 every phrase of the type is deleted first, so the type then holds just the new
        // one.
        if (Type <= 40)
            sql += QStringLiteral(" and (name = :name)");
        ALQueryWork.SetSQL(sql);
        ALQueryWork.ParamByName(QStringLiteral("stype"))->SetAsInteger(Type);
        if (Type <= 40)
            ALQueryWork.ParamByName(QStringLiteral("name"))->SetAsWide(Name);
        ALQueryWork.ExecSQL();
        ALQueryWork.SetSQL(qvschema::InsertPhraseSql());
        ALQueryWork.ParamByName(QStringLiteral("stype"))->SetAsInteger(Type);
        ALQueryWork.ParamByName(QStringLiteral("name"))->SetAsWide(Name);
        ALQueryWork.ExecSQL();
        transaction.Commit();
        result = 1;
    } catch (const std::exception& e) {
        LogDatabaseWarning(QStringLiteral("SavePhrase"), e);
        result = 2;
    }
    CloseQuietly(ALQueryWork);
    // The phrase list is reloaded whatever the outcome, so its users see the current rows.
    try {
        ASQPhrase.Close();
        ASQPhrase.Open();
        ASQPhrase.Refresh();
    } catch (const std::exception& e) {
        LogDatabaseWarning(QStringLiteral("SavePhrase"), e);
    }
    return result;
}

// Gives the first phrase the query returns for that type. The result is empty when there is none
// or on failure.
void TDM::ReadPhrase(uint8_t Type, QString& Name) {
    Name.clear();
    try {
        Connect();
        ALQueryWork.SetFiltered(false);
        ALQueryWork.Close();
        ALQueryWork.SetSQL(QStringLiteral("select name from Phrase where (stype = :stype)"));
        ALQueryWork.ParamByName(QStringLiteral("stype"))->SetAsInteger(Type);
        ALQueryWork.Open();
        if (!ALQueryWork.IsEmpty()) {
            ALQueryWork.First();
            Name = WideField(ALQueryWork, QStringLiteral("name"));
        }
    } catch (const std::exception& e) {
        Name.clear();
        LogDatabaseWarning(QStringLiteral("ReadPhrase"), e);
    }
    CloseQuietly(ALQueryWork);
}

// Counts the days from the oldest change made after the last sync up to today. Worked example:
// today 1000, LastSync 990 and changes on days 992 and 995 give 8. No later change, a failure, or
// a date outside 0..INT32_MAX gives 0, and so does a change dated after today.
int32_t TDM::GetDaysWithoutSync() {
    const int32_t today = platform::TodayDayNumber();
    int32_t lastSync = StrToIntDef(ReadOption(kCommonUser, QStringLiteral("LastSync")), 0);
    if (lastSync < 0)
        lastSync = 0;
    int32_t oldest = today;
    try {
        Connect();
        ALQueryWork.SetFiltered(false);
        ALQueryWork.Close();
        ALQueryWork.SetSQL(QStringLiteral("select min(LastDate) as ld from mcod where LastDate > :LastSync"));
        ALQueryWork.ParamByName(QStringLiteral("LastSync"))->SetAsInteger(lastSync);
        ALQueryWork.Open();
        if (!ALQueryWork.IsEmpty()) {
            ALQueryWork.First();
            TField* ld = ALQueryWork.FieldByName(QStringLiteral("ld"));
            if (!ld->IsNull()) {
                try {
                    const int64_t value = ld->AsLargeInt();
                    if (value >= 0 && value <= INT32_MAX)
                        oldest = static_cast<int32_t>(value);
                } catch (const std::exception&) {
                }
            }
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.TDM.GetDaysWithoutSync"), e);
    }
    CloseQuietly(ALQueryWork);
    const int32_t days = today - oldest;
    return days < 0 ? 0 : days;
}
