#include "RestoreXmlReader.h"

#include "Exception.h"

#include <QRegularExpression>

#include <cstring>

namespace {

// The size of one portion read from the file.
constexpr qsizetype kPortion = qsizetype(1) << 20;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsName(char c) {
    return IsSpace(c) || c == '>' || c == '/' || c == '?' || c == '=' || c == '<';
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

    // The prolog: the declaration, comments, processing instructions, the document type and
    // blanks, up to the start tag of the root.
    for (;;) {
        const qsizetype lt = Find(pos_, '<');
        if (lt < 0)
            Fail(QStringLiteral("нет корневого элемента"));
        pos_ = lt;
        TKind kind = TKind::Text;
        const qsizetype markup = MarkupEnd(pos_, kind);
        if (markup >= 0) {
            pos_ = markup;
            continue;
        }
        if (!Ensure(pos_ + 2) || buffer_[pos_ + 1] == '/')
            Fail(QStringLiteral("нет корневого элемента"));
        rootName_ = NameAt(pos_ + 1);
        if (rootName_.isEmpty())
            Fail(QStringLiteral("неверный начальный тег"));
        const qsizetype end = TagEnd(pos_);
        rootEnded_ = buffer_[end - 2] == '/';
        pos_ = end;
        return;
    }
}

void TRestoreXmlReader::DetectEncoding() {
    const QByteArray head = file_.peek(512);
    auto at = [&](int i) { return i < head.size() ? uchar(head[i]) : 0x100; };
    const int d0 = at(0), d1 = at(1), d2 = at(2), d3 = at(3);
    using E = QStringConverter::Encoding;
    std::optional<E> encoding;
    if (d0 == 0 && d1 == 0 && d2 == 0xfe && d3 == 0xff)
        encoding = E::Utf32BE;
    else if (d0 == 0xff && d1 == 0xfe && d2 == 0 && d3 == 0)
        encoding = E::Utf32LE;
    else if (d0 == 0xfe && d1 == 0xff)
        encoding = E::Utf16BE;
    else if (d0 == 0xff && d1 == 0xfe)
        encoding = E::Utf16LE;
    else if (d0 == 0xef && d1 == 0xbb && d2 == 0xbf)
        file_.read(3); // the byte order mark of UTF-8
    else if (d0 == 0 && d1 == 0 && d2 == 0 && d3 == '<')
        encoding = E::Utf32BE;
    else if (d0 == '<' && d1 == 0 && d2 == 0 && d3 == 0)
        encoding = E::Utf32LE;
    else if (d0 == 0 && d1 == '<')
        encoding = E::Utf16BE;
    else if (d0 == '<' && d1 == 0)
        encoding = E::Utf16LE;
    else if (head.startsWith("<?xm")) {
        static const QRegularExpression declared(
            QStringLiteral("^<\\?xml[^>]*\\sencoding\\s*=\\s*[\"']([^\"']*)[\"']"));
        const QRegularExpressionMatch m = declared.match(QString::fromLatin1(head));
        const QString name = m.hasMatch() ? m.captured(1) : QString();
        if (name.compare(QLatin1String("iso-8859-1"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("latin1"), Qt::CaseInsensitive) == 0)
            encoding = E::Latin1;
    }
    if (encoding)
        decoder_.emplace(*encoding);
}

bool TRestoreXmlReader::ReadMore() {
    if (eof_)
        return false;
    if (decoder_) {
        raw_.resize(kPortion);
        const qint64 got = file_.read(raw_.data(), kPortion);
        if (got < 0)
            Fail(QStringLiteral("ошибка чтения файла"));
        if (got == 0) {
            eof_ = true;
            return false;
        }
        buffer_ += QString((*decoder_)(QByteArrayView(raw_.constData(), got))).toUtf8();
        return true;
    }
    const qsizetype old = buffer_.size();
    buffer_.resize(old + kPortion);
    const qint64 got = file_.read(buffer_.data() + old, kPortion);
    buffer_.resize(old + qMax<qint64>(got, 0));
    if (got < 0)
        Fail(QStringLiteral("ошибка чтения файла"));
    if (got == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

bool TRestoreXmlReader::Ensure(qsizetype end) {
    while (buffer_.size() < end)
        if (!ReadMore())
            return false;
    return true;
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
    while (Ensure(end + 1) && !EndsName(buffer_[end]))
        ++end;
    return buffer_.mid(from, end - from);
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
        const char c = buffer_[i];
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
        // A document type, with its internal subset in brackets.
        kind = TKind::Text;
        char quote = 0;
        int brackets = 0;
        for (qsizetype i = from + 2; end < 0; ++i) {
            if (!Ensure(i + 1))
                break;
            const char c = buffer_[i];
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                end = i + 1;
            }
        }
    } else {
        return -1;
    }
    if (end < 0)
        Fail(QStringLiteral("файл закончился внутри разметки"));
    return end;
}

qsizetype TRestoreXmlReader::ElementEnd(qsizetype from) {
    qsizetype at = TagEnd(from);
    if (buffer_[at - 2] == '/')
        return at;
    for (int depth = 1; depth > 0;) {
        const qsizetype lt = Find(at, '<');
        if (lt < 0 || !Ensure(lt + 2))
            Fail(QStringLiteral("файл закончился внутри элемента"));
        if (buffer_[lt + 1] == '/') {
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
        if (buffer_[at - 2] != '/')
            ++depth;
    }
    return at;
}

bool TRestoreXmlReader::Next(TChild& child, bool withText) {
    if (rootEnded_)
        return false;
    // What was handed out already is dropped.
    if (pos_ > kPortion) {
        buffer_.remove(0, pos_);
        offset_ += pos_;
        pos_ = 0;
    }
    for (;;) {
        const qsizetype lt = Find(pos_, '<');
        if (lt < 0)
            Fail(QStringLiteral("файл закончился раньше конечного тега </") + QString::fromUtf8(rootName_) +
                 QStringLiteral(">"));
        bool text = false;
        for (qsizetype i = pos_; i < lt && !text; ++i)
            text = !IsSpace(buffer_[i]);
        if (text) {
            child.kind = TKind::Text;
            child.name.clear();
            child.text = withText ? buffer_.mid(pos_, lt - pos_) : QByteArray();
            pos_ = lt;
            return true;
        }
        pos_ = lt;
        if (!Ensure(pos_ + 2))
            Fail(QStringLiteral("файл закончился внутри разметки"));
        if (buffer_[pos_ + 1] == '/') {
            const QByteArray name = NameAt(pos_ + 2);
            if (name != rootName_)
                Fail(QStringLiteral("конечный тег </") + QString::fromUtf8(name) +
                     QStringLiteral("> не закрывает <") + QString::fromUtf8(rootName_) + QStringLiteral(">"));
            pos_ = TagEnd(pos_);
            rootEnded_ = true;
            return false;
        }
        TKind kind = TKind::Element;
        qsizetype end = MarkupEnd(pos_, kind);
        if (end >= 0) {
            if (kind == TKind::Text)
                Fail(QStringLiteral("объявление типа документа внутри элемента"));
            child.name.clear();
            if (kind == TKind::ProcessingInstruction) {
                child.name = NameAt(pos_ + 2);
                if (child.name.compare("xml", Qt::CaseInsensitive) == 0)
                    Fail(QStringLiteral("объявление XML внутри элемента"));
            }
        } else {
            child.name = NameAt(pos_ + 1);
            if (child.name.isEmpty())
                Fail(QStringLiteral("неверный начальный тег"));
            end = ElementEnd(pos_);
        }
        child.kind = kind;
        child.text = withText ? buffer_.mid(pos_, end - pos_) : QByteArray();
        pos_ = end;
        return true;
    }
}

QByteArray TRestoreXmlReader::Rest() {
    while (ReadMore()) {
    }
    return buffer_.mid(pos_);
}

void TRestoreXmlReader::Fail(const QString& what) const {
    throw Exception(QStringLiteral("Не удалось прочитать файл %1: ошибка разбора XML в позиции %2 (%3)")
                        .arg(path_)
                        .arg(offset_ + pos_)
                        .arg(what));
}
