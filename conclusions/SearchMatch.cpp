/*
 * Turns the search dialog's inputs into TConditions and tests every candidate conclusion against
 * them. MakeConditions decides which inputs count, PassesHeader checks the mcod columns in a fixed
 * order, and PassesGoods checks the conclusion's dcod goods rows. TestCandidates walks the
 * candidates, either with one SQL statement or, when the list's filter is only a record predicate,
 * with the work query, and gathers failing row keys and counts into a TSearchTally. Text
 * conditions go through TLineMask, which compares UpperUnits forms for wildcard-free lines and
 * uses MatchesMaskW otherwise.
 */
#include "SearchMatch.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "QuenWin.h"
#include "ZQDateTime.h"
#include "uDataQV.h"

#include "DateText.h"
#include "DataSet.h"
#include "SQLiteQuery.h"
#include "Statement.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString U(const char* text) {
    return QString::fromUtf8(text);
}

std::vector<TLineMask> AsMasks(const QStringList& lines) {
    std::vector<TLineMask> masks;
    for (const QString& line : lines)
        masks.emplace_back(line);
    return masks;
}

// The goods descriptions of one conclusion. The statement is prepared once in TestCandidates and
// rebound to each candidate's id.
const QString kGoodsSql = QStringLiteral("select descriptionGoods from dcod where idM = :id");

} // namespace

const QString kCandidatesSql = QStringLiteral(
    "select id,status,ReferenceNo,PaperNo,declarationDate,supportInfo,declarant,address,Expert,GNum,NumNum,"
    "(pFilter = 'TRUE') as Marked,rowid as RowKey from mcod");

// Each UTF-16 unit maps to exactly one unit, so the length never changes. Latin a–z and Cyrillic
// 0x430–0x44F drop by 0x20, and 0x450–0x45F drops by 0x50 (0x451 becomes 0x401).
QString UpperUnits(const QString& text) {
    QString upper = text;
    for (QChar& c : upper) {
        const char16_t u = c.unicode();
        // Basic Latin and the basic Cyrillic letters directly (QChar::toUpper gives the same).
        if (u < 0x80) {
            if (u >= u'a' && u <= u'z')
                c = QChar(static_cast<char16_t>(u - 0x20));
        } else if (u >= 0x430 && u <= 0x44F) {
            c = QChar(static_cast<char16_t>(u - 0x20));
        } else if (u >= 0x450 && u <= 0x45F) {
            c = QChar(static_cast<char16_t>(u - 0x50));
        } else if (u >= 0x410 && u <= 0x42F) {
            // upper case already
        } else {
            c = c.toUpper();
        }
    }
    return upper;
}

QString JoinNameAddress(const QString& name, const QString& address) {
    if (name.isEmpty() || address.isEmpty())
        return name + address;
    return name + kCrLf + address;
}

// For the line "сахар", mask is "*сахар*" and literal is "САХАР". plain is judged on the raw line.
TLineMask::TLineMask(const QString& line)
    : mask(QLatin1Char('*') + line + QLatin1Char('*')), literal(UpperUnits(line)),
      plain(!line.contains(QLatin1Char('*')) && !line.contains(QLatin1Char('?'))) {}

bool TLineMask::Matches(const QString& text, const QString& upper) const {
    // A wildcard line is matched by MatchesMaskW against the original text. A plain line needs a
    // non-empty text, so an empty line matches any non-empty text but never an empty one.
    if (!plain)
        return MatchesMaskW(mask, text, false);
    return !text.isEmpty() && upper.contains(literal);
}

bool LinesMatch(const std::vector<TLineMask>& masks, const QString& text, bool any) {
    // The text is upper-cased once and shared by all masks. The loop stops at the first match with
    // any and at the first miss without it. Falling through returns !any: true when every line
    // matched, false when none did or when there are no lines.
    const QString upper = UpperUnits(text);
    for (const TLineMask& mask : masks) {
        const bool match = mask.Matches(text, upper);
        if (any && match)
            return true;
        if (!any && !match)
            return false;
    }
    return !any;
}

TConditions MakeConditions(const TSearchInput& input) {
    TConditions c;
    c.useBegin = input.useBegin;
    c.useEnd = input.useEnd;
    // A bound not in use keeps its day 0.
    c.beginDay = c.useBegin ? QDateToDayNumber(input.begin) : 0;
    c.endDay = c.useEnd ? QDateToDayNumber(input.end) : 0;
    // A year of "?" (its only position unfilled) turns the year test off.
    c.useYear = !input.year.contains(QLatin1Char('?'));
    c.year = input.year;
    // The limits 5 and 6 are one below the six positions of the number and the seven of the blank.
    c.useNumber = ExtractCharRunA(input.number.toLatin1(), "?").size() <= 5;
    c.number = input.number;
    c.useBlank = ExtractCharRunA(input.blank.toLatin1(), "?").size() <= 6;
    c.blank = input.blank;
    c.status = input.status;
    // The marks and the expert each become a single mask over their whole text. Lines in the marks
    // are not split.
    if (!input.marks.isEmpty())
        c.marks.emplace_back(input.marks);
    if (!input.expert.isEmpty())
        c.expert.emplace_back(input.expert);
    c.applicants = AsMasks(input.applicantLines);
    c.applicantsAny = input.applicantsAny;
    c.goods = AsMasks(input.goodsLines);
    c.goodsAny = input.goodsAny;
    return c;
}

QString TotalCaption(int64_t total) {
    return U("Всего документов: ") + QString::number(total);
}

QString FoundCaption(int64_t found) {
    return U("Найдено документов: ") + QString::number(found);
}

std::vector<TSearchOption> SearchOptionRows(const TSearchInput& input, int64_t total, int64_t found) {
    std::vector<TSearchOption> rows;
    rows.push_back({TotalCaption(total), std::nullopt});
    rows.push_back({FoundCaption(found), std::nullopt});
    rows.push_back({U("Список поисковых условий, накладываемых при отборе."), std::nullopt});
    // Condition rows are indented by four spaces under the heading. A row appears only when its
    // input differs from the fully unfilled pattern.
    const QString indent(4, QLatin1Char(' '));
    auto condition = [&](const char* name, const QString& value) {
        rows.push_back({indent + U(name), value});
    };
    if (input.year != QStringLiteral("?"))
        condition("Год выдачи", input.year);
    if (input.number != QStringLiteral("??????"))
        condition("номер", input.number);
    if (input.blank != QStringLiteral("???????"))
        condition("бланк", input.blank);
    if (input.useBegin)
        condition("Выдан (С)", platform::ShortDateText(input.begin));
    if (input.useEnd)
        condition("Выдан до (По)", platform::ShortDateText(input.end));
    for (const QString& line : input.applicantLines)
        condition("Заявитель", line);
    if (!input.marks.isEmpty())
        condition("Служебные отметки", input.marks);
    if (!input.expert.isEmpty())
        condition("Эксперт", input.expert);
    // The status row is always listed, even for any status (0).
    condition("Статус", input.statusText);
    for (const QString& line : input.goodsLines)
        condition("Товар", line);
    return rows;
}

bool TStatementRow::IsNull(TColumn column) const {
    return s_.ColumnIsNull(column);
}

int64_t TStatementRow::Int(TColumn column) const {
    return s_.ColumnIsNull(column) ? 0 : s_.ColumnInt64(column);
}

QString TStatementRow::Wide(TColumn column) const {
    return s_.ColumnWide(column);
}

QString TStatementRow::Text(TColumn column) const {
    return QString::fromUtf8(s_.ColumnBytes(column));
}

// The first cColumns fields are fetched once. TestCandidates builds one such row and reuses it for
// every record of its First/Next loop.
TDataSetRow::TDataSetRow(TDataSet& ds) {
    for (int i = 0; i < cColumns; ++i)
        fields_[i] = ds.Fields()[i];
}

bool TDataSetRow::IsNull(TColumn column) const {
    return fields_[column]->IsNull();
}

int64_t TDataSetRow::Int(TColumn column) const {
    const TField* field = fields_[column];
    // A missing field reads as 0, the same as NULL.
    return field == nullptr || field->IsNull() ? 0 : field->AsLargeInt();
}

QString TDataSetRow::Wide(TColumn column) const {
    return GetBlobAsWide(fields_[column]);
}

QString TDataSetRow::Text(TColumn column) const {
    return QString::fromUtf8(fields_[column]->AsBytes());
}

bool PassesHeader(const TConditions& c, const TCandidateRow& r) {
    // Both date bounds are inclusive day numbers. With beginDay 45000 and endDay 45010, a
    // declarationDate of 45010 passes. A NULL date reads as 0 and fails any begin bound.
    const int64_t declared = r.Int(cDeclarationDate);
    if (c.useBegin && !(declared >= c.beginDay))
        return false;
    if (c.useEnd && !(c.endDay >= declared))
        return false;
    // A NULL year becomes an empty text, which the year mask must then match.
    if (c.useYear && !MatchesMaskW(c.year, r.IsNull(cGNum) ? QString() : QString::number(r.Int(cGNum)), true))
        return false;
    // The number is matched against the six characters that follow the first four of ReferenceNo.
    if (c.useNumber && !MatchesMaskW(c.number, r.Text(cReferenceNo).mid(4, 6), true))
        return false;
    // PaperNo is zero-padded to the blank's seven positions, so 1234 becomes "0001234" and NULL
    // becomes "0000000".
    if (c.useBlank &&
        !MatchesMaskW(c.blank, QString::fromLatin1(PadLeftA(QByteArray::number(r.Int(cPaperNo)), '0', 7)),
                      true))
        return false;
    if (c.status != 0 && r.Int(cStatus) != c.status)
        return false;
    if (!c.marks.empty() && !LinesMatch(c.marks, r.Wide(cSupportInfo), false))
        return false;
    if (!c.expert.empty() && !LinesMatch(c.expert, r.Text(cExpert), false))
        return false;
    if (!c.applicants.empty()) {
        // The lines are matched against name and address joined, so one line may hit either part.
        const QString text = JoinNameAddress(r.Wide(cDeclarant), r.Wide(cAddress));
        if (!LinesMatch(c.applicants, text, c.applicantsAny))
            return false;
    }
    return true;
}

bool PassesGoods(const TConditions& c, const std::vector<std::pair<QString, QString>>& rows) {
    // No goods lines, or a conclusion with no goods rows, passes.
    if (c.goods.empty() || rows.empty())
        return true;
    // Each line passes when any one row matches it. The any/all decision then works as in
    // LinesMatch.
    for (const TLineMask& mask : c.goods) {
        bool matched = false;
        for (const auto& [text, upper] : rows) {
            if (mask.Matches(text, upper)) {
                matched = true;
                break;
            }
        }
        if (c.goodsAny && matched)
            return true;
        if (!c.goodsAny && !matched)
            return false;
    }
    return !c.goodsAny;
}

TSearchTally TestCandidates(TDM& dm, const TConditions& c) {
    TSQLiteQuery& list = dm.ASQM;
    TDataSetFilter listFilter;
    // The list counts as filtered only when filtering is on and a predicate is actually set.
    const bool filtered = list.Filtered() && static_cast<bool>(list.Filter());
    if (filtered) {
        listFilter.Predicate = list.Filter();
        listFilter.Key = list.FilterKey();
        listFilter.Sql = list.SqlFilter();
    }
    TSearchTally tally;
    platform::sqlite::Statement goods(dm.ASQLite3DBd, kGoodsSql);
    QElapsedTimer sinceEvents;
    bool servedOnce = false;
    auto test = [&](const TCandidateRow& row) {
        // Events are served at the first candidate and then once more than 10 ms have passed since
        // the last serving.
        if (!servedOnce || sinceEvents.hasExpired(10)) {
            QCoreApplication::processEvents();
            sinceEvents.start();
            servedOnce = true;
        }
        const int64_t id = row.Int(cId);
        const int64_t status = row.Int(cStatus);
        // Projects and projects-instead are left out of the total but are still tested, so they
        // can still fail or be found.
        if (status != csProject && status != csProjectInstead)
            ++tally.total;
        bool passes = PassesHeader(c, row);
        if (passes && !c.goods.empty()) {
            std::vector<std::pair<QString, QString>> rows;
            goods.Reset();
            goods.BindInt64(QStringLiteral(":id"), id);
            while (goods.Step()) {
                QString text = goods.ColumnWide(0);
                QString upper = UpperUnits(text);
                rows.emplace_back(std::move(text), std::move(upper));
            }
            passes = PassesGoods(c, rows);
        }
        // Only failures are recorded, by row key. found counts passing rows whose pFilter is
        // 'TRUE', so an unmarked passing row counts in neither.
        if (!passes)
            tally.failed.push_back(row.Int(cRowKey));
        else if (row.Int(cMarked) != 0)
            ++tally.found;
    };
    if (!filtered || !listFilter.Sql.IsEmpty()) {
        // No filter, or one that has its condition in SQL: one statement with the condition's
        // values bound.
        QString sql = kCandidatesSql;
        if (filtered)
            sql += QStringLiteral(" where (") + listFilter.Sql.Where + QLatin1Char(')');
        platform::sqlite::Statement scan(dm.ASQLite3DBd, sql);
        if (filtered)
            for (const auto& [name, value] : listFilter.Sql.Values)
                BindFieldValue(scan, scan.ParameterIndex(QLatin1Char(':') + name), value);
        const TStatementRow row(scan);
        while (scan.Step())
            test(row);
    } else {
        // A filter known only by its test of a record: the work query applies it.
        TSQLiteQuery& work = dm.ALQueryWork;
        const TQueryResetGuard workReset(work);
        // Filtering is switched off before the query is closed and given the candidates SQL. The
        // list's filter is set before filtering is switched back on and the query opened, so the
        // filter is applied to each record while the query is walked.
        work.SetFiltered(false);
        work.Close();
        work.SetSQL(kCandidatesSql);
        work.SetFilter(listFilter);
        work.SetFiltered(true);
        work.Open();
        const TDataSetRow row(work);
        for (work.First(); !work.Eof(); work.Next())
            test(row);
    }
    return tally;
}
