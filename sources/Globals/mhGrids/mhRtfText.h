#pragma once
// Rich text (RTF) as the grid's RTF cells and its rich-text editor keep it in a BLOB field:
// our own reader of the part of RTF that such cells use, and the writer of the same part.
//
// The reader keeps: the text, paragraphs (\par), line breaks (\line), tabs, bold, italic and
// underline with their 0 forms (\b0, \i0, \ul0, \ulnone), \plain, the font size (\fsN in half
// points), the text colour (\cfN of the \colortbl), groups { } that restore the formatting
// they began with, \'hh bytes of the document's code page (\ansicpgN: 1251 and 1252; any
// other is read as 1251), \uN characters followed by \ucN fallback characters (1 unless set),
// a few symbols (\~ \_ \emdash \endash \bullet \lquote \rquote \ldblquote \rdblquote) and
// \bin data (skipped). Every other control word is skipped with its parameter, and whole
// destinations are skipped: {\* ...} groups and the known tables and hidden parts (font
// table, style sheet, info, pictures, objects, headers, footers, field instructions, ...).
// Groups nest up to 100 deep; the braces of deeper groups are read as part of the deepest group
// kept (what they hold is its text, their formatting its formatting). A paragraph keeps up to
// 1000 runs; the text after them keeps the format of the last one. It keeps up to 1000 forced
// line breaks; a further \line ends it as \par does (which shows the same) and begins the next.

#include <QByteArray>
#include <QColor>
#include <QString>
#include <vector>

class QTextDocument;
class TField;

// A piece of text of one formatting.
struct TRtfRun {
    QString Text;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    // Font size in half points; 0: not given (the painter's own size).
    int FontSize = 0;
    // The text colour; invalid: not given (the painter's own colour).
    QColor Color;
    bool SameFormat(const TRtfRun& other) const {
        return Bold == other.Bold && Italic == other.Italic && Underline == other.Underline &&
               FontSize == other.FontSize && Color == other.Color;
    }
};

struct TRtfParagraph {
    std::vector<TRtfRun> Runs;
    QString PlainText() const;
};

struct TRtfDocument {
    std::vector<TRtfParagraph> Paragraphs;
    // The paragraphs' texts joined by line feeds.
    QString PlainText() const;
};

// True when bytes begin (after blanks) with "{\rtf".
bool IsRtf(const QByteArray& bytes);

// Reads rtf. Text that is not RTF is taken as plain text of the code page 1251, one paragraph
// per line. Never throws: what cannot be read is skipped.
TRtfDocument ReadRtf(const QByteArray& rtf);

// The rich text of a field: a BLOB field's bytes read by ReadRtf; any other field's RTF text
// likewise, else its wide display text as plain paragraphs.
TRtfDocument ReadRtfOfField(const TField& field);

// Plain text as paragraphs, one per line (CR LF, CR and LF end a line).
TRtfDocument PlainRtfDocument(const QString& text);

// Fills document with the paragraphs and formats of rtf (the document's default font and
// colour stand for what the runs do not give).
void RtfToTextDocument(const TRtfDocument& rtf, QTextDocument& document);

// The RTF of a document: its paragraphs with bold, italic, underline, font size and colour
// (characters outside ASCII as \uN with '?' as fallback).
QByteArray WriteRtf(const QTextDocument& document);
