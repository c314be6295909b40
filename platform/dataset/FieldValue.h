#pragma once
// One stored value of a data-set field: NULL, an integer, a float, text (kept as UTF-8 bytes)
// or a BLOB (raw bytes). This is the storage of every data set of this library; the field
// class converts it to and from what its readers and writers ask for.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <vector>

class TFieldValue {
public:
    enum Kind : uint8_t { vkNull, vkInteger, vkFloat, vkText, vkBlob };

    TFieldValue() = default;
    static TFieldValue FromInteger(int64_t value);
    static TFieldValue FromFloat(double value);
    // Text from its UTF-8 bytes (taken as they are).
    static TFieldValue FromUtf8(const QByteArray& utf8);
    static TFieldValue FromString(const QString& text);
    static TFieldValue FromBlob(const QByteArray& bytes);
    // Null for an invalid or null QVariant; integers, bools, floats, QString, QByteArray (BLOB)
    // and what converts to QString otherwise.
    static TFieldValue FromVariant(const QVariant& value);

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == vkNull; }
    int64_t Integer() const { return kind_ == vkInteger ? i_ : 0; }
    double Float() const { return kind_ == vkFloat ? f_ : 0.0; }
    // The bytes of a text (UTF-8) or BLOB value; empty otherwise.
    const QByteArray& Bytes() const { return bytes_; }

    // vkNull: invalid QVariant; vkInteger: qlonglong; vkFloat: double; vkText: QString;
    // vkBlob: QByteArray.
    QVariant ToVariant() const;

    // Same kind and same content.
    bool operator==(const TFieldValue& other) const;
    bool operator!=(const TFieldValue& other) const { return !(*this == other); }

private:
    Kind kind_ = vkNull;
    union {
        int64_t i_ = 0;
        double f_;
    };
    QByteArray bytes_;
};

// The values of one record, by field index.
using TRecord = std::vector<TFieldValue>;
