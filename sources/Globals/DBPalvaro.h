#pragma once
// Record-by-record search of data sets and the wide text of BLOB fields and parameters.
//
// In the database a wide text lives in a BLOB as its UTF-16LE code units, two bytes each, low
// byte first, with no byte-order mark and no terminator; the empty text is a BLOB of length 0.
// These routines are the way the programs write and read that form.
//
// Search options (one byte of flags) of LocateWideValue and LocateRecord:
//   bit 0 (1)  ignore case (both sides upper-cased before comparing)
//   bit 1 (2)  the field text must begin with the value
//   bit 2 (4)  the field text must contain the value (goes before bit 1)
//   neither    the field text must equal the value
// "Begins with" and "contains" always compare without regard to case; equality is exact
// unless bit 0 is set. Used values: 0 (equal), 1 (equal, any case), 3 (begins), 5 (contains).

#include "DataSet.h"
#include "Field.h"
#include "Params.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdint>

namespace DBPalvaro {

constexpr uint8_t loIgnoreCase = 0x01;
constexpr uint8_t loBeginsWith = 0x02;
constexpr uint8_t loContains = 0x04;

} // namespace DBPalvaro

// Goes to the first record whose field FieldName holds a text that matches Value by Options;
// returns true then. Otherwise the data set stays on the record it was on and false is
// returned. Records whose field is NULL never match. The data links see one change at the end.
bool LocateWideValue(TDataSet* DataSet, const QString& FieldName, const QString& Value, uint8_t Options);

// The same over several key fields at once (names separated by ';', ' ' or ','): a record
// matches when every key matches. KeyValues is the one value, or a QVariantList with one value
// per key. Text fields (8-bit and wide) and BLOBs (read as wide text) compare by Options;
// numbers, booleans, dates, bytes and GUIDs must be equal. A NULL key matches a NULL field only;
// a NULL text field compares as the empty text. Raises Exception "invalid KeyFields" when no
// name is given and "unsupported DataType for field <name>" for other field types; the data
// set is then back on its former record.
bool LocateRecord(TDataSet* DataSet, const QByteArray& KeyFields, const QVariant& KeyValues, uint8_t Options);

// Replaces Dest's BLOB content by a copy of Source's bytes (the data set of Dest must be
// editing or inserting).
void CopyBlobField(TField* Source, TField* Dest);
// Replaces the field's BLOB content by the UTF-16LE bytes of Text; the empty text makes an
// empty BLOB, not NULL.
void SetBlobFromWide(const QString& Text, TField* Field);
// The field's BLOB bytes read as UTF-16LE text (NULL and empty give the empty text; an odd
// last byte is dropped).
QString GetBlobAsWide(TField* Field);
// The parameter becomes a BLOB parameter (ftBlob) holding the UTF-16LE bytes of Text.
void SetParamFromWide(const QString& Text, TParam* Param);
// The parameter becomes a BLOB parameter holding a copy of the field's bytes.
void SetParamFromBlob(TField* Field, TParam* Param);
// The parameter's value as a byte string, read as UTF-16LE text (an odd last byte dropped).
QString GetParamAsWide(TParam* Param);
