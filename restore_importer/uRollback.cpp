/*
 * Imports the "row" children of a restore XML file into the work copy database. The constructor
 * reads the whole file once to count the root's children and keep a copy of the first "arm"
 * element, then opens the work copy and prepares three insert statements. ImportRows reads the
 * file again from its start, passes over children up to the start index and stores each row
 * through ImportRow: a conclusion, its expertise acts and its goods, under one transaction per
 * row. UpdateLastChange copies the arm's lastKnownChange into Options when the import starts at
 * index 0. SyncToDisk forces the work copy file to disk, which matters because synchronous writing
 * is turned off.
 */
#include "uRollback.h"

#include "RestoreXmlReader.h"

#include "CommonQV.h"
#include "IntConvert.h"
#include "QuenWin.h"
#include "ZQDateTime.h"
#include "uDataQVSchema.h"

#include "Exception.h"
#include "Paths.h"
#include "InstallSettings.h"
#include "Transaction.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using platform::sqlite::Statement;
using platform::sqlite::Transaction;

namespace {

// A row that cannot be stored as it stands.
class ERowError : public Exception {
public:
    using Exception::Exception;
};

// A missing attribute gives pugixml's empty value, and so the empty string.
QString Text(const pugi::xml_attribute& attribute) {
    return QString::fromUtf8(attribute.value());
}

// The name of a child of the root as the traces give it.
QString NodeName(const TRestoreXmlReader::TChild& child) {
    // The names follow the node names of a document tree; any other kind is text.
    switch (child.kind) {
    case TRestoreXmlReader::TKind::Element:
    case TRestoreXmlReader::TKind::ProcessingInstruction:
        return QString::fromUtf8(child.name);
    case TRestoreXmlReader::TKind::Comment:
        return QStringLiteral("#comment");
    case TRestoreXmlReader::TKind::Cdata:
        return QStringLiteral("#cdata-section");
    default:
        return QStringLiteral("#text");
    }
}

// Only elements named exactly "row" are imported, the same test the reader's wanted callback in
// ImportRows makes.
bool IsRow(const TRestoreXmlReader::TChild& child) {
    return child.kind == TRestoreXmlReader::TKind::Element && child.name == "row";
}

// The day number of a date written as day, month and year: the first three words of the text
// when points and blanks separate them ("5.3.2024" and "05.03.2024 10:00" alike).
bool TryDayNumber(const QString& text, int64_t& day) {
    // For example, "5.3.2024" gives day 5, month 3, year 2024. In "05.03.2024 10:00" the third
    // word is "2024" and the time is ignored. An impossible date such as 31.2.2024, or a day
    // before 30 December 1899, returns false.
    const QString delims = QStringLiteral(". ");
    int32_t d = 0, m = 0, y = 0;
    if (!TryStrToInt(ExtractWordW(text, delims, 1), d) || !TryStrToInt(ExtractWordW(text, delims, 2), m) ||
        !TryStrToInt(ExtractWordW(text, delims, 3), y))
        return false;
    const QDate date(y, m, d);
    if (!date.isValid() || date < QDate(1899, 12, 30))
        return false;
    day = QDateToDayNumber(date);
    return true;
}

QString NotADate(const char* name, const pugi::xml_attribute& a) {
    return QStringLiteral("Атрибут %1 не является датой: '%2'").arg(QLatin1String(name), Text(a));
}

// A date the row cannot go without.
int64_t RequiredDate(const pugi::xml_node& row, const char* name) {
    const pugi::xml_attribute a = row.attribute(name);
    if (!a)
        throw ERowError(QStringLiteral("Нет атрибута %1").arg(QLatin1String(name)));
    int64_t day = 0;
    if (!TryDayNumber(Text(a), day))
        throw ERowError(NotADate(name, a));
    return day;
}

// A date that may be missing (0); a present one must be a date.
int64_t OptionalDate(const pugi::xml_node& row, const char* name) {
    const pugi::xml_attribute a = row.attribute(name);
    if (!a)
        return 0;
    int64_t day = 0;
    if (!TryDayNumber(Text(a), day))
        throw ERowError(NotADate(name, a));
    return day;
}

// A date that is 0 when it is missing or cannot be read.
int64_t LenientDate(const pugi::xml_node& node, const char* name) {
    int64_t day = 0;
    const pugi::xml_attribute a = node.attribute(name);
    return a && TryDayNumber(Text(a), day) ? day : 0;
}

// what names the value in the error text, for values that are not attributes of their own, such as
// parts of the reference number.
int32_t RequiredInteger(const QString& text, const QString& what) {
    int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw ERowError(QStringLiteral("%1 не является целым числом: '%2'").arg(what, text));
    return value;
}

int32_t RequiredInteger(const pugi::xml_node& row, const char* name) {
    const pugi::xml_attribute a = row.attribute(name);
    if (!a)
        throw ERowError(QStringLiteral("Нет атрибута %1").arg(QLatin1String(name)));
    return RequiredInteger(Text(a), QStringLiteral("Атрибут ") + QLatin1String(name));
}

// Text bound as UTF-8; the empty text when the attribute is missing.
void BindTextOrEmpty(Statement& s, const char* param, const pugi::xml_node& node, const char* name) {
    s.BindText(QLatin1String(param), Text(node.attribute(name)));
}

// Text bound as UTF-8; no value when the attribute is missing.
void BindTextOrNull(Statement& s, const char* param, const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute a = node.attribute(name);
    if (a)
        s.BindText(QLatin1String(param), Text(a));
    else
        s.BindNull(QLatin1String(param));
}

// Wide text (a UTF-16LE BLOB); the empty BLOB when the attribute is missing.
void BindWideOrEmpty(Statement& s, const char* param, const pugi::xml_node& node, const char* name) {
    s.BindWide(QLatin1String(param), Text(node.attribute(name)));
}

// Wide text; no value when the attribute is missing.
void BindWideOrNull(Statement& s, const char* param, const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute a = node.attribute(name);
    if (a)
        s.BindWide(QLatin1String(param), Text(a));
    else
        s.BindNull(QLatin1String(param));
}

} // namespace

QString TRollback::WorkCopyPath() {
    return platform::paths::DataFolder() + QStringLiteral("/temp.sqb");
}

// Traces of each attribute are on only when the ImportTraces setting in the Log section reads "1"
// after trimming. The wanted callback returns true once, for the first element named "arm", so no
// other child builds a tree. Its element is copied into arm_ because the reader's tree ends with
// the reader. children_ counts children of every kind, as the reader numbers them.
TRollback::TRollback(const QString& XmlFileName) {
    attributeTraces_ = platform::InstallSettings::Instance()
                           .Value(QStringLiteral("Log"), QStringLiteral("ImportTraces"))
                           .trimmed() == QLatin1String("1");

    // The whole file is read through first, to its end: a file that cannot be read fails before
    // anything is imported, and the children are counted. Only the first "arm" is kept.
    xmlFileName_ = XmlFileName;
    {
        bool armFound = false;
        TRestoreXmlReader reader(XmlFileName, [&](int, const char* name) {
            const bool arm = !armFound && std::strcmp(name, "arm") == 0;
            armFound = armFound || arm;
            return arm;
        });
        TRestoreXmlReader::TChild child;
        while (reader.Next(child)) {
            ++children_;
            if (child.element)
                arm_.append_copy(child.element);
        }
    }

    try {
        // Failures of both opening and PrepareQueries are raised again with the work copy's path.
        DB.Open(WorkCopyPath(), platform::sqlite::Connection::OpenMode::ReadWrite);
        // Each row still commits alone; the work copy reaches the disk once, at the end.
        DB.Exec(QStringLiteral("PRAGMA synchronous=OFF"));
        PrepareQueries();
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("Не удалось открыть базу данных ") + WorkCopyPath() +
                        QStringLiteral(": ") + e.Message());
    }
}

// The prepared statements are released before the connection is closed, because SQLite does not
// close a connection cleanly while it still has unfinalized statements.
TRollback::~TRollback() {
    QMcod.reset();
    QDcod.reset();
    QExpertise.reset();
    DB.Close();
}

void TRollback::PrepareQueries() {
    QMcod = std::make_unique<Statement>(DB, qvschema::InsertConclusionSql());
    QDcod = std::make_unique<Statement>(DB, qvschema::InsertGoodsSql());
    QExpertise = std::make_unique<Statement>(DB, qvschema::InsertExpertiseSql());
}

// No first date gives 0 even when the second is present; no second date gives the first. For
// example, issued 45000 and modified 0 give 45000.
int64_t TRollback::LaterDate(std::optional<int64_t> V1, std::optional<int64_t> V2) {
    if (!V1)
        return 0;
    if (!V2)
        return *V1;
    return std::max(*V1, *V2);
}

// fsync works on the file, not the descriptor, so a read-only descriptor flushes what the
// connection wrote. A failed open or fsync raises EInOutError, and an open descriptor is closed on
// both paths.
void TRollback::SyncToDisk() {
    const int fd = ::open(QFile::encodeName(WorkCopyPath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw EInOutError(QStringLiteral("Не удалось записать на диск ") + WorkCopyPath());
    }
    ::close(fd);
}

void TRollback::Trace(const QString& text) const {
    LogEvent(EventType::AuditSuccess, EventCategory::Trace, EventId::Message, {text});
}

void TRollback::AttributeTrace(const QString& text) const {
    if (attributeTraces_)
        Trace(text);
}

// Without an arm element or its lastKnownChange, the stored setting stays as it is. The delete and
// insert run in one transaction, so the common user's lastChange is replaced as one step. A
// database failure is logged as a warning and does not stop the import.
void TRollback::UpdateLastChange() {
    try {
        const pugi::xml_node arm = arm_.document_element();
        if (!arm)
            return;
        Trace(QStringLiteral("узел arm найден"));
        const pugi::xml_attribute value = arm.attribute("lastKnownChange");
        if (!value)
            return;
        Trace(QStringLiteral("lastKnownChange = ") + Text(value));
        try {
            Transaction transaction(DB);
            Statement remove(DB, QStringLiteral("delete from Options where (UserName = :UserName) and "
                                                "(ParamName = :ParamName)"));
            remove.BindWide(QStringLiteral("UserName"), kCommonUser);
            remove.BindWide(QStringLiteral("ParamName"), QStringLiteral("lastChange"));
            remove.Execute();
            Statement insert(DB, QStringLiteral("INSERT INTO Options (UserName,ParamName,Value) VALUES "
                                                "(:UserName,:ParamName,:Value);"));
            insert.BindWide(QStringLiteral("UserName"), kCommonUser);
            insert.BindWide(QStringLiteral("ParamName"), QStringLiteral("lastChange"));
            insert.BindWide(QStringLiteral("Value"), Text(value));
            insert.Execute();
            transaction.Commit();
        } catch (const std::exception& e) {
            LogEvent(EventType::Warning, EventCategory::Database, EventId::DatabaseOperation,
                     {QStringLiteral("uRollback"), ExceptionMessage(e)});
        }
    } catch (...) {
        // What cannot be read of "arm" leaves the setting as it is.
    }
}

// Returns -1 when every child from StartIndex to the end went through. Otherwise it returns the
// index of the child where it stopped, with failure_ holding the message. A negative StartIndex
// counts as 0. For example, with 5 children, start 2 and child 3 failing, it returns 3 and the
// exit trace says 4.
int TRollback::ImportRows(int StartIndex) {
    int Result = -1;
    failure_.clear();
    Trace(QStringLiteral("Вошли с id = ") + QString::number(StartIndex));
    if (StartIndex == 0)
        UpdateLastChange();

    const int count = children_;
    int i = std::max(StartIndex, 0);
    try {
        // The children before the start index are passed over without their trees.
        std::optional<TRestoreXmlReader> reader;
        TRestoreXmlReader::TChild child;
        if (i < count) {
            // Only rows at or past the start index build trees, so the children passed over cost
            // no tree. The file is read again from its start on every call.
            reader.emplace(xmlFileName_, [first = i](int index, const char* name) {
                return index >= first && std::strcmp(name, "row") == 0;
            });
            // The count comes from the constructor's reading, so a file that now ends earlier
            // raises here.
            for (int k = 0; k < i; ++k)
                if (!reader->Next(child))
                    throw Exception(QStringLiteral("Файл ") + xmlFileName_ +
                                    QStringLiteral(" изменился во время загрузки"));
        }
        for (; i < count; ++i) {
            // Lets the Qt event loop run between children.
            QCoreApplication::processEvents();
            if (!reader->Next(child))
                throw Exception(QStringLiteral("Файл ") + xmlFileName_ +
                                QStringLiteral(" изменился во время загрузки"));
            // A failing row is logged with its index and raised again, so the outer handler stops
            // the import at that child.
            if (IsRow(child)) {
                try {
                    ImportRow(child.element, i);
                } catch (const std::exception& e) {
                    LogEvent(EventType::Error, EventCategory::Trace, EventId::Message,
                             {QStringLiteral("RollBack с id = ") + QString::number(i) + QStringLiteral("  ") +
                              ExceptionMessage(e)});
                    throw;
                }
            } else {
                Trace(QStringLiteral("Всего:") + QString::number(count) + QStringLiteral("  Пропускаем ") +
                      NodeName(child));
            }
        }
    } catch (const std::exception& e) {
        Result = i;
        ++i;
        failure_ = ExceptionMessage(e);
        LogEvent(EventType::Error, EventCategory::Trace, EventId::Message,
                 {QStringLiteral("ошибка = ") + failure_});
    }
    Trace(QStringLiteral("Выходим с id = ") + QString::number(i));
    return Result;
}

// The database id is the child's index plus one, so child 0 gets id 1. Every conclusion field is
// bound, and both lists are checked, before the transaction opens; a row missing a required value
// raises before anything is written.
void TRollback::ImportRow(const pugi::xml_node& row, int index) {
    Statement& m = *QMcod;
    m.Reset();
    m.ClearBindings();
    const int64_t id = int64_t(index) + 1;
    m.BindInt64(QStringLiteral("id"), id);

    AttributeTrace(QStringLiteral("status"));
    m.BindInt64(QStringLiteral("status"), RequiredInteger(row, "status"));
    AttributeTrace(QStringLiteral("blankNo"));
    m.BindInt64(QStringLiteral("PaperNo"), RequiredInteger(row, "blankNo"));
    AttributeTrace(QStringLiteral("referenceNo"));
    const pugi::xml_attribute referenceAttribute = row.attribute("referenceNo");
    if (!referenceAttribute)
        throw ERowError(QStringLiteral("Нет атрибута referenceNo"));
    const QString reference = Text(referenceAttribute);
    m.BindText(QStringLiteral("ReferenceNo"), reference);
    AttributeTrace(QStringLiteral("GNum"));
    AttributeTrace(reference);
    AttributeTrace(reference.left(1));
    // GNum is the reference's first character, and NumNum the six characters starting at position
    // 4 (counting from 0). For "5/0123456789" these are "5" and "234567".
    m.BindInt64(QStringLiteral("GNum"),
                RequiredInteger(reference.left(1), QStringLiteral("Цифра года номера")));
    AttributeTrace(QStringLiteral("NumNum"));
    m.BindInt64(QStringLiteral("NumNum"),
                RequiredInteger(reference.mid(4, 6), QStringLiteral("Номер заключения")));
    AttributeTrace(QStringLiteral("issued"));
    const int64_t issued = RequiredDate(row, "issued");
    m.BindInt64(QStringLiteral("DateIssued"), issued);
    AttributeTrace(QStringLiteral("expert"));
    BindTextOrEmpty(m, "Expert", row, "expert");
    AttributeTrace(QStringLiteral("sender"));
    BindWideOrEmpty(m, "declarant", row, "sender");
    AttributeTrace(QStringLiteral("senderAddress"));
    BindWideOrEmpty(m, "address", row, "senderAddress");
    AttributeTrace(QStringLiteral("supportInfo"));
    BindWideOrEmpty(m, "supportInfo", row, "supportInfo");
    AttributeTrace(QStringLiteral("declaratorFio"));
    BindTextOrEmpty(m, "declaratorFio", row, "declaratorFio");
    AttributeTrace(QStringLiteral("declaration"));
    m.BindInt64(QStringLiteral("declarationDate"), OptionalDate(row, "declaration"));
    AttributeTrace(QStringLiteral("vrkInfo"));
    BindWideOrEmpty(m, "VrkName", row, "vrkInfo");
    AttributeTrace(QStringLiteral("issueExpert"));
    BindTextOrEmpty(m, "Fio10", row, "issueExpert");
    AttributeTrace(QStringLiteral("created"));
    m.BindInt64(QStringLiteral("Date10"), OptionalDate(row, "created"));
    AttributeTrace(QStringLiteral("630"));
    const int64_t modified = LenientDate(row, "modified");
    m.BindInt64(QStringLiteral("modifiedDate"), modified);
    AttributeTrace(QStringLiteral("660"));
    BindTextOrEmpty(m, "modifierExpert", row, "modifierExpert");
    BindWideOrEmpty(m, "comment", row, "comment");
    AttributeTrace(QStringLiteral("680"));
    BindTextOrNull(m, "goDuplicate", row, "hasDuplicate");
    BindTextOrNull(m, "goInstead", row, "replacedBy");
    BindTextOrNull(m, "goCancel", row, "replacementFor");
    BindTextOrNull(m, "goTrue", row, "duplicateFor");
    m.BindInt64(QStringLiteral("LastDate"), LaterDate(issued, modified));
    AttributeTrace(QStringLiteral("700"));
    // fSize1 to fSize10 are each 10 when the attribute is missing or not an integer.
    for (int n = 1; n <= 10; ++n) {
        const QByteArray name = "fSize" + QByteArray::number(n);
        int32_t size = 10;
        if (!TryStrToInt(Text(row.attribute(name.constData())), size))
            size = 10;
        m.BindInt64(QString::fromLatin1(name), size);
    }

    const pugi::xml_node acts = row.child("expertiseList");
    if (!acts)
        throw ERowError(QStringLiteral("Нет списка экспертиз (expertiseList)"));
    const pugi::xml_node goods = row.child("uGoodsList");
    if (!goods)
        throw ERowError(QStringLiteral("Нет списка товаров (uGoodsList)"));

    // The conclusion, its acts and its goods are committed together; if any insert raises, Commit
    // is never reached.
    Transaction transaction(DB);
    m.Execute();
    Statement& e = *QExpertise;
    // Only children named "expertise" are read. Reset and ClearBindings clear the previous act's
    // execution and values before the statement runs again.
    for (pugi::xml_node act = acts.child("expertise"); act; act = act.next_sibling("expertise")) {
        e.Reset();
        e.ClearBindings();
        e.BindInt64(QStringLiteral("idM"), id);
        e.BindInt64(QStringLiteral("de"), LenientDate(act, "date"));
        BindTextOrNull(e, "nume", act, "number");
        e.Execute();
    }
    Statement& d = *QDcod;
    // Only children named "commodity" are read. A missing attribute is bound as no value, not as
    // empty text.
    for (pugi::xml_node line = goods.child("commodity"); line; line = line.next_sibling("commodity")) {
        d.Reset();
        d.ClearBindings();
        d.BindInt64(QStringLiteral("idM"), id);
        BindWideOrNull(d, "num", line, "itemOrder");
        BindWideOrNull(d, "descriptionGoods", line, "title");
        BindWideOrNull(d, "count6Goods", line, "packageCount");
        BindWideOrNull(d, "package6Goods", line, "packageType");
        BindWideOrNull(d, "countGoods", line, "quantity");
        BindWideOrNull(d, "documents", line, "documents");
        d.Execute();
    }
    transaction.Commit();
}
