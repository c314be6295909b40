/*
 * Builds the stored values of data-set fields, converts them to and from QVariant and compares
 * them. Each factory starts from the NULL default and sets the kind together with one payload, so
 * Integer() and Float() read 0 for the other kinds. Text and BLOB values share bytes_ and differ
 * only by kind_.
 */
#include "FieldValue.h"

TFieldValue TFieldValue::FromInteger(int64_t value) {
    TFieldValue v;
    v.kind_ = vkInteger;
    v.i_ = value;
    return v;
}

TFieldValue TFieldValue::FromFloat(double value) {
    TFieldValue v;
    v.kind_ = vkFloat;
    v.f_ = value;
    return v;
}

TFieldValue TFieldValue::FromUtf8(const QByteArray& utf8) {
    TFieldValue v;
    v.kind_ = vkText;
    v.bytes_ = utf8;
    return v;
}

TFieldValue TFieldValue::FromString(const QString& text) {
    return FromUtf8(text.toUtf8());
}

TFieldValue TFieldValue::FromBlob(const QByteArray& bytes) {
    TFieldValue v;
    v.kind_ = vkBlob;
    v.bytes_ = bytes;
    return v;
}

TFieldValue TFieldValue::FromVariant(const QVariant& value) {
    // An invalid QVariant and a typed but null one both give NULL.
    if (!value.isValid() || value.isNull())
        return TFieldValue();
    switch (value.typeId()) {
    case QMetaType::Bool:
        // Bools become the integers 0/1, the form boolean fields store.
        return FromInteger(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return FromInteger(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return FromFloat(value.toDouble());
    case QMetaType::QByteArray:
        // A QByteArray becomes a BLOB, not text.
        return FromBlob(value.toByteArray());
    case QMetaType::QString:
        return FromString(value.toString());
    default:
        // Any other type is stored as the text that QVariant::toString() gives it.
        return FromString(value.toString());
    }
}

QVariant TFieldValue::ToVariant() const {
    switch (kind_) {
    case vkNull:
        return QVariant();
    case vkInteger:
        return QVariant(static_cast<qlonglong>(i_));
    case vkFloat:
        return QVariant(f_);
    case vkText:
        return QVariant(QString::fromUtf8(bytes_));
    case vkBlob:
        return QVariant(bytes_);
    }
    return QVariant();
}

bool TFieldValue::operator==(const TFieldValue& other) const {
    // Kinds must match, so the integer 1 differs from the float 1.0 and the text "a" from the BLOB
    // "a"; two NULLs are equal.
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case vkNull:
        return true;
    case vkInteger:
        return i_ == other.i_;
    case vkFloat:
        // Plain double comparison, so a NaN is never equal to anything, itself included.
        return f_ == other.f_;
    default:
        return bytes_ == other.bytes_;
    }
}
