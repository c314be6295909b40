#pragma once
// Fields of a data set: the typed view of one column of the data set's active record.
//
// A field reads the record the cursor stands on (the edit buffer while the data set edits or
// inserts, or the record being peeked, see TDataSet::PeekRecord). Writing needs the edit or
// insert state. Conversions:
//   AsString     text fields: the text (stored as UTF-8); BLOBs: the bytes decoded as UTF-8;
//                integers in decimal; floats in the shortest form that reads back the same;
//                booleans stored as integers "True"/"False" (stored text is given as it is);
//                NULL: the empty text
//   AsBytes      the stored bytes as they are (text: its UTF-8 bytes, BLOB: raw); numbers as
//                the UTF-8 of AsString; NULL: empty
//   AsInteger    integers; floats rounded; text parsed as a decimal integer (EConvertError when
//                it is not one); booleans 0/1; NULL: 0
//   AsFloat      likewise, text parsed as a number with '.'
//   AsBoolean    integers other than 0; text "TRUE"/"T"/"YES"/"Y"/"1" and "FALSE"/"F"/"NO"/
//                "N"/"0" in any case (EConvertError for other text); NULL: false
// Setters store by the field's type: integer types as integers, float and date types as
// floats, booleans as 0/1, text types as UTF-8 text, BLOB types as bytes; ftUnknown keeps the
// kind of what is given. SetAsString of "" into a text field stores the empty text, not NULL.

#include "DateTimeTypes.h"
#include "FieldValue.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class TDataSet;

enum TFieldType {
    ftUnknown,    // no declared type (expression columns of a query): the stored kind decides
    ftString,     // 8-bit text; in this system UTF-8
    ftWideString, // wide text, Size in characters
    ftSmallint,
    ftInteger,
    ftWord,
    ftLargeint,
    ftAutoInc, // integer numbered by the data set
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftDate,     // TDateTime
    ftTime,     // TDateTime
    ftDateTime, // TDateTime
    ftBytes,
    ftBlob,
    ftMemo,    // 8-bit text BLOB
    ftFmtMemo, // formatted 8-bit text BLOB
    ftWideMemo,
    ftGraphic,
    ftGuid,
    ftVariant,
};

// The readers' conversions above applied to a stored value of a field of that type, for code
// that reads values without a data set (AsLargeInt, AsFloat, AsString, AsBytes).
int64_t FieldValueAsLargeInt(const TFieldValue& value, TFieldType type);
double FieldValueAsFloat(const TFieldValue& value);
QString FieldValueAsString(const TFieldValue& value, TFieldType type);
QByteArray FieldValueAsBytes(const TFieldValue& value, TFieldType type);

// "String", "Integer", ... : the type's name without its prefix, for messages.
QString FieldTypeName(TFieldType type);
// True for the BLOB kinds: ftBlob, ftMemo, ftFmtMemo, ftWideMemo, ftGraphic.
bool IsBlobType(TFieldType type);
// True for ftSmallint, ftInteger, ftWord, ftLargeint and ftAutoInc.
bool IsIntegerType(TFieldType type);

// Where a lookup field finds its value: the record of LookupDataSet whose LookupKeyFields field
// holds the value of the own data set's KeyFields field gives its LookupResultField (one
// field each).
struct TFieldLookup {
    TDataSet* LookupDataSet = nullptr;
    QString KeyFields;
    QString LookupKeyFields;
    QString LookupResultField;
};

class TField {
public:
    // Text hooks: display (displayText true) or edit text of the field.
    using TFieldGetTextEvent = std::function<void(TField& sender, QString& text, bool displayText)>;
    using TFieldSetTextEvent = std::function<void(TField& sender, const QString& text)>;
    using TFieldNotifyEvent = std::function<void(TField& sender)>;

    TField(TDataSet* dataSet, const QString& fieldName, TFieldType dataType, int size, int index);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    const QString& FieldName() const { return name_; }
    TFieldType DataType() const { return type_; }
    // Declared size (characters of string fields, bytes of BLOB and byte fields), else 0.
    int Size() const { return size_; }
    // Position in the data set's Fields (0-based).
    int Index() const { return index_; }

    // The caption of grids; the field name unless set.
    QString DisplayLabel() const { return displayLabel_.isEmpty() ? name_ : displayLabel_; }
    void SetDisplayLabel(const QString& label) { displayLabel_ = label; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    // A required field must not be NULL when the record is posted.
    bool Required() const { return required_; }
    void SetRequired(bool value) { required_ = value; }
    bool Visible() const { return visible_; }
    void SetVisible(bool value) { visible_ = value; }

    bool IsBlob() const { return IsBlobType(type_); }

    // A lookup field (TDataSet::AddLookupField) reads its value from its lookup data set
    // without moving that data set's cursor: NULL when the key is NULL, the lookup data set is
    // closed or no record matches. It cannot be written: a program changes the key field.
    bool IsLookup() const { return lookup_.LookupDataSet != nullptr; }
    const TFieldLookup& Lookup() const { return lookup_; }
    void SetLookup(const TFieldLookup& lookup) { lookup_ = lookup; }
    // The key field of the own data set, nullptr when none.
    TField* LookupKeyField() const;

    // Reading the active record.
    bool IsNull() const;
    TFieldValue Value() const;
    QVariant AsVariant() const;
    int AsInteger() const; // ERangeError outside 32 bits
    int64_t AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QString AsString() const;
    QByteArray AsBytes() const;
    TDateTime AsDateTime() const { return AsFloat(); }
    // Display and edit text: OnGetText when set, else AsString (dates of date types as
    // the local short date form).
    QString DisplayText() const;
    QString Text() const;

    // Writing the active record (edit or insert state; EDatabaseError otherwise or when the
    // field is read-only).
    void SetValue(const TFieldValue& value);
    void SetAsVariant(const QVariant& value);
    void SetAsInteger(int64_t value);
    void SetAsLargeInt(int64_t value) { SetAsInteger(value); }
    void SetAsFloat(double value);
    void SetAsBoolean(bool value);
    void SetAsString(const QString& value);
    void SetAsBytes(const QByteArray& value);
    void SetAsDateTime(TDateTime value) { SetAsFloat(value); }
    // OnSetText when set, else SetAsString.
    void SetText(const QString& value);
    // Makes the value NULL.
    void Clear();

    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;
    // After a value was written.
    TFieldNotifyEvent OnChange;

private:
    TFieldValue Coerce(const TFieldValue& value) const;
    TFieldValue LookupValue() const;

    TDataSet* dataSet_;
    QString name_;
    TFieldType type_;
    int size_;
    int index_;
    QString displayLabel_;
    bool readOnly_ = false;
    bool required_ = false;
    bool visible_ = true;
    TFieldLookup lookup_;
};

// The fields of a data set, in column order. Names are compared without regard to case.
class TFields {
public:
    int Count() const { return static_cast<int>(fields_.size()); }
    TField* operator[](int index) const { return fields_.at(static_cast<size_t>(index)).get(); }
    TField* Field(int index) const { return (*this)[index]; }
    // nullptr when there is no such field.
    TField* FindField(const QString& name) const;
    // EDatabaseError "Field 'x' not found" when there is no such field.
    TField* FieldByName(const QString& name) const;
    int IndexOf(const QString& name) const;

    // For the data sets: builds and drops fields.
    TField* Add(TDataSet* dataSet, const QString& name, TFieldType type, int size);
    void Clear() {
        fields_.clear();
        ++version_;
    }
    // Grows with every Add and Clear: a changed version means other fields.
    uint64_t Version() const { return version_; }

private:
    std::vector<std::unique_ptr<TField>> fields_;
    uint64_t version_ = 0;
};

// The definition of a field of a memory data set.
struct TFieldDef {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
    bool ReadOnly = false;
};

class TFieldDefs {
public:
    int Count() const { return static_cast<int>(defs_.size()); }
    const TFieldDef& operator[](int index) const { return defs_.at(static_cast<size_t>(index)); }
    TFieldDef& operator[](int index) { return defs_.at(static_cast<size_t>(index)); }
    // Adds a definition; EDatabaseError when the name is empty or taken already.
    TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    // -1 when none (case-insensitive).
    int IndexOf(const QString& name) const;
    void Clear() { defs_.clear(); }
    const std::vector<TFieldDef>& Items() const { return defs_; }

private:
    std::vector<TFieldDef> defs_;
};
