#pragma once
// A pull reader of the children of an XML file's root, one at a time, so that a restore file of
// any size is never held whole. The file is read in portions; each element child of the root is
// handed out as its own text (from its start tag to its end tag, UTF-8), which the caller parses
// on its own. Everything else is checked here as it is read and dropped: the declaration, what
// stands before the root (comments, processing instructions, one document type, blanks), the
// root's start and end tags, the comments, processing instructions, CDATA sections and text
// between the children, and what follows the root. A file that is not well-formed there is
// refused; what is read and passed over is never held beyond the portion it stands in.
//
// The children are those an XML parser keeps under the root with comments and processing
// instructions: elements, comments, processing instructions, CDATA sections and runs of text
// that are not whitespace only.
//
// The encoding: UTF-8 unless the first bytes tell UTF-16 or UTF-32 (a byte order mark or "<" in
// that form), or the declaration names another one, which the system's converter (iconv)
// decodes; an encoding it does not know, a declaration that names another encoding than the
// first bytes tell, bytes that are no text in the file's encoding and a NUL anywhere are
// refused. The text handed out is always UTF-8.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>

class TRestoreXmlReader {
public:
    enum class TKind { Element, Comment, ProcessingInstruction, Cdata, Text };

    struct TChild {
        TKind kind = TKind::Text;
        QByteArray name; // of an element or a processing instruction
        QByteArray text; // an element's own text, as it stands in the file (UTF-8); empty for the rest
    };

    // Opens the file, settles its encoding and reads up to the end of the root's start tag.
    // Raises Exception when the file cannot be read or decoded, what precedes the root is not
    // well-formed, or it holds no root element.
    explicit TRestoreXmlReader(const QString& path);
    TRestoreXmlReader(const TRestoreXmlReader&) = delete;
    TRestoreXmlReader& operator=(const TRestoreXmlReader&) = delete;

    // The next child of the root; false after the last one, when the root's end tag and what
    // follows it to the end of the file have been read and found well-formed. With withText
    // false an element's text is left out (it is skipped, not kept). Raises Exception when the
    // file ends before the root does or is not well-formed where this reader reads it.
    bool Next(TChild& child, bool withText = true);

    const QByteArray& RootName() const { return rootName_; }

private:
    enum class TState { InRoot, AfterRoot, Done };

    // Settles the encoding from the first bytes and the declaration.
    void DetectEncoding();
    // Makes the buffer hold at least end bytes; false at the end of the file.
    bool Ensure(qsizetype end);
    // Reads and decodes the next portion of the file onto the end of the buffer; false at its end.
    bool ReadMore();
    // Appends what of data is whole text to the buffer and keeps an incomplete last character.
    void Decode(const QByteArray& data);
    // Refuses a NUL in the buffer from from on.
    void CheckNoNul(qsizetype from) const;
    // Passes over n bytes at the reading position; what lies before it is dropped in time.
    void Consume(qsizetype n);
    void Compact();

    // The position of the first byte c at from or after it, reading on as needed; -1 at the end.
    qsizetype Find(qsizetype from, char c);
    // The position just after the '>' that ends the tag starting at from (quotes respected).
    qsizetype TagEnd(qsizetype from);
    // The position just after the element whose start tag begins at from.
    qsizetype ElementEnd(qsizetype from);
    // The position after the markup inside an element (comment, CDATA, processing instruction
    // or other "<!") starting at from, and its kind; -1 when from starts none.
    qsizetype MarkupEnd(qsizetype from, TKind& kind);
    // The position just after the first sequence seq at from or after it; -1 at the end.
    qsizetype FindAfter(qsizetype from, const char* seq);
    bool StartsWith(qsizetype at, const char* text);
    // The name that starts at from (up to a blank, '>', '/', '?', '=' or '<').
    QByteArray NameAt(qsizetype from);
    // The end of the XML name that starts at from (from itself when none starts there).
    qsizetype NameEnd(qsizetype from);

    // What stands before the root, up to the root's start tag, which is checked and passed.
    void ReadProlog();
    // What follows the root, to the end of the file.
    void ReadEpilogue();
    // Blanks at the reading position.
    void SkipBlanks();
    // A comment, processing instruction, CDATA section or document type at the reading position,
    // checked and passed; the target of a processing instruction is returned.
    void PassComment();
    QByteArray PassProcessingInstruction();
    void PassCdata();
    void PassDoctype();
    // The text at the reading position up to the next '<' (or the end), checked and passed;
    // true when it is more than blanks.
    bool PassText();
    // The root's start tag at the reading position, checked (attributes included) and passed.
    void PassRootStartTag();
    // The root's end tag at the reading position, checked and passed.
    void PassRootEndTag();
    // The position after the entity or character reference at at.
    qsizetype ReferenceEnd(qsizetype at);
    // Refuses a character at at that XML text cannot hold; the length of the character.
    qsizetype CheckChar(qsizetype at);

    // Raises the failure of a file that is not well-formed at at (the reading position when -1).
    [[noreturn]] void Fail(const QString& what, qsizetype at = -1) const;
    // Raises the failure of bytes at the file's position at that are no text in its encoding.
    [[noreturn]] void FailEncoding(int64_t at) const;

    QFile file_;
    QString path_;
    std::unique_ptr<void, void (*)(void*)> converter_{nullptr, nullptr}; // iconv, for a file not in UTF-8
    QByteArray encoding_;                   // the file's encoding as the messages name it
    QByteArray declaration_;                // the declaration as its bytes stand in the file
    QByteArray raw_;                        // a portion as read from the file
    QByteArray pending_;                    // the bytes of a character cut at a portion's end
    int64_t rawRead_ = 0;                   // bytes read from the file so far
    QByteArray buffer_;                     // UTF-8 text from offset_ of the file's text on
    qsizetype pos_ = 0;                     // where reading goes on within the buffer
    int64_t offset_ = 0;                    // the text's position of the buffer's first byte
    bool eof_ = false;
    bool doctype_ = false;                  // a document type was read (its entities may be named)
    TState state_ = TState::InRoot;
    QByteArray rootName_;
};
