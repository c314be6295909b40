/*
 * Builds mcod rows for tests, writes them and dcod goods lines straight into SQLite, and turns
 * bound parameter values into comparable strings. RowWithSerial derives a row from its defaults,
 * InsertConclusion binds every field of it by name, and ConclusionFixture::Add hands the result to
 * the data module's connection. Described, DescribedAll, FillWithMarkers and Marker work together:
 * parameters are first filled with one shared marker, so after the code under test runs, any
 * parameter it left alone still describes as Marker().
 */
#include "ConclusionRows.h"

#include "CommonQV.h"

#include "DateTimeTypes.h"
#include "Statement.h"

namespace qvtest {

int64_t DayOf(int year, int month, int day) {
    return platform::DaysFromDayZero(QDate(year, month, day));
}

int64_t TestToday() {
    return platform::DaysFromDayZero(FixedNow().date());
}

namespace {

// Binds the value when set and NULL otherwise, so an empty optional becomes NULL rather than zero.
template <typename T>
void BindOptionalInt(platform::sqlite::Statement& s, const char* name, const std::optional<T>& v) {
    if (v)
        s.BindInt64(QString::fromLatin1(name), *v);
    else
        s.BindNull(QString::fromLatin1(name));
}

void BindOptionalText(platform::sqlite::Statement& s, const char* name, const std::optional<QString>& v) {
    if (v)
        s.BindText(QString::fromLatin1(name), *v);
    else
        s.BindNull(QString::fromLatin1(name));
}

} // namespace

// For example, RowWithSerial(3, 42) gives PaperNo 1000003 and ReferenceNo "4" + "005" + "000042" =
// "4005000042".
ConclusionRow RowWithSerial(int64_t id, int64_t serial, int64_t status, int64_t gnum) {
    ConclusionRow r;
    r.id = id;
    r.status = status;
    r.PaperNo = 1000000 + id;
    r.GNum = gnum;
    r.NumNum = serial;
    // rightJustified pads but does not cut, so a serial above six digits keeps all its digits.
    r.ReferenceNo = QByteArray::number(gnum) + "005" + QByteArray::number(serial).rightJustified(6, '0');
    return r;
}

void InsertConclusion(platform::sqlite::Connection& db, const ConclusionRow& r) {
    platform::sqlite::Statement s(
        db,
        QStringLiteral(
            "insert into mcod (id, status, PaperNo, ReferenceNo, GNum, NumNum, DateIssued, Expert, "
            "declarant, "
            "address, supportInfo, declaratorFio, declarationDate, VrkName, fio10, date10, modifiedDate, "
            "modifierExpert, comment, pFilter, LastDate, fSize1, fSize2, fSize3, fSize4, fSize5, fSize6, "
            "fSize7, fSize8, fSize9, fSize10) values (:id, :status, :PaperNo, :ReferenceNo, :GNum, :NumNum, "
            ":DateIssued, :Expert, :declarant, :address, :supportInfo, :declaratorFio, :declarationDate, "
            ":VrkName, :fio10, :date10, :modifiedDate, :modifierExpert, :comment, 'TRUE', :LastDate, :f1, "
            ":f2, :f3, :f4, :f5, :f6, :f7, :f8, :f9, :f10)"));
    s.BindInt64(QStringLiteral("id"), r.id);
    s.BindInt64(QStringLiteral("status"), r.status);
    s.BindInt64(QStringLiteral("PaperNo"), r.PaperNo);
    s.BindUtf8(QStringLiteral("ReferenceNo"), r.ReferenceNo);
    BindOptionalInt(s, "GNum", r.GNum);
    BindOptionalInt(s, "NumNum", r.NumNum);
    s.BindInt64(QStringLiteral("DateIssued"), r.DateIssued);
    s.BindText(QStringLiteral("Expert"), r.Expert);
    s.BindWide(QStringLiteral("declarant"), r.declarant);
    s.BindWide(QStringLiteral("address"), r.address);
    s.BindWide(QStringLiteral("supportInfo"), r.supportInfo);
    s.BindText(QStringLiteral("declaratorFio"), r.declaratorFio);
    s.BindInt64(QStringLiteral("declarationDate"), r.declarationDate);
    s.BindWide(QStringLiteral("VrkName"), r.VrkName);
    s.BindText(QStringLiteral("fio10"), r.fio10);
    s.BindInt64(QStringLiteral("date10"), r.date10);
    s.BindInt64(QStringLiteral("modifiedDate"), r.modifiedDate);
    BindOptionalText(s, "modifierExpert", r.modifierExpert);
    // The comment goes through BindWide, not BindOptionalText, so its NULL case is written out
    // here.
    if (r.comment)
        s.BindWide(QStringLiteral("comment"), *r.comment);
    else
        s.BindNull(QStringLiteral("comment"));
    s.BindInt64(QStringLiteral("LastDate"), r.LastDate);
    // Binds :f1 to :f10 from fSize[0] to fSize[9]; the temporary Latin-1 name lives until the call
    // returns.
    for (int i = 0; i < 10; ++i)
        BindOptionalInt(s, QStringLiteral("f%1").arg(i + 1).toLatin1().constData(), r.fSize[i]);
    s.Execute();
}

void InsertGoods(platform::sqlite::Connection& db, int64_t idM, const QString& description) {
    platform::sqlite::Statement s(
        db, QStringLiteral("insert into dcod (idM, num, descriptionGoods) values (:idM, "
                           ":num, :descriptionGoods)"));
    s.BindInt64(QStringLiteral("idM"), idM);
    // num is always the wide string "1", so each goods line inserted here has the same number.
    s.BindWide(QStringLiteral("num"), QStringLiteral("1"));
    s.BindWide(QStringLiteral("descriptionGoods"), description);
    s.Execute();
}

QString Described(const TParam* p) {
    const TFieldValue& v = p->Value();
    switch (v.kind()) {
    case TFieldValue::vkNull:
        return Null();
    case TFieldValue::vkInteger:
        return Int(v.Integer());
    case TFieldValue::vkFloat:
        return QStringLiteral("float:") + QString::number(v.Float());
    case TFieldValue::vkText:
        return Text(QString::fromUtf8(v.Bytes()));
    // The bytes are read as UTF-16 units; with an odd size the last byte is dropped by the
    // halving.
    case TFieldValue::vkBlob: {
        const QByteArray& b = v.Bytes();
        return Wide(QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2));
    }
    }
    // Reached only for a kind outside the cases above.
    return QStringLiteral("?");
}

void ConclusionFixture::SetUp() {
    OpenedDataFixture::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so the check stops this one
    // too.
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(dm->ASQM.Active());
    CurrentUserName = kFixtureUser;
    ReferenceMin = 1;
    ReferenceMax = 100;
    prompter.Clear();
    // Events logged while the data module opened are discarded, so tests see only their own.
    ClearEvents();
}

void ConclusionFixture::Show(int64_t id) {
    // Close then Open precede Locate so the search runs on a freshly opened ASQM; the id is added
    // to the failure message.
    dm->ASQM.Close();
    dm->ASQM.Open();
    ASSERT_TRUE(dm->ASQM.Locate(QStringLiteral("id"), QVariant::fromValue<qint64>(id))) << id;
}

QStringList DescribedAll(const TParams& params) {
    QStringList out;
    for (int i = 0; i < params.Count(); ++i)
        out << Described(params[i]);
    return out;
}

// The marker must match Marker(): SetAsInteger(-7777) is expected to describe as "int:-7777".
void FillWithMarkers(TParams& params) {
    for (int i = 0; i < params.Count(); ++i)
        params[i]->SetAsInteger(-7777);
}

QString Marker() {
    return Int(-7777);
}

} // namespace qvtest
