/*
 * Reads, converts and writes one column of a data set's active record, resolves lookup fields, and
 * keeps the case-insensitive collections of fields and field definitions. Every reader goes
 * through Value(), which takes the stored TFieldValue from the data set or, for a lookup field,
 * from the lookup data set, and then one of the FieldValueAs* helpers converts it. Every writer
 * builds a TFieldValue and passes it to SetValue, which checks the field, converts the value to
 * the field's type with Coerce, stores it through SetActiveValue and then fires OnChange. Bad text
 * makes the parse helpers throw EConvertError, and a float outside int64 makes RoundToInteger
 * throw ERangeError.
 */
#include "Field.h"

#include "DateText.h"

#include "DataSet.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// Date and time types count as floats because their values are stored as TDateTime numbers.
bool IsFloatType(TFieldType t) {
    return t == ftFloat || t == ftCurrency || t == ftDate || t == ftTime || t == ftDateTime;
}

// ftGuid is stored and converted as text.
bool IsTextType(TFieldType t) {
    return t == ftString || t == ftWideString || t == ftGuid;
}

// The shortest 'g' form that reads back to the same double, so 0.1 prints as "0.1" and not with
// trailing digits.
QString FloatText(double f) {
    return QString::number(f, 'g', QLocale::FloatingPointShortest);
}

int64_t ParseInteger(const QByteArray& text) {
    bool ok = false;
    // Surrounding whitespace is ignored, so " 42 " parses as 42, but "4.2" fails; the message
    // quotes the untrimmed text.
    const QByteArray t = text.trimmed();
    int64_t v = t.toLongLong(&ok);
    if (!ok)
        throw EConvertError("'" + QString::fromUtf8(text) + "' is not a valid integer value");
    return v;
}

double ParseFloat(const QByteArray& text) {
    bool ok = false;
    const QByteArray t = text.trimmed();
    double v = t.toDouble(&ok);
    if (!ok)
        throw EConvertError("'" + QString::fromUtf8(text) + "' is not a valid floating point value");
    return v;
}

bool ParseBoolean(const QByteArray& text) {
    // Upper-casing first lets "yes", "Yes" and "YES" all match; empty text matches neither list
    // and throws.
    const QByteArray t = text.trimmed().toUpper();
    if (t == "TRUE" || t == "T" || t == "YES" || t == "Y" || t == "1")
        return true;
    if (t == "FALSE" || t == "F" || t == "NO" || t == "N" || t == "0")
        return false;
    throw EConvertError("'" + QString::fromUtf8(text) + "' is not a valid boolean value");
}

int64_t RoundToInteger(double f) {
    // 9.2233720368547758e18 is 2^63: anything at or above it cannot fit in int64_t, while -2^63
    // itself can, so only values below it are rejected; NaN and infinities are rejected too.
    if (!std::isfinite(f) || f >= 9.2233720368547758e18 || f < -9.2233720368547758e18)
        throw ERangeError("The value " + FloatText(f) + " is out of the range of an integer");
    // llround rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
    return std::llround(f);
}

} // namespace

QString FieldTypeName(TFieldType type) {
    switch (type) {
    case ftUnknown:
        return "Unknown";
    case ftString:
        return "String";
    case ftWideString:
        return "WideString";
    case ftSmallint:
        return "Smallint";
    case ftInteger:
        return "Integer";
    case ftWord:
        return "Word";
    case ftLargeint:
        return "Largeint";
    case ftAutoInc:
        return "AutoInc";
    case ftBoolean:
        return "Boolean";
    case ftFloat:
        return "Float";
    case ftCurrency:
        return "Currency";
    case ftDate:
        return "Date";
    case ftTime:
        return "Time";
    case ftDateTime:
        return "DateTime";
    case ftBytes:
        return "Bytes";
    case ftBlob:
        return "Blob";
    case ftMemo:
        return "Memo";
    case ftFmtMemo:
        return "FmtMemo";
    case ftWideMemo:
        return "WideMemo";
    case ftGraphic:
        return "Graphic";
    case ftGuid:
        return "Guid";
    case ftVariant:
        return "Variant";
    }
    // Reached only for a value outside the enumerators.
    return "Unknown";
}

bool IsIntegerType(TFieldType t) {
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftLargeint || t == ftAutoInc;
}

bool IsBlobType(TFieldType type) {
    return type == ftBlob || type == ftMemo || type == ftFmtMemo || type == ftWideMemo || type == ftGraphic;
}

TField::TField(TDataSet* dataSet, const QString& fieldName, TFieldType dataType, int size, int index)
    : dataSet_(dataSet), name_(fieldName), type_(dataType), size_(size), index_(index) {}

TFieldValue TField::Value() const {
    // A field without a data set reads as NULL.
    if (!dataSet_)
        return TFieldValue();
    if (IsLookup())
        return LookupValue();
    return dataSet_->ActiveValue(index_);
}

TField* TField::LookupKeyField() const {
    // The key names are passed to FindField as one field name, so the key is a single field of the
    // own data set.
    return IsLookup() && dataSet_ ? dataSet_->FindField(lookup_.KeyFields) : nullptr;
}

TFieldValue TField::LookupValue() const {
    const TField* key = LookupKeyField();
    const TDataSet* lookup = lookup_.LookupDataSet;
    if (!key || !lookup || !lookup->Active())
        return TFieldValue();
    const TField* lookupKey = lookup->FindField(lookup_.LookupKeyFields);
    const TField* result = lookup->FindField(lookup_.LookupResultField);
    if (!lookupKey || !result)
        return TFieldValue();
    const TFieldValue k = key->Value();
    if (k.IsNull())
        return TFieldValue();
    // A linear scan by ValueAt that never moves the lookup data set's cursor; the first match
    // wins. Matching uses TFieldValue::operator==, so the kinds must agree: an integer key 5
    // matches no float 5.0 or text "5".
    for (int i = 0; i < lookup->RecordCount(); ++i)
        if (lookup->ValueAt(i, lookupKey->Index()) == k)
            return lookup->ValueAt(i, result->Index());
    return TFieldValue();
}

bool TField::IsNull() const {
    return Value().IsNull();
}

QVariant TField::AsVariant() const {
    const TFieldValue v = Value();
    // Booleans are stored as integers; this turns them back into a bool QVariant, while other
    // integers stay qlonglong.
    if (type_ == ftBoolean && v.kind() == TFieldValue::vkInteger)
        return QVariant(v.Integer() != 0);
    return v.ToVariant();
}

int64_t FieldValueAsLargeInt(const TFieldValue& v, TFieldType type) {
    switch (v.kind()) {
    case TFieldValue::vkNull:
        return 0;
    case TFieldValue::vkInteger:
        return v.Integer();
    case TFieldValue::vkFloat:
        return RoundToInteger(v.Float());
    case TFieldValue::vkText:
    case TFieldValue::vkBlob:
        // Text in a boolean field is read as a boolean word, so "Y" gives 1; in any other field it
        // must be a decimal integer, so "3.7" throws while a stored float 3.7 rounds to 4.
        if (type == ftBoolean)
            return ParseBoolean(v.Bytes()) ? 1 : 0;
        return ParseInteger(v.Bytes());
    }
    return 0;
}

double FieldValueAsFloat(const TFieldValue& v) {
    switch (v.kind()) {
    case TFieldValue::vkNull:
        return 0.0;
    case TFieldValue::vkInteger:
        return static_cast<double>(v.Integer());
    case TFieldValue::vkFloat:
        return v.Float();
    case TFieldValue::vkText:
    case TFieldValue::vkBlob:
        return ParseFloat(v.Bytes());
    }
    return 0.0;
}

QString FieldValueAsString(const TFieldValue& v, TFieldType type) {
    switch (v.kind()) {
    case TFieldValue::vkNull:
        return QString();
    case TFieldValue::vkInteger:
        if (type == ftBoolean)
            return v.Integer() != 0 ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(v.Integer());
    case TFieldValue::vkFloat:
        return FloatText(v.Float());
    case TFieldValue::vkText:
    case TFieldValue::vkBlob:
        return QString::fromUtf8(v.Bytes());
    }
    return QString();
}

QByteArray FieldValueAsBytes(const TFieldValue& v, TFieldType type) {
    switch (v.kind()) {
    case TFieldValue::vkNull:
        return QByteArray();
    case TFieldValue::vkText:
    case TFieldValue::vkBlob:
        return v.Bytes();
    default:
        // Numbers go through their text form, e.g. the integer 12 gives the bytes "12".
        return FieldValueAsString(v, type).toUtf8();
    }
}

int64_t TField::AsLargeInt() const {
    return FieldValueAsLargeInt(Value(), type_);
}

int TField::AsInteger() const {
    const int64_t v = AsLargeInt();
    // E.g. 3000000000 fits AsLargeInt but throws here.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw ERangeError(
            QString("The value %1 of field '%2' is out of the range of a 32-bit integer").arg(v).arg(name_));
    return static_cast<int>(v);
}

double TField::AsFloat() const {
    return FieldValueAsFloat(Value());
}

bool TField::AsBoolean() const {
    const TFieldValue v = Value();
    switch (v.kind()) {
    case TFieldValue::vkNull:
        return false;
    case TFieldValue::vkInteger:
        return v.Integer() != 0;
    case TFieldValue::vkFloat:
        // Any non-zero float is true, so 0.5 gives true.
        return v.Float() != 0.0;
    case TFieldValue::vkText:
    case TFieldValue::vkBlob:
        return ParseBoolean(v.Bytes());
    }
    return false;
}

QString TField::AsString() const {
    return FieldValueAsString(Value(), type_);
}

QByteArray TField::AsBytes() const {
    return FieldValueAsBytes(Value(), type_);
}

QString TField::DisplayText() const {
    QString text;
    const TFieldValue v = Value();
    // Only numeric values are formatted as dates; text stored in a date field falls to AsString
    // and is shown as it is. AsFloat also turns an integer value into a TDateTime.
    if ((type_ == ftDate || type_ == ftDateTime || type_ == ftTime) && !v.IsNull() &&
        v.kind() != TFieldValue::vkText && v.kind() != TFieldValue::vkBlob) {
        const QDateTime dt = platform::FromTDateTime(AsFloat());
        QLocale locale;
        if (type_ == ftDate)
            text = platform::ShortDateText(dt.date());
        else if (type_ == ftTime)
            text = locale.toString(dt.time(), QLocale::ShortFormat);
        else
            text = platform::ShortDateText(dt.date()) + QLatin1Char(' ') +
                   locale.toString(dt.time(), QLocale::ShortFormat);
    } else {
        text = AsString();
    }
    if (OnGetText)
        OnGetText(const_cast<TField&>(*this), text, true);
    return text;
}

QString TField::Text() const {
    QString text = AsString();
    if (OnGetText)
        OnGetText(const_cast<TField&>(*this), text, false);
    return text;
}

TFieldValue TField::Coerce(const TFieldValue& v) const {
    // NULL passes through for every type; afterwards the value is converted by the field's type
    // group, and types of no group (ftUnknown, ftVariant) keep what they are given.
    if (v.IsNull())
        return v;
    const bool textual = v.kind() == TFieldValue::vkText || v.kind() == TFieldValue::vkBlob;
    if (IsIntegerType(type_)) {
        if (v.kind() == TFieldValue::vkInteger)
            return v;
        if (v.kind() == TFieldValue::vkFloat)
            return TFieldValue::FromInteger(RoundToInteger(v.Float()));
        // Here the value is text or a BLOB; blank or whitespace-only text stores NULL instead of
        // failing to parse. The same rule holds for boolean and float fields, but not for text
        // fields, where "" stays empty text.
        if (v.Bytes().trimmed().isEmpty())
            return TFieldValue();
        return TFieldValue::FromInteger(ParseInteger(v.Bytes()));
    }
    if (type_ == ftBoolean) {
        if (v.kind() == TFieldValue::vkInteger)
            return TFieldValue::FromInteger(v.Integer() != 0 ? 1 : 0);
        if (v.kind() == TFieldValue::vkFloat)
            return TFieldValue::FromInteger(v.Float() != 0.0 ? 1 : 0);
        if (v.Bytes().trimmed().isEmpty())
            return TFieldValue();
        return TFieldValue::FromInteger(ParseBoolean(v.Bytes()) ? 1 : 0);
    }
    if (IsFloatType(type_)) {
        if (v.kind() == TFieldValue::vkFloat)
            return v;
        if (v.kind() == TFieldValue::vkInteger)
            return TFieldValue::FromFloat(static_cast<double>(v.Integer()));
        if (v.Bytes().trimmed().isEmpty())
            return TFieldValue();
        return TFieldValue::FromFloat(ParseFloat(v.Bytes()));
    }
    if (IsTextType(type_)) {
        if (v.kind() == TFieldValue::vkText)
            return v;
        // BLOB bytes are relabelled as text without any check of their encoding.
        if (textual)
            return TFieldValue::FromUtf8(v.Bytes());
        if (v.kind() == TFieldValue::vkInteger)
            return TFieldValue::FromString(QString::number(v.Integer()));
        // The only kind left here is a float.
        return TFieldValue::FromString(FloatText(v.Float()));
    }
    if (IsBlobType(type_) || type_ == ftBytes) {
        if (v.kind() == TFieldValue::vkBlob)
            return v;
        if (textual)
            return TFieldValue::FromBlob(v.Bytes());
        if (v.kind() == TFieldValue::vkInteger)
            return TFieldValue::FromBlob(QByteArray::number(static_cast<qlonglong>(v.Integer())));
        return TFieldValue::FromBlob(FloatText(v.Float()).toUtf8());
    }
    return v;
}

void TField::SetValue(const TFieldValue& value) {
    if (!dataSet_)
        throw EDatabaseError("Field '" + name_ + "' has no data set");
    // Lookup fields get their value from the key field, so writing them is refused.
    if (readOnly_ || IsLookup())
        throw EDatabaseError("Field '" + name_ + "' cannot be modified");
    // Coerce runs before anything is stored, so a conversion error leaves the record as it was;
    // OnChange fires only after SetActiveValue has returned.
    dataSet_->SetActiveValue(index_, Coerce(value));
    if (OnChange)
        OnChange(*this);
}

void TField::SetAsVariant(const QVariant& value) {
    SetValue(TFieldValue::FromVariant(value));
}

void TField::SetAsInteger(int64_t value) {
    SetValue(TFieldValue::FromInteger(value));
}

void TField::SetAsFloat(double value) {
    SetValue(TFieldValue::FromFloat(value));
}

void TField::SetAsBoolean(bool value) {
    // Numeric types and ftUnknown get 0/1; text and BLOB types get the words "True"/"False", which
    // Coerce then stores as text or bytes.
    if (type_ == ftBoolean || IsIntegerType(type_) || IsFloatType(type_) || type_ == ftUnknown)
        SetValue(TFieldValue::FromInteger(value ? 1 : 0));
    else
        SetValue(TFieldValue::FromString(value ? QStringLiteral("True") : QStringLiteral("False")));
}

void TField::SetAsString(const QString& value) {
    SetValue(TFieldValue::FromString(value));
}

void TField::SetAsBytes(const QByteArray& value) {
    // Text types take the bytes as UTF-8 text; every other type gets a BLOB, which Coerce converts
    // further, e.g. parsing "7" for an integer field.
    if (IsTextType(type_))
        SetValue(TFieldValue::FromUtf8(value));
    else
        SetValue(TFieldValue::FromBlob(value));
}

void TField::SetText(const QString& value) {
    // A set OnSetText replaces SetAsString entirely, so the hook has to write the value itself if
    // it wants one stored.
    if (OnSetText)
        OnSetText(*this, value);
    else
        SetAsString(value);
}

void TField::Clear() {
    // Clearing goes through SetValue, so read-only and lookup fields refuse it and OnChange fires.
    SetValue(TFieldValue());
}

TField* TFields::FindField(const QString& name) const {
    const int i = IndexOf(name);
    // The first field whose name matches without regard to case.
    return i < 0 ? nullptr : fields_[static_cast<size_t>(i)].get();
}

int TFields::IndexOf(const QString& name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i]->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

TField* TFields::FieldByName(const QString& name) const {
    TField* f = FindField(name);
    if (!f)
        throw EDatabaseError("Field '" + name + "' not found");
    return f;
}

TField* TFields::Add(TDataSet* dataSet, const QString& name, TFieldType type, int size) {
    // Count() before the push is the new field's position, which keeps Index() equal to its place
    // in the vector.
    fields_.push_back(std::make_unique<TField>(dataSet, name, type, size, Count()));
    ++version_;
    return fields_.back().get();
}

TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required) {
    // Names are checked case-insensitively, so "ID" and "id" collide. The returned reference is
    // valid only until the next Add or Clear, since push_back may reallocate.
    if (name.isEmpty())
        throw EDatabaseError("A field definition needs a name");
    if (IndexOf(name) >= 0)
        throw EDatabaseError("Duplicate field name '" + name + "'");
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    defs_.push_back(def);
    return defs_.back();
}

int TFieldDefs::IndexOf(const QString& name) const {
    for (size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}
