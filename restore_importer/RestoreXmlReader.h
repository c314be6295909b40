#pragma once
// A pull reader of the children of an XML file's root, one at a time, so that a restore file of
// any size is never held whole. The file is fed to an XML parser (expat) in portions; the parser
// checks that the whole file is well-formed XML, and a file it refuses is refused here. An element
// child of the root may be handed out as a tree of its own (its elements with their attributes,
// its texts, CDATA sections, comments and processing instructions, each value as the parser read
// it, every reference replaced); everything else is dropped as it is read. Memory does not grow
// with the file: it holds the portion, the tree of one child and the longest single piece of
// markup (a tag with its attributes, a comment, a processing instruction), which the parser reads
// whole.
//
// The children are those a document tree keeps under the root with comments and processing
// instructions: elements, comments, processing instructions, CDATA sections and runs of text
// that hold more than blanks.
//
// The encoding: UTF-8 unless the first bytes tell UTF-16 (a byte order mark or "<" in that form)
// or the declaration names another one. UTF-8, UTF-16, ISO-8859-1 and US-ASCII the parser reads
// itself; any other encoding is decoded a byte at a time through the system's converter (iconv):
// one of more than one byte a character is refused, and so is a byte that is no character of its
// encoding. A declaration that names another encoding than the first bytes tell, or a version
// other than 1.x, is refused.
//
// A document type may name the root and declare elements and notations. One that declares
// entities or attribute lists, refers to a parameter entity or names an external subset is
// refused as a whole: a parser that reads those declarations could read other values than these.
// Nothing outside the file is ever loaded.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <deque>
#include <functional>
#include <pugixml.hpp>

struct XML_ParserStruct;

class TRestoreXmlReader {
public:
    enum class TKind { Element, Comment, ProcessingInstruction, Cdata, Text };

    struct TChild {
        TKind kind = TKind::Text;
        QByteArray name; // of an element or the target of a processing instruction
        // The element as a tree, when it was asked for; null otherwise. It lives in the reader
        // until the next call of Next.
        pugi::xml_node element;
    };

    // Whether the element child of the root with the given index and name is to be handed out
    // as a tree; asked once per element, in the order of the file, when its start tag is read.
    using TWanted = std::function<bool(int index, const char* name)>;

    // Opens the file. Raises Exception when it cannot be read.
    explicit TRestoreXmlReader(const QString& path, TWanted wanted = nullptr);
    ~TRestoreXmlReader();
    TRestoreXmlReader(const TRestoreXmlReader&) = delete;
    TRestoreXmlReader& operator=(const TRestoreXmlReader&) = delete;

    // The next child of the root; false after the last one, when the parser has read the file to
    // its end and found it well-formed. Raises Exception when the file cannot be read or decoded,
    // or is not well-formed as far as it is read.
    bool Next(TChild& child);

private:
    enum class TStart { Bytes, Utf8Mark, Utf16 }; // what the first bytes tell of the encoding

    struct TReady {
        TKind kind;
        QByteArray name;
        bool tree;
    };
    struct THandlers;
    friend struct THandlers;

    // Feeds the next portion of the file to the parser, or lets it go on with the portion it was
    // stopped in.
    void Parse();
    // A child of the root read whole: handed out by the next call of Next, and the parser
    // stopped till then.
    void Ready(TKind kind, const QByteArray& name = QByteArray(), bool tree = false);
    // The run of text at the root or in the tree's open element, when one has ended.
    void EndText();
    // Stops the parser for good; what is read is refused with the text what.
    void Refuse(const QString& what);

    [[noreturn]] void Fail() const;

    QFile file_;
    QString path_;
    TWanted wanted_;
    XML_ParserStruct* parser_ = nullptr;
    TStart start_ = TStart::Bytes;
    QByteArray declared_; // the encoding the declaration names
    QString refusal_;     // why the file was refused while it was parsed
    bool finished_ = false;

    std::deque<TReady> ready_;
    int count_ = 0; // children of the root read so far
    int depth_ = 0; // open elements
    bool inCdata_ = false;
    bool rootText_ = false; // a run of text with more than blanks is open at the root

    pugi::xml_document tree_;
    pugi::xml_node open_; // the tree's innermost open element; null while no tree is built
    QByteArray text_;     // text of the tree's open element (or of its open CDATA section) not yet in it
};
