#include "mhRtfText.h"

#include "Cp1251.h"
#include "mhTntDB.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <cctype>

// Concatenates the texts of the runs and drops their formats; a paragraph without runs gives the
// empty string.
QString TRtfParagraph::PlainText() const {
    QString out;
    for (const auto& r : Runs)
        out += r.Text;
    return out;
}

// No paragraphs and a single empty paragraph both give the empty string; two empty paragraphs give
// "\n".
QString TRtfDocument::PlainText() const {
    QStringList lines;
    for (const auto& p : Paragraphs)
        lines << p.PlainText();
    return lines.join(QLatin1Char('\n'));
}

// Skips leading spaces, tabs, CRs and LFs, then compares the next five bytes. For example, "\r\n
// {\rtf1" is RTF. If fewer than five bytes remain, mid returns a shorter array and the test fails.
bool IsRtf(const QByteArray& bytes) {
    int i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return bytes.mid(i, 5) == "{\\rtf";
}

namespace {

// The formatting a group carries and gives back when it ends.
struct GroupState {
    TRtfRun Format;    // Text unused
    bool Skip = false; // inside a destination that is not shown
    // Set only inside the \colortbl group itself; Read clears it on every push, so a group nested
    // in the table does not inherit it.
    bool ColorTable = false;
    int UnicodeSkip = 1; // \ucN
};

// Groups nested deeper than this are not groups of their own: their braces are read as part of
// the deepest group kept, so that no text makes the formatting stack grow with its length.
constexpr size_t kMaxGroupDepth = 100;

// The runs of one paragraph: laying a paragraph out costs time in proportion to its lines
// times its runs.
constexpr size_t kMaxParagraphRuns = 1000;

// The forced line breaks (\line) of one paragraph: a paragraph of very many lines lays out ever
// more slowly, and one some millions of pixels high (600,000 lines of a small font) never
// finishes, while as many lines in paragraphs of their own lay out at once.
constexpr int kMaxParagraphLineBreaks = 1000;

// Destinations whose content is never shown.
bool IsHiddenDestination(const QByteArray& word) {
    // Matched only when the word is the first one after '{' (see Word), so the same word later in
    // a group does not hide that group.
    static const char* const names[] = {
        "fonttbl",   "stylesheet", "info",     "pict",     "object",    "header",       "headerl",
        "headerr",   "headerf",    "footer",   "footerl",  "footerr",   "footerf",      "footnote",
        "fldinst",   "themedata",  "colorschememapping", "latentstyles", "datastore", "xmlnstbl",
        "listtable", "listoverridetable", "rsidtbl", "generator", "filetbl", "revtbl", "userprops",
        "pgdsctbl",  "mmathPr",    "annotation", "atnid", "atnauthor", "bkmkstart", "bkmkend",
        "nonshppict", "template",  "keywords", "comment", "title", "subject", "author", "operator",
        "doccomm",   "company",    "wgrffmtfilter", "pnseclvl", "pntext", "pntxta", "pntxtb",
        "listtext",
    };
    for (const char* n : names)
        if (word == n)
            return true;
    return false;
}

// One pass over in_ with pos_ as its cursor. Read dispatches on '{', '}', '\\' and plain
// characters; Control parses a control word or symbol; Word and Symbol change the group state or
// emit text through Char and AddText. in_ is held by reference, so the input must outlive the
// Reader.
class Reader {
public:
    explicit Reader(const QByteArray& rtf) : in_(rtf) {}

    TRtfDocument Read() {
        // The root state, which '}' never pops, so State() always has an entry even when the
        // braces are unbalanced.
        stack_.push_back(GroupState{});
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                // Flushing before the push gives the buffered bytes the format of the enclosing
                // group, not the new one.
                FlushBytes();
                // The stack holds the root plus at most kMaxGroupDepth groups. Braces beyond that
                // only move the unkeptGroups_ count up and down, and what they hold keeps the
                // deepest kept state.
                if (stack_.size() > kMaxGroupDepth) {
                    ++unkeptGroups_;
                    groupStart_ = false;
                    continue;
                }
                stack_.push_back(stack_.back());
                stack_.back().ColorTable = false;
                groupStart_ = true;
                continue;
            }
            if (c == '}') {
                ++pos_;
                FlushBytes();
                // Unkept groups close first. A '}' with only the root left is ignored.
                if (unkeptGroups_ > 0)
                    --unkeptGroups_;
                else if (stack_.size() > 1)
                    stack_.pop_back();
                // Fallback characters never carry over past the end of a group.
                pendingSkip_ = 0;
                groupStart_ = false;
                continue;
            }
            if (c == '\\') {
                ++pos_;
                Control();
                groupStart_ = false;
                continue;
            }
            ++pos_;
            groupStart_ = false;
            // Raw CR and LF are neither text nor fallback characters; only "\\\n" and \par end a
            // paragraph.
            if (c == '\r' || c == '\n')
                continue;
            // In the colour table only ';' matters: it closes the entry built from \red, \green
            // and \blue.
            if (State().ColorTable) {
                if (c == ';')
                    EndColor();
                continue;
            }
            if (pendingSkip_ > 0) {
                --pendingSkip_;
                continue;
            }
            if (State().Skip)
                continue;
            // Bytes of 0x80 and above are buffered so that a run of them is decoded by the code
            // page in one piece.
            if (static_cast<unsigned char>(c) >= 0x80) {
                bytes_.append(c);
            } else {
                FlushBytes();
                AddText(QString(QLatin1Char(c)));
            }
        }
        FlushBytes();
        // Flushes the last paragraph only if it holds text, so a trailing \par does not add an
        // empty paragraph.
        EndParagraph(false);
        return std::move(doc_);
    }

private:
    GroupState& State() { return stack_.back(); }

    void Control() {
        // A backslash as the last byte is ignored.
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        // A non-letter after the backslash is a control symbol of exactly one character.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            Symbol(c);
            return;
        }
        const int start = pos_;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])))
            ++pos_;
        const QByteArray word = in_.mid(start, pos_ - start);
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        // A '-' counts as the sign only when a digit follows it; otherwise it stays in the input
        // as text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
            std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
            negative = true;
            ++pos_;
        }
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            hasParam = true;
            // Digits past the cap are consumed but not added. For "\fs1234567890", param stops at
            // 123456789 and the 0 is dropped, so the int cast cannot overflow.
            if (param < 100000000)
                param = param * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        if (negative)
            param = -param;
        // One space after a control word is its delimiter and is consumed; a second space is text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        Word(word, hasParam, static_cast<int>(param));
    }

    void Symbol(char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            Char(QString(QLatin1Char(c)));
            return;
        case '\'': {
            // Needs two hex digits. With fewer left the symbol yields nothing; with non-hex digits
            // both characters are consumed and dropped.
            if (pos_ + 2 > in_.size())
                return;
            bool ok = false;
            const int b = in_.mid(pos_, 2).toInt(&ok, 16);
            pos_ += 2;
            if (!ok)
                return;
            if (pendingSkip_ > 0) {
                --pendingSkip_;
                return;
            }
            if (State().Skip || State().ColorTable)
                return;
            // Any byte value goes to the buffer, including ones below 0x80, and is decoded with
            // the surrounding bytes.
            bytes_.append(static_cast<char>(b));
            return;
        }
        case '*':
            // The group is a destination that a reader without it skips.
            State().Skip = true;
            return;
        case '~':
            Char(QString(QChar(0x00A0)));
            return;
        case '_':
            Char(QString(QChar(0x2011)));
            return;
        case '-':
            CountFallback();
            return; // an optional hyphen shows nothing
        // A backslash followed by a line break acts as \par.
        case '\r':
        case '\n':
            if (!Skipping())
                EndParagraph(true);
            return;
        default:
            // Unknown symbols show nothing but still use up one pending fallback character.
            CountFallback();
            return;
        }
    }

    void Word(const QByteArray& w, bool hasParam, int param) {
        GroupState& st = State();
        // "\b" and "\b1" turn the style on, "\b0" turns it off; a word with no parameter reads as
        // on.
        const bool on = !hasParam || param != 0;
        // Only the first word of a group can hide it, so "{\info ...}" is hidden while "{\b
        // \info}" is not.
        if (groupStart_ && IsHiddenDestination(w)) {
            st.Skip = true;
            return;
        }
        if (w == "colortbl") {
            // Sets both flags: Skip hides the table's text, and ColorTable routes ';' and the
            // component words to the table.
            st.ColorTable = true;
            st.Skip = true;
            colors_.clear();
            current_ = QColor(0, 0, 0);
            componentsGiven_ = false;
            return;
        }
        if (st.ColorTable) {
            // Components are clamped to 0..255. Other words inside the table, and a missing
            // parameter (which reads as 0), leave the entry unchanged.
            if (w == "red")
                current_.setRed(std::clamp(param, 0, 255));
            else if (w == "green")
                current_.setGreen(std::clamp(param, 0, 255));
            else if (w == "blue")
                current_.setBlue(std::clamp(param, 0, 255));
            else
                return;
            componentsGiven_ = true;
            return;
        }
        if (w == "bin") {
            // Binary data: never text.
            FlushBytes();
            // Skips param raw bytes, clamped at the end of the input; a negative count skips
            // nothing.
            pos_ = static_cast<int>(std::min<qsizetype>(in_.size(), qsizetype(pos_) + std::max(0, param)));
            return;
        }
        if (w == "uc") {
            st.UnicodeSkip = std::max(0, param);
            return;
        }
        if (w == "u") {
            int code = param;
            if (code < 0)
                code += 65536;
            if (!Skipping()) {
                FlushBytes();
                AddText(QString(QChar(static_cast<char16_t>(code & 0xFFFF))));
            }
            pendingSkip_ = st.UnicodeSkip;
            return;
        }
        if (w == "ansicpg") {
            // Only affects how later buffered bytes are decoded; FlushBytes treats 1252 specially
            // and every other value as 1251.
            codePage_ = param;
            return;
        }
        // A control word stands for one fallback character of \uN.
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (w == "par") {
            if (!Skipping())
                EndParagraph(true);
        } else if (w == "line") {
            LineBreak();
        } else if (w == "tab") {
            Char(QStringLiteral("\t"));
        } else if (w == "emdash") {
            Char(QString(QChar(0x2014)));
        } else if (w == "endash") {
            Char(QString(QChar(0x2013)));
        } else if (w == "bullet") {
            Char(QString(QChar(0x2022)));
        } else if (w == "lquote") {
            Char(QString(QChar(0x2018)));
        } else if (w == "rquote") {
            Char(QString(QChar(0x2019)));
        } else if (w == "ldblquote") {
            Char(QString(QChar(0x201C)));
        } else if (w == "rdblquote") {
            Char(QString(QChar(0x201D)));
        } else if (w == "b") {
            FlushBytes();
            st.Format.Bold = on;
        } else if (w == "i") {
            FlushBytes();
            st.Format.Italic = on;
        } else if (w == "ul") {
            FlushBytes();
            st.Format.Underline = on;
        } else if (w == "ulnone") {
            FlushBytes();
            st.Format.Underline = false;
        } else if (w == "fs") {
            FlushBytes();
            // A missing, zero or negative size becomes 0, which means no size is given.
            st.Format.FontSize = hasParam && param > 0 ? param : 0;
        } else if (w == "cf") {
            FlushBytes();
            // Index 0 (the automatic entry) and indices past the table give an invalid colour,
            // which means no colour is given.
            st.Format.Color = hasParam && param > 0 && param < static_cast<int>(colors_.size())
                                  ? colors_[static_cast<size_t>(param)]
                                  : QColor();
        } else if (w == "plain") {
            FlushBytes();
            // Clears bold, italic, underline, size and colour for the rest of the group.
            st.Format = TRtfRun{};
        }
        // Every other control word is skipped.
    }

    bool Skipping() { return State().Skip || State().ColorTable; }

    void CountFallback() {
        if (pendingSkip_ > 0)
            --pendingSkip_;
    }

    void Char(const QString& text) {
        // A symbol emitted as text (\tab, \emdash, \~ ...) can itself be a fallback character, and
        // is then dropped.
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (Skipping())
            return;
        FlushBytes();
        AddText(text);
    }

    // A forced line break; past the ones a paragraph keeps it ends the paragraph instead, which
    // shows the same: the next line begins at the left edge right below.
    void LineBreak() {
        if (Skipping())
            return;
        // The limit counts breaks since the last EndParagraph. The 1001st \line in a paragraph
        // starts a new paragraph and resets the count.
        if (lineBreaks_ >= kMaxParagraphLineBreaks) {
            EndParagraph(true);
            return;
        }
        ++lineBreaks_;
        Char(QString(QChar::LineSeparator));
    }

    void EndColor() {
        // An entry without components is the automatic colour.
        colors_.push_back(componentsGiven_ ? current_ : QColor());
        current_ = QColor(0, 0, 0);
        componentsGiven_ = false;
    }

    void FlushBytes() {
        if (bytes_.isEmpty())
            return;
        QString text;
        // Every code page other than 1252, including the default, is decoded as 1251.
        if (codePage_ == 1252) {
            text = QString::fromLatin1(bytes_);
        } else {
            text = platform::cp1251::ToUnicode(bytes_);
        }
        bytes_.clear();
        // The decoded text takes the current group's format, which is why every format change
        // flushes first.
        AddText(text);
    }

    void AddText(const QString& text) {
        const TRtfRun& f = State().Format;
        auto& runs = paragraph_.Runs;
        // Past the runs a paragraph keeps its text goes on in the format of the last one.
        if (!runs.empty() && (runs.back().SameFormat(f) || runs.size() >= kMaxParagraphRuns)) {
            runs.back().Text += text;
            return;
        }
        TRtfRun run = f;
        run.Text = text;
        runs.push_back(std::move(run));
    }

    // Ends the paragraph being read; at the end of the document only one that holds text.
    void EndParagraph(bool always) {
        // Buffered bytes belong to the paragraph that is ending.
        FlushBytes();
        // Only the call at the end of the input passes false; \par, "\\\n" and the \line limit
        // always push, even an empty paragraph.
        if (!always && paragraph_.PlainText().isEmpty())
            return;
        doc_.Paragraphs.push_back(std::move(paragraph_));
        paragraph_ = TRtfParagraph{};
        lineBreaks_ = 0;
    }

    const QByteArray& in_;
    int pos_ = 0;
    std::vector<GroupState> stack_;
    // Groups opened beyond kMaxGroupDepth and not yet closed.
    qsizetype unkeptGroups_ = 0;
    // True only right after a kept '{'; every other token clears it.
    bool groupStart_ = false;
    int pendingSkip_ = 0;
    // Without \ansicpg, bytes are decoded as 1251.
    int codePage_ = 1251;
    // Undecoded code-page bytes of the current run.
    QByteArray bytes_;
    // The colour table by \cf index; index 0 is the first entry, usually the empty automatic one.
    std::vector<QColor> colors_;
    // The entry being built; reset to black after each ';'.
    QColor current_;
    // Tells an entry with no components (the automatic colour) from one that names black
    // explicitly.
    bool componentsGiven_ = false;
    TRtfParagraph paragraph_;
    // The forced line breaks of paragraph_.
    int lineBreaks_ = 0;
    TRtfDocument doc_;
};

} // namespace

TRtfDocument PlainRtfDocument(const QString& source) {
    // CRLF and lone CR both become LF first. Empty text gives a document with no paragraphs;
    // "a\r\n\rb" gives "a", an empty paragraph without runs, and "b"; a trailing line break adds a
    // final empty paragraph.
    TRtfDocument doc;
    QString text = source;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty())
        return doc;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        TRtfParagraph p;
        if (!line.isEmpty()) {
            TRtfRun run;
            run.Text = line;
            p.Runs.push_back(run);
        }
        doc.Paragraphs.push_back(std::move(p));
    }
    return doc;
}

TRtfDocument ReadRtf(const QByteArray& rtf) {
    // Non-RTF bytes are decoded as code page 1251 and split into lines.
    if (!IsRtf(rtf))
        return PlainRtfDocument(platform::cp1251::ToUnicode(rtf));
    return Reader(rtf).Read();
}

TRtfDocument ReadRtfOfField(const TField& field) {
    // BLOB bytes are read as they are. Any other field's display text is encoded as UTF-8 only to
    // test it for "{\rtf"; if it is not RTF, the text is used as it is, with no decoding.
    if (field.IsBlob())
        return ReadRtf(field.AsBytes());
    // const_cast because GetWideDisplayText takes a non-const pointer.
    const QString text = GetWideDisplayText(const_cast<TField*>(&field));
    const QByteArray ascii = text.toUtf8();
    return IsRtf(ascii) ? ReadRtf(ascii) : PlainRtfDocument(text);
}

void RtfToTextDocument(const TRtfDocument& rtf, QTextDocument& document) {
    document.clear();
    // The first paragraph goes into the block that clear() leaves; every later one opens a new
    // block first.
    QTextCursor cursor(&document);
    // One edit: the document is laid out once at its end, not after every run.
    cursor.beginEditBlock();
    bool first = true;
    for (const auto& p : rtf.Paragraphs) {
        if (!first)
            cursor.insertBlock();
        first = false;
        for (const auto& r : p.Runs) {
            QTextCharFormat f;
            // Weight, italic and underline are always set explicitly, so a run without them does
            // not inherit them from the run before it.
            f.setFontWeight(r.Bold ? QFont::Bold : QFont::Normal);
            f.setFontItalic(r.Italic);
            f.setFontUnderline(r.Underline);
            if (r.FontSize > 0)
                f.setFontPointSize(r.FontSize / 2.0);
            if (r.Color.isValid())
                f.setForeground(r.Color);
            cursor.insertText(r.Text, f);
        }
    }
    cursor.endEditBlock();
}

namespace {

void AppendEscaped(QByteArray& out, const QString& text) {
    // Escapes the three RTF specials, turns tabs and line breaks into control words, copies
    // printable ASCII, and drops other control characters.
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u == QChar::LineSeparator || u == '\n') {
            out += "\\line ";
        } else if (u >= 0x20 && u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x20) {
            continue;
        } else {
            out += "\\u" + QByteArray::number(static_cast<int>(static_cast<int16_t>(u))) + '?';
        }
    }
}

} // namespace

QByteArray WriteRtf(const QTextDocument& document) {
    // Colours first: the table is written before the text.
    std::vector<QColor> colors;
    // Indices start at 1 because entry 0 of the written table is the empty automatic colour. Equal
    // colours share one index: red, blue, red give 1, 2, 1.
    auto colorIndex = [&](const QColor& c) {
        for (size_t i = 0; i < colors.size(); ++i)
            if (colors[i] == c)
                return static_cast<int>(i) + 1;
        colors.push_back(c);
        return static_cast<int>(colors.size());
    };
    QByteArray body;
    // Sizes equal to this one are not written, so they follow the reader's default.
    const qreal defaultSize = document.defaultFont().pointSizeF();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Each block starts with default paragraph and character formatting.
        body += "\\pard\\plain ";
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat f = fragment.charFormat();
            // Each fragment is its own group, so its formatting ends at its '}'.
            QByteArray format = "{";
            if (f.fontWeight() >= QFont::Bold)
                format += "\\b";
            if (f.fontItalic())
                format += "\\i";
            if (f.fontUnderline())
                format += "\\ul";
            const qreal size = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : 0;
            if (size > 0 && size != defaultSize)
                format += "\\fs" + QByteArray::number(qRound(size * 2));
            if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
                format += "\\cf" + QByteArray::number(colorIndex(f.foreground().color()));
            body += format;
            if (format.size() > 1)
                body += ' ';
            AppendEscaped(body, fragment.text());
            body += '}';
        }
        // \par between blocks; the last block gets its \par at the end of the output.
        if (block.next().isValid())
            body += "\\par\n";
    }
    // The header is built after the body because the colour table must precede the text but is
    // only known once every fragment has been seen.
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil ";
    QByteArray family;
    AppendEscaped(family, document.defaultFont().family());
    out += family + ";}}";
    if (!colors.empty()) {
        // The leading ";" is entry 0, the automatic colour, which the 1-based indices skip.
        out += "{\\colortbl ;";
        for (const QColor& c : colors)
            out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
                   QByteArray::number(c.blue()) + ';';
        out += '}';
    }
    out += "\n" + body + "\\par\n}";
    return out;
}
