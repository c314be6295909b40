#pragma once
// Parameters of a query: one value per ":name" of the statement text. A parameter keeps its
// value from one execution to the next until it is set again.
//
// How a parameter is bound: NULL as NULL; an integer as INTEGER; a float as REAL; text
// (SetAsString, SetAsAnsi) as TEXT, the empty text as '' (never NULL); a BLOB (SetAsBlob,
// SetAsWide, LoadFromStream) as BLOB, empty as a zero-length BLOB (never NULL).

#include "Stream.h"
#include "Field.h"
#include "FieldValue.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class TParam {
public:
    explicit TParam(const QString& name, TFieldType dataType = ftUnknown);

    const QString& Name() const { return name_; }
    // The declared type: set by CreateParam or by the last setter.
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type) { dataType_ = type; }

    bool IsNull() const { return value_.IsNull(); }
    const TFieldValue& Value() const { return value_; }
    void SetValue(const TFieldValue& value) { value_ = value; }
    void SetAsVariant(const QVariant& value);

    // The value becomes NULL; the data type stays.
    void Clear() { value_ = TFieldValue(); }

    // Integer parameter (ftInteger, or ftLargeint beyond 32 bits).
    void SetAsInteger(int64_t value);
    void SetAsFloat(double value);
    // Stored as the integer 0 or 1 (ftBoolean).
    void SetAsBoolean(bool value);
    // Text parameter (ftString): the UTF-8 of value.
    void SetAsString(const QString& value);
    // Text parameter (ftString) of 8-bit text bytes as they are.
    void SetAsAnsi(const QByteArray& value);
    // BLOB parameter (ftBlob) holding the UTF-16LE code units of value (no BOM, no terminator).
    void SetAsWide(const QString& value);
    // BLOB parameter (ftBlob) holding the bytes.
    void SetAsBlob(const QByteArray& value);
    // The stream's bytes from its position to its end as the value; ftBlob makes a BLOB
    // parameter, a text type a text parameter.
    void LoadFromStream(TStream& stream, TFieldType type = ftBlob);

    // Reading: as the field conversions do (TField).
    int AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    QString AsString() const;
    // The value as a byte string: the bytes of text or BLOB, numbers in decimal, NULL empty.
    QByteArray AsBytes() const;

private:
    QString name_;
    TFieldType dataType_;
    TFieldValue value_;
};

class TParams {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // By position (0-based); std::out_of_range beyond Count.
    TParam* operator[](int index) const { return items_.at(static_cast<size_t>(index)).get(); }
    TParam* Items(int index) const { return (*this)[index]; }
    // nullptr when missing (names without ':', compared without regard to case).
    TParam* FindParam(const QString& name) const;
    // EDatabaseError "Parameter 'x' not found" when missing.
    TParam* ParamByName(const QString& name) const;
    int IndexOf(const QString& name) const;

    // Adds a parameter at the end (EDatabaseError when the name is taken).
    TParam* CreateParam(TFieldType dataType, const QString& name);
    void Clear() { items_.clear(); }

    // Sets every value to NULL.
    void ClearValues();

    // The ":name" parameters of an SQL text in order of first appearance (string literals,
    // quoted identifiers and comments skipped; "::" is no parameter).
    static std::vector<QString> ParseNames(const QString& sql);

private:
    std::vector<std::unique_ptr<TParam>> items_;
};
