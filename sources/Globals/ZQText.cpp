/*
 * Converts millimetre measures to device dots, searches for a font size that gives a sample text a
 * target width, and word-wraps 8-bit text onto a painter. Wrap is the shared engine. It splits the
 * text into paragraphs, shortens each line word by word until its measured width fits, and hands
 * each line to a callback. MemoPrint's callback draws the lines; CountLinesMemo's callback only
 * lets them be counted. Arithmetic goes through CheckedMul and CheckedAdd, so an overflow raises
 * ERangeError, and the public routines rethrow caught failures as ZQTextExt named after the
 * routine.
 */
#include "ZQText.h"

#include "Cp1251.h"

#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QPainter>
#include <QString>

#include <functional>

namespace {

int32_t CheckedMul(int32_t a, int32_t b) {
    int32_t r = 0;
    // The GCC/Clang builtin stores the wrapped product and returns true on overflow; an overflow
    // raises instead of wrapping.
    if (__builtin_mul_overflow(a, b, &r))
        throw ERangeError(QStringLiteral("integer overflow"));
    return r;
}

int32_t CheckedAdd(int32_t a, int32_t b) {
    int32_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        throw ERangeError(QStringLiteral("integer overflow"));
    return r;
}

// The products are signed and overflow-checked, the division is unsigned.
int32_t Scale(int32_t Value, int32_t Resolution, int32_t Divisor) {
    const int32_t product = CheckedMul(Value, Resolution);
    if (Divisor == 0)
        throw ERangeError(QStringLiteral("division by zero"));
    // Example: Value 50, Resolution 600, SizeMm 25 gives 30000 / 25 = 1200. The quotient is
    // truncated.
    return static_cast<int32_t>(static_cast<uint32_t>(product) / static_cast<uint32_t>(Divisor));
}

int TextWidth(const QPainter& Canvas, const QByteArray& Text) {
    // The bytes are decoded as code page 1251 and measured with the painter's font on the
    // painter's device, so the width is in that device's dots.
    return QFontMetrics(Canvas.font(), Canvas.device()).horizontalAdvance(platform::cp1251::ToUnicode(Text));
}

void SetFontSize(QPainter& Canvas, int Size) {
    QFont font = Canvas.font();
    font.setPointSize(Size);
    Canvas.setFont(font);
}

void CheckFontSize(int Size) {
    // The ERangeError raised here reaches the caller converted to ZQTextExt by the calling
    // routine.
    if (Size > 255)
        throw ERangeError(QStringLiteral("font size %1 is above 255").arg(Size));
}

// The paragraphs of Text: the parts between runs of line feeds, carriage returns removed,
// up to the first empty one.
QList<QByteArray> Paragraphs(const QByteArray& Text) {
    QList<QByteArray> result;
    // Example: "a\n\nb\r\n\r\nc" splits into "a", "", "b\r", "\r", "c". The empty part is skipped
    // and "b" is kept. "\r" becomes empty once stripped and stops the loop, so "c" is dropped.
    for (const QByteArray& part : Text.split('\n')) {
        if (part.isEmpty())
            continue; // a run of line feeds is one separator
        QByteArray paragraph = part;
        paragraph.replace("\r", "");
        if (paragraph.isEmpty())
            break; // a blank line ends the text
        result.append(paragraph);
    }
    return result;
}

// The length of the first Words words of Rest, with the blanks before and between them.
qsizetype PrefixOfWords(const QByteArray& Rest, int Words) {
    qsizetype pos = 0;
    // Each round skips the blanks and then one word. For "  ab cd ef" and Words 2 the result is 7,
    // which covers "  ab cd".
    for (int w = 0; w < Words; ++w) {
        while (pos < Rest.size() && Rest[pos] == ' ')
            ++pos;
        while (pos < Rest.size() && Rest[pos] != ' ')
            ++pos;
    }
    return pos;
}

int WordCount(const QByteArray& Text) {
    int count = 0;
    bool inWord = false;
    for (char c : Text) {
        // A word is counted on each step from a blank, or from the start, onto a non-blank, so a
        // run of blanks separates only once.
        const bool blank = c == ' ';
        if (!blank && !inWord)
            ++count;
        inWord = !blank;
    }
    return count;
}

QByteArray TrimRight(const QByteArray& Text) {
    qsizetype n = Text.size();
    while (n > 0 && Text[n - 1] == ' ')
        --n;
    return Text.left(n);
}

// Wraps Text into lines and hands each taken line to Take with its number (0 first); Take
// returns false to stop. Returns the number of lines taken.
int Wrap(const QPainter& Canvas, const QByteArray& Text, int32_t Width, int32_t Indent,
         const std::function<bool(const QByteArray&, int32_t)>& Take) {
    int32_t lines = 0;
    // The first line's room is Width minus Indent, written as an addition of Indent × -1 so that
    // both steps are overflow-checked.
    const int32_t firstWidth = CheckedAdd(Width, CheckedMul(Indent, -1));
    for (const QByteArray& paragraph : Paragraphs(Text)) {
        QByteArray rest = paragraph;
        while (!rest.isEmpty()) {
            // Only the first line of the whole text, when lines is 0, is narrowed by the indent;
            // later paragraphs start at the full Width.
            const int32_t available = lines == 0 ? firstWidth : Width;
            QByteArray line = rest;
            int words = WordCount(rest);
            // Starts from the whole rest and drops one trailing word per pass, measuring again
            // each time, until the line fits or no word is left.
            while (TextWidth(Canvas, line) > available) {
                --words;
                if (words <= 0) {
                    line = rest; // not even the first word fits: the whole rest takes the line
                    break;
                }
                line = rest.left(PrefixOfWords(rest, words));
            }
            const int32_t number = lines;
            // The line is counted before Take is asked, so a Take that returns false still has its
            // line included in the returned count.
            lines = CheckedAdd(lines, 1);
            if (!Take(line, number))
                return lines;
            // line is always a prefix of rest, so indexOf returns 0 and this takes what follows
            // the line. Only trailing blanks are cut, so the blank that ended the line starts the
            // next one.
            rest = TrimRight(rest.mid(rest.indexOf(line) + line.size()));
        }
    }
    return lines;
}

} // namespace

int32_t MmToDotsX(int32_t Value, int32_t Resolution, int32_t SizeMm) {
    try {
        // Example: 210 mm on a device with 4960 dots across a 210 mm extent gives 210 × 4960 / 210
        // = 4960 dots.
        return Scale(Value, Resolution, SizeMm);
    } catch (const std::exception&) {
        throw ZQTextExt(QStringLiteral("error of the function MmToDotsX"));
    }
}

int32_t MmToDotsY(int32_t Value, int32_t Resolution, int32_t SizeMm) {
    try {
        // Works the same way as MmToDotsX; only the message of the rethrown error differs.
        return Scale(Value, Resolution, SizeMm);
    } catch (const std::exception&) {
        throw ZQTextExt(QStringLiteral("error of the function MmToDotsY"));
    }
}

int32_t TenthMmToDots(int32_t Value, int32_t Resolution, int32_t SizeMm) {
    try {
        // SizeMm × 10 expresses the extent in tenths: 50 tenths at 600 dots over 25 mm gives 50 ×
        // 600 / 250 = 120 dots.
        return Scale(Value, Resolution, CheckedMul(SizeMm, 10));
    } catch (const std::exception&) {
        throw ZQTextExt(QStringLiteral("error of the function TenthMmToDots"));
    }
}

int CalculateFontSize(QPainter& Canvas, int32_t Width, int32_t Resolution, int32_t SizeMm,
                      const QByteArray& Text, unsigned Style) {
    try {
        QFont font = Canvas.font();
        // The style bits are set once on the painter's font; SetFontSize copies that font, so the
        // style stays through every size tried.
        font.setBold((Style & fsBold) != 0);
        font.setItalic((Style & fsItalic) != 0);
        font.setUnderline((Style & fsUnderline) != 0);
        font.setStrikeOut((Style & fsStrikeOut) != 0);
        Canvas.setFont(font);
        int size = 150;
        SetFontSize(Canvas, size);
        int width = TextWidth(Canvas, Text);
        // The accepted band is Width ± 2 mm in dots. With Resolution 4960, SizeMm 210 and Width 50
        // it runs from 48 × 4960 / 210 = 1133 to 52 × 4960 / 210 = 1228.
        const int32_t lo = Scale(CheckedAdd(Width, -2), Resolution, SizeMm);
        const int32_t hi = Scale(CheckedAdd(Width, 2), Resolution, SizeMm);
        int steps = 0;
        while (width < lo || width > hi) {
            ++steps;
            // The size moves one point per step toward the band, so a text that needs 40 points
            // takes 110 steps down from 150.
            size += width < lo ? 1 : -1;
            // Below 1 point the loop stops without setting the font; the 255 check then passes and
            // 0 is returned.
            if (size < 1)
                break;
            SetFontSize(Canvas, size);
            width = TextWidth(Canvas, Text);
            // After 201 steps the search gives up. If the text is still wider than the lower
            // bound, the size goes back one point.
            if (steps > 200) {
                if (width > lo) {
                    --size;
                    if (size >= 1)
                        SetFontSize(Canvas, size);
                }
                break;
            }
        }
        // A size above 255 comes only from growing more than 105 points from 150; the error then
        // reaches the caller as ZQTextExt.
        CheckFontSize(size);
        return size < 1 ? 0 : size;
    } catch (const Exception& e) {
        throw ZQTextExt(QStringLiteral("error of the function CalculateFontSize ") + e.Message());
    } catch (const std::exception& e) {
        throw ZQTextExt(QStringLiteral("error of the function CalculateFontSize ") +
                        QString::fromUtf8(e.what()));
    }
}

int CalculateFontSize10(QPainter& Canvas, int32_t Width, int32_t Resolution, int32_t SizeMm,
                        const QByteArray& Text) {
    try {
        // target is Width, low is Width − 0.5 mm and grow is Width − 0.2 mm, all in dots; a
        // measured width below grow makes the next size larger.
        const int32_t target = TenthMmToDots(Width, Resolution, SizeMm);
        const int32_t low = TenthMmToDots(CheckedAdd(Width, -5), Resolution, SizeMm);
        const int32_t grow = TenthMmToDots(CheckedAdd(Width, -2), Resolution, SizeMm);
        int lower = 1;
        int upper = 6000;
        // Bisection over 1 to 6000 points starts at (1 + 6000) / 2 = 3000.
        int size = (lower + upper) / 2;
        SetFontSize(Canvas, size);
        int width = TextWidth(Canvas, Text);
        // The loop runs until the width lies between low and target inclusive. A width below grow
        // raises the lower bound; any other width lowers the upper bound.
        while (width < low || width > target) {
            if (width < grow)
                lower = size + 1;
            else
                upper = size - 1;
            size = (lower + upper) / 2;
            if (size >= 1)
                SetFontSize(Canvas, size);
            // Once the bounds meet, the last size set is returned without being measured again.
            if (lower >= upper)
                break;
            width = TextWidth(Canvas, Text);
        }
        CheckFontSize(size);
        return size;
    } catch (const std::exception&) {
        throw ZQTextExt(QStringLiteral("error of the function CalculateFontSize10"));
    }
}

int MemoPrint(QPainter& Canvas, const QByteArray& Text, int32_t Top, int32_t LineStep, int32_t Left,
              int32_t Width, int32_t Indent, int32_t MaxLines, int32_t FromLine) {
    try {
        if (FromLine < 1 || MaxLines < 1)
            throw ERangeError(QStringLiteral("FromLine and MaxLines must be at least 1"));
        const int ascent = QFontMetrics(Canvas.font(), Canvas.device()).ascent();
        // Only drawn lines spend the budget; lines skipped before FromLine do not.
        int32_t budget = MaxLines;
        return Wrap(Canvas, Text, Width, Indent, [&](const QByteArray& line, int32_t i) {
            if (i < FromLine - 1)
                return true;
            const int32_t x = i == 0 ? CheckedAdd(Left, Indent) : Left;
            // y follows the line's number in the whole text. With Top 100, LineStep 20 and
            // FromLine 3, the first drawn line is placed at 140, not at 100.
            const int32_t y = CheckedAdd(Top, CheckedMul(LineStep, i));
            // The line's top edge is at y, as a text cell is placed on a canvas.
            Canvas.drawText(x, CheckedAdd(y, ascent), platform::cp1251::ToUnicode(line));
            --budget;
            // Returning false after the MaxLines-th drawn line stops Wrap, and its returned count
            // includes that line.
            return budget > 0;
        });
    } catch (const std::exception&) {
        throw ZQTextExt(QStringLiteral("error of the function MemoPrint"));
    }
}

int CountLinesMemo(QPainter& Canvas, const QByteArray& Text, int32_t /*Top*/, int32_t /*LineStep*/,
                   int32_t Width, int32_t Indent) {
    try {
        // A callback that never stops makes Wrap measure every line of the text, without drawing
        // anything.
        return Wrap(Canvas, Text, Width, Indent, [](const QByteArray&, int32_t) { return true; });
    } catch (const std::exception&) {
        throw ZQTextExt(QStringLiteral("error of the function CountLinesMemo"));
    }
}
