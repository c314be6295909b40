#pragma once
// Rows of conclusions written straight into mcod (and dcod) for the tests of numbering and
// status changes, and readers of the insert record's parameters.

#include "DataFixture.h"

#include "Params.h"
#include "Connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace qvtest {

// The day number of a date (whole days since 30 December 1899).
int64_t DayOf(int year, int month, int day);
// The day number of FixedNow().
int64_t TestToday();

// One row of mcod. Unset optionals are stored as NULL.
struct ConclusionRow {
    int64_t id = 1;
    int64_t status = 6;
    int64_t PaperNo = 1000001;
    QByteArray ReferenceNo = "4005000001";
    std::optional<int64_t> GNum = 4;
    std::optional<int64_t> NumNum = 1;
    int64_t DateIssued = TestToday();
    QString Expert = QStringLiteral("unknown");
    QString declarant = QString::fromUtf8("ООО «Берёза»");
    QString address = QString::fromUtf8("г. Тверь, ул. Советская, 1");
    QString supportInfo = QString::fromUtf8("Отметки");
    QString declaratorFio = QString::fromUtf8("Сидоров С. С.");
    int64_t declarationDate = TestToday();
    QString VrkName = QString::fromUtf8("Палата");
    QString fio10 = QString::fromUtf8("Кузнецов К. К.");
    int64_t date10 = TestToday();
    int64_t modifiedDate = 0;
    std::optional<QString> modifierExpert;
    std::optional<QString> comment;
    int64_t LastDate = TestToday();
    std::array<std::optional<int64_t>, 10> fSize = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
};

// A conclusion of chamber 5 with the year digit and serial number: reference number
// gnum + "005" + the serial in six digits, blank 1000000 + id.
ConclusionRow RowWithSerial(int64_t id, int64_t serial, int64_t status = 7, int64_t gnum = 4);

// Inserts the row with every value bound (text columns UTF-8, BLOB columns UTF-16LE).
void InsertConclusion(platform::sqlite::Connection& db, const ConclusionRow& row);
// Inserts a goods line of conclusion idM.
void InsertGoods(platform::sqlite::Connection& db, int64_t idM, const QString& description);

// The parameter's value described for comparisons: "NULL", "int:<n>", "text:<utf-8>" or
// "wide:<UTF-16LE text>" (a BLOB read as wide text).
QString Described(const TParam* param);
inline QString Int(int64_t v) {
    return QStringLiteral("int:") + QString::number(v);
}
inline QString Text(const QString& v) {
    return QStringLiteral("text:") + v;
}
inline QString Wide(const QString& v) {
    return QStringLiteral("wide:") + v;
}
inline QString Null() {
    return QStringLiteral("NULL");
}

// The user ConclusionFixture logs on.
inline const QString kFixtureUser = QString::fromUtf8("Эксперт Один");

// The data module opened on a new database of chamber 5 with the range 1..100, the user
// kFixtureUser logged on, the prompter's calls and the events of the opening forgotten.
class ConclusionFixture : public OpenedDataFixture {
protected:
    void SetUp() override;

    void Add(const ConclusionRow& row) { InsertConclusion(dm->ASQLite3DBd, row); }
    // Reopens the list and goes to the conclusion id (a failed assertion when it is missing).
    void Show(int64_t id);
};

// Described of every parameter, in order.
QStringList DescribedAll(const TParams& params);

// Sets every parameter to a value no routine writes, so that an untouched one shows.
void FillWithMarkers(TParams& params);
// The marker of FillWithMarkers as Described shows it.
QString Marker();

} // namespace qvtest
