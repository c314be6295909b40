/*
 * Pulls the children of an XML file's root one at a time by feeding the file in portions to an
 * expat parser whose handlers, gathered in THandlers, queue each finished root child in ready_ and
 * suspend the parser until Next hands it out. Next drains that queue and calls Parse, which either
 * resumes the suspended parser or gives it a fresh portion of the file. A tree is built in tree_
 * through open_ and text_, and only for an element the wanted callback accepts. A handler never
 * raises through the parser: its failure goes into refusal_ and the parser is stopped for good,
 * after which Parse calls Fail to raise Exception with that text or the parser's own error and
 * byte position.
 */
#include "RestoreXmlReader.h"

#include "Exception.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include <expat.h>
#include <iconv.h>

namespace {

// The size of one portion read from the file. A piece of markup that does not end within the
// portions read so far is read again from its start with every new portion: the next one is made
// at least as large as what is waiting, so that a long one is read again only a few times.
constexpr int kPortion = 1 << 18;
// Caps the portion so that the int sizes given to XML_GetBuffer and XML_ParseBuffer stay in range.
// For example, with 10 KiB of markup waiting the next portion is 256 KiB, and with 3 MiB waiting
// it is 3 MiB.
constexpr int kLargestPortion = 1 << 30;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A run made of blanks only is dropped, both at the root and inside a tree. An empty run (length
// 0) also counts as blanks only.
bool HoldsMoreThanBlanks(const char* text, qsizetype length) {
    return std::any_of(text, text + length, [](char c) { return !IsBlank(c); });
}

// Letter case is ignored, so a declaration naming "utf-8" agrees with a UTF-8 byte order mark.
bool SameName(const char* a, const char* b) {
    return QByteArray(a).compare(b, Qt::CaseInsensitive) == 0;
}

// What the parser's error means.
QString ErrorText(XML_Error code) {
    // Codes not listed here fall to the default branch, whose text carries the numeric code.
    switch (code) {
    case XML_ERROR_NO_MEMORY:
        return QStringLiteral("недостаточно памяти");
    case XML_ERROR_SYNTAX:
        return QStringLiteral("синтаксическая ошибка");
    case XML_ERROR_NO_ELEMENTS:
        return QStringLiteral("файл закончился раньше корневого элемента");
    case XML_ERROR_INVALID_TOKEN:
        return QStringLiteral("недопустимый символ или неверная разметка");
    case XML_ERROR_UNCLOSED_TOKEN:
        return QStringLiteral("файл закончился внутри разметки");
    case XML_ERROR_PARTIAL_CHAR:
        return QStringLiteral("файл закончился внутри символа");
    case XML_ERROR_TAG_MISMATCH:
        return QStringLiteral("конечный тег не закрывает открытый элемент");
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
        return QStringLiteral("атрибут повторяется");
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        return QStringLiteral("после корневого элемента не комментарий и не инструкция обработки");
    case XML_ERROR_PARAM_ENTITY_REF:
        return QStringLiteral("ссылка на параметрическую сущность");
    case XML_ERROR_UNDEFINED_ENTITY:
        return QStringLiteral("неизвестная сущность");
    case XML_ERROR_RECURSIVE_ENTITY_REF:
        return QStringLiteral("сущность ссылается на себя");
    case XML_ERROR_BAD_CHAR_REF:
        return QStringLiteral("ссылка на недопустимый символ");
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
        return QStringLiteral("ссылка на внешнюю сущность");
    case XML_ERROR_MISPLACED_XML_PI:
        return QStringLiteral("объявление XML не в начале файла");
    case XML_ERROR_UNKNOWN_ENCODING:
        return QStringLiteral("кодировка не поддерживается");
    case XML_ERROR_INCORRECT_ENCODING:
        return QStringLiteral("объявление называет не ту кодировку, в которой файл");
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return QStringLiteral("файл закончился внутри раздела CDATA");
    case XML_ERROR_NOT_STANDALONE:
        return QStringLiteral("объявление типа документа ссылается на внешние объявления");
    case XML_ERROR_XML_DECL:
        return QStringLiteral("неверное объявление XML");
    case XML_ERROR_PUBLICID:
        return QStringLiteral("недопустимый символ в публичном идентификаторе");
    case XML_ERROR_UNBOUND_PREFIX:
    case XML_ERROR_UNDECLARING_PREFIX:
    case XML_ERROR_RESERVED_PREFIX_XML:
    case XML_ERROR_RESERVED_PREFIX_XMLNS:
    case XML_ERROR_RESERVED_NAMESPACE_URI:
        return QStringLiteral("неверное пространство имён");
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        return QStringLiteral("слишком большое расширение сущностей");
    default:
        return QStringLiteral("ошибка разбора XML %1").arg(int(code));
    }
}

// The characters of a single-byte encoding through the system's converter: map[b] is the
// character of the byte b, -1 where the byte is no character alone. False when the converter does
// not know the encoding or one of its bytes starts a character of more than one byte.
bool SingleByteMap(const char* encoding, int (&map)[256]) {
    // UTF-32LE makes every character come out as exactly four little-endian bytes, which the loop
    // reads back into map.
    const iconv_t converter = iconv_open("UTF-32LE", encoding);
    if (converter == iconv_t(-1))
        return false;
    bool single = true;
    for (int b = 0; b < 256 && single; ++b) {
        // Resets the converter's state before each byte, so that no shift state left by the
        // previous byte affects this one.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        char byte = char(b);
        char* in = &byte;
        size_t inLeft = 1;
        unsigned char out[16];
        char* to = reinterpret_cast<char*>(out);
        size_t outLeft = sizeof out;
        map[b] = -1;
        // EINVAL means the byte is only the start of a longer sequence, so the encoding has
        // characters of more than one byte and the loop stops. Any other error (a byte that is no
        // character) leaves map[b] at -1, and the loop goes on.
        if (iconv(converter, &in, &inLeft, &to, &outLeft) == size_t(-1)) {
            single = errno != EINVAL;
            continue;
        }
        // Flushes output that a stateful converter may still hold back. If the flush fails, the
        // byte stays at -1.
        if (iconv(converter, nullptr, nullptr, &to, &outLeft) == size_t(-1))
            continue;
        // Only exactly one character counts. For example, a byte converted to the bytes 10 04 00
        // 00 maps to 0x410; a byte that gives no character or two characters stays at -1.
        if (sizeof out - outLeft == 4)
            map[b] = int(out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24);
    }
    iconv_close(converter);
    return single;
}

} // namespace

// The parser's handlers. A handler must not raise through the parser: what fails in one stops
// the parser for good with the failure's text.
struct TRestoreXmlReader::THandlers {
    // The user data is the reader itself, set in the constructor.
    static TRestoreXmlReader& Reader(void* data) { return *static_cast<TRestoreXmlReader*>(data); }

    // Runs a handler's body. A std::exception becomes the refusal text. If Refuse itself raises,
    // or the exception is of another kind, the parser is only stopped without resume, so the
    // pending parse call still ends in error and Parse calls Fail.
    template <class F>
    static void Guarded(void* data, F f) {
        TRestoreXmlReader& r = Reader(data);
        try {
            f(r);
        } catch (const std::exception& e) {
            try {
                r.Refuse(QString::fromUtf8(e.what()));
            } catch (...) {
                XML_StopParser(r.parser_, XML_FALSE);
            }
        } catch (...) {
            XML_StopParser(r.parser_, XML_FALSE);
        }
    }

    // Checks the declared version. "1.0" and "1.10" pass; "1.", "1.x" and "2.0" are refused. A
    // named encoding is kept in declared_ for Fail's message. When the file starts with a UTF-8
    // mark, the declaration must name UTF-8.
    static void XMLCALL Declaration(void* data, const XML_Char* version, const XML_Char* encoding, int) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            // VersionNum ::= '1.' [0-9]+
            const QByteArray v(version != nullptr ? version : "");
            bool ok = v.size() > 2 && v.startsWith("1.");
            for (qsizetype i = 2; ok && i < v.size(); ++i)
                ok = v[i] >= '0' && v[i] <= '9';
            if (!ok)
                return r.Refuse(QStringLiteral("неверная версия XML «%1»").arg(QString::fromUtf8(v)));
            if (encoding == nullptr)
                return;
            r.declared_ = encoding;
            if (r.start_ == TStart::Utf8Mark && !SameName(encoding, "UTF-8"))
                r.Refuse(QStringLiteral("объявление называет кодировку %1, а файл в кодировке UTF-8")
                             .arg(QString::fromUtf8(encoding)));
        });
    }

    // Called for an encoding the parser does not read itself. Such an encoding is accepted only
    // when the first bytes gave no mark and no UTF-16 form. With null convert and release, the
    // parser uses only map, one byte per character. known stays false when Guarded caught a
    // failure, and the parser then fails with an unknown encoding.
    static int XMLCALL UnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info) {
        bool known = false;
        Guarded(data, [&](TRestoreXmlReader& r) {
            if (r.start_ != TStart::Bytes)
                return r.Refuse(QStringLiteral("объявление называет кодировку %1, а файл в кодировке %2")
                                    .arg(QString::fromUtf8(name), r.start_ == TStart::Utf16 ? QStringLiteral("UTF-16")
                                                                                            : QStringLiteral("UTF-8")));
            info->data = nullptr;
            info->convert = nullptr;
            info->release = nullptr;
            // The parser refuses a map that does not keep the characters of XML's markup where
            // ASCII has them.
            known = r.refusal_.isEmpty() && SingleByteMap(name, info->map);
        });
        return known ? XML_STATUS_OK : XML_STATUS_ERROR;
    }

    // Only a document type with a system or public identifier is refused here; an internal subset
    // alone passes.
    static void XMLCALL StartDoctype(void* data, const XML_Char*, const XML_Char* systemId,
                                     const XML_Char* publicId, int) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            if (systemId != nullptr || publicId != nullptr)
                r.Refuse(QStringLiteral("объявление типа документа ссылается на внешние объявления"));
        });
    }

    // Any entity declaration refuses the file, internal or external alike, so every reference left
    // in the file is a predefined one or a character reference.
    static void XMLCALL Entity(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.Refuse(QStringLiteral("объявление типа документа объявляет сущность %1").arg(QString::fromUtf8(name)));
        });
    }

    // Refused at the first attribute-list declaration, whatever it declares.
    static void XMLCALL Attlist(void* data, const XML_Char* element, const XML_Char*, const XML_Char*,
                                const XML_Char*, int) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.Refuse(QStringLiteral("объявление типа документа объявляет атрибуты элемента %1")
                         .arg(QString::fromUtf8(element)));
        });
    }

    // Returning XML_STATUS_ERROR makes the parser fail. refusal_ is set first, so Fail reports
    // this text rather than the parser's code.
    static int XMLCALL NotStandalone(void* data) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.Refuse(QStringLiteral("объявление типа документа ссылается на внешние объявления"));
        });
        return XML_STATUS_ERROR;
    }

    // depth_ 1 is the root and depth_ 2 a child of the root. wanted_ receives count_, the index of
    // this child among all children of the root, of every kind, queued so far. Resetting tree_
    // drops the previous child's tree; this happens only while Next looks for the following child.
    // open_ starts at the document node, so the first appended element becomes the document
    // element. Attributes arrive as null-terminated name and value pairs.
    static void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.EndText();
            ++r.depth_;
            if (r.depth_ == 2) {
                const bool tree = !r.wanted_ || r.wanted_(r.count_, name);
                r.tree_.reset();
                r.open_ = tree ? pugi::xml_node(r.tree_) : pugi::xml_node();
            }
            if (r.depth_ < 2 || !r.open_)
                return;
            r.open_ = r.open_.append_child(name);
            for (const XML_Char** a = attributes; *a != nullptr; a += 2)
                r.open_.append_attribute(a[0]).set_value(a[1]);
        });
    }

    // Back at depth 1, a child of the root has closed. open_ is then that element if a tree was
    // built, or null otherwise, which gives the tree flag. Deeper ends move open_ up to the
    // parent; the root's own end queues nothing.
    static void XMLCALL EndElement(void* data, const XML_Char* name) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.EndText();
            --r.depth_;
            if (r.depth_ == 1) {
                const bool tree = bool(r.open_);
                r.open_ = pugi::xml_node();
                r.Ready(TKind::Element, name, tree);
            } else if (r.depth_ > 1 && r.open_) {
                r.open_ = r.open_.parent();
            }
        });
    }

    // The parser may deliver one run of text in several pieces. At the root only whether some
    // piece held more than blanks is kept, and CDATA text is left out there because the section is
    // a child of its own. Inside a tree, the pieces gather in text_.
    static void XMLCALL Text(void* data, const XML_Char* text, int length) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            if (r.depth_ == 1) {
                r.rootText_ = r.rootText_ || (!r.inCdata_ && HoldsMoreThanBlanks(text, length));
            } else if (r.open_) {
                r.text_.append(text, length);
            }
        });
    }

    // Ends the text run first, so that the text before the section becomes a child or node of its
    // own and text_ then holds only the section's content.
    static void XMLCALL StartCdata(void* data) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.EndText();
            r.inCdata_ = true;
        });
    }

    // At the root a CDATA section is always a child, even an empty one. In a tree, its gathered
    // text becomes one CDATA node, blank or not.
    static void XMLCALL EndCdata(void* data) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.inCdata_ = false;
            if (r.depth_ == 1) {
                r.Ready(TKind::Cdata);
            } else if (r.open_) {
                r.open_.append_child(pugi::node_cdata).set_value(r.text_.constData());
                r.text_.clear();
            }
        });
    }

    static void XMLCALL Comment(void* data, const XML_Char* text) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.EndText();
            if (r.depth_ == 1)
                r.Ready(TKind::Comment);
            else if (r.open_)
                r.open_.append_child(pugi::node_comment).set_value(text);
        });
    }

    // At the root only the target is kept, as the child's name; the instruction's text is dropped.
    static void XMLCALL Instruction(void* data, const XML_Char* target, const XML_Char* text) {
        Guarded(data, [&](TRestoreXmlReader& r) {
            r.EndText();
            if (r.depth_ == 1) {
                r.Ready(TKind::ProcessingInstruction, target);
            } else if (r.open_) {
                pugi::xml_node pi = r.open_.append_child(pugi::node_pi);
                pi.set_name(target);
                pi.set_value(text);
            }
        });
    }
};

// peek reads the first four bytes without consuming them, so the parser still sees any byte order
// mark. EF BB BF gives Utf8Mark; FF FE, FE FF, or "<" next to a zero byte on either side gives
// Utf16; anything else stays Bytes. Declaration and UnknownEncoding check their encodings against
// this.
TRestoreXmlReader::TRestoreXmlReader(const QString& path, TWanted wanted)
    : file_(path), path_(path), wanted_(std::move(wanted)) {
    if (!file_.exists())
        throw Exception(QStringLiteral("Не удалось прочитать файл ") + path +
                        QStringLiteral(": файл не найден"));
    if (!file_.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Не удалось прочитать файл ") + path +
                        QStringLiteral(": ошибка чтения файла"));
    const QByteArray head = file_.peek(4);
    if (head.startsWith("\xef\xbb\xbf"))
        start_ = TStart::Utf8Mark;
    else if (head.startsWith("\xff\xfe") || head.startsWith("\xfe\xff") || head.startsWith(QByteArray("<\0", 2)) ||
             head.startsWith(QByteArray("\0<", 2)))
        start_ = TStart::Utf16;

    // No encoding is forced: the parser tells it from the mark and the declaration itself.
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr)
        throw Exception(QStringLiteral("Не удалось прочитать файл ") + path + QStringLiteral(": недостаточно памяти"));
    XML_SetUserData(parser_, this);
    XML_SetXmlDeclHandler(parser_, THandlers::Declaration);
    XML_SetUnknownEncodingHandler(parser_, THandlers::UnknownEncoding, this);
    XML_SetStartDoctypeDeclHandler(parser_, THandlers::StartDoctype);
    XML_SetEntityDeclHandler(parser_, THandlers::Entity);
    XML_SetAttlistDeclHandler(parser_, THandlers::Attlist);
    XML_SetNotStandaloneHandler(parser_, THandlers::NotStandalone);
    XML_SetElementHandler(parser_, THandlers::StartElement, THandlers::EndElement);
    XML_SetCharacterDataHandler(parser_, THandlers::Text);
    XML_SetCdataSectionHandler(parser_, THandlers::StartCdata, THandlers::EndCdata);
    XML_SetCommentHandler(parser_, THandlers::Comment);
    XML_SetProcessingInstructionHandler(parser_, THandlers::Instruction);
}

TRestoreXmlReader::~TRestoreXmlReader() {
    XML_ParserFree(parser_);
}

// Clears name and element first, so that a false return leaves the child empty. The queue may hold
// more than one child, because Ready queues a child even when the parser is no longer parsing and
// stops the parser only when it is. Before the end of the file, Parse is called again until
// something is queued.
bool TRestoreXmlReader::Next(TChild& child) {
    child.name.clear();
    child.element = pugi::xml_node();
    while (ready_.empty()) {
        if (finished_)
            return false;
        Parse();
    }
    const TReady ready = ready_.front();
    ready_.pop_front();
    child.kind = ready.kind;
    child.name = ready.name;
    if (ready.tree)
        child.element = tree_.document_element();
    return true;
}

// A suspended parser is resumed on the rest of its buffer. Otherwise the bytes after the current
// position (size - offset) are what is waiting, an unfinished piece of markup, and the new portion
// is sized from them. A read of 0 bytes marks the final call. The int cast holds because a portion
// is at most 2^30.
void TRestoreXmlReader::Parse() {
    XML_ParsingStatus status;
    XML_GetParsingStatus(parser_, &status);
    XML_Status result = XML_STATUS_OK;
    if (status.parsing == XML_SUSPENDED) {
        result = XML_ResumeParser(parser_);
    } else {
        int offset = 0, size = 0;
        const int waiting = XML_GetInputContext(parser_, &offset, &size) != nullptr ? size - offset : 0;
        const int portion = std::clamp(waiting, kPortion, kLargestPortion);
        void* buffer = XML_GetBuffer(parser_, portion);
        if (buffer == nullptr)
            Fail();
        const qint64 got = file_.read(static_cast<char*>(buffer), portion);
        if (got < 0)
            throw Exception(QStringLiteral("Не удалось прочитать файл ") + path_ +
                            QStringLiteral(": ошибка чтения файла"));
        result = XML_ParseBuffer(parser_, int(got), got == 0);
    }
    // Both malformed XML and a stop without resume end here. Ready's resumable stop returns
    // XML_STATUS_SUSPENDED instead.
    if (result == XML_STATUS_ERROR)
        Fail();
    // The parser finishes only after the final call parses the end without error; Next then
    // returns false once the queue is empty.
    XML_GetParsingStatus(parser_, &status);
    finished_ = status.parsing == XML_FINISHED;
}

// count_ grows for every kind of child, so wanted_ and the reader's users index the children the
// same way. The stop is resumable, and Parse resumes it later.
void TRestoreXmlReader::Ready(TKind kind, const QByteArray& name, bool tree) {
    ready_.push_back({kind, name, tree});
    ++count_;
    XML_ParsingStatus status;
    XML_GetParsingStatus(parser_, &status);
    if (status.parsing == XML_PARSING)
        XML_StopParser(parser_, XML_TRUE);
}

// Called before every tag, comment, instruction and CDATA start, so a run is the text between two
// pieces of markup. In a tree, a blank-only run is dropped, but text_ is cleared either way.
void TRestoreXmlReader::EndText() {
    if (depth_ == 1) {
        if (rootText_)
            Ready(TKind::Text);
        rootText_ = false;
    } else if (open_ && !text_.isEmpty()) {
        if (HoldsMoreThanBlanks(text_.constData(), text_.size()))
            open_.append_child(pugi::node_pcdata).set_value(text_.constData());
        text_.clear();
    }
}

// Keeps the first reason, so later failures of the same stop do not hide the cause. The stop is
// not resumable.
void TRestoreXmlReader::Refuse(const QString& what) {
    if (refusal_.isEmpty())
        refusal_ = what;
    XML_StopParser(parser_, XML_FALSE);
}

// An unknown encoding with no refusal names the declared encoding. Every other failure gives the
// byte position and either the refusal or the parser's error text.
void TRestoreXmlReader::Fail() const {
    const XML_Error code = XML_GetErrorCode(parser_);
    if (refusal_.isEmpty() && code == XML_ERROR_UNKNOWN_ENCODING)
        throw Exception(QStringLiteral("Не удалось прочитать файл %1: кодировка %2 не поддерживается")
                            .arg(path_, QString::fromUtf8(declared_)));
    throw Exception(QStringLiteral("Не удалось прочитать файл %1: ошибка разбора XML в позиции %2 (%3)")
                        .arg(path_)
                        .arg(qint64(XML_GetCurrentByteIndex(parser_)))
                        .arg(refusal_.isEmpty() ? ErrorText(code) : refusal_));
}
