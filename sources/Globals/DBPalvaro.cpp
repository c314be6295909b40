/*
 * Searches a data set record by record and moves to the first match, either on one text field
 * against a value or on several key fields against their values; the wide-text helpers move text
 * between QString and the UTF-16LE bytes of BLOB fields and parameters. Both searches first leave
 * editing through CheckBrowseMode and hold the data links off while they scan, then set the record
 * number once. LocateRecord reads the key names, checks each field's type and prepares the
 * upper-cased key texts before the scan, so the test for each record only compares. BLOB fields
 * take part in text matching through GetBlobAsWide.
 */
#include "DBPalvaro.h"

#include "LNVClasses.h"
#include "QuenWin.h"

#include "DateTimeTypes.h"
#include "WideBlob.h"

#include <QDate>
#include <QDateTime>

#include <vector>

namespace {

// The UTF-16LE text of a byte string; an odd last byte is dropped.
QString WideOfBytes(const QByteArray& bytes) {
    return platform::Utf16LeToWide(bytes);
}

// The options' test on two texts of which Value is already upper-cased when bit 0 is set.
bool TextMatches(QString text, const QString& value, uint8_t options) {
    // Two empty texts match under every option, contains and begins-with included, before any
    // position search is done.
    if (text.isEmpty() && value.isEmpty())
        return true;
    // Only the field text is upper-cased here; the caller has already upper-cased the value once,
    // so the loop does not repeat that work.
    if (options & DBPalvaro::loIgnoreCase)
        text = text.toUpper();
    // Contains is tested before begins-with, so options 6 or 7 act as contains; for begins-with, a
    // position of 1 means the value stands at the start of the text.
    if (options & DBPalvaro::loContains)
        return PosNW(value, text, 1, 0, false) > 0;
    if (options & DBPalvaro::loBeginsWith)
        return PosNW(value, text, 1, 0, false) == 1;
    return text == value;
}

// Byte-array keys are read as UTF-8 so they can compare with field text; other keys use the
// variant's own text form.
QString KeyText(const QVariant& key) {
    if (key.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(key.toByteArray());
    return key.toString();
}

bool IsTextKind(TFieldType t) {
    return t == ftString || t == ftMemo || t == ftFmtMemo || t == ftWideString || t == ftWideMemo;
}

bool IsBlobKind(TFieldType t) {
    return t == ftBlob || t == ftGraphic;
}

// The field types that ValueEquals compares by value; a type that is in none of the three kinds
// makes LocateRecord throw.
bool IsValueKind(TFieldType t) {
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftGuid:
        return true;
    default:
        return false;
    }
}

// Equality of a non-text field with a key value that is not Null.
bool ValueEquals(TField* field, const QVariant& key) {
    // A NULL field never equals a non-NULL key; the caller handles NULL keys before it gets here.
    if (field->IsNull())
        return false;
    switch (field->DataType()) {
    case ftBoolean:
        return field->AsBoolean() == key.toBool();
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc: {
        // A floating key is compared as a double, so 3 equals 3.0 but not 3.5; any other key must
        // convert to a whole number, so a key text "12" equals 12 and "abc" matches nothing.
        if (key.typeId() == QMetaType::Double || key.typeId() == QMetaType::Float)
            return static_cast<double>(field->AsLargeInt()) == key.toDouble();
        bool ok = false;
        const qlonglong k = key.toLongLong(&ok);
        return ok && field->AsLargeInt() == k;
    }
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime: {
        // Dates become day counts from day zero and date-times become the numeric date-time form,
        // so both compare with the field's float value; a key that is not a number matches
        // nothing.
        double k;
        if (key.typeId() == QMetaType::QDate)
            k = static_cast<double>(platform::DaysFromDayZero(key.toDate()));
        else if (key.typeId() == QMetaType::QDateTime)
            k = platform::ToTDateTime(key.toDateTime());
        else {
            bool ok = false;
            k = key.toDouble(&ok);
            if (!ok)
                return false;
        }
        return field->AsFloat() == k;
    }
    case ftBytes:
        return field->AsBytes() == key.toByteArray();
    case ftGuid:
        // GUID fields compare as text with the key's text.
        return field->AsString() == KeyText(key);
    default:
        return false;
    }
}

} // namespace

bool LocateWideValue(TDataSet* DataSet, const QString& FieldName, const QString& Value, uint8_t Options) {
    if (!DataSet)
        throw Exception("LocateWideValue: no data set");
    // The value is upper-cased once here when case is ignored, because TextMatches upper-cases
    // only the field text.
    const QString value = (Options & DBPalvaro::loIgnoreCase) ? Value.toUpper() : Value;
    DataSet->CheckBrowseMode();
    TControlsDisabled off(*DataSet);
    TField* field = DataSet->FieldByName(FieldName);
    const int n = DataSet->RecordCount();
    int found = -1;
    for (int i = 0; i < n && found < 0; ++i) {
        // The field below is read for record i while peek is held.
        auto peek = DataSet->PeekRecord(i);
        if (field->IsNull())
            continue;
        // BLOB fields hold wide text as its UTF-16LE bytes.
        const QString text = IsBlobKind(field->DataType()) ? GetBlobAsWide(field) : field->AsString();
        if (TextMatches(text, value, Options))
            found = i;
    }
    if (found < 0)
        return false;
    // found counts from 0 and record numbers count from 1, so a match at index 0 goes to record 1;
    // the data set moves only here, and only once.
    DataSet->SetRecNo(found + 1);
    return true;
}

bool LocateRecord(TDataSet* DataSet, const QByteArray& KeyFields, const QVariant& KeyValues,
                  uint8_t Options) {
    if (!DataSet)
        throw Exception("LocateRecord: no data set");
    static const QByteArray delims = QByteArrayLiteral(" ;,");
    // Names may be split by any of the three delimiters, so "Name; City" gives a count of 2.
    const int count = WordCountA(KeyFields, delims);
    if (count == 0)
        throw Exception("invalid KeyFields");
    DataSet->CheckBrowseMode();
    TControlsDisabled off(*DataSet);

    std::vector<TField*> fields;
    std::vector<QVariant> keys;
    const bool isArray =
        KeyValues.typeId() == QMetaType::QVariantList || KeyValues.typeId() == QMetaType::QStringList;
    const QVariantList list = isArray ? KeyValues.toList() : QVariantList();
    for (int i = 1; i <= count; ++i) {
        const QString name = QString::fromUtf8(ExtractWordA(KeyFields, delims, i));
        TField* f = DataSet->FieldByName(name);
        const TFieldType t = f->DataType();
        // Every field's type is checked before the scan, so an unsupported type throws before any
        // record is visited.
        if (!IsTextKind(t) && !IsBlobKind(t) && !IsValueKind(t))
            throw Exception("unsupported DataType for field " + f->FieldName());
        fields.push_back(f);
        if (isArray)
            keys.push_back(i - 1 < list.size() ? list.at(i - 1) : QVariant());
        else
            keys.push_back(KeyValues);
    }
    // Text keys are upper-cased once when case does not count.
    std::vector<QString> keyTexts;
    for (size_t k = 0; k < keys.size(); ++k) {
        // A key text is made for every key, although only text and BLOB fields use them.
        QString t = keys[k].isNull() ? QString() : KeyText(keys[k]);
        if (Options & DBPalvaro::loIgnoreCase)
            t = t.toUpper();
        keyTexts.push_back(t);
    }

    const int n = DataSet->RecordCount();
    int found = -1;
    for (int i = 0; i < n && found < 0; ++i) {
        auto peek = DataSet->PeekRecord(i);
        bool all = true;
        for (size_t k = 0; k < fields.size() && all; ++k) {
            TField* f = fields[k];
            const QVariant& key = keys[k];
            // A missing or NULL key matches only when the field is NULL, whatever the field's
            // type.
            if (!key.isValid() || key.isNull()) {
                all = f->IsNull();
                continue;
            }
            const TFieldType t = f->DataType();
            if (IsTextKind(t))
                all = TextMatches(f->IsNull() ? QString() : f->AsString(), keyTexts[k], Options);
            else if (IsBlobKind(t))
                all = TextMatches(GetBlobAsWide(f), keyTexts[k], Options);
            else
                all = ValueEquals(f, key);
        }
        if (all)
            found = i;
    }
    if (found < 0)
        return false;
    DataSet->SetRecNo(found + 1);
    return true;
}

void CopyBlobField(TField* Source, TField* Dest) {
    if (!Source || !Dest)
        throw Exception("CopyBlobField: no field");
    // The source bytes go through a memory stream read from position 0, and Dest receives them as
    // a new BLOB value.
    TMemoryStream source(Source->AsBytes());
    source.SetPosition(0);
    const QByteArray bytes = source.ReadAll();
    Dest->SetValue(TFieldValue::FromBlob(bytes));
}

void SetBlobFromWide(const QString& Text, TField* Field) {
    if (!Field)
        throw Exception("SetBlobFromWide: no field");
    // The wide-string stream supplies Text's bytes and is read from its start into the BLOB value.
    TWideStringStream ws(Text);
    ws.SetPosition(0);
    Field->SetValue(TFieldValue::FromBlob(ws.ReadAll()));
}

QString GetBlobAsWide(TField* Field) {
    if (!Field)
        throw Exception("GetBlobAsWide: no field");
    return WideOfBytes(Field->AsBytes());
}

void SetParamFromWide(const QString& Text, TParam* Param) {
    if (!Param)
        throw Exception("SetParamFromWide: no parameter");
    // The parameter is cleared first and then loaded from the stream's start with type ftBlob.
    Param->Clear();
    TWideStringStream ws(Text);
    ws.SetPosition(0);
    Param->LoadFromStream(ws, ftBlob);
}

void SetParamFromBlob(TField* Field, TParam* Param) {
    if (!Field || !Param)
        throw Exception("SetParamFromBlob: no field or parameter");
    Param->Clear();
    TMemoryStream ms(Field->AsBytes());
    ms.SetPosition(0);
    Param->LoadFromStream(ms, ftBlob);
}

QString GetParamAsWide(TParam* Param) {
    if (!Param)
        throw Exception("GetParamAsWide: no parameter");
    return WideOfBytes(Param->AsBytes());
}
