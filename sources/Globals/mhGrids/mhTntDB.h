#pragma once
// The value of any data-set field as wide text, and the wide text of BLOB fields.
//
// A field's "8-bit" value is its text as the field layer gives it (TField::AsString and
// SetAsString: text fields are kept as UTF-8, the code page of this system's 8-bit strings).
// A BLOB field can instead hold wide text as its raw bytes: the UTF-16LE code units, two bytes
// each, low byte first, no byte-order mark, no terminator (the form of DBPalvaro.h). Which of
// the two a control reads and writes is its TypeBlob setting.
//
// Kinds of field, the first that matches decides:
//   wide-string field   ftWideString: its text (a NULL field reads as the empty text)
//   memo field          ftMemo, ftFmtMemo, ftWideMemo: its value as a variant, as text
//   BLOB field          the other BLOB kinds (ftBlob, ftGraphic): by TypeBlob
//   any other field     its 8-bit value
//
// Nothing is caught: the errors of the data set (a read-only field, a data set that is not
// editing) reach the caller. A null Field raises EDatabaseError.

#include "Field.h"

#include <QString>
#include <cstdint>

// How a BLOB field's bytes are read and written as text.
enum TmhTntTypeBlob : uint8_t {
    edsString = 0,     // the field's own 8-bit string
    edsWideString = 1, // the bytes are the UTF-16LE code units of the text
};

// The field's value as wide text.
QString GetAsWideString(TField* Field);
// The same, a BLOB field read by TypeBlob: with edsWideString its bytes as UTF-16LE text (NULL
// and empty give the empty text; an odd last byte is dropped).
QString GetAsWideStringEx(TField* Field, TmhTntTypeBlob TypeBlob);
// Stores Value as the field's value.
void SetAsWideString(TField* Field, const QString& Value);
// The same, a BLOB field written by TypeBlob: with edsWideString its bytes become the UTF-16LE
// code units of Value, and the empty text makes the field NULL (not an empty BLOB).
void SetAsWideStringEx(TField* Field, const QString& Value, TmhTntTypeBlob TypeBlob);
// The field's display text (OnGetText taken into account).
QString GetWideDisplayText(TField* Field);
// The field's edit text (OnGetText taken into account).
QString GetWideEditText(TField* Field);
// Sets the field's edit text (OnSetText when set, else its value).
void SetWideEditText(TField* Field, const QString& Value);

// True for the fields that the wide memo loads as a BLOB: the BLOB kinds, and a wide-string
// field of the unbounded size 2147483647.
bool IsBlobLikeField(const TField* Field);
