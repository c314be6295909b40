#pragma once
// A pull reader of the children of an XML file's root, one at a time, so that a restore file of
// any size is never held whole. The file is read in portions; each child of the root is handed
// out as its own text (an element from its start tag to its end tag, UTF-8), which the caller
// parses on its own. Only the structure of the file is checked here: where the children begin
// and end, and the end tag of the root.
//
// The children are those an XML parser keeps under the root with comments and processing
// instructions: elements, comments, processing instructions, CDATA sections and runs of text
// that are not whitespace only. Files in UTF-8 (with or without a byte order mark), UTF-16 and
// UTF-32 (told by their first bytes) and ISO-8859-1 (told by the declaration) are read; the
// text handed out is always UTF-8.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <optional>

class TRestoreXmlReader {
public:
    enum class TKind { Element, Comment, ProcessingInstruction, Cdata, Text };

    struct TChild {
        TKind kind = TKind::Text;
        QByteArray name; // of an element or a processing instruction
        QByteArray text; // the child's own text, as it stands in the file (UTF-8)
    };

    // Opens the file and reads up to the root's start tag. Raises Exception when the file
    // cannot be read or holds no root element.
    explicit TRestoreXmlReader(const QString& path);

    // The next child of the root; false after the last one, when the root's end tag has been
    // read. With withText false the child's text is left out (it is skipped, not kept). Raises
    // Exception when the file ends before the root does or its structure is broken.
    bool Next(TChild& child, bool withText = true);

    // What follows the root's end tag (after the last Next), for a check of its own.
    QByteArray Rest();

    const QByteArray& RootName() const { return rootName_; }

private:
    // Makes the buffer hold at least end bytes; false at the end of the file.
    bool Ensure(qsizetype end);
    // Reads the next portion of the file onto the end of the buffer; false at its end.
    bool ReadMore();
    // The position of the first byte c at from or after it, reading on as needed; -1 at the end.
    qsizetype Find(qsizetype from, char c);
    // The position just after the first sequence seq at from or after it; -1 at the end.
    qsizetype FindAfter(qsizetype from, const char* seq);
    // The position just after the '>' that ends the tag starting at from (quotes respected).
    qsizetype TagEnd(qsizetype from);
    // The position just after the element whose start tag begins at from.
    qsizetype ElementEnd(qsizetype from);
    // The position after the markup (comment, CDATA, processing instruction or other "<!")
    // starting at from, and its kind (Text for the other "<!"); -1 when from starts none.
    qsizetype MarkupEnd(qsizetype from, TKind& kind);
    bool StartsWith(qsizetype at, const char* text);
    // The name that starts at from (up to a blank, '>', '/', '?', '=' or '<').
    QByteArray NameAt(qsizetype from);
    [[noreturn]] void Fail(const QString& what) const;
    void DetectEncoding();

    QFile file_;
    QString path_;
    std::optional<QStringDecoder> decoder_; // for a file not in UTF-8
    QByteArray raw_;                        // a portion as read from the file
    QByteArray buffer_;                     // UTF-8 text from offset_ of the file's text on
    qsizetype pos_ = 0;                     // where reading goes on within the buffer
    int64_t offset_ = 0;                    // the text's position of the buffer's first byte
    bool eof_ = false;
    bool rootEnded_ = false;
    QByteArray rootName_;
};
