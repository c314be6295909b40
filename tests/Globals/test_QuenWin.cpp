// String routines: the 8-bit twins (Windows-1251 byte strings) and the wide twins run over
// the same tables where they share their rules.

#include "QuenWin.h"

#include "Cp1251.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <string>

namespace {

// Sample texts are written in UTF-8 here; A() gives their Windows-1251 bytes, W() their wide text.
QByteArray A(const char* utf8) {
    // The texts in these tables use only characters that take one byte in Windows-1251 and one
    // UTF-16 unit, so both twins see the same length and the same positions for each case.
    return platform::cp1251::FromUnicode(QString::fromUtf8(utf8));
}
QString W(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

// ---------------------------------------------------------------- search

TEST(QuenWinSearch, PosFindsFirstExactOccurrence) {
    // Positions are 1-based, and 0 means not found. An empty substring, an empty text or a
    // substring longer than the text all give 0. The search is case-sensitive, so "A" is not found
    // in "abc".
    const struct {
        const char *sub, *s;
        int pos;
    } cases[] = {
        {"ab", "aab", 2}, {"", "abc", 0},  {"abcd", "abc", 0}, {"a", "", 0},
        {"c", "abc", 3},  {"A", "abc", 0}, {"бв", "абвг", 2},  {"abc", "abc", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosA(A(c.sub), A(c.s)), c.pos) << c.sub << " in " << c.s;
        EXPECT_EQ(PosW(W(c.sub), W(c.s)), c.pos) << c.sub << " in " << c.s;
    }
}

// n picks the occurrence, and 0 means the last one, so "," in "a,b,c" gives 4 for both n = 0 and n
// = 2. Occurrences do not overlap: "aa" in "aaaa" has its second at 3, and "aaa" holds only one,
// so n = 0 gives 1 and n = 2 gives 0. offset skips that many leading characters, but the result
// still counts from the start. Offset 1 still finds the comma at 2, while offset 2 skips "a," and
// finds 4. Case folding covers Cyrillic, including Ё, Ў and Љ.
TEST(QuenWinSearch, PosNCountsNonOverlappingOccurrencesBehindOffset) {
    const struct {
        const char *sub, *s;
        int n, offset;
        bool caseSensitive;
        int pos;
    } cases[] = {
        {",", "a,b,c", 2, 0, true, 4},     {",", "a,b,c", 0, 0, true, 4},
        {",", "a,b,c", 3, 0, true, 0},     {",", "a,b,c", 1, 2, true, 4},
        {",", "a,b,c", 1, 1, true, 2},     {",", "a,b,c", 1, 5, true, 0}, // offset at the end
        {",", "a,b,c", 1, -3, true, 2},                                   // a negative offset skips nothing
        {",", "a,b,c", -1, 0, true, 0}, // negative occurrence numbers find nothing
        {"A", "xAya", 2, 0, true, 0},      {"A", "xAya", 2, 0, false, 4},
        {"aa", "aaaa", 2, 0, true, 3},     {"aa", "aaa", 0, 0, true, 1}, // the last non-overlapping one
        {"aa", "aaa", 2, 0, true, 0},      {"", "abc", 1, 0, true, 0},
        {"abcd", "abc", 1, 0, true, 0},    {"Я", "яблоко Я", 0, 0, false, 8},
        {"Я", "яблоко Я", 1, 0, false, 1}, {"Я", "яблоко Я", 1, 0, true, 8},
        {"Ё", "ёлка", 1, 0, false, 1},     {"ЎЉ", "xўљ", 1, 0, false, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosNA(A(c.sub), A(c.s), c.n, c.offset, c.caseSensitive), c.pos)
            << c.sub << " in " << c.s << " n=" << c.n << " offset=" << c.offset;
        EXPECT_EQ(PosNW(W(c.sub), W(c.s), c.n, c.offset, c.caseSensitive), c.pos)
            << c.sub << " in " << c.s << " n=" << c.n << " offset=" << c.offset;
    }
}

// The occurrence is picked as in PosN, with n = 0 meaning the last. Anything that finds nothing (a
// missing substring, an empty substring, n beyond the count or n < 0) gives an empty string on
// both sides. With offset 2, "a/b/c" finds the second slash, and the skipped "a/" still belongs to
// the text before. Case-insensitively, the second "и" in "Иван и Пётр" is the standalone word,
// because the capital "И" counts as the first.
TEST(QuenWinSearch, TextBeforeAndAfterAnOccurrence) {
    const struct {
        const char *sub, *s;
        int n, offset;
        bool caseSensitive;
        const char *before, *after;
    } cases[] = {
        {"\\", "C:\\a\\b.exe", 0, 0, true, "C:\\a", "b.exe"},
        {"/", "a/b/c", 0, 0, true, "a/b", "c"},
        {"/", "a/b/c", 1, 0, true, "a", "b/c"},
        {"/", "a/b/c", 2, 0, true, "a/b", "c"},
        {"/", "a/b/c", 3, 0, true, "", ""},
        {"/", "a/b/c", 1, 2, true, "a/b", "c"}, // the skipped characters stay in front
        {"x", "abc", 1, 0, true, "", ""},
        {"", "abc", 1, 0, true, "", ""},
        {"ab", "ab", 1, 0, true, "", ""},
        {"B", "abAbc", 0, 0, false, "abA", "c"},
        {"B", "abAbc", 0, 0, true, "", ""},
        {"/", "a/b", -1, 0, true, "", ""},
        {"и", "Иван и Пётр", 2, 0, false, "Иван ", " Пётр"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.sub) + " in " + c.s + " n=" + std::to_string(c.n);
        EXPECT_EQ(StrBeforeA(A(c.sub), A(c.s), c.n, c.offset, c.caseSensitive), A(c.before)) << what;
        EXPECT_EQ(StrAfterA(A(c.sub), A(c.s), c.n, c.offset, c.caseSensitive), A(c.after)) << what;
        EXPECT_EQ(StrBeforeW(W(c.sub), W(c.s), c.n, c.offset, c.caseSensitive), W(c.before)) << what;
        EXPECT_EQ(StrAfterW(W(c.sub), W(c.s), c.n, c.offset, c.caseSensitive), W(c.after)) << what;
    }
}

// Had the text been case-folded as a whole, "İİx" would grow and x would be reported beyond 3, and
// "straße" would become seven units against six '?'.
TEST(QuenWinSearch, WideCaseIsPerCodeUnit) {
    // Changing case never changes a length, so positions stay where they are (İ has a
    // two-unit full lower case).
    EXPECT_EQ(PosNW(W("x"), W("İİx"), 1, 0, false), 3);
    EXPECT_TRUE(MatchesMaskW(W("??????"), W("straße"), false)); // ß has the two-unit full upper case "SS"
}

// ---------------------------------------------------------------- replacing and counting

TEST(QuenWinReplace, StrTranBothOverloads) {
    // startN is the 1-based occurrence where replacing begins; 0, or a number beyond the count,
    // leaves the text unchanged. maxCount limits how many are replaced, and both -1 and 0 mean all
    // of them: "a-b-c-d" with startN 1 and maxCount 2 gives "a+b+c-d". Matching is case-sensitive
    // ("aA" becomes "bA"). The "\r\r" case replaces only the one pair that exists.
    const struct {
        const char *s, *oldText, *newText;
        int startN, maxCount;
        const char* result;
    } cases[] = {
        {"aaa", "aa", "a", 1, -1, "a"}, // the remaining 'aa' as a whole is replaced again
        {"abc", "b", "b", 1, -1, "abc"},
        {"abc", "", "x", 1, -1, "abc"},
        {"", "a", "b", 1, -1, ""},
        {"a-b-c", "-", "--", 1, -1, "a--b--c"}, // never searched inside the inserted text
        {"a-b-c", "-", "", 1, -1, "abc"},
        {"a-b-c", "-", "+", 2, -1, "a-b+c"},
        {"a-b-c-d", "-", "+", 2, -1, "a-b+c+d"},
        {"a-b-c-d", "-", "+", 1, 2, "a+b+c-d"},
        {"a-b-c-d", "-", "+", 1, 0, "a+b+c+d"},
        {"a-b", "-", "+", 0, -1, "a-b"},
        {"a-b", "-", "+", 3, -1, "a-b"},
        {"-", "-", "+", 1, -1, "+"},
        {"x-", "-", "+", 1, -1, "x+"},
        {"aA", "a", "b", 1, -1, "bA"},
        {"мама мыла раму", "ма", "па", 1, -1, "папа мыла раму"},
        {"a\r\rb\r", "\r\r", "\r", 1, -1, "a\rb\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrTran(A(c.s), A(c.oldText), A(c.newText), c.startN, c.maxCount), A(c.result))
            << c.s << " / " << c.oldText << " / " << c.newText;
        EXPECT_EQ(StrTran(W(c.s), W(c.oldText), W(c.newText), c.startN, c.maxCount), W(c.result))
            << c.s << " / " << c.oldText << " / " << c.newText;
    }
    // Called without startN and maxCount, every line feed is replaced.
    EXPECT_EQ(StrTran(W("a\nb\nc"), W("\n"), W("\r\n")), W("a\r\nb\r\nc")); // the defaults replace all
}

// The replacement is one left-to-right pass over non-overlapping matches, and inserted text is
// never searched again. That is why "aaa" with "aa" → "a" gives "aa" here, where StrTran gives
// "a". It is also why the "&amp;#xA;" case does not collapse a second time.
TEST(QuenWinReplace, StrTranSpeedAnsiReplacesInOnePass) {
    const struct {
        const char *s, *oldText, *newText, *result;
    } cases[] = {
        {"a&amp;#xA;b&amp;#xA;", "&amp;#xA;", "&#xA;", "a&#xA;b&#xA;"},
        {"aaa", "aa", "a", "aa"},
        {"abc", "x", "y", "abc"},
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"},
        {"abc", "b", "b", "abc"},
        {"a.b", ".", "...", "a...b"},
        {"a.b.", ".", "", "ab"},
        {"....", "..", ".", ".."},
        {"ёж ёж", "ёж", "Ёж", "Ёж Ёж"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrTranSpeedAnsi(A(c.s), A(c.oldText), A(c.newText)), A(c.result))
            << c.s << " / " << c.oldText << " / " << c.newText;
}

// Each round builds 64 KiB of random 'a' and 'b'. The result must match QByteArray::replace, which
// also replaces non-overlapping matches from left to right.
TEST(QuenWinReplace, StrTranSpeedAnsiAgreesWithQtOnLongTexts) {
    QRandomGenerator random(20240611);
    const QByteArray olds[] = {"ab", "aba", "b", "abba"};
    const QByteArray news[] = {"", "X", "abab", "-----"};
    for (int round = 0; round < 16; ++round) {
        QByteArray s(1 << 16, Qt::Uninitialized);
        for (char& ch : s)
            ch = random.bounded(2) ? 'a' : 'b';
        // round % 4 and (round / 4) % 4 together visit all 16 pairings of the four old texts with
        // the four new texts over the 16 rounds.
        const QByteArray& oldText = olds[round % 4];
        const QByteArray& newText = news[(round / 4) % 4];
        QByteArray expected = s;
        expected.replace(oldText, newText);
        EXPECT_EQ(StrTranSpeedAnsi(s, oldText, newText), expected)
            << oldText.data() << " -> " << newText.data();
        // Each replacement changes the size by the length difference. So when the lengths differ,
        // the growth divided by that difference is the number of replacements. For example, "ab" →
        // "abab" adds 2 each time, so a growth of 200 means 100 matches. SubStrCountA must count
        // the same non-overlapping matches.
        if (newText.size() != oldText.size()) {
            EXPECT_EQ(SubStrCountA(s, oldText),
                      (expected.size() - s.size()) / (newText.size() - oldText.size()));
        }
    }
}

TEST(QuenWinReplace, StrTranSpeedAnsiReportsAnOverlongResult) {
    // 2^20 occurrences growing by 4095 bytes each would need more than 2^31 bytes.
    const QByteArray s(1 << 20, 'a');
    const QByteArray newText(4096, 'b');
    // The overflow is reported as a QuenWinExc whose message starts with the function's name, not
    // as a truncated result.
    try {
        StrTranSpeedAnsi(s, "a", newText);
        FAIL() << "no exception";
    } catch (const QuenWinExc& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("StrTranSpeedAnsi:Integer overflow"));
    }
}

// Counting is non-overlapping ("aaaa" holds "aa" twice, "aaa" once), and an empty substring counts
// 0.
TEST(QuenWinReplace, Counting) {
    const struct {
        const char *s, *sub;
        int count;
    } cases[] = {
        {"a,b,,c", ",", 3}, {"aaaa", "aa", 2}, {"aaa", "aa", 1}, {"", ",", 0},
        {"abc", "", 0},     {"abc", "x", 0},   {"яяя", "я", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubStrCountA(A(c.s), A(c.sub)), c.count) << c.s << " / " << c.sub;

    EXPECT_EQ(CharCountA("program%u*1,restorator%u*2,support%u*3", ','), 2);
    EXPECT_EQ(CharCountA("", ','), 0);
    EXPECT_EQ(CharCountA(",,", ','), 2);
    // The explicit size of 4 keeps the embedded NUL bytes, so '\0' is counted like any other byte.
    // In the next check, only the lowercase я bytes are counted, because the byte comparison is
    // case-sensitive.
    EXPECT_EQ(CharCountA(QByteArray("a\0b\0", 4), '\0'), 2);
    EXPECT_EQ(CharCountA(A("яЯя"), A("я").at(0)), 2);
}

// ---------------------------------------------------------------- words

TEST(QuenWinWords, DefaultDelimiterSet) {
    // The wide set has 77 characters, starting with U+0000 and ending with the apostrophe. It
    // includes lowercase я (U+044F) but not а or capital Я, so я splits words while its capital
    // does not.
    const QString& w = DefaultDelimsW();
    ASSERT_EQ(w.size(), 77);
    EXPECT_EQ(w.at(0), QChar(u'\0'));
    EXPECT_EQ(w.at(32), QChar(u' '));
    for (char16_t c : {u'\u007E', u'\u00A0', u'\u00B6', u',', u'\\', u'"', u'|', u'\u2116', u'_', u'\u044F',
                       u'\u0409', u'\u040C', u'\''})
        EXPECT_TRUE(w.contains(QChar(c))) << int(c);
    for (char16_t c : {u'a', u'0', u'@', u'`', u'\u0430', u'\u042F', u'\u00A9'})
        EXPECT_FALSE(w.contains(QChar(c))) << int(c);
    EXPECT_EQ(w.at(76), QChar(u'\''));

    // Converting the byte set from Windows-1251 gives exactly the wide set, so both twins split
    // words the same way.
    const QByteArray& a = DefaultDelimsA();
    ASSERT_EQ(a.size(), 77);
    EXPECT_EQ(platform::cp1251::ToUnicode(a), w);
    EXPECT_TRUE(a.contains('\xFF')); // я
    EXPECT_TRUE(a.contains('\x8A')); // Љ
    EXPECT_TRUE(a.contains('\x8D')); // Ќ
    EXPECT_TRUE(a.contains('\xB9')); // №
}

// n is 1-based, and 0 gives the last word. n beyond the count, negative n, an empty text or a text
// of only delimiters give an empty string. Runs of delimiters count as one, so ",,a,,b," has two
// words. Empty delimiters select the default set. In that set '.' and я are delimiters, so "моя"
// yields "мо", "Иванов И.И." has "И" as its second word, and the last word of "ЉубаЌа №5 (копия)"
// is "копи".
TEST(QuenWinWords, ExtractWordBothTwins) {
    const struct {
        const char *s, *delims;
        int n;
        const char* word;
    } cases[] = {
        {",,a,,b,", ",", 0, "b"},
        {",,a,,b,", ",", 1, "a"},
        {",,a,,b,", ",", 2, "b"},
        {",,a,,b,", ",", 3, ""},
        {",,a,,b,", ",", -1, ""},
        {"a b", "", 2, "b"},
        {"", ",", 1, ""},
        {"", ",", 0, ""},
        {",,,", ",", 0, ""},
        {",,,", ",", 1, ""},
        {"abc", ",", 1, "abc"},
        {"abc", ",", 0, "abc"},
        {"a;b,c", ",;", 2, "b"},
        {"a;b,c", ",;", 0, "c"},
        {"моя вещь", "", 1, "мо"},
        {"моя вещь", "", 2, "вещь"},
        {"моя вещь", "", 0, "вещь"},
        {"ЉубаЌа №5 (копия)", "", 0, "копи"},
        {"Иванов И.И.", "", 2, "И"},
        {"kind%url*1.0", "%*", 2, "url"},
        {"program%u*1,,x", ",", 2, "x"},
        {"program%u*1,,x", ",", 3, ""},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.s) + " / " + c.delims + " n=" + std::to_string(c.n);
        EXPECT_EQ(ExtractWordA(A(c.s), A(c.delims), c.n), A(c.word)) << what;
        EXPECT_EQ(ExtractWordW(W(c.s), W(c.delims), c.n), W(c.word)) << what;
    }
    // U+0000 is a default delimiter in both twins.
    EXPECT_EQ(ExtractWordA(QByteArray("a\0b", 3), "", 2), QByteArray("b"));
    // In both calls the string is built with an explicit length, so the NUL stays inside it and
    // separates the two words.
    EXPECT_EQ(ExtractWordW(QString::fromUtf16(u"a\0b", 3), QString(), 2), QStringLiteral("b"));
}

// Each run of delimiters becomes the first character of the set, and runs at either end are
// removed: with ",;", ";;a;,b," gives "a,b". The default set starts with U+0000, so its runs turn
// into NUL bytes. Empty delimiters leave the text unchanged; they do not fall back to the default
// set.
TEST(QuenWinWords, NormalizeAndCount) {
    EXPECT_EQ(NormalizeDelimsA(";;a;,b,", ",;"), QByteArray("a,b"));
    EXPECT_EQ(NormalizeDelimsA(" a  b ", " "), QByteArray("a b"));
    EXPECT_EQ(NormalizeDelimsA(",,,", ","), QByteArray());
    EXPECT_EQ(NormalizeDelimsA("a,b", ""), QByteArray("a,b"));
    EXPECT_EQ(NormalizeDelimsA("x y.z", DefaultDelimsA()), QByteArray("x\0y\0z", 5));

    // With empty delimiters, even a text of three spaces counts as one word. ",,," with "," counts
    // none, and an empty text counts 0.
    const struct {
        const char *s, *delims;
        int count;
    } cases[] = {
        {"abc", "", 1},
        {"   ", "", 1},
        {",,,", ",", 0},
        {"", ",", 0},
        {"a,,b", ",", 2},
        {" a b ", " ", 2},
        {"id; name,code", ";, ", 3},
        {"a", ",", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordCountA(A(c.s), A(c.delims)), c.count) << c.s << " / " << c.delims;
}

// Words first to last are returned with the delimiters between them, but without those before the
// first word or after the last. last = 0 or -1 means through the end, and a last beyond the count
// is cut to the final word. first = 0, first > last, or first beyond the count give an empty
// string. "aa a" with 2..2 gives the second word, not the second "a".
TEST(QuenWinWords, ExtractWordsKeepsTheSeparatorsBetween) {
    const struct {
        const char *s, *delims;
        int first, last;
        const char* words;
    } cases[] = {
        {"  a, b;c  ", " ,;", 1, 0, "a, b;c"},   {"  a, b;c  ", " ,;", 1, -1, "a, b;c"},
        {"  a, b;c  ", " ,;", 1, 2, "a, b"},     {"  a, b;c  ", " ,;", 2, 3, "b;c"},
        {"  a, b;c  ", " ,;", 2, 2, "b"},        {"  a, b;c  ", " ,;", 1, 9, "a, b;c"},
        {"  a, b;c  ", " ,;", 0, 2, ""},         {"  a, b;c  ", " ,;", 3, 2, ""},
        {"  a, b;c  ", " ,;", 4, 9, ""},         {"", " ", 1, 0, ""},
        {"Иванов И.И.", "", 1, 0, "Иванов И.И"}, {"aa a", " ", 2, 2, "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractWordsA(A(c.s), A(c.delims), c.first, c.last), A(c.words))
            << c.s << " " << c.first << ".." << c.last;
}

// The result is the 1-based start of word n, and 0 means the last word ("  ab cd" gives 6). n
// beyond the count, negative n, or a text with no words give 0.
TEST(QuenWinWords, WordStart) {
    const struct {
        const char *s, *delims;
        int n, pos;
    } cases[] = {
        {"  ab cd", " ", 1, 3}, {"  ab cd", " ", 2, 6},  {"  ab cd", " ", 0, 6},
        {"  ab cd", " ", 3, 0}, {"  ab cd", " ", -1, 0}, {"", " ", 0, 0},
        {"ab", "", 1, 1},       {"ab", "", 2, 0},        {"   ", " ", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordStartW(W(c.s), W(c.delims), c.n), c.pos) << c.s << " n=" << c.n;
}

// ---------------------------------------------------------------- characters

TEST(QuenWinChars, KeepDeleteAndRuns) {
    // The set of characters comes first and the text second, for both KeepChars and DeleteChars.
    // Keeping digits and '.' drops " г" but keeps the final '.'. An empty set or an empty text
    // gives an empty string.
    EXPECT_EQ(KeepCharsA(".0123456789", A("12.03.2024 г.")), QByteArray("12.03.2024."));
    EXPECT_EQ(KeepCharsA("", "abc"), QByteArray());
    EXPECT_EQ(KeepCharsA("abc", ""), QByteArray());
    EXPECT_EQ(DeleteCharsA("-/", "01-02/03"), QByteArray("010203"));
    EXPECT_EQ(DeleteCharsA("", "abc"), QByteArray("abc"));
    EXPECT_EQ(DeleteCharsA(A("я"), A("моя я")), A("мо "));

    // The set is every code point below U+0020 except tab, line feed and carriage return.
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        if (c != u'\t' && c != u'\n' && c != u'\r')
            controls.append(QChar(c));
    // The explicit length of 11 keeps the embedded U+0000, which counts as a control character and
    // is removed, while tab, CR and LF remain.
    EXPECT_EQ(DeleteCharsW(controls, QString::fromUtf16(u"a\u0001b\tc\u0007\r\n\u001F\0d", 11)),
              QString::fromUtf16(u"ab\tc\r\nd"));
    EXPECT_EQ(DeleteCharsW(QString(), W("abc")), W("abc"));

    const struct {
        const char *s, *chars, *run;
    } runs[] = {
        {"ab123c45", "0123456789", "123"},
        {"123", "0123456789", "123"},
        {"abc", "0123456789", ""},
        {"", "1", ""},
        {"12", "", ""},
        {"x??y???", "?", "??"},
    };
    for (const auto& r : runs)
        EXPECT_EQ(ExtractCharRunA(A(r.s), A(r.chars)), A(r.run)) << r.s;
}

// A short text is padded on the left up to width. A longer text keeps only its rightmost width
// characters, so "123456789" at width 7 gives "3456789". Width 0 or less gives an empty string.
TEST(QuenWinChars, PadLeftBothTwins) {
    const struct {
        const char* s;
        char pad;
        int width;
        const char* result;
    } cases[] = {
        {"123", '0', 7, "0000123"}, {"123456789", '0', 7, "3456789"},
        {"123", '0', 3, "123"},     {"123", '0', 0, ""},
        {"123", '0', -2, ""},       {"", '0', 2, "00"},
        {"", '0', 0, ""},           {"ab", ' ', 4, "  ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PadLeftA(c.s, c.pad, c.width), QByteArray(c.result)) << c.s << " " << c.width;
        EXPECT_EQ(PadLeftW(W(c.s), QChar(c.pad), c.width), W(c.result)) << c.s << " " << c.width;
    }
}

// Only trailing copies of the character are removed; leading and inner ones stay, and a text made
// only of that character becomes empty.
TEST(QuenWinChars, TrimRight) {
    EXPECT_EQ(TrimRightCharA("AB   ", ' '), QByteArray("AB"));
    EXPECT_EQ(TrimRightCharA("   ", ' '), QByteArray());
    EXPECT_EQ(TrimRightCharA(" a b", ' '), QByteArray(" a b"));
    EXPECT_EQ(TrimRightCharA("", ' '), QByteArray());
    EXPECT_EQ(TrimRightCharA("x..", '.'), QByteArray("x"));

    // Any mix of characters from the set is stripped from the end. An empty set leaves the text
    // unchanged.
    EXPECT_EQ(TrimRightCharsW(W("text\r\n\r\n"), W("\r\n")), W("text"));
    EXPECT_EQ(TrimRightCharsW(W("x\r\a\r"), W("\r\a")), W("x"));
    EXPECT_EQ(TrimRightCharsW(W("ab\nc"), W("\n")), W("ab\nc"));
    EXPECT_EQ(TrimRightCharsW(W("abc  "), QString()), W("abc  "));
    EXPECT_EQ(TrimRightCharsW(W("\r\n"), W("\r\n")), QString());
}

// The index is 1-based: index 2 with count 3 removes "bcd" from "abcdef", leaving "aef". Index 0
// counts from the end instead, so count 2 removes the last two characters. A count past the end is
// cut short. A count of 0, a negative index or count, or an index beyond the length leave the text
// unchanged.
TEST(QuenWinChars, DeleteStrBothTwins) {
    const struct {
        const char* s;
        int index, count;
        const char* result;
    } cases[] = {
        {"abcdef", 0, 2, "abcd"},
        {"abcdef", 2, 3, "aef"},
        {"abcdef", 1, 1, "bcdef"},
        {"abcdef", 5, 10, "abcd"},
        {"abcdef", 3, 0, "abcdef"},
        {"abcdef", 7, 1, "abcdef"},
        {"ab", 0, 5, ""},
        {"abcdef", -1, 2, "abcdef"},
        {"abcdef", 1, -1, "abcdef"},
        {"", 0, 1, ""},
        {"абвгд", 2, 2, "агд"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeleteStrA(A(c.s), c.index, c.count), A(c.result))
            << c.s << " " << c.index << "," << c.count;
        EXPECT_EQ(DeleteStrW(W(c.s), c.index, c.count), W(c.result))
            << c.s << " " << c.index << "," << c.count;
    }
}

// ---------------------------------------------------------------- mask, URL, XML, environment

TEST(QuenWinMask, WildcardMatch) {
    // '?' takes exactly one character and '*' any run, including none. An empty mask acts as '*',
    // while an empty text matches nothing, not even "*". Cases such as "*abc" against "ababc" and
    // "a*b*c" against "abxbyc" need the matcher to try a later match for '*' after an earlier one
    // fails. Case-insensitive matching covers Cyrillic, including Ё.
    const struct {
        const char *mask, *s;
        bool caseSensitive, match;
    } cases[] = {
        {"12?45", "12345", false, true},
        {"12?45", "1245", false, false},
        {"abc*", "abc", true, true},
        {"*abc*", "*xabc", true, true},
        {"", "*x", true, true}, // an empty mask is '*'
        {"", "", true, false},  // an empty text never matches
        {"*", "", true, false},
        {"?", "", true, false},
        {"*", "*ab", true, true},
        {"**", "abc", true, true},
        {"abc**", "abc", true, true},
        {"*c", "cc", true, true},
        {"*.txt", "a.txt.txt", true, true},
        {"*.txt", "a.txt.doc", true, false},
        {"a*b*c", "abxbyc", true, true},
        {"a*b*c", "abxbyd", true, false},
        {"a?c", "ac", true, false},
        {"*?", "a", true, true},
        {"?*?", "a", true, false},
        {"A*", "abc", true, false},
        {"A*", "abc", false, true},
        {"5", "5", true, true},
        {"5", "6", true, false},
        {"5", "55", true, false},
        {"??????", "000123", true, true},
        {"??????", "00012", true, false},
        {"12??56", "123456", true, true},
        {"000?23", "000123", true, true},
        {"*ПЕТРОВ*", "иван петров", false, true},
        {"*петров*", "Петров", true, false},
        {"*ёлка*", "ЁЛКА", false, true},
        {"*abc", "ababc", true, true},
        {"a*a*a", "aaa", true, true},
        {"a*a*a", "aa", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMaskW(W(c.mask), W(c.s), c.caseSensitive), c.match)
            << "'" << c.mask << "' vs '" << c.s << "' cs=" << c.caseSensitive;
}

// Only ASCII letters and digits are copied unchanged. Every other byte, including "-._~", bytes
// above 0x7F and NUL, becomes '%' followed by two uppercase hex digits. A space becomes '+' when
// spaceAsPlus is set and "%20" otherwise.
TEST(QuenWinUrl, FormEncoding) {
    const struct {
        QByteArray s;
        bool spaceAsPlus;
        QByteArray encoded;
    } cases[] = {
        {"a b-1", true, "a+b%2D1"},
        {"a b-1", false, "a%20b%2D1"},
        {"", true, ""},
        {"AZaz09", false, "AZaz09"},
        {"-._~", true, "%2D%2E%5F%7E"},
        {"a=1&b=%", true, "a%3D1%26b%3D%25"},
        {"\xE0\xFF", true, "%E0%FF"},
        {QByteArray("\0\n", 2), true, "%00%0A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncode(c.s, c.spaceAsPlus), c.encoded) << c.s.toStdString();
}

// Every carriage return is dropped and every line feed becomes "&#xA;", so CRLF gives one "&#xA;"
// and a lone CR disappears.
TEST(QuenWinXml, LineBreaks) {
    EXPECT_EQ(XmlLineBreaksW(W("a\r\nb")), W("a&#xA;b"));
    EXPECT_EQ(XmlLineBreaksW(W("\r")), QString());
    EXPECT_EQ(XmlLineBreaksW(W("\n\n")), W("&#xA;&#xA;"));
    EXPECT_EQ(XmlLineBreaksW(W("a\rb")), W("ab"));
    EXPECT_EQ(XmlLineBreaksW(W("товар")), W("товар"));
    EXPECT_EQ(XmlLineBreaksW(QString()), QString());
}

// Variables are set or removed first, so every case has a known environment. CommonProgramFiles is
// removed so that its reference stays literal on any machine. The values are removed again at the
// end so that they do not reach other tests.
TEST(QuenWinEnv, ExpandsKnownNamesOnly) {
    qputenv("CORVANE_TEST_A", "alpha");
    qputenv("CORVANE_TEST_RU", QStringLiteral("Заключения").toLocal8Bit());
    qputenv("CORVANE_TEST_EMPTY", "");
    qunsetenv("CORVANE_TEST_NONE");
    qunsetenv("CommonProgramFiles");
    const struct {
        const char *text, *expanded;
    } cases[] = {
        {"%CORVANE_TEST_A%\\x", "alpha\\x"},
        {"[%CORVANE_TEST_RU%]", "[Заключения]"},
        {"%CORVANE_TEST_A%%CORVANE_TEST_A%", "alphaalpha"},
        {"a%CORVANE_TEST_EMPTY%b", "ab"},
        {"%CORVANE_TEST_NONE%\\x", "%CORVANE_TEST_NONE%\\x"},
        {"%CORVANE_TEST_NONE%%CORVANE_TEST_A%", "%CORVANE_TEST_NONE%alpha"},
        {"%CommonProgramFiles%\\Palvaro\\pvDialogs.dll", "%CommonProgramFiles%\\Palvaro\\pvDialogs.dll"},
        {"%corvane_test_a%", "%corvane_test_a%"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"50% of %CORVANE_TEST_A%", "50% of %CORVANE_TEST_A%"}, // "% of %" is taken as a name
        {"%CORVANE_TEST_A", "%CORVANE_TEST_A"},
        {"", ""},
        {"plain", "plain"},
    };
    // A name that is set, even to an empty value, is replaced. A name that is unset stays literal,
    // %-signs included, and scanning resumes after it, so a name that follows still expands. The
    // lowercase spelling is left untouched. In "50% of %CORVANE_TEST_A%", the text between the
    // first two '%' is " of ", which is unknown; the remaining "CORVANE_TEST_A%" then has no
    // opening '%'.
    for (const auto& c : cases)
        EXPECT_EQ(ExpandEnvStrW(W(c.text)), W(c.expanded)) << c.text;
    qunsetenv("CORVANE_TEST_A");
    qunsetenv("CORVANE_TEST_RU");
    qunsetenv("CORVANE_TEST_EMPTY");
}

// A result that fits is returned in full. One that does not leaves the whole text unexpanded,
// never partly expanded.
TEST(QuenWinEnv, ResultLongerThanTheBufferLeavesTheText) {
    qputenv("CORVANE_TEST_LONG", QByteArray(20000, 'x'));
    const QString once = QStringLiteral("%CORVANE_TEST_LONG%");
    EXPECT_EQ(ExpandEnvStrW(once).size(), 20000);
    const QString twice = once + once;
    // Two 20000-character values would need 40000 characters, more than fits, so the text comes
    // back unchanged.
    EXPECT_EQ(ExpandEnvStrW(twice), twice);
    qputenv("CORVANE_TEST_LONG", QByteArray(32767, 'y'));
    EXPECT_EQ(ExpandEnvStrW(once).size(), 32767);
    // A 32767-character result is accepted, but the extra "z" makes it 32768, and then the text is
    // returned unexpanded.
    EXPECT_EQ(ExpandEnvStrW(once + QStringLiteral("z")), once + QStringLiteral("z"));
    qunsetenv("CORVANE_TEST_LONG");
}
