// The search's matching without any window: the upper-case forms against Qt's own, the line
// masks against the general mask matching, the conditions read from the dialog's texts, the
// header and goods tests over rows given as tables, and the texts recorded for the reports.

#include "QuenWin.h"
#include "SearchMatch.h"
#include "ZQDateTime.h"

#include <QDate>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// Converts a UTF-8 literal to a QString, so the Cyrillic test texts reach the code under test as
// proper Unicode rather than as Latin-1 bytes.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

// Builds a QStringList from literals in the given order. An empty brace list gives an empty list,
// which the tables below use for "no lines".
QStringList Lines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines)
        list << U(line);
    return list;
}

// Builds one TLineMask per line, keeping the order of the lines, in the vector form that
// LinesMatch takes.
std::vector<TLineMask> Masks(const QStringList& lines) {
    std::vector<TLineMask> masks;
    for (const QString& line : lines)
        masks.emplace_back(line);
    return masks;
}

// A candidate given by its column values; a column not given is NULL.
class TFakeRow : public TCandidateRow {
public:
    // Integer columns of the candidate, keyed by column.
    std::map<TColumn, int64_t> ints;
    // Text columns of the candidate. Wide and Text both read from here.
    std::map<TColumn, QString> texts;

    // A column counts as present if either map holds it, even when its text is empty. Only a
    // column missing from both maps is NULL.
    bool IsNull(TColumn column) const override { return !ints.count(column) && !texts.count(column); }
    // A missing column reads as 0, so only IsNull can tell an absent integer from a stored zero.
    int64_t Int(TColumn column) const override { return ints.count(column) ? ints.at(column) : 0; }
    QString Wide(TColumn column) const override { return texts.count(column) ? texts.at(column) : QString(); }
    // Text returns the same value as Wide, so this fake never makes the two text reads differ.
    QString Text(TColumn column) const override { return Wide(column); }
};

} // namespace

// Walks all 65536 UTF-16 code units, surrogates included. Each one must stay a single unit and
// equal QChar::toUpper. ASSERT stops at the first mismatch, so a failure reports one unit and not
// thousands.
TEST(SearchMatch, UpperUnitsIsQtsUpperCaseOfEveryUnit) {
    // The counter is char32_t so that u <= 0xFFFF can become false. A 16-bit counter would wrap to
    // 0 and the loop would never end.
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const QChar c(static_cast<char16_t>(u));
        const QString upper = UpperUnits(QString(c));
        ASSERT_EQ(upper.size(), 1);
        ASSERT_EQ(upper.at(0).unicode(), QChar::toUpper(u)) << "unit " << static_cast<unsigned>(u);
    }
    EXPECT_EQ(UpperUnits(U("ёлка Sugar ЯБЛОКО")), U("ЁЛКА SUGAR ЯБЛОКО"));
}

// Crosses every line with every text, including the empty line, the empty text and a text holding
// CRLF. The empty line becomes the mask "**", which must match any text.
TEST(SearchMatch, PlainLinesMatchAsTheGeneralMaskDoes) {
    // The fast search inside the upper-case text must agree with "*" + line + "*" ignoring case.
    const QStringList lines = Lines({"сахар", "САХ", "ар б", "ё", "Ё", "x", "", "сахар-песок", "Ab"});
    const QStringList texts =
        Lines({"Сахар-песок", "сахар белый", "ЁЛКА", "ёлка", "", "abc", "ABC", "Мука", "x", "a\r\nb"});
    for (const QString& line : lines)
        for (const QString& text : texts) {
            const TLineMask mask(line);
            // None of these lines holds a wildcard, so each must take the plain path. Otherwise
            // this test would not exercise the fast search at all.
            ASSERT_TRUE(mask.plain);
            // The caller supplies the upper-case text once per text, and the mask searches within
            // it.
            EXPECT_EQ(mask.Matches(text, UpperUnits(text)),
                      MatchesMaskW(QLatin1Char('*') + line + QLatin1Char('*'), text, false))
                << line.toStdString() << " / " << text.toStdString();
        }
}

TEST(SearchMatch, LinesMatchAllOrAny) {
    struct Case {
        QStringList lines;
        const char* text;
        bool any;
        bool expected;
    };
    // With all-lines mode, {"сахар","соль"} fails on "сахар и мука" because "соль" is absent,
    // while any-lines mode passes. With no lines at all, all-lines mode gives true and any-lines
    // mode gives false. "мука*сах" fails because "*" keeps the order of the parts.
    const Case cases[] = {
        {Lines({"сахар"}), "Сахар-песок", false, true},
        {Lines({"сахар"}), "", false, false},
        {Lines({"сахар", "мука"}), "сахар и мука", false, true},
        {Lines({"сахар", "соль"}), "сахар и мука", false, false},
        {Lines({"сахар", "соль"}), "сахар и мука", true, true},
        {Lines({"перец", "соль"}), "сахар и мука", true, false},
        {Lines({"с?хар"}), "СУХАРЬ", false, true}, // "?" is one character
        {Lines({"с?хар"}), "схар", false, false},
        {Lines({"сах*мука"}), "сахар и мука", false, true},
        {Lines({"мука*сах"}), "сахар и мука", false, false},
        {Lines({}), "что угодно", false, true}, // no lines: nothing to fail
        {Lines({}), "что угодно", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinesMatch(Masks(c.lines), U(c.text), c.any), c.expected)
            << c.lines.join('|').toStdString() << " / " << c.text << " any=" << c.any;
}

TEST(SearchMatch, ConditionsFromTheDialogTexts) {
    struct Case {
        const char *year, *number, *blank;
        bool useYear, useNumber, useBlank;
    };
    // The number is a condition while its first run of unfilled positions is at most five long,
    // the blank while it is at most six.
    const Case cases[] = {
        {"?", "??????", "???????", false, false, false}, {"4", "1?????", "1??????", true, true, true},
        {"?", "?????1", "??????1", false, true, true},   {"?", "?1????", "?1?????", false, true, true},
        {"0", "000123", "0000123", true, true, true},
    };
    for (const Case& c : cases) {
        TSearchInput input;
        input.year = U(c.year);
        input.number = U(c.number);
        input.blank = U(c.blank);
        const TConditions conditions = MakeConditions(input);
        EXPECT_EQ(conditions.useYear, c.useYear) << c.year;
        EXPECT_EQ(conditions.useNumber, c.useNumber) << c.number;
        EXPECT_EQ(conditions.useBlank, c.useBlank) << c.blank;
    }

    // Only the begin bound is switched on here, and the expert text is left empty.
    TSearchInput input;
    input.useBegin = true;
    input.begin = QDate(2024, 3, 1);
    input.end = QDate(2024, 3, 31);
    input.marks = U("отметка");
    input.applicantLines = Lines({"ООО Ромашка", "Минск"});
    input.applicantsAny = true;
    input.goodsLines = Lines({"сахар"});
    TConditions c = MakeConditions(input);
    EXPECT_TRUE(c.useBegin);
    EXPECT_FALSE(c.useEnd);
    EXPECT_EQ(c.beginDay, QDateToDayNumber(QDate(2024, 3, 1)));
    // Because useEnd is false, endDay stays 0, even though end holds a date.
    EXPECT_EQ(c.endDay, 0); // a bound not in use
    EXPECT_EQ(c.marks.size(), 1u);
    EXPECT_TRUE(c.expert.empty()); // an empty expert is no condition
    EXPECT_EQ(c.applicants.size(), 2u);
    EXPECT_TRUE(c.applicantsAny);
    EXPECT_EQ(c.goods.size(), 1u);
    EXPECT_FALSE(c.goodsAny);
}

TEST(SearchMatch, HeaderConditionsOverACandidate) {
    // The declaration date is 15 March 2024. The bound cases below sit on this day and one day
    // either side of it.
    const int64_t day = QDateToDayNumber(QDate(2024, 3, 15));
    TFakeRow row;
    // cGNum 4 is the value that the year "4" matches, and cPaperNo 4321 is the value that the
    // blank masks match.
    row.ints = {{cId, 1}, {cStatus, 7}, {cPaperNo, 4321}, {cDeclarationDate, day}, {cGNum, 4}};
    row.texts = {{cReferenceNo, U("4005123456")},
                 {cSupportInfo, U("Повторная выдача")},
                 {cExpert, U("Иванова")},
                 {cDeclarant, U("ООО Ромашка")},
                 {cAddress, U("г. Минск")}};

    struct Case {
        const char* what;
        TSearchInput input;
        bool expected;
    };
    // Starts from an input whose year, number and blank hold only "?", so no condition is in use.
    // It then applies one change, so each case differs from this baseline by exactly what it
    // names.
    auto with = [](auto change) {
        TSearchInput input;
        input.year = QStringLiteral("?");
        input.number = QStringLiteral("??????");
        input.blank = QStringLiteral("???????");
        change(input);
        return input;
    };
    const Case cases[] = {
        {"no condition", with([](TSearchInput&) {}), true},
        {"begin on the day", with([](TSearchInput& i) { i.useBegin = true, i.begin = QDate(2024, 3, 15); }),
         true},
        {"begin after", with([](TSearchInput& i) { i.useBegin = true, i.begin = QDate(2024, 3, 16); }),
         false},
        {"end on the day", with([](TSearchInput& i) { i.useEnd = true, i.end = QDate(2024, 3, 15); }), true},
        {"end before", with([](TSearchInput& i) { i.useEnd = true, i.end = QDate(2024, 3, 14); }), false},
        {"hidden bound", with([](TSearchInput& i) { i.begin = QDate(2025, 1, 1); }), true},
        {"year", with([](TSearchInput& i) { i.year = QStringLiteral("4"); }), true},
        {"other year", with([](TSearchInput& i) { i.year = QStringLiteral("5"); }), false},
        {"number", with([](TSearchInput& i) { i.number = QStringLiteral("123456"); }), true},
        {"number masked", with([](TSearchInput& i) { i.number = QStringLiteral("12??5?"); }), true},
        {"code is no number", with([](TSearchInput& i) { i.number = QStringLiteral("4005??"); }), false},
        {"blank padded", with([](TSearchInput& i) { i.blank = QStringLiteral("0004321"); }), true},
        {"blank unpadded", with([](TSearchInput& i) { i.blank = QStringLiteral("4321???"); }), false},
        {"status", with([](TSearchInput& i) { i.status = 7; }), true},
        {"other status", with([](TSearchInput& i) { i.status = 9; }), false},
        {"marks", with([](TSearchInput& i) { i.marks = U("ПОВТОРНАЯ"); }), true},
        {"other marks", with([](TSearchInput& i) { i.marks = U("дубликат"); }), false},
        {"expert", with([](TSearchInput& i) { i.expert = U("иван"); }), true},
        {"other expert", with([](TSearchInput& i) { i.expert = U("Петров"); }), false},
        {"name and address joined", with([](TSearchInput& i) { i.applicantLines = {U("Ромашка\r\nг.")}; }),
         true},
        {"all applicant lines", with([](TSearchInput& i) {
             // All-lines mode fails, because "Брест" appears in neither the name nor the address.
             i.applicantLines = Lines({"Ромашка", "Брест"});
         }),
         false},
        {"any applicant line", with([](TSearchInput& i) {
             i.applicantLines = Lines({"Ромашка", "Брест"});
             i.applicantsAny = true;
         }),
         true},
    };
    // Each case builds its conditions from scratch and tests them against the same row.
    for (const Case& c : cases)
        EXPECT_EQ(PassesHeader(MakeConditions(c.input), row), c.expected) << c.what;

    // A conclusion without a year digit fails a year condition; one without an address is
    // matched on its name alone.
    TFakeRow bare;
    // bare has no cGNum and no cAddress, so both columns read as NULL.
    bare.ints = {{cDeclarationDate, day}};
    bare.texts = {{cDeclarant, U("ООО Ромашка")}};
    EXPECT_FALSE(
        PassesHeader(MakeConditions(with([](TSearchInput& i) { i.year = QStringLiteral("4"); })), bare));
    EXPECT_TRUE(
        PassesHeader(MakeConditions(with([](TSearchInput& i) { i.applicantLines = {U("ромашка")}; })), bare));
    // Without an address, nothing is appended to the name, so a line ending in CRLF cannot match.
    EXPECT_FALSE(PassesHeader(
        MakeConditions(with([](TSearchInput& i) { i.applicantLines = {U("Ромашка\r\n")}; })), bare));
}

TEST(SearchMatch, GoodsConditionOverTheGoodsRows) {
    // Pairs each goods text with its upper-case form, which is the row shape PassesGoods takes.
    auto rowsOf = [](const QStringList& texts) {
        std::vector<std::pair<QString, QString>> rows;
        for (const QString& t : texts)
            rows.emplace_back(t, UpperUnits(t));
        return rows;
    };
    struct Case {
        QStringList lines;
        bool any;
        QStringList goods;
        bool expected;
    };
    // In all-lines mode, each line may match a different row. "мука*сахар" fails because rows are
    // matched one at a time and never joined. An empty list of goods rows passes even when a line
    // is given.
    const Case cases[] = {
        {Lines({}), false, Lines({"сахар"}), true},
        {Lines({"сахар"}), false, Lines({}), true}, // no goods rows: nothing to fail
        {Lines({"сахар"}), false, Lines({"Мука", "Сахар-песок"}), true},
        {Lines({"сахар", "мука"}), false, Lines({"Мука", "Сахар-песок"}), true}, // each line in some row
        {Lines({"сахар", "соль"}), false, Lines({"Мука", "Сахар-песок"}), false},
        {Lines({"сахар", "соль"}), true, Lines({"Мука", "Сахар-песок"}), true},
        {Lines({"перец", "соль"}), true, Lines({"Мука", "Сахар-песок"}), false},
        {Lines({"мука*сахар"}), false, Lines({"Мука", "Сахар-песок"}), false}, // within one row only
        {Lines({"с?хар"}), false, Lines({"сухари"}), true},
    };
    for (const Case& c : cases) {
        TSearchInput input;
        input.goodsLines = c.lines;
        input.goodsAny = c.any;
        EXPECT_EQ(PassesGoods(MakeConditions(input), rowsOf(c.goods)), c.expected)
            << c.lines.join('|').toStdString() << " in " << c.goods.join('|').toStdString();
    }
}

TEST(SearchMatch, OptionRowsNameEveryConditionInUse) {
    using Rows = std::vector<std::pair<QString, std::optional<QString>>>;
    // Flattens the option rows into name/value pairs, so that a whole list can be compared with a
    // single EXPECT_EQ.
    auto rowsOf = [](const TSearchInput& input, int64_t total, int64_t found) {
        Rows rows;
        for (const TSearchOption& o : SearchOptionRows(input, total, found))
            rows.emplace_back(o.name, o.value);
        return rows;
    };
    const QString heading = U("Список поисковых условий, накладываемых при отборе.");
    // The four-space prefix marks condition rows, as opposed to the count and heading rows above
    // them.
    const QString in = QStringLiteral("    ");

    // With every condition off, the list holds the two counts and the heading. It still shows one
    // status row, and that row takes its value from statusText.
    TSearchInput none;
    none.year = QStringLiteral("?");
    none.number = QStringLiteral("??????");
    none.blank = QStringLiteral("???????");
    none.statusText = U("нет данных");
    EXPECT_EQ(rowsOf(none, 12, 0), (Rows{{U("Всего документов: 12"), std::nullopt},
                                         {U("Найдено документов: 0"), std::nullopt},
                                         {heading, std::nullopt},
                                         {in + U("Статус"), U("нет данных")}}));

    // Starting from none, every condition is switched on. The expected list gives the order: year,
    // number, blank, the two dates as dd.MM.yyyy, one row per applicant line, marks with their
    // CRLF kept, expert, status, then goods.
    TSearchInput all = none;
    all.year = QStringLiteral("4");
    all.number = QStringLiteral("12????");
    all.blank = QStringLiteral("??????7");
    all.useBegin = all.useEnd = true;
    all.begin = QDate(2024, 3, 1);
    all.end = QDate(2024, 12, 31);
    all.applicantLines = Lines({"Ромашка", "Минск"});
    all.marks = U("строка 1\r\nстрока 2");
    all.expert = U("Иванова");
    all.status = 7;
    all.statusText = U("Выдан");
    all.goodsLines = Lines({"сахар"});
    EXPECT_EQ(rowsOf(all, 3, 2), (Rows{{U("Всего документов: 3"), std::nullopt},
                                       {U("Найдено документов: 2"), std::nullopt},
                                       {heading, std::nullopt},
                                       {in + U("Год выдачи"), U("4")},
                                       {in + U("номер"), U("12????")},
                                       {in + U("бланк"), U("??????7")},
                                       {in + U("Выдан (С)"), U("01.03.2024")},
                                       {in + U("Выдан до (По)"), U("31.12.2024")},
                                       {in + U("Заявитель"), U("Ромашка")},
                                       {in + U("Заявитель"), U("Минск")},
                                       {in + U("Служебные отметки"), U("строка 1\r\nстрока 2")},
                                       {in + U("Эксперт"), U("Иванова")},
                                       {in + U("Статус"), U("Выдан")},
                                       {in + U("Товар"), U("сахар")}}));
}
