#include "RestoreXmlReader.h"

#include "Exception.h"

#include <QSet>

#include <cerrno>
#include <cstring>

#include <iconv.h>

namespace {

// The size of one portion read from the file.
constexpr qsizetype kPortion = qsizetype(1) << 20;
// The most the declaration may take at the start of the file.
constexpr qsizetype kDeclarationLimit = 1024;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsName(char c) {
    return IsSpace(c) || c == '>' || c == '/' || c == '?' || c == '=' || c == '<';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A byte of a name: ASCII letters, digits, '_', ':', '-', '.', and every byte of a character
// outside ASCII. first: a byte that may start one (no digit, '-' or '.').
bool IsNameByte(char c, bool first) {
    const uchar u = uchar(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80)
        return true;
    return !first && (IsDigit(c) || c == '-' || c == '.');
}

// A code point XML text may hold.
bool IsXmlChar(uint32_t v) {
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

// The length of the longest start of data[0, n) made of whole UTF-8 characters. bad is set to
// the position of the first character that is no UTF-8 (a character cut at the end is left out,
// and is not bad).
qsizetype Utf8Whole(const char* data, qsizetype n, qsizetype& bad) {
    const auto* p = reinterpret_cast<const uchar*>(data);
    qsizetype i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            uint64_t word = 0;
            while (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0))
                i += 8;
            continue;
        }
        const uchar c = p[i];
        qsizetype length = 0;
        uchar low = 0x80, high = 0xbf; // the second byte's range
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            low = c == 0xe0 ? 0xa0 : 0x80;
            high = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            low = c == 0xf0 ? 0x90 : 0x80;
            high = c == 0xf4 ? 0x8f : 0xbf;
        } else {
            bad = i;
            return i;
        }
        for (qsizetype k = 1; k < length; ++k) {
            if (i + k >= n)
                return i;
            const uchar b = p[i + k];
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) {
                bad = i;
                return i;
            }
        }
        i += length;
    }
    return n;
}

// The XML declaration at the start of data[0, n): none, one that is not well-formed (also one
// that does not end within n), or its length and the encoding it names.
struct TDeclaration {
    enum class TStatus { None, Malformed, Ok } status = TStatus::None;
    qsizetype length = 0;
    QByteArray encoding;
};

TDeclaration ParseDeclaration(const char* p, qsizetype n) {
    TDeclaration d;
    if (n < 5 || std::memcmp(p, "<?xml", 5) != 0 || (n > 5 && !IsSpace(p[5]) && p[5] != '?'))
        return d;
    d.status = TDeclaration::TStatus::Malformed;
    qsizetype i = 5;
    auto at = [&](qsizetype k) { return k < n ? p[k] : '\0'; };
    auto blanks = [&] {
        const qsizetype from = i;
        while (i < n && IsSpace(p[i]))
            ++i;
        return i > from;
    };
    auto word = [&](const char* text) {
        const qsizetype length = qsizetype(std::strlen(text));
        if (i + length > n || std::memcmp(p + i, text, size_t(length)) != 0)
            return false;
        i += length;
        return true;
    };
    // Eq and a quoted value.
    auto value = [&](QByteArray& v) {
        blanks();
        if (at(i) != '=')
            return false;
        ++i;
        blanks();
        const char quote = at(i);
        if (quote != '"' && quote != '\'')
            return false;
        const qsizetype from = ++i;
        while (i < n && p[i] != quote && p[i] != '<' && p[i] != '>')
            ++i;
        if (at(i) != quote)
            return false;
        v = QByteArray(p + from, i - from);
        ++i;
        return true;
    };
    QByteArray version;
    if (!blanks() || !word("version") || !value(version) || version.size() < 3 || !version.startsWith("1."))
        return d;
    for (qsizetype k = 2; k < version.size(); ++k)
        if (!IsDigit(version[k]))
            return d;
    bool blank = blanks();
    if (blank && word("encoding")) {
        if (!value(d.encoding) || d.encoding.isEmpty())
            return d;
        const char first = d.encoding[0];
        if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
            return d;
        for (const char c : d.encoding)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' || c == '_' ||
                  c == '-'))
                return d;
        blank = blanks();
    }
    if (blank && word("standalone")) {
        QByteArray standalone;
        if (!value(standalone) || (standalone != "yes" && standalone != "no"))
            return d;
        blanks();
    }
    if (!word("?>"))
        return d;
    d.status = TDeclaration::TStatus::Ok;
    d.length = i;
    return d;
}

bool IsUtf8Name(const QByteArray& name) {
    const QByteArray upper = name.toUpper();
    return upper == "UTF-8" || upper == "UTF8";
}

} // namespace

TRestoreXmlReader::TRestoreXmlReader(const QString& path) : file_(path), path_(path) {
    if (!file_.exists())
        throw Exception(QStringLiteral("Не удалось прочитать файл ") + path +
                        QStringLiteral(": файл не найден"));
    if (!file_.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Не удалось прочитать файл ") + path +
                        QStringLiteral(": ошибка чтения файла"));
    DetectEncoding();
    ReadProlog();
}

void TRestoreXmlReader::DetectEncoding() {
    const QByteArray head = file_.peek(kDeclarationLimit);
    auto at = [&](int i) { return i < head.size() ? uchar(head[i]) : 0x100; };
    const int d0 = at(0), d1 = at(1), d2 = at(2), d3 = at(3);
    QByteArray from; // the encoding when it is not UTF-8
    int mark = 0;    // the length of the byte order mark
    if (d0 == 0 && d1 == 0 && d2 == 0xfe && d3 == 0xff) {
        from = "UTF-32BE";
        mark = 4;
    } else if (d0 == 0xff && d1 == 0xfe && d2 == 0 && d3 == 0) {
        from = "UTF-32LE";
        mark = 4;
    } else if (d0 == 0xfe && d1 == 0xff) {
        from = "UTF-16BE";
        mark = 2;
    } else if (d0 == 0xff && d1 == 0xfe) {
        from = "UTF-16LE";
        mark = 2;
    } else if (d0 == 0xef && d1 == 0xbb && d2 == 0xbf) {
        mark = 3;
    } else if (d0 == 0 && d1 == 0 && d2 == 0 && d3 == '<') {
        from = "UTF-32BE";
    } else if (d0 == '<' && d1 == 0 && d2 == 0 && d3 == 0) {
        from = "UTF-32LE";
    } else if (d0 == 0 && d1 == '<') {
        from = "UTF-16BE";
    } else if (d0 == '<' && d1 == 0) {
        from = "UTF-16LE";
    } else {
        // A file that starts in ASCII: its declaration, if any, names the encoding.
        const TDeclaration d = ParseDeclaration(head.constData(), head.size());
        if (d.status == TDeclaration::TStatus::Malformed)
            Fail(QStringLiteral("неверное объявление XML"));
        if (d.status == TDeclaration::TStatus::Ok) {
            declaration_ = head.left(d.length);
            if (!d.encoding.isEmpty() && !IsUtf8Name(d.encoding))
                from = d.encoding;
        }
    }
    if (mark > 0)
        file_.read(mark);
    rawRead_ = mark;
    encoding_ = from.isEmpty() ? QByteArray("UTF-8") : from;
    if (from.isEmpty())
        return;
    const iconv_t converter = iconv_open("UTF-8", from.constData());
    if (converter == iconv_t(-1))
        throw Exception(QStringLiteral("Не удалось прочитать файл %1: кодировка %2 не поддерживается")
                            .arg(path_, QString::fromLatin1(from)));
    converter_ = {converter, [](void* c) { iconv_close(static_cast<iconv_t>(c)); }};
}

bool TRestoreXmlReader::ReadMore() {
    if (eof_)
        return false;
    if (converter_ != nullptr) {
        raw_.resize(kPortion);
        const qint64 got = file_.read(raw_.data(), kPortion);
        if (got < 0)
            Fail(QStringLiteral("ошибка чтения файла"));
        if (got == 0) {
            eof_ = true;
            if (!pending_.isEmpty())
                FailEncoding(rawRead_ - pending_.size());
            return false;
        }
        rawRead_ += got;
        raw_.resize(got);
        if (!pending_.isEmpty()) {
            raw_.prepend(pending_);
            pending_.clear();
        }
        const qsizetype old = buffer_.size();
        Decode(raw_);
        CheckNoNul(old);
        return true;
    }
    // UTF-8 is read straight onto the buffer, after the start of a character cut at the end of
    // the portion before, and checked there.
    const qsizetype old = buffer_.size();
    buffer_.append(pending_);
    pending_.clear();
    const qsizetype filled = buffer_.size();
    buffer_.resize(filled + kPortion);
    const qint64 got = file_.read(buffer_.data() + filled, kPortion);
    buffer_.resize(filled + qMax<qint64>(got, 0));
    if (got < 0)
        Fail(QStringLiteral("ошибка чтения файла"));
    if (got == 0) {
        eof_ = true;
        if (filled > old)
            FailEncoding(rawRead_ - (filled - old));
        return false;
    }
    rawRead_ += got;
    qsizetype bad = -1;
    const qsizetype whole = old + Utf8Whole(buffer_.constData() + old, buffer_.size() - old, bad);
    if (bad >= 0)
        FailEncoding(rawRead_ - (buffer_.size() - old) + bad);
    pending_ = buffer_.mid(whole);
    buffer_.truncate(whole);
    CheckNoNul(old);
    return true;
}

void TRestoreXmlReader::Decode(const QByteArray& data) {
    const int64_t start = rawRead_ - data.size();
    char* in = const_cast<char*>(data.constData());
    size_t inLeft = size_t(data.size());
    while (inLeft > 0) {
        const qsizetype old = buffer_.size();
        const size_t room = inLeft * 4 + 16;
        buffer_.resize(old + qsizetype(room));
        char* out = buffer_.data() + old;
        size_t outLeft = room;
        const size_t converted = iconv(static_cast<iconv_t>(converter_.get()), &in, &inLeft, &out, &outLeft);
        const int error = errno;
        buffer_.resize(old + qsizetype(room - outLeft));
        if (converted != size_t(-1) || error == E2BIG)
            continue;
        if (error == EINVAL) {
            pending_ = QByteArray(in, qsizetype(inLeft));
            return;
        }
        FailEncoding(start + (in - data.constData()));
    }
}

void TRestoreXmlReader::CheckNoNul(qsizetype from) const {
    // No XML text holds the character U+0000; a parser of a part of the text may take it for
    // that part's end.
    const void* nul = std::memchr(buffer_.constData() + from, 0, size_t(buffer_.size() - from));
    if (nul != nullptr)
        Fail(QStringLiteral("недопустимый символ U+0000"), static_cast<const char*>(nul) - buffer_.constData());
}

bool TRestoreXmlReader::Ensure(qsizetype end) {
    while (buffer_.size() < end)
        if (!ReadMore())
            return false;
    return true;
}

void TRestoreXmlReader::Consume(qsizetype n) {
    pos_ += n;
    if (pos_ > kPortion)
        Compact();
}

void TRestoreXmlReader::Compact() {
    buffer_.remove(0, pos_);
    offset_ += pos_;
    pos_ = 0;
}

qsizetype TRestoreXmlReader::Find(qsizetype from, char c) {
    for (;;) {
        if (from < buffer_.size()) {
            const char* data = buffer_.constData();
            const void* p = std::memchr(data + from, c, size_t(buffer_.size() - from));
            if (p != nullptr)
                return static_cast<const char*>(p) - data;
            from = buffer_.size();
        }
        if (!ReadMore())
            return -1;
    }
}

qsizetype TRestoreXmlReader::FindAfter(qsizetype from, const char* seq) {
    const qsizetype length = qsizetype(std::strlen(seq));
    for (qsizetype at = from;;) {
        const qsizetype p = Find(at, seq[0]);
        if (p < 0 || !Ensure(p + length))
            return -1;
        if (std::memcmp(buffer_.constData() + p, seq, size_t(length)) == 0)
            return p + length;
        at = p + 1;
    }
}

bool TRestoreXmlReader::StartsWith(qsizetype at, const char* text) {
    const qsizetype length = qsizetype(std::strlen(text));
    return Ensure(at + length) && std::memcmp(buffer_.constData() + at, text, size_t(length)) == 0;
}

QByteArray TRestoreXmlReader::NameAt(qsizetype from) {
    qsizetype end = from;
    while (Ensure(end + 1) && !EndsName(buffer_.at(end)))
        ++end;
    return buffer_.mid(from, end - from);
}

qsizetype TRestoreXmlReader::NameEnd(qsizetype from) {
    qsizetype end = from;
    while (Ensure(end + 1) && IsNameByte(buffer_.at(end), end == from))
        ++end;
    return end;
}

qsizetype TRestoreXmlReader::TagEnd(qsizetype from) {
    char quote = 0;
    for (qsizetype i = from + 1;;) {
        if (i >= buffer_.size() && !Ensure(i + 1))
            Fail(QStringLiteral("файл закончился внутри тега"));
        if (quote != 0) {
            const qsizetype close = Find(i, quote);
            if (close < 0)
                Fail(QStringLiteral("файл закончился внутри значения атрибута"));
            i = close + 1;
            quote = 0;
            continue;
        }
        const char c = buffer_.at(i);
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return i + 1;
        ++i;
    }
}

qsizetype TRestoreXmlReader::MarkupEnd(qsizetype from, TKind& kind) {
    qsizetype end = -1;
    if (StartsWith(from, "<!--")) {
        kind = TKind::Comment;
        end = FindAfter(from + 4, "-->");
    } else if (StartsWith(from, "<![CDATA[")) {
        kind = TKind::Cdata;
        end = FindAfter(from + 9, "]]>");
    } else if (StartsWith(from, "<?")) {
        kind = TKind::ProcessingInstruction;
        end = FindAfter(from + 2, "?>");
    } else if (StartsWith(from, "<!")) {
        // Not well-formed inside an element; the element's own parse refuses it.
        kind = TKind::Text;
        end = Find(from, '>');
        end = end < 0 ? -1 : end + 1;
    } else {
        return -1;
    }
    if (end < 0)
        Fail(QStringLiteral("файл закончился внутри разметки"));
    return end;
}

qsizetype TRestoreXmlReader::ElementEnd(qsizetype from) {
    qsizetype at = TagEnd(from);
    if (buffer_.at(at - 2) == '/')
        return at;
    for (int64_t depth = 1; depth > 0;) {
        const qsizetype lt = Find(at, '<');
        if (lt < 0 || !Ensure(lt + 2))
            Fail(QStringLiteral("файл закончился внутри элемента"));
        if (buffer_.at(lt + 1) == '/') {
            at = TagEnd(lt);
            --depth;
            continue;
        }
        TKind kind = TKind::Text;
        const qsizetype markup = MarkupEnd(lt, kind);
        if (markup >= 0) {
            at = markup;
            continue;
        }
        at = TagEnd(lt);
        if (buffer_.at(at - 2) != '/')
            ++depth;
    }
    return at;
}

qsizetype TRestoreXmlReader::CheckChar(qsizetype at) {
    // The buffer holds whole UTF-8 characters only.
    const uchar c = uchar(buffer_.at(at));
    if (c < 0x20) {
        if (c == '\t' || c == '\n' || c == '\r')
            return 1;
        Fail(QStringLiteral("недопустимый символ U+%1").arg(c, 4, 16, QLatin1Char('0')), at);
    }
    if (c < 0x80)
        return 1;
    if (c == 0xef && uchar(buffer_.at(at + 1)) == 0xbf && (uchar(buffer_.at(at + 2)) & 0xfe) == 0xbe)
        Fail(QStringLiteral("недопустимый символ U+FFF%1").arg(uchar(buffer_.at(at + 2)) == 0xbe ? 'E' : 'F'),
             at);
    return c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
}

qsizetype TRestoreXmlReader::ReferenceEnd(qsizetype at) {
    qsizetype i = at + 1;
    if (StartsWith(i, "#")) {
        ++i;
        const bool hex = StartsWith(i, "x");
        if (hex)
            ++i;
        uint32_t value = 0;
        qsizetype digits = 0;
        for (; Ensure(i + 1); ++i, ++digits) {
            const char c = buffer_.at(i);
            uint32_t digit = 0;
            if (IsDigit(c))
                digit = uint32_t(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = uint32_t(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = uint32_t(c - 'A' + 10);
            else
                break;
            value = value > 0x10ffff ? value : value * (hex ? 16 : 10) + digit;
        }
        if (digits == 0 || !StartsWith(i, ";") || !IsXmlChar(value))
            Fail(QStringLiteral("неверная ссылка на символ"), at);
        return i + 1;
    }
    const qsizetype end = NameEnd(i);
    if (end == i || !StartsWith(end, ";"))
        Fail(QStringLiteral("знак & не начинает ссылку"), at);
    const QByteArray name = buffer_.mid(i, end - i);
    // Entities of a document type are not read; without one only the predefined ones exist.
    if (!doctype_ && name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot")
        Fail(QStringLiteral("неизвестная сущность &%1;").arg(QString::fromUtf8(name)), at);
    return end + 1;
}

void TRestoreXmlReader::SkipBlanks() {
    while (Ensure(pos_ + 1) && IsSpace(buffer_.at(pos_)))
        Consume(1);
}

void TRestoreXmlReader::PassComment() {
    Consume(4);
    for (;;) {
        if (!Ensure(pos_ + 2))
            Fail(QStringLiteral("файл закончился внутри комментария"));
        if (buffer_.at(pos_) == '-' && buffer_.at(pos_ + 1) == '-') {
            if (!StartsWith(pos_, "-->"))
                Fail(QStringLiteral("«--» внутри комментария"));
            Consume(3);
            return;
        }
        Consume(CheckChar(pos_));
    }
}

QByteArray TRestoreXmlReader::PassProcessingInstruction() {
    Consume(2);
    const qsizetype end = NameEnd(pos_);
    if (end == pos_)
        Fail(QStringLiteral("нет цели инструкции обработки"));
    const QByteArray target = buffer_.mid(pos_, end - pos_);
    if (target.compare("xml", Qt::CaseInsensitive) == 0)
        Fail(QStringLiteral("объявление XML не в начале файла"));
    Consume(end - pos_);
    if (!StartsWith(pos_, "?>") && !(Ensure(pos_ + 1) && IsSpace(buffer_.at(pos_))))
        Fail(QStringLiteral("неверная инструкция обработки"));
    for (;;) {
        if (!Ensure(pos_ + 2))
            Fail(QStringLiteral("файл закончился внутри инструкции обработки"));
        if (buffer_.at(pos_) == '?' && buffer_.at(pos_ + 1) == '>') {
            Consume(2);
            return target;
        }
        Consume(CheckChar(pos_));
    }
}

void TRestoreXmlReader::PassCdata() {
    Consume(9);
    for (;;) {
        if (!Ensure(pos_ + 3))
            Fail(QStringLiteral("файл закончился внутри раздела CDATA"));
        if (buffer_.at(pos_) == ']' && StartsWith(pos_, "]]>")) {
            Consume(3);
            return;
        }
        Consume(CheckChar(pos_));
    }
}

void TRestoreXmlReader::PassDoctype() {
    if (doctype_)
        Fail(QStringLiteral("второе объявление типа документа"));
    doctype_ = true;
    Consume(9);
    if (!Ensure(pos_ + 1) || !IsSpace(buffer_.at(pos_)))
        Fail(QStringLiteral("неверное объявление типа документа"));
    SkipBlanks();
    const qsizetype end = NameEnd(pos_);
    if (end == pos_)
        Fail(QStringLiteral("неверное объявление типа документа"));
    Consume(end - pos_);
    // The external identifier and the internal subset in brackets, whose declarations are passed
    // over with their quoted texts, comments and processing instructions.
    char quote = 0;
    bool subset = false, subsetEnded = false;
    for (;;) {
        if (!Ensure(pos_ + 1))
            Fail(QStringLiteral("файл закончился внутри объявления типа документа"));
        const char c = buffer_.at(pos_);
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (subset && StartsWith(pos_, "<!--")) {
            PassComment();
            continue;
        } else if (subset && StartsWith(pos_, "<?")) {
            PassProcessingInstruction();
            continue;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            if (subset || subsetEnded)
                Fail(QStringLiteral("неверное объявление типа документа"));
            subset = true;
        } else if (c == ']') {
            if (!subset)
                Fail(QStringLiteral("неверное объявление типа документа"));
            subset = false;
            subsetEnded = true;
        } else if (c == '>' && !subset) {
            Consume(1);
            return;
        } else if (subsetEnded && !IsSpace(c)) {
            Fail(QStringLiteral("неверное объявление типа документа"));
        }
        Consume(CheckChar(pos_));
    }
}

bool TRestoreXmlReader::PassText() {
    bool text = false;
    for (;;) {
        if (!Ensure(pos_ + 1))
            return text;
        const char c = buffer_.at(pos_);
        if (c == '<')
            return text;
        if (IsSpace(c)) {
            Consume(1);
            continue;
        }
        text = true;
        if (c == '&') {
            Consume(ReferenceEnd(pos_) - pos_);
            continue;
        }
        if (c == ']' && StartsWith(pos_, "]]>"))
            Fail(QStringLiteral("«]]>» в тексте"));
        Consume(CheckChar(pos_));
    }
}

void TRestoreXmlReader::PassRootStartTag() {
    const QString malformed = QStringLiteral("неверный начальный тег корневого элемента");
    const qsizetype nameEnd = NameEnd(pos_ + 1);
    if (nameEnd == pos_ + 1)
        Fail(malformed);
    rootName_ = buffer_.mid(pos_ + 1, nameEnd - pos_ - 1);
    Consume(nameEnd - pos_);
    // The attributes, read as a stream as well: only their names are kept, to find a repeated one.
    QSet<QByteArray> names;
    for (;;) {
        const bool blank = Ensure(pos_ + 1) && IsSpace(buffer_.at(pos_));
        SkipBlanks();
        if (!Ensure(pos_ + 1))
            Fail(QStringLiteral("файл закончился внутри тега"));
        if (buffer_.at(pos_) == '>') {
            Consume(1);
            state_ = TState::InRoot;
            return;
        }
        if (buffer_.at(pos_) == '/') {
            if (!StartsWith(pos_, "/>"))
                Fail(malformed);
            Consume(2);
            state_ = TState::AfterRoot;
            return;
        }
        const qsizetype end = NameEnd(pos_);
        if (!blank || end == pos_)
            Fail(malformed);
        const QByteArray name = buffer_.mid(pos_, end - pos_);
        if (names.contains(name))
            Fail(QStringLiteral("атрибут %1 повторяется").arg(QString::fromUtf8(name)));
        names.insert(name);
        Consume(end - pos_);
        SkipBlanks();
        if (!StartsWith(pos_, "="))
            Fail(malformed);
        Consume(1);
        SkipBlanks();
        const char quote = Ensure(pos_ + 1) ? buffer_.at(pos_) : '\0';
        if (quote != '"' && quote != '\'')
            Fail(malformed);
        Consume(1);
        for (;;) {
            if (!Ensure(pos_ + 1))
                Fail(QStringLiteral("файл закончился внутри значения атрибута"));
            const char c = buffer_.at(pos_);
            if (c == quote)
                break;
            if (c == '<')
                Fail(QStringLiteral("знак < в значении атрибута"));
            Consume(c == '&' ? ReferenceEnd(pos_) - pos_ : CheckChar(pos_));
        }
        Consume(1);
    }
}

void TRestoreXmlReader::PassRootEndTag() {
    const qsizetype end = NameEnd(pos_ + 2);
    if (buffer_.mid(pos_ + 2, end - pos_ - 2) != rootName_)
        Fail(QStringLiteral("конечный тег </") + QString::fromUtf8(NameAt(pos_ + 2)) +
             QStringLiteral("> не закрывает <") + QString::fromUtf8(rootName_) + QStringLiteral(">"));
    Consume(end - pos_);
    SkipBlanks();
    if (!StartsWith(pos_, ">"))
        Fail(QStringLiteral("неверный конечный тег корневого элемента"));
    Consume(1);
}

void TRestoreXmlReader::ReadProlog() {
    // The declaration, read again in the file's encoding: it must say what its first bytes said.
    Ensure(pos_ + kDeclarationLimit);
    const TDeclaration d = ParseDeclaration(buffer_.constData() + pos_, buffer_.size() - pos_);
    if (d.status == TDeclaration::TStatus::Malformed)
        Fail(QStringLiteral("неверное объявление XML"));
    if (d.status == TDeclaration::TStatus::Ok) {
        bool agrees = false;
        const QByteArray named = d.encoding.toUpper();
        if (!declaration_.isEmpty()) {
            agrees = buffer_.mid(pos_, d.length) == declaration_;
        } else if (named.isEmpty() || encoding_ == "UTF-8") {
            agrees = named.isEmpty() || IsUtf8Name(named);
        } else {
            const QByteArray family = encoding_.left(6); // UTF-16 or UTF-32
            const QByteArray ucs = family == "UTF-16" ? "UCS-2" : "UCS-4";
            agrees = named == family || named == encoding_ || named == ucs || named == "ISO-10646-" + ucs;
        }
        if (!agrees)
            Fail(QStringLiteral("объявление называет кодировку %1, а файл в кодировке %2")
                     .arg(QString::fromLatin1(d.encoding), QString::fromLatin1(encoding_)));
        Consume(d.length);
    } else if (!declaration_.isEmpty()) {
        Fail(QStringLiteral("объявление не читается в кодировке %1, которую называет")
                 .arg(QString::fromLatin1(encoding_)));
    }

    // Comments, processing instructions, one document type and blanks, up to the root.
    for (;;) {
        SkipBlanks();
        if (!Ensure(pos_ + 1))
            Fail(QStringLiteral("нет корневого элемента"));
        if (buffer_.at(pos_) != '<')
            Fail(QStringLiteral("текст перед корневым элементом"));
        if (StartsWith(pos_, "<!--"))
            PassComment();
        else if (StartsWith(pos_, "<?"))
            PassProcessingInstruction();
        else if (StartsWith(pos_, "<!DOCTYPE"))
            PassDoctype();
        else if (StartsWith(pos_, "<!") || StartsWith(pos_, "</"))
            Fail(QStringLiteral("неверная разметка перед корневым элементом"));
        else
            break;
    }
    PassRootStartTag();
}

void TRestoreXmlReader::ReadEpilogue() {
    for (;;) {
        SkipBlanks();
        if (!Ensure(pos_ + 1))
            return;
        if (StartsWith(pos_, "<!--"))
            PassComment();
        else if (StartsWith(pos_, "<?"))
            PassProcessingInstruction();
        else
            Fail(QStringLiteral("после корневого элемента не комментарий и не инструкция обработки"));
    }
}

bool TRestoreXmlReader::Next(TChild& child, bool withText) {
    if (state_ == TState::Done)
        return false;
    if (state_ == TState::AfterRoot) {
        ReadEpilogue();
        state_ = TState::Done;
        return false;
    }
    // What was handed out already is dropped.
    if (pos_ > kPortion)
        Compact();
    child.name.clear();
    child.text.clear();
    if (PassText()) {
        child.kind = TKind::Text;
        return true;
    }
    if (!Ensure(pos_ + 2))
        Fail(QStringLiteral("файл закончился раньше конечного тега </") + QString::fromUtf8(rootName_) +
             QStringLiteral(">"));
    if (StartsWith(pos_, "</")) {
        PassRootEndTag();
        ReadEpilogue();
        state_ = TState::Done;
        return false;
    }
    if (StartsWith(pos_, "<!--")) {
        PassComment();
        child.kind = TKind::Comment;
        return true;
    }
    if (StartsWith(pos_, "<![CDATA[")) {
        PassCdata();
        child.kind = TKind::Cdata;
        return true;
    }
    if (StartsWith(pos_, "<?")) {
        child.name = PassProcessingInstruction();
        child.kind = TKind::ProcessingInstruction;
        return true;
    }
    if (StartsWith(pos_, "<!"))
        Fail(QStringLiteral("объявление типа документа внутри элемента"));
    child.name = NameAt(pos_ + 1);
    if (child.name.isEmpty())
        Fail(QStringLiteral("неверный начальный тег"));
    const qsizetype end = ElementEnd(pos_);
    child.kind = TKind::Element;
    if (withText)
        child.text = buffer_.mid(pos_, end - pos_);
    Consume(end - pos_);
    return true;
}

void TRestoreXmlReader::Fail(const QString& what, qsizetype at) const {
    throw Exception(QStringLiteral("Не удалось прочитать файл %1: ошибка разбора XML в позиции %2 (%3)")
                        .arg(path_)
                        .arg(offset_ + (at < 0 ? pos_ : at))
                        .arg(what));
}

void TRestoreXmlReader::FailEncoding(int64_t at) const {
    throw Exception(QStringLiteral("Не удалось прочитать файл %1: байты в позиции %2 не являются текстом в "
                                   "кодировке %3")
                        .arg(path_)
                        .arg(at)
                        .arg(QString::fromLatin1(encoding_)));
}
