/*
 * Holds named query parameters and finds the :name placeholders in SQL text. Each TParam keeps a
 * TFieldValue and a data type; the setters change both, and the readers convert the stored kind
 * much as field readers do. TParams owns its parameters, and lookups by name ignore case and a
 * leading colon. ParseNames lists the placeholder names of a statement, skipping quoted text,
 * comments and "::".
 */
#include "Params.h"

#include "DataSetError.h"
#include "SqlScan.h"
#include "WideBlob.h"

#include <QLocale>

#include <cmath>
#include <limits>

TParam::TParam(const QString& name, TFieldType dataType) : name_(name), dataType_(dataType) {}

void TParam::SetAsVariant(const QVariant& value) {
    value_ = TFieldValue::FromVariant(value);
    // Integers and floats set a type only while it is still ftUnknown, so a parameter declared
    // ftDate keeps it when given a double; text and BLOBs always replace the type with ftString or
    // ftBlob.
    switch (value_.kind()) {
    case TFieldValue::vkInteger:
        if (dataType_ == ftUnknown)
            dataType_ = ftInteger;
        break;
    case TFieldValue::vkFloat:
        if (dataType_ == ftUnknown)
            dataType_ = ftFloat;
        break;
    case TFieldValue::vkText:
        dataType_ = ftString;
        break;
    case TFieldValue::vkBlob:
        dataType_ = ftBlob;
        break;
    case TFieldValue::vkNull:
        break;
    }
}

void TParam::SetAsInteger(int64_t value) {
    // The type follows the magnitude: 5000000000 gives ftLargeint, 5 gives ftInteger.
    dataType_ = (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
                    ? ftLargeint
                    : ftInteger;
    value_ = TFieldValue::FromInteger(value);
}

void TParam::SetAsFloat(double value) {
    dataType_ = ftFloat;
    value_ = TFieldValue::FromFloat(value);
}

void TParam::SetAsBoolean(bool value) {
    dataType_ = ftBoolean;
    value_ = TFieldValue::FromInteger(value ? 1 : 0);
}

void TParam::SetAsString(const QString& value) {
    dataType_ = ftString;
    value_ = TFieldValue::FromString(value);
}

void TParam::SetAsAnsi(const QByteArray& value) {
    dataType_ = ftString;
    // The bytes are taken as UTF-8 text as they are, without re-encoding.
    value_ = TFieldValue::FromUtf8(value);
}

void TParam::SetAsWide(const QString& value) {
    // Stores whatever platform::WideToUtf16Le returns as a BLOB, so the type becomes ftBlob and
    // not a text type.
    SetAsBlob(platform::WideToUtf16Le(value));
}

void TParam::SetAsBlob(const QByteArray& value) {
    dataType_ = ftBlob;
    value_ = TFieldValue::FromBlob(value);
}

void TParam::LoadFromStream(TStream& stream, TFieldType type) {
    const int32_t size = stream.Size();
    const int32_t pos = stream.Position();
    QByteArray bytes;
    // Reads from the current position to the end; a position at or past the end gives an empty
    // value, not NULL.
    if (size > pos) {
        bytes.resize(size - pos);
        stream.ReadBuffer(bytes.data(), size - pos);
    }
    // The text types are stored as text and every other type, ftUnknown included, as a BLOB; the
    // type is always the one given.
    if (type == ftString || type == ftWideString || type == ftGuid) {
        dataType_ = type;
        value_ = TFieldValue::FromUtf8(bytes);
    } else {
        dataType_ = type;
        value_ = TFieldValue::FromBlob(bytes);
    }
}

int64_t TParam::AsLargeInt() const {
    switch (value_.kind()) {
    case TFieldValue::vkNull:
        return 0;
    case TFieldValue::vkInteger:
        return value_.Integer();
    case TFieldValue::vkFloat:
        // NaN and infinities throw; finite floats round half away from zero.
        if (!std::isfinite(value_.Float()))
            throw ERangeError("The value of parameter '" + name_ + "' is out of the range of an integer");
        return std::llround(value_.Float());
    default: {
        bool ok = false;
        // Text and BLOB values are trimmed and must be decimal integers, so "4.2" throws.
        const int64_t v = value_.Bytes().trimmed().toLongLong(&ok);
        if (!ok)
            throw EConvertError("'" + QString::fromUtf8(value_.Bytes()) + "' is not a valid integer value");
        return v;
    }
    }
}

int TParam::AsInteger() const {
    const int64_t v = AsLargeInt();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw ERangeError("The value of parameter '" + name_ + "' is out of the range of a 32-bit integer");
    return static_cast<int>(v);
}

double TParam::AsFloat() const {
    switch (value_.kind()) {
    case TFieldValue::vkNull:
        return 0.0;
    case TFieldValue::vkInteger:
        return static_cast<double>(value_.Integer());
    case TFieldValue::vkFloat:
        return value_.Float();
    default: {
        bool ok = false;
        // Parsed with '.' as the decimal point whatever the locale.
        const double v = value_.Bytes().trimmed().toDouble(&ok);
        if (!ok)
            throw EConvertError("'" + QString::fromUtf8(value_.Bytes()) +
                                "' is not a valid floating point value");
        return v;
    }
    }
}

QString TParam::AsString() const {
    switch (value_.kind()) {
    case TFieldValue::vkNull:
        return QString();
    case TFieldValue::vkInteger:
        return QString::number(value_.Integer());
    case TFieldValue::vkFloat:
        // The same shortest round-trip form as field text.
        return QString::number(value_.Float(), 'g', QLocale::FloatingPointShortest);
    default:
        return QString::fromUtf8(value_.Bytes());
    }
}

QByteArray TParam::AsBytes() const {
    switch (value_.kind()) {
    case TFieldValue::vkNull:
        return QByteArray();
    case TFieldValue::vkText:
    case TFieldValue::vkBlob:
        return value_.Bytes();
    default:
        // Numbers give the UTF-8 of their AsString text.
        return AsString().toUtf8();
    }
}

TParam* TParams::FindParam(const QString& name) const {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

int TParams::IndexOf(const QString& name) const {
    // Stripping one leading colon lets ":id" and "id" find the same parameter.
    QString bare = name;
    if (bare.startsWith(':'))
        bare = bare.mid(1);
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->Name().compare(bare, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

TParam* TParams::ParamByName(const QString& name) const {
    TParam* p = FindParam(name);
    if (!p)
        throw EDatabaseError("Parameter '" + name + "' not found");
    return p;
}

TParam* TParams::CreateParam(TFieldType dataType, const QString& name) {
    QString bare = name;
    if (bare.startsWith(':'))
        bare = bare.mid(1);
    // A bare ":" leaves an empty name and is refused.
    if (bare.isEmpty())
        throw EDatabaseError("A parameter needs a name");
    if (IndexOf(bare) >= 0)
        throw EDatabaseError("Duplicate parameter name '" + bare + "'");
    items_.push_back(std::make_unique<TParam>(bare, dataType));
    return items_.back().get();
}

void TParams::ClearValues() {
    for (auto& p : items_)
        p->Clear();
}

// Returns each placeholder name once, in order of first appearance; duplicates are detected
// without regard to case and the first spelling is kept.
std::vector<QString> TParams::ParseNames(const QString& sql) {
    std::vector<QString> names;
    const qsizetype n = sql.size();
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == '_'; };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            // Quoted text and bracketed identifiers are skipped to the index that PastQuoted
            // returns, so a colon inside them is not a placeholder.
            i = platform::sqlscan::PastQuoted(sql, i);
            continue;
        }
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // A line comment runs up to the newline, which the next pass steps over.
            while (i < n && sql[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            i += 2;
            // An unterminated block comment leaves i past the end, which ends the scan.
            while (i + 1 < n && !(sql[i] == '*' && sql[i + 1] == '/'))
                ++i;
            i += 2;
            continue;
        }
        if (c == ':') {
            // "::" is skipped as a pair, so "x::int" yields no parameter.
            if (i + 1 < n && sql[i + 1] == ':') {
                i += 2;
                continue;
            }
            qsizetype j = i + 1;
            // Names are letters, digits and '_': ":id," gives "id"; a colon followed by anything
            // else yields nothing and the scan resumes after it.
            while (j < n && isNameChar(sql[j]))
                ++j;
            if (j > i + 1) {
                const QString name = sql.mid(i + 1, j - i - 1);
                bool seen = false;
                for (const QString& s : names)
                    if (s.compare(name, Qt::CaseInsensitive) == 0)
                        seen = true;
                if (!seen)
                    names.push_back(name);
            }
            i = j;
            continue;
        }
        ++i;
    }
    return names;
}
