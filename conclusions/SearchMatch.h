#pragma once
// The search's matching of one conclusion against the conditions of the search dialog, with no
// window: the conditions as plain values (MakeConditions reads them from the dialog's texts),
// the header test over a candidate row (numbers, blank, issue dates, status, service marks,
// expert, applicant lines) and the goods test over the conclusion's goods rows; and the test of
// every candidate of the list (TestCandidates), which reads them from the data module.
//
// Use:
//   TSearchInput input;  input.year = "4"; input.goodsLines = {"сахар"}; ...
//   const TConditions c = MakeConditions(input);
//   if (PassesHeader(c, row) && PassesGoods(c, goodsRows)) { the conclusion is found }
//
// Every line of the applicant, goods, service-mark and expert conditions is a mask "*" + line +
// "*" compared ignoring case; "*" and "?" inside a line are wildcards of their own.

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class TDataSet;
class TDM;
class TField;
namespace platform::sqlite {
class Statement;
}

// Every UTF-16 unit in upper case, one for one.
QString UpperUnits(const QString& text);

// The name and the address of an applicant as one text: joined by CR LF when both are there.
QString JoinNameAddress(const QString& name, const QString& address);

// A mask "*" + line + "*" matched ignoring case. A line without wildcards of its own is a search
// for the line inside the text, done on the upper-case forms (the text made upper case once for
// all the masks); a line with "*" or "?" in it goes through the general matching.
struct TLineMask {
    QString mask;    // "*" + line + "*"
    QString literal; // the line in upper case, when it has no wildcards
    bool plain = false;

    explicit TLineMask(const QString& line);
    // text and its UpperUnits form.
    bool Matches(const QString& text, const QString& upper) const;
};

// Whether the lines match the text: with any, the first line that matches decides; else every
// line must match. No lines: true without any, false with it.
bool LinesMatch(const std::vector<TLineMask>& masks, const QString& text, bool any);

// The dialog's conditions as its controls hold them when the search starts: a masked field's
// unfilled positions read as "?", a date bound is used while its picker is shown.
struct TSearchInput {
    bool useBegin = false, useEnd = false;
    QDate begin, end; // read only while in use
    QString year;     // one position
    QString number;   // six positions
    QString blank;    // seven positions
    int status = 0;   // 0: any status
    QString statusText;
    QString marks; // the service marks (CR LF line ends)
    QString expert;
    QStringList applicantLines;
    bool applicantsAny = false; // "Или"
    QStringList goodsLines;
    bool goodsAny = false; // "Или"
};

// The conditions in the form the tests use.
struct TConditions {
    bool useBegin = false, useEnd = false;
    int64_t beginDay = 0, endDay = 0;
    bool useYear = false, useNumber = false, useBlank = false;
    QString year, number, blank;
    int status = 0;
    std::vector<TLineMask> marks, expert; // one mask each, or none
    std::vector<TLineMask> applicants;
    bool applicantsAny = false;
    std::vector<TLineMask> goods;
    bool goodsAny = false;
};

// The year is a condition when its position is filled; the number when at most five of its
// positions are unfilled; the blank when at most six are; the marks and the expert when not
// empty.
TConditions MakeConditions(const TSearchInput& input);

// One row of the search's conditions for the reports and exports.
struct TSearchOption {
    QString name;
    std::optional<QString> value; // none for the counts and the heading
};
// The two counts, the heading, then one row per condition in use.
std::vector<TSearchOption> SearchOptionRows(const TSearchInput& input, int64_t total, int64_t found);
// The captions of the counts, as the main window's menu shows them.
QString TotalCaption(int64_t total);
QString FoundCaption(int64_t found);

// The columns of a candidate, in the order of kCandidatesSql.
enum TColumn {
    cId,
    cStatus,
    cReferenceNo,
    cPaperNo,
    cDeclarationDate,
    cSupportInfo,
    cDeclarant,
    cAddress,
    cExpert,
    cGNum,
    cNumNum,
    cMarked,
    cRowKey,
    cColumns
};

// The statement of the candidates: every conclusion with the columns of TColumn; a condition in
// SQL is appended as " where (...)".
extern const QString kCandidatesSql;

// The current candidate, read from a statement or from a data set.
class TCandidateRow {
public:
    virtual ~TCandidateRow() = default;
    virtual bool IsNull(TColumn column) const = 0;
    // 0 for NULL.
    virtual int64_t Int(TColumn column) const = 0;
    // A BLOB column as UTF-16LE text (NULL: empty).
    virtual QString Wide(TColumn column) const = 0;
    // A TEXT column decoded from UTF-8 (NULL: empty).
    virtual QString Text(TColumn column) const = 0;
};

// The current row of a statement of kCandidatesSql.
class TStatementRow : public TCandidateRow {
public:
    explicit TStatementRow(const platform::sqlite::Statement& s) : s_(s) {}
    bool IsNull(TColumn column) const override;
    int64_t Int(TColumn column) const override;
    QString Wide(TColumn column) const override;
    QString Text(TColumn column) const override;

private:
    const platform::sqlite::Statement& s_;
};

// The current record of a data set opened on kCandidatesSql.
class TDataSetRow : public TCandidateRow {
public:
    explicit TDataSetRow(TDataSet& ds);
    bool IsNull(TColumn column) const override;
    int64_t Int(TColumn column) const override;
    QString Wide(TColumn column) const override;
    QString Text(TColumn column) const override;

private:
    TField* fields_[cColumns];
};

// Every condition but the goods, in the order of the search; the first failure ends the test.
bool PassesHeader(const TConditions& c, const TCandidateRow& r);

// The goods condition over the goods rows of one conclusion (each with its UpperUnits form); a
// conclusion without goods rows passes it. With any, one line matching one row is enough; else
// every line must match at least one row.
bool PassesGoods(const TConditions& c, const std::vector<std::pair<QString, QString>>& rows);

// What the test of the candidates gives: the row keys of those that fail, the number of
// candidates that are no project and the number of marked candidates that pass.
struct TSearchTally {
    std::vector<int64_t> failed;
    int64_t total = 0;
    int64_t found = 0;
};

// Every candidate the list's filter admits tested once. The goods rows are read only for a
// candidate that passed everything else. The window's events are served at the first
// candidate and then every few milliseconds, so that the program stays responsive without
// paying for it at every record.
TSearchTally TestCandidates(TDM& dm, const TConditions& c);
