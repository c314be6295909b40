/*
 * Implements the string routines declared in QuenWin.h in two twins, byte strings and wide
 * strings. Templates in the anonymous namespace hold the shared logic, so each A and W pair
 * differs only in its string type. int arithmetic on positions and lengths goes through checked
 * helpers that throw ERangeError on overflow. PosN, StrBefore, StrAfter, ExtractWords, WordStart,
 * ExtractWordW and PadLeft catch any exception and return 0 or an empty string. StrTran and
 * StrTranSpeedAnsi instead rethrow errors as QuenWinExc, with the routine's name in front of the
 * message.
 */
#include "QuenWin.h"

#include "Cp1251.h"

#include <QChar>
#include <QList>

#include <array>
#include <climits>
#include <cstring>

namespace {

// Positions and lengths are ints; arithmetic that leaves their range fails the routine.
[[noreturn]] void Overflow() {
    throw ERangeError(QStringLiteral("Integer overflow"));
}

// Sizes above INT_MAX throw, so the cast below never truncates and callers can keep every length
// in an int.
template <class Str> int Len(const Str& s) {
    if (s.size() > INT_MAX)
        Overflow();
    return static_cast<int>(s.size());
}

int CheckedAdd(int a, int b) {
    int r;
    if (__builtin_add_overflow(a, b, &r))
        Overflow();
    return r;
}

// The 1-based position of a 0-based index.
int OnePos(qsizetype index) {
    // An index of INT_MAX would give INT_MAX + 1, so it is refused. An index of -1, which is
    // indexOf's "not found", gives 0, and callers rely on that.
    if (index >= INT_MAX)
        Overflow();
    return static_cast<int>(index) + 1;
}

int CheckedSub(int a, int b) {
    int r;
    if (__builtin_sub_overflow(a, b, &r))
        Overflow();
    return r;
}

int CheckedMul(int a, int b) {
    int r;
    if (__builtin_mul_overflow(a, b, &r))
        Overflow();
    return r;
}

// Letter case per character: 8-bit text in the code page, wide text per UTF-16 unit, so the
// lengths (and with them every position) stay as they are.
QByteArray Lower(const QByteArray& s) {
    return platform::cp1251::LowerA(s);
}

QString Lower(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        c = c.toLower();
    return r;
}

QString Upper(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        c = c.toUpper();
    return r;
}

// Membership of bytes in a character set.
struct ByteSet {
    // One flag per byte value. The unsigned char casts matter because char may be signed, and a
    // byte such as 0xE0 would otherwise index below 0.
    std::array<bool, 256> in{};
    explicit ByteSet(const QByteArray& chars) {
        for (char c : chars)
            in[static_cast<unsigned char>(c)] = true;
    }
    bool Has(char c) const { return in[static_cast<unsigned char>(c)]; }
};

// 1-based position of the n-th (0: the last) non-overlapping occurrence of sub in s behind
// its first offset characters; 0 when there is none.
template <class Str> int PosNImpl(const Str& sub, const Str& s, int n, int offset, bool caseSensitive) {
    const int subLen = Len(sub);
    const int sLen = Len(s);
    // A negative n, an empty sub, or a sub longer than s finds nothing.
    if (n < 0 || subLen == 0 || subLen > sLen)
        return 0;
    if (offset < 0)
        offset = 0;
    // An offset at or past the end finds nothing; a negative offset searches from the start.
    if (offset >= sLen)
        return 0;
    const Str what = caseSensitive ? sub : Lower(sub);
    const Str text = caseSensitive ? s : Lower(s);
    int count = 0;
    int last = 0;
    // The returned position counts from the start of s, not from offset. Searching on from i +
    // subLen keeps occurrences from overlapping: "aa" in "aaaa" is found at 1 and 3, never at 2.
    // So n = 0 gives 3 and n = 3 gives 0.
    qsizetype from = offset;
    for (;;) {
        const qsizetype i = text.indexOf(what, from);
        if (i < 0)
            break;
        count = CheckedAdd(count, 1);
        last = OnePos(i);
        if (count == n)
            return last;
        from = i + subLen;
    }
    return n == 0 ? last : 0;
}

template <class Str> Str StrBeforeImpl(const Str& sub, const Str& s, int n, int offset, bool caseSensitive) {
    try {
        const int pos = PosNImpl(sub, s, n, offset, caseSensitive);
        // Takes the pos - 1 characters in front of the occurrence. For example, "," in "a,b,c"
        // with n = 2 is at position 4, so the result is "a,b". Not found and an occurrence at
        // position 1 both give an empty string.
        return pos == 0 ? Str() : s.left(pos - 1);
    } catch (...) {
        return Str();
    }
}

template <class Str> Str StrAfterImpl(const Str& sub, const Str& s, int n, int offset, bool caseSensitive) {
    try {
        if (n < 0)
            return Str();
        // Unlike PosNImpl, the search runs inside the text behind offset, so indices here are
        // relative to rest. A non-positive offset means the whole string, and an offset past the
        // end leaves nothing to find.
        const Str rest = offset > 0 ? s.mid(offset) : s;
        const int subLen = Len(sub);
        if (subLen == 0)
            return Str();
        const Str what = caseSensitive ? sub : Lower(sub);
        const Str text = caseSensitive ? rest : Lower(rest);
        int count = 0;
        qsizetype behind = -1; // index behind the chosen occurrence
        qsizetype from = 0;
        for (;;) {
            const qsizetype i = text.indexOf(what, from);
            if (i < 0)
                break;
            ++count;
            behind = i + subLen;
            if (count == n)
                break;
            from = behind;
        }
        // Nothing found, or fewer than n occurrences for n > 0, gives an empty string. With n = 0
        // the loop runs to the end, so "," in "a,b,c" gives "c".
        if (behind < 0 || (n > 0 && count < n))
            return Str();
        return rest.mid(behind);
    } catch (...) {
        return Str();
    }
}

template <class Str>
Str StrTranImpl(const Str& s, const Str& oldText, const Str& newText, int startN, int maxCount) {
    Str result = s;
    // An empty Old, or a New equal to Old, leaves the text unchanged.
    if (oldText.isEmpty() || oldText == newText)
        return result;
    const int oldLen = Len(oldText);
    const int newLen = Len(newText);
    int offset = 0;
    int count = 0;
    // A startN of 0 or less replaces nothing. For example, s = "a.b.c", old = ".", new = "--" and
    // startN = 2 replaces the dot at position 4, giving "a.b--c". The next search then starts at
    // offset 5 and finds nothing, so the first dot stays.
    while (startN > 0 && !result.isEmpty()) {
        const int pos = PosNImpl(oldText, result, startN, offset, true);
        if (pos == 0) {
            // No occurrence behind the offset; a text that is one occurrence as a whole is
            // still replaced.
            if (result != oldText)
                break;
            result = newText;
            offset = newLen;
        } else {
            // The new length is computed only so that an overflow throws before the string grows;
            // the value itself is discarded.
            CheckedAdd(CheckedSub(Len(result), oldLen), newLen);
            result.replace(pos - 1, oldLen, newText);
            // The next search starts behind the inserted text, so an occurrence of Old that New
            // creates is never replaced again.
            offset = CheckedAdd(pos - 1, newLen);
        }
        ++count;
        // After the first replacement every later occurrence counts, so the search always takes
        // the next one.
        startN = 1;
        // A maxCount of 0 or less means no limit; the header's default is -1.
        if (maxCount > 0 && count >= maxCount)
            break;
    }
    return result;
}

template <class Str>
Str StrTranWrapped(const Str& s, const Str& oldText, const Str& newText, int startN, int maxCount) {
    try {
        return StrTranImpl(s, oldText, newText, startN, maxCount);
    } catch (const Exception& e) {
        // The routine's name is put in front of the message of Exception and std::exception
        // errors; other exception types pass through unchanged.
        throw QuenWinExc(QStringLiteral("StrTran:") + e.Message());
    } catch (const std::exception& e) {
        throw QuenWinExc(QStringLiteral("StrTran:") + QString::fromUtf8(e.what()));
    }
}

// Start (0-based) and end (exclusive) of every word of s.
struct Span {
    qsizetype start;
    qsizetype end;
};

// Each span is a maximal run of non-delimiters. For example, ",ab,,c" with ',' gives {1,3} and
// {5,6}.
template <class Str, class IsDelim> QList<Span> Words(const Str& s, IsDelim isDelim) {
    QList<Span> words;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && isDelim(s.at(i)))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !isDelim(s.at(i)))
            ++i;
        words.append({start, i});
    }
    return words;
}

} // namespace

// ---------------------------------------------------------------- search

int PosA(const QByteArray& Sub, const QByteArray& S) {
    // Always case-sensitive and searched from the start. When S lacks Sub, indexOf gives -1, and
    // OnePos turns it into 0.
    if (Sub.isEmpty() || S.isEmpty() || Sub.size() > S.size())
        return 0;
    return OnePos(S.indexOf(Sub));
}

int PosW(const QString& Sub, const QString& S) {
    if (Sub.isEmpty() || S.isEmpty() || Sub.size() > S.size())
        return 0;
    return OnePos(S.indexOf(Sub));
}

int PosNA(const QByteArray& Sub, const QByteArray& S, int N, int Offset, bool CaseSensitive) {
    try {
        return PosNImpl(Sub, S, N, Offset, CaseSensitive);
    } catch (...) {
        return 0;
    }
}

int PosNW(const QString& Sub, const QString& S, int N, int Offset, bool CaseSensitive) {
    try {
        return PosNImpl(Sub, S, N, Offset, CaseSensitive);
    } catch (...) {
        return 0;
    }
}

QByteArray StrBeforeA(const QByteArray& Sub, const QByteArray& S, int N, int Offset, bool CaseSensitive) {
    return StrBeforeImpl(Sub, S, N, Offset, CaseSensitive);
}

QString StrBeforeW(const QString& Sub, const QString& S, int N, int Offset, bool CaseSensitive) {
    return StrBeforeImpl(Sub, S, N, Offset, CaseSensitive);
}

QByteArray StrAfterA(const QByteArray& Sub, const QByteArray& S, int N, int Offset, bool CaseSensitive) {
    return StrAfterImpl(Sub, S, N, Offset, CaseSensitive);
}

QString StrAfterW(const QString& Sub, const QString& S, int N, int Offset, bool CaseSensitive) {
    return StrAfterImpl(Sub, S, N, Offset, CaseSensitive);
}

// ---------------------------------------------------------------- replacing and counting

QByteArray StrTran(const QByteArray& S, const QByteArray& Old, const QByteArray& New, int StartN,
                   int MaxCount) {
    return StrTranWrapped(S, Old, New, StartN, MaxCount);
}

QString StrTran(const QString& S, const QString& Old, const QString& New, int StartN, int MaxCount) {
    return StrTranWrapped(S, Old, New, StartN, MaxCount);
}

// Counts the occurrences first so that the result is allocated once at its exact size. For
// example, "a.b.c" with "." changed to "--" has 2 occurrences and a size of 5 + 2 * 1 = 7, giving
// "a--b--c". The count and the copy loop both scan left to right without overlap, so the copies
// fill exactly that size.
QByteArray StrTranSpeedAnsi(const QByteArray& S, const QByteArray& Old, const QByteArray& New) {
    try {
        if (S.isEmpty() || Old.isEmpty() || Old == New)
            return S;
        const int count = SubStrCountA(S, Old);
        const int oldLen = Len(Old);
        const int newLen = Len(New);
        const int size = CheckedAdd(Len(S), CheckedMul(count, CheckedSub(newLen, oldLen)));
        QByteArray out(size, Qt::Uninitialized);
        char* d = out.data();
        const char* src = S.constData();
        qsizetype at = 0;
        for (;;) {
            const qsizetype i = S.indexOf(Old, at);
            if (i < 0)
                break;
            std::memcpy(d, src + at, static_cast<size_t>(i - at));
            d += i - at;
            std::memcpy(d, New.constData(), static_cast<size_t>(newLen));
            d += newLen;
            at = i + oldLen;
        }
        std::memcpy(d, src + at, static_cast<size_t>(S.size() - at));
        return out;
    } catch (const Exception& e) {
        throw QuenWinExc(QStringLiteral("StrTranSpeedAnsi:") + e.Message());
    } catch (const std::exception& e) {
        throw QuenWinExc(QStringLiteral("StrTranSpeedAnsi:") + QString::fromUtf8(e.what()));
    }
}

// Occurrences do not overlap: "aa" occurs twice in "aaaa".
int SubStrCountA(const QByteArray& S, const QByteArray& Sub) {
    if (S.isEmpty() || Sub.isEmpty())
        return 0;
    int count = 0;
    qsizetype at = 0;
    for (;;) {
        const qsizetype i = S.indexOf(Sub, at);
        if (i < 0)
            break;
        count = CheckedAdd(count, 1);
        at = i + Sub.size();
    }
    return count;
}

int CharCountA(const QByteArray& S, char C) {
    const qsizetype n = S.count(C);
    if (n > INT_MAX)
        Overflow();
    return static_cast<int>(n);
}

// ---------------------------------------------------------------- words

const QString& DefaultDelimsW() {
    // Built once on first use. The order matters, because the 8-bit word routines fold delimiter
    // runs into the first character of their set. Space and the double quote appear twice, which
    // is harmless since only membership is tested.
    static const QString delims = [] {
        QString d;
        for (char16_t c = 0x0000; c <= 0x0020; ++c)
            d.append(QChar(c));
        for (char16_t c : {u'\u007E', u'\u007F', u'\u00A0', u'\u00A6', u'\u00AC', u'\u00AD', u'\u00B0',
                           u'\u00B1', u'\u00B6'})
            d.append(QChar(c));
        d.append(QStringLiteral(" ,.;:!?/\\<>()^\"#&+-*%$[]={}|\""));
        d.append(QChar(u'\u2116'));
        d.append(QChar(u'_'));
        d.append(QChar(u'\u044F'));
        d.append(QChar(u'\u0409'));
        d.append(QChar(u'\u040C'));
        d.append(QChar(u'\''));
        return d;
    }();
    return delims;
}

const QByteArray& DefaultDelimsA() {
    static const QByteArray delims = platform::cp1251::FromUnicode(DefaultDelimsW());
    return delims;
}

// Folds each run of delimiters into one copy of Delims' first character and drops that copy at
// either end. For example, ",,a;b," with ",;" becomes ",a,b," and then "a,b". After this, words
// are separated by exactly one fold character.
QByteArray NormalizeDelimsA(const QByteArray& S, const QByteArray& Delims) {
    if (Delims.isEmpty())
        return S;
    const ByteSet delim(Delims);
    const char fold = Delims.at(0);
    QByteArray out;
    out.reserve(S.size());
    bool afterDelim = false;
    for (char c : S) {
        if (delim.Has(c)) {
            if (!afterDelim)
                out.append(fold);
            afterDelim = true;
        } else {
            out.append(c);
            afterDelim = false;
        }
    }
    if (!out.isEmpty() && out.front() == fold)
        out.remove(0, 1);
    if (!out.isEmpty() && out.back() == fold)
        out.chop(1);
    return out;
}

// With single separators, the N-th word starts behind the (N - 1)-th fold character. For N = 0,
// lastIndexOf gives -1 when there is only one word, and mid(0) then returns the whole text.
QByteArray ExtractWordA(const QByteArray& S, const QByteArray& Delims, int N) {
    if (S.isEmpty() || N < 0)
        return {};
    const QByteArray& delims = Delims.isEmpty() ? DefaultDelimsA() : Delims;
    const QByteArray text = NormalizeDelimsA(S, delims);
    if (text.isEmpty())
        return {};
    const char fold = delims.at(0);
    if (N == 0)
        return text.mid(text.lastIndexOf(fold) + 1);
    qsizetype start = 0;
    for (int i = 1; i < N; ++i) {
        const qsizetype d = text.indexOf(fold, start);
        if (d < 0)
            return {};
        start = d + 1;
    }
    const qsizetype end = text.indexOf(fold, start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

int WordCountA(const QByteArray& S, const QByteArray& Delims) {
    if (S.isEmpty())
        return 0;
    // Without delimiters, a non-empty string is one word.
    if (Delims.isEmpty())
        return 1;
    const QByteArray text = NormalizeDelimsA(S, Delims);
    if (text.isEmpty())
        return 0;
    // Separators plus one: ",,a;b," becomes "a,b", which holds 2 words.
    return CharCountA(text, Delims.at(0)) + 1;
}

// Returns the original text from the start of word First to the end of word Last, with the
// delimiters between them kept as written. For example, "a, b;c" with ", ;", First 2 and Last 3
// gives "b;c". A Last of 0 or less means through the last word, and a Last above the count is
// clamped to it.
QByteArray ExtractWordsA(const QByteArray& S, const QByteArray& Delims, int First, int Last) {
    try {
        const QByteArray& delims = Delims.isEmpty() ? DefaultDelimsA() : Delims;
        const int count = WordCountA(S, delims);
        if (Last <= 0)
            Last = count;
        if (First < 1 || First > Last || First > count)
            return {};
        const ByteSet delim(delims);
        const QList<Span> words = Words(S, [&](char c) { return delim.Has(c); });
        const Span& first = words.at(First - 1);
        const Span& last = words.at(std::min(Last, count) - 1);
        return S.mid(first.start, last.end - first.start);
    } catch (...) {
        return {};
    }
}

// A word starts at a non-delimiter that stands at the beginning or behind a delimiter. For
// example, "  ab cd" with " " and N = 2 gives 6, and N = 0 gives the start of the last word. An
// empty Delims makes the whole string one word, since no default set is substituted here.
int WordStartW(const QString& S, const QString& Delims, int N) {
    try {
        if (N < 0)
            return 0;
        int count = 0;
        int start = 0;
        bool afterDelim = true;
        for (qsizetype i = 0; i < S.size(); ++i) {
            const bool isDelim = Delims.contains(S.at(i));
            if (!isDelim && afterDelim) {
                count = CheckedAdd(count, 1);
                start = OnePos(i);
                if (count == N)
                    return start;
            }
            afterDelim = isDelim;
        }
        return N == 0 ? start : 0;
    } catch (...) {
        return 0;
    }
}

QString ExtractWordW(const QString& S, const QString& Delims, int N) {
    try {
        if (S.isEmpty() || N < 0)
            return {};
        const QString& delims = Delims.isEmpty() ? DefaultDelimsW() : Delims;
        const int start = WordStartW(S, delims, N);
        if (start == 0)
            return {};
        // The word runs from its start up to the next delimiter or the end of S.
        qsizetype end = start - 1;
        while (end < S.size() && !delims.contains(S.at(end)))
            ++end;
        return S.mid(start - 1, end - (start - 1));
    } catch (...) {
        return {};
    }
}

// ---------------------------------------------------------------- characters

QByteArray KeepCharsA(const QByteArray& Chars, const QByteArray& S) {
    // Keeps the bytes found in Chars, in their original order.
    const ByteSet keep(Chars);
    QByteArray out;
    out.reserve(S.size());
    for (char c : S)
        if (keep.Has(c))
            out.append(c);
    return out;
}

QByteArray DeleteCharsA(const QByteArray& Chars, const QByteArray& S) {
    const ByteSet drop(Chars);
    QByteArray out;
    out.reserve(S.size());
    for (char c : S)
        if (!drop.Has(c))
            out.append(c);
    return out;
}

QString DeleteCharsW(const QString& Chars, const QString& S) {
    QString out;
    out.reserve(S.size());
    for (QChar c : S)
        if (!Chars.contains(c))
            out.append(c);
    return out;
}

// Returns the first maximal run of bytes that all belong to Chars. For example, "ab123c45" with
// digits gives "123". When no byte belongs, start reaches the end and the result is empty.
QByteArray ExtractCharRunA(const QByteArray& S, const QByteArray& Chars) {
    if (S.isEmpty() || Chars.isEmpty())
        return {};
    const ByteSet run(Chars);
    qsizetype start = 0;
    while (start < S.size() && !run.Has(S.at(start)))
        ++start;
    qsizetype end = start;
    while (end < S.size() && run.Has(S.at(end)))
        ++end;
    return S.mid(start, end - start);
}

// ---------------------------------------------------------------- padding and trimming

namespace {

// Pads on the left up to Width: "7" with '0' and width 3 gives "007". A shorter Width keeps the
// rightmost characters: "12345" with width 3 gives "345". A Width of 0 or less gives an empty
// string.
template <class Str, class Ch> Str PadLeftImpl(const Str& s, Ch padChar, int width) {
    try {
        const int len = Len(s);
        if (width < len)
            return width <= 0 ? Str() : s.right(width);
        return Str(width - len, padChar) + s;
    } catch (...) {
        return Str();
    }
}

// Index is 1-based: "abcdef" with index 2 and count 3 gives "aef", and remove stops at the end.
// Index 0 instead cuts Count characters from the end, so "abcdef" with count 2 gives "abcd". An
// index out of range leaves the string as it is.
template <class Str> Str DeleteStrImpl(const Str& s, int index, int count) {
    if (count <= 0)
        return s;
    const qsizetype len = s.size();
    if (index == 0)
        return s.left(std::max<qsizetype>(0, len - count));
    if (index < 0 || index > len)
        return s;
    Str out = s;
    out.remove(index - 1, count);
    return out;
}

} // namespace

QByteArray PadLeftA(const QByteArray& S, char PadChar, int Width) {
    return PadLeftImpl(S, PadChar, Width);
}

QString PadLeftW(const QString& S, QChar PadChar, int Width) {
    return PadLeftImpl(S, PadChar, Width);
}

QByteArray TrimRightCharA(const QByteArray& S, char Ch) {
    qsizetype n = S.size();
    while (n > 0 && S.at(n - 1) == Ch)
        --n;
    return S.left(n);
}

QString TrimRightCharsW(const QString& S, const QString& Chars) {
    if (Chars.isEmpty())
        return S;
    qsizetype n = S.size();
    while (n > 0 && Chars.contains(S.at(n - 1)))
        --n;
    return S.left(n);
}

QByteArray DeleteStrA(const QByteArray& S, int Index, int Count) {
    return DeleteStrImpl(S, Index, Count);
}

QString DeleteStrW(const QString& S, int Index, int Count) {
    return DeleteStrImpl(S, Index, Count);
}

// ---------------------------------------------------------------- mask, URL, XML, environment

bool MatchesMaskW(const QString& Mask, const QString& S, bool CaseSensitive) {
    // An empty S never matches, not even "*", while an empty mask counts as "*". Case is folded
    // per UTF-16 unit, as in Upper.
    if (S.isEmpty())
        return false;
    QString mask = Mask.isEmpty() ? QStringLiteral("*") : Mask;
    QString text = S;
    if (!CaseSensitive) {
        mask = Upper(mask);
        text = Upper(text);
    }
    const qsizetype m = mask.size();
    const qsizetype n = text.size();
    qsizetype i = 0;      // in text
    qsizetype j = 0;      // in mask
    qsizetype star = -1;  // mask index of the last star seen
    qsizetype resume = 0; // text index where that star's run ends so far
    // '*' takes any run, the empty run included, and '?' takes exactly one character. For example,
    // "a*c" against "abbc": after the 'a', the star first takes nothing. 'c' then fails against
    // each 'b', so the star takes one more character each time, until 'c' meets 'c' and the mask
    // is used up.
    while (i < n) {
        if (j < m && mask.at(j) == u'*') {
            star = j++;
            resume = i;
        } else if (j < m && (mask.at(j) == u'?' || mask.at(j) == text.at(i))) {
            ++i;
            ++j;
        } else if (star >= 0) {
            // Let the last star take one more character and try again behind it.
            j = star + 1;
            i = ++resume;
        } else {
            return false;
        }
    }
    while (j < m && mask.at(j) == u'*')
        ++j;
    return j == m;
}

QByteArray UrlEncode(const QByteArray& S, bool SpaceAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(S.size() * 3);
    for (char ch : S) {
        const auto c = static_cast<unsigned char>(ch);
        // Only ASCII letters and digits pass through unchanged. Every other byte, '-', '.', '_'
        // and '~' included, becomes % and two uppercase hex digits: "/" gives "%2F", and a space
        // gives "%20" unless SpaceAsPlus is set.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.append(ch);
        } else if (c == ' ' && SpaceAsPlus) {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

QString XmlLineBreaksW(const QString& S) {
    QString out;
    out.reserve(S.size());
    // Every CR is dropped, a lone one included, and each LF becomes the character reference &#xA;.
    // So "a\r\nb" gives "a&#xA;b".
    for (QChar c : S) {
        if (c == u'\r')
            continue;
        if (c == u'\n')
            out.append(QStringLiteral("&#xA;"));
        else
            out.append(c);
    }
    return out;
}

QString ExpandEnvStrW(const QString& S) {
    // The expansion had a buffer of 32,768 characters with its terminator; a longer result is
    // not produced and the text stays as written.
    constexpr qsizetype kMaxChars = 32767;
    QString out;
    const qsizetype n = S.size();
    qsizetype i = 0;
    while (i < n) {
        // Text between a pair of '%' signs is read as a variable name. For example, "%HOME%/x"
        // with HOME set to "/h" gives "/h/x". A name that is empty, contains '=' or NUL, or is not
        // set keeps its percent signs, so "%%" stays "%%". A trailing unmatched '%' is copied as
        // it is.
        const qsizetype open = S.indexOf(u'%', i);
        const qsizetype close = open < 0 ? -1 : S.indexOf(u'%', open + 1);
        if (close < 0) {
            out.append(QStringView(S).mid(i));
            break;
        }
        out.append(QStringView(S).mid(i, open - i));
        const QString name = S.mid(open + 1, close - open - 1);
        // The name is looked up in the local 8-bit encoding.
        const QByteArray key = name.toLocal8Bit();
        const bool known = !name.isEmpty() && !name.contains(u'=') && !name.contains(QChar(u'\0')) &&
                           qEnvironmentVariableIsSet(key.constData());
        if (known)
            out.append(qEnvironmentVariable(key.constData()));
        else
            out.append(QStringView(S).mid(open, close - open + 1)); // stays as written
        i = close + 1;
        if (out.size() > kMaxChars)
            return S;
    }
    if (out.size() > kMaxChars)
        return S;
    return out;
}
