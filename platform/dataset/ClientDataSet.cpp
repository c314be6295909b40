/*
 * Keeps a data set in memory and reads and writes it as an XML data packet. The packet has a
 * DATAPACKET root whose METADATA/FIELDS list the fields by packet type and subtype, PARAMS
 * carrying the next auto-increment value, and ROWDATA with one ROW per record whose attributes are
 * the field values. ReadPacket parses and checks a packet into field definitions and a memory row
 * store. SetXMLData or CreateDataSet leave that store in pending_, and Open takes it over through
 * InternalOpen. Before a record is stored, InternalBeforeStore keeps integers within the packet's
 * ranges and numbers auto-increment fields. XMLData writes the reverse and refuses values that
 * would not read back.
 */
#include "ClientDataSet.h"

#include "DateTimeTypes.h"
#include "RowStore.h"
#include "XmlChars.h"

#include <QLocale>
#include <QRegularExpression>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {

// The packet type name of a field and its optional SUBTYPE attribute.
struct PacketType {
    const char* fieldType;
    const char* subType; // nullptr: none
};

// Writing side of the type mapping. ftUnknown and ftVariant have no packet form and throw, so
// XMLData cannot write a data set that holds them.
PacketType PacketTypeOf(TFieldType t) {
    switch (t) {
    case ftString:
        return {"string", nullptr};
    case ftGuid:
        return {"string", "Guid"};
    case ftWideString:
        return {"string.uni", nullptr};
    case ftSmallint:
        return {"i2", nullptr};
    case ftInteger:
        return {"i4", nullptr};
    case ftWord:
        return {"ui2", nullptr};
    case ftLargeint:
        return {"i8", nullptr};
    case ftAutoInc:
        return {"i4", "Autoinc"};
    case ftBoolean:
        return {"boolean", nullptr};
    case ftFloat:
        return {"r8", nullptr};
    case ftCurrency:
        return {"r8", "Money"};
    case ftDate:
        return {"date", nullptr};
    case ftTime:
        return {"time", nullptr};
    case ftDateTime:
        return {"dateTime", nullptr};
    case ftBytes:
        return {"bin.hex", nullptr};
    case ftBlob:
        return {"bin.hex", "Binary"};
    case ftMemo:
        return {"bin.hex", "Text"};
    case ftFmtMemo:
        return {"bin.hex", "Formatted"};
    case ftWideMemo:
        return {"bin.hex", "WideText"};
    case ftGraphic:
        return {"bin.hex", "Graphics"};
    case ftUnknown:
    case ftVariant:
        break;
    }
    throw EDatabaseError("Field type " + FieldTypeName(t) + " cannot be written to a data packet");
}

// Every packet reading error goes through here, so all messages share one prefix and reading stops
// at the first fault.
[[noreturn]] void BadPacket(const QString& why) {
    throw EDatabaseError("Cannot read the data packet: " + why);
}

// Attributes of the packet are matched without regard to case.
pugi::xml_attribute Attr(const pugi::xml_node& node, const char* name) {
    // Returns the first attribute whose name matches ignoring ASCII case, or a null attribute,
    // which pugixml treats as empty text.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (qstricmp(a.name(), name) == 0)
            return a;
    return pugi::xml_attribute();
}

// Only element children count, so comments and text between elements are skipped. A null node
// gives a null result.
pugi::xml_node Child(const pugi::xml_node& node, const char* name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && qstricmp(c.name(), name) == 0)
            return c;
    return pugi::xml_node();
}

QString Text(const pugi::xml_attribute& a) {
    return QString::fromUtf8(a.value());
}

// Reading side of the type mapping, with names and subtypes compared in lower case. It accepts
// more packet types than PacketTypeOf writes. Example: "ui4" becomes ftLargeint, because its
// values can exceed int32. A bin.hex field with an unknown subtype is read as ftBlob.
TFieldType TypeOfPacket(const QString& fieldType, const QString& subType, const QString& fieldName) {
    const QString t = fieldType.toLower();
    const QString s = subType.toLower();
    if (t == "string")
        return s == "guid" ? ftGuid : ftString;
    if (t == "string.uni")
        return ftWideString;
    if (t == "i1" || t == "i2" || t == "ui1")
        return ftSmallint;
    if (t == "ui2")
        return ftWord;
    if (t == "i4")
        return s == "autoinc" ? ftAutoInc : ftInteger;
    if (t == "ui4" || t == "i8")
        return ftLargeint;
    if (t == "boolean")
        return ftBoolean;
    if (t == "r8" || t == "r4" || t == "fixed" || t == "fixedfmt")
        return s == "money" ? ftCurrency : ftFloat;
    if (t == "date")
        return ftDate;
    if (t == "time")
        return ftTime;
    if (t == "datetime" || t == "sqldatetime")
        return ftDateTime;
    if (t == "bin.hex") {
        if (s.isEmpty())
            return ftBytes;
        if (s == "binary")
            return ftBlob;
        if (s == "text")
            return ftMemo;
        if (s == "widetext")
            return ftWideMemo;
        if (s == "formatted")
            return ftFmtMemo;
        if (s == "graphics")
            return ftGraphic;
        return ftBlob;
    }
    BadPacket("field " + fieldName + " has the unknown type " + fieldType);
}

QString FloatText(double f) {
    // The shortest text that reads back as the same double, so floating-point values survive a
    // save and load.
    return QString::number(f, 'g', QLocale::FloatingPointShortest);
}

// yyyymmdd, hh:mm:ss[mmm] and yyyymmddThh:mm:ss[mmm].
QString DateText(TDateTime v) {
    // floor takes the day part of the value. 1.75 gives day 1, and -0.25 gives day -1, not day 0.
    return platform::DateFromDays(static_cast<int64_t>(std::floor(v))).toString(QStringLiteral("yyyyMMdd"));
}

QString TimeText(TDateTime v) {
    const QDateTime dt = platform::FromTDateTime(v);
    return dt.time().toString(QStringLiteral("HH:mm:sszzz"));
}

QString DateTimeText(TDateTime v) {
    const QDateTime dt = platform::FromTDateTime(v);
    return dt.toString(QStringLiteral("yyyyMMdd'T'HH:mm:sszzz"));
}

// Accepts h:mm:ss or hh:mm:ss with up to three fraction digits, optionally after "." or ",". It
// returns the fraction of a day. Example: "9:05:07.5" gives 9 h, 5 min, 7 s and 500 ms, that is
// 32707500 / 86400000, about 0.3786.
double ParseTime(const QString& text, bool* ok) {
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2}):(\\d{2})(?:[.,]?(\\d{1,3}))?$"));
    const auto m = re.match(text.trimmed());
    *ok = m.hasMatch();
    if (!*ok)
        return 0;
    const int h = m.captured(1).toInt(), mi = m.captured(2).toInt(), s = m.captured(3).toInt();
    const QString msText = m.captured(4);
    // Padding on the right reads the digits as a fraction of a second: "5" becomes 500 ms and "05"
    // becomes 50 ms.
    int ms = msText.isEmpty() ? 0 : msText.leftJustified(3, '0').toInt();
    // The pattern allows values such as 99 in each place, so out-of-range times are refused here.
    if (h > 23 || mi > 59 || s > 59) {
        *ok = false;
        return 0;
    }
    return (((h * 60.0 + mi) * 60.0 + s) * 1000.0 + ms) / 86400000.0;
}

double ParseDate(const QString& text, bool* ok) {
    const QDate d = QDate::fromString(text.trimmed(), QStringLiteral("yyyyMMdd"));
    *ok = d.isValid();
    return *ok ? static_cast<double>(platform::DaysFromDayZero(d)) : 0;
}

// The values an integer field of the packet holds.
struct IntegerRange {
    int64_t min;
    int64_t max;
};

// These are the limits that both loading and storing enforce. ftLargeint, and any other type, gets
// the full int64 range.
IntegerRange RangeOf(TFieldType t) {
    switch (t) {
    case ftSmallint:
        return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
    case ftWord:
        return {0, std::numeric_limits<uint16_t>::max()};
    case ftInteger:
    case ftAutoInc:
        return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    default:
        return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    }
}

// The auto-increment value that follows the greatest number an auto-increment field can hold:
// the value of a data set whose numbers are used up.
constexpr int64_t kAutoIncEnd = int64_t(std::numeric_limits<int32_t>::max()) + 1;

// A name the packet can carry as an attribute of its rows: an XML name (letters, digits and
// "_", "-", ".", ":" and the name characters of XML beyond ASCII, not beginning with a digit,
// "-" or ".").
bool IsXmlName(const QString& name) {
    // An empty name is refused first, because chars.front() below needs at least one character.
    if (name.isEmpty())
        return false;
    auto isStart = [](char32_t c) {
        return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
               (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
               (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
               (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
    };
    auto isName = [&](char32_t c) {
        return isStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
               (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
    };
    // Converting to UTF-32 lets a character above U+FFFF be tested as one code point rather than
    // as two surrogates.
    const std::u32string chars = name.toStdU32String();
    return isStart(chars.front()) && std::all_of(chars.begin() + 1, chars.end(), isName);
}

// Turns an attribute value into a field value and throws through BadPacket when the text does not
// fit the field type.
TFieldValue ParseValue(const TFieldDef& def, const QString& text) {
    auto fail = [&]() -> TFieldValue {
        BadPacket("the value '" + text + "' of field " + def.Name + " is not a valid " +
                  FieldTypeName(def.DataType));
    };
    bool ok = false;
    switch (def.DataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc: {
        // Example: "70000" in an ftSmallint field parses but is refused as out of range, rather
        // than being truncated.
        const qlonglong v = text.trimmed().toLongLong(&ok);
        if (!ok)
            return fail();
        const IntegerRange range = RangeOf(def.DataType);
        if (v < range.min || v > range.max)
            BadPacket("the value " + QString::number(v) + " of field " + def.Name + " is out of the range of " +
                      FieldTypeName(def.DataType));
        return TFieldValue::FromInteger(v);
    }
    case ftBoolean: {
        // Matching ignores case after trimming: "true", "1", "FALSE" and "0" are accepted.
        // Anything else fails.
        const QString t = text.trimmed().toUpper();
        if (t == "TRUE" || t == "1")
            return TFieldValue::FromInteger(1);
        if (t == "FALSE" || t == "0")
            return TFieldValue::FromInteger(0);
        return fail();
    }
    case ftFloat:
    case ftCurrency: {
        const double v = text.trimmed().toDouble(&ok);
        return ok ? TFieldValue::FromFloat(v) : fail();
    }
    case ftDate: {
        const double v = ParseDate(text, &ok);
        return ok ? TFieldValue::FromFloat(v) : fail();
    }
    case ftTime: {
        const double v = ParseTime(text, &ok);
        return ok ? TFieldValue::FromFloat(v) : fail();
    }
    case ftDateTime: {
        const QString t = text.trimmed();
        // The date part may stand alone; then the time is midnight.
        const qsizetype tpos = t.indexOf('T');
        const double d = ParseDate(tpos < 0 ? t : t.left(tpos), &ok);
        if (!ok)
            return fail();
        double time = 0;
        if (tpos >= 0) {
            time = ParseTime(t.mid(tpos + 1), &ok);
            if (!ok)
                return fail();
        }
        // Before day 0 the fraction still counts forward from midnight.
        return TFieldValue::FromFloat(d < 0 ? d - time : d + time);
    }
    case ftString:
    case ftWideString:
    case ftGuid:
        return TFieldValue::FromString(text);
    // The remaining types are binary and carried as base64. Whitespace, including line breaks, is
    // removed before strict decoding, so any stray character fails the value.
    default: {
        QByteArray b64 = text.toLatin1();
        b64 = b64.simplified().replace(' ', "");
        auto r = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return fail();
        return TFieldValue::FromBlob(*r);
    }
    }
}

// Writes a value in the text form that ParseValue reads back.
QString WriteValue(const TFieldDef& def, const TFieldValue& v) {
    switch (def.DataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
        if (v.kind() == TFieldValue::vkFloat)
            return QString::number(std::llround(v.Float()));
        return QString::number(v.Integer());
    case ftBoolean:
        return (v.kind() == TFieldValue::vkFloat ? v.Float() != 0.0 : v.Integer() != 0) ? "TRUE" : "FALSE";
    case ftFloat:
    case ftCurrency:
        return FloatText(v.kind() == TFieldValue::vkInteger ? static_cast<double>(v.Integer()) : v.Float());
    case ftDate:
    case ftTime:
    case ftDateTime: {
        const double f = v.kind() == TFieldValue::vkInteger ? static_cast<double>(v.Integer()) : v.Float();
        return def.DataType == ftDate ? DateText(f) : def.DataType == ftTime ? TimeText(f) : DateTimeText(f);
    }
    case ftString:
    case ftWideString:
    case ftGuid:
        // String values hold UTF-8 bytes, which become the attribute text. Everything else is
        // base64 of the raw bytes.
        return QString::fromUtf8(v.Bytes());
    default:
        return QString::fromLatin1(v.Bytes().toBase64());
    }
}

// What ReadPacket produces. autoInc is meaningful only when hasAutoInc is true.
struct Packet {
    TFieldDefs defs;
    std::unique_ptr<TMemoryRowStore> rows;
    int64_t autoInc = 0;
    bool hasAutoInc = false;
};

Packet ReadPacket(const QByteArray& data) {
    pugi::xml_document doc;
    // encoding_auto lets the document's own byte order mark and declaration decide the encoding.
    const pugi::xml_parse_result res = doc.load_buffer(data.constData(), static_cast<size_t>(data.size()),
                                                       pugi::parse_default, pugi::encoding_auto);
    if (!res)
        BadPacket(QString::fromUtf8(res.description()) + " at offset " + QString::number(res.offset));
    // Counts element children only, so a declaration or comments beside the root are allowed, but
    // a second root is not.
    int elements = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element)
            ++elements;
    if (elements != 1)
        BadPacket("the document must hold one root element");
    const pugi::xml_node root = doc.document_element();
    if (qstricmp(root.name(), "DATAPACKET") != 0)
        BadPacket("the root element is not DATAPACKET");
    const pugi::xml_node meta = Child(root, "METADATA");
    const pugi::xml_node fields = Child(meta, "FIELDS");
    if (!meta || !fields)
        BadPacket("METADATA or FIELDS is missing");
    Packet p;
    for (pugi::xml_node f = fields.first_child(); f; f = f.next_sibling()) {
        if (f.type() != pugi::node_element || qstricmp(f.name(), "FIELD") != 0)
            continue;
        const QString name = Text(Attr(f, "attrname"));
        if (name.isEmpty())
            BadPacket("a field has no attrname");
        // The rows carry the field as an attribute of this name: another name could be written
        // but never read again.
        if (!IsXmlName(name))
            BadPacket("the field name '" + name + "' is not an XML name");
        const TFieldType type = TypeOfPacket(Text(Attr(f, "fieldtype")), Text(Attr(f, "SUBTYPE")), name);
        int size = Text(Attr(f, "WIDTH")).toInt();
        // WIDTH of a string.uni field is in bytes, and the definition keeps characters: WIDTH 40
        // gives size 20. XMLData doubles it back.
        if (type == ftWideString)
            size /= 2;
        if (p.defs.IndexOf(name) >= 0)
            BadPacket("the field " + name + " is defined twice");
        TFieldDef& def = p.defs.Add(name, type, size);
        def.Required = Text(Attr(f, "required")).compare("true", Qt::CaseInsensitive) == 0;
        // An auto-increment field is always read-only, whatever the packet says.
        def.ReadOnly =
            Text(Attr(f, "readonly")).compare("true", Qt::CaseInsensitive) == 0 || type == ftAutoInc;
    }
    if (p.defs.Count() == 0)
        BadPacket("the packet defines no fields");
    // With no PARAMS element, Child returns a null node, and Attr on it finds no attribute, so the
    // value stays unset.
    const pugi::xml_attribute ai = Attr(Child(meta, "PARAMS"), "AUTOINCVALUE");
    if (ai) {
        bool ok = false;
        p.autoInc = Text(ai).trimmed().toLongLong(&ok);
        if (!ok)
            BadPacket("AUTOINCVALUE is no number");
        // The upper bound is kAutoIncEnd, not the int32 maximum, so a packet saved after the last
        // number was used still loads.
        if (p.autoInc < std::numeric_limits<int32_t>::min() || p.autoInc > kAutoIncEnd)
            BadPacket("AUTOINCVALUE " + QString::number(p.autoInc) + " is out of the range of " +
                      FieldTypeName(ftAutoInc));
        p.hasAutoInc = true;
    }
    p.rows = std::make_unique<TMemoryRowStore>();
    const pugi::xml_node rowData = Child(root, "ROWDATA");
    for (pugi::xml_node r = rowData.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || qstricmp(r.name(), "ROW") != 0)
            continue;
        const pugi::xml_attribute state = Attr(r, "RowState");
        if (state) {
            // Example: RowState 1, 2 or 3 skips the row. 0, 4 or 8 keeps it, and so does a row
            // without the attribute.
            const int s = Text(state).toInt();
            // The original of a modified record (1) and deleted records (2) are not shown.
            if (s & 0x3)
                continue;
        }
        // Fields without an attribute in the row keep the record's initial null value.
        TRecord rec(static_cast<size_t>(p.defs.Count()));
        for (int i = 0; i < p.defs.Count(); ++i) {
            const pugi::xml_attribute a = Attr(r, p.defs[i].Name.toUtf8().constData());
            if (a)
                rec[static_cast<size_t>(i)] = ParseValue(p.defs[i], Text(a));
        }
        p.rows->Add(std::move(rec));
    }
    return p;
}

} // namespace

TClientDataSet::TClientDataSet() = default;
TClientDataSet::~TClientDataSet() = default;

// Keeps the existing field objects when their names, types and sizes match the definitions
// position by position. Otherwise it recreates them all. Required and read-only flags are copied
// in both cases.
void TClientDataSet::BuildFields() {
    bool same = DataFieldCount() == fieldDefs_.Count();
    for (int i = 0; same && i < fieldDefs_.Count(); ++i) {
        const TField* f = Fields()[i];
        const TFieldDef& d = fieldDefs_[i];
        same = f->FieldName() == d.Name && f->DataType() == d.DataType && f->Size() == d.Size;
    }
    if (!same) {
        Fields().Clear();
        for (int i = 0; i < fieldDefs_.Count(); ++i) {
            const TFieldDef& d = fieldDefs_[i];
            Fields().Add(this, d.Name, d.DataType, d.Size);
        }
    }
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TFieldDef& d = fieldDefs_[i];
        TField* f = Fields()[i];
        f->SetRequired(d.Required);
        f->SetReadOnly(d.ReadOnly || d.DataType == ftAutoInc);
    }
}

// Starts an empty data set from fieldDefs_. Numbering restarts at 1, and a fresh store is left for
// InternalOpen to take.
void TClientDataSet::CreateDataSet() {
    if (fieldDefs_.Count() == 0)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") + "No field definitions");
    Close();
    BuildFields();
    autoInc_ = 1;
    changeCount_ = 0;
    pending_ = std::make_unique<TMemoryRowStore>();
    Open();
}

void TClientDataSet::EmptyDataSet() {
    // Only in browse mode, so no edit in progress is lost. The change count goes up because the
    // records were discarded.
    CheckBrowseMode();
    ResetStore(std::make_unique<TMemoryRowStore>());
    ++changeCount_;
}

std::unique_ptr<TRowStore> TClientDataSet::InternalOpen() {
    // pending_ is handed over by move and is therefore used up. Opening again needs a new
    // CreateDataSet or SetXMLData.
    if (!pending_)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") +
                             "Missing data provider or data packet");
    return std::move(pending_);
}

std::unique_ptr<TRowStore> TClientDataSet::InternalRefresh() {
    return nullptr;
}

void TClientDataSet::InternalInitRecord(TRecord& record) {
    (void)record;
}

// Runs on every store of a record. Integer values outside the packet range are refused so that a
// save never writes what would not load. For an auto-increment field, an inserted record with no
// value gets autoInc_ and advances it. An explicit value at or above autoInc_ pushes the counter
// past it. Example: with autoInc_ 5, a null insert gets 5 and leaves 6; storing 10 then leaves 11.
void TClientDataSet::InternalBeforeStore(TRecord& record, bool inserted) {
    const QString prefix = Name.isEmpty() ? QString() : Name + ": ";
    for (int i = 0; i < DataFieldCount(); ++i) {
        const TField* f = Fields()[i];
        if (!IsIntegerType(f->DataType()))
            continue;
        TFieldValue& v = record[static_cast<size_t>(i)];
        // Only numbers the packet can carry: a save never writes what would not load again.
        if (v.kind() == TFieldValue::vkInteger) {
            const IntegerRange range = RangeOf(f->DataType());
            if (v.Integer() < range.min || v.Integer() > range.max)
                throw EDatabaseError(prefix + "The value " + QString::number(v.Integer()) + " of field " +
                                     f->FieldName() + " is out of the range of " + FieldTypeName(f->DataType()));
        }
        if (f->DataType() != ftAutoInc)
            continue;
        if (inserted && v.IsNull()) {
            // The counter may reach kAutoIncEnd but never hands it out, so every assigned number
            // fits int32.
            if (autoInc_ >= kAutoIncEnd)
                throw EDatabaseError(prefix + "The numbers of field " + f->FieldName() + " are used up");
            v = TFieldValue::FromInteger(autoInc_++);
        } else if (v.kind() == TFieldValue::vkInteger && v.Integer() >= autoInc_) {
            autoInc_ = v.Integer() + 1;
        }
    }
}

void TClientDataSet::LoadFromStream(TStream& stream) {
    const int32_t size = stream.Size();
    // Only the bytes from the current position to the end are read, and the stream is left at its
    // end.
    const int32_t pos = stream.Position();
    QByteArray data;
    if (size > pos) {
        data.resize(size - pos);
        stream.ReadBuffer(data.data(), size - pos);
    }
    SetXMLData(data);
}

void TClientDataSet::SetXMLData(const QByteArray& packet) {
    // The packet is parsed fully before Close, so a bad packet throws and leaves the data set as
    // it was.
    Packet p = ReadPacket(packet);
    int64_t autoInc = 1;
    int autoField = -1;
    // If several fields are auto-increment, the last one sets the counter.
    for (int i = 0; i < p.defs.Count(); ++i)
        if (p.defs[i].DataType == ftAutoInc)
            autoField = i;
    if (autoField >= 0) {
        // Never below what the records hold already.
        for (int r = 0; r < p.rows->Count(); ++r) {
            const TFieldValue& v = p.rows->Row(r)[static_cast<size_t>(autoField)];
            if (v.kind() == TFieldValue::vkInteger && v.Integer() >= autoInc)
                autoInc = v.Integer() + 1;
        }
    }
    // The counter is the greatest of 1, one past the largest stored value, and AUTOINCVALUE.
    // Example: values 3 and 7 with AUTOINCVALUE 5 give 8.
    if (p.hasAutoInc && p.autoInc > autoInc)
        autoInc = p.autoInc;
    Close();
    fieldDefs_ = p.defs;
    BuildFields();
    autoInc_ = autoInc;
    changeCount_ = 0;
    pending_ = std::move(p.rows);
    Open();
}

void TClientDataSet::SaveToStream(TStream& stream) {
    // Writes the whole packet at the stream's current position.
    const QByteArray data = XMLData();
    stream.WriteBuffer(data.constData(), static_cast<int32_t>(data.size()));
}

QByteArray TClientDataSet::XMLData() {
    // Needs an open data set in browse mode, so an unposted edit never goes into the packet.
    CheckActive();
    CheckBrowseMode();
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    pugi::xml_node root = doc.append_child("DATAPACKET");
    root.append_attribute("Version") = "2.0";
    pugi::xml_node meta = root.append_child("METADATA");
    pugi::xml_node fields = meta.append_child("FIELDS");
    bool hasAutoInc = false;
    for (int i = 0; i < Fields().Count(); ++i) {
        const TField* f = Fields()[i];
        // Lookup fields are computed from elsewhere and have no place in the packet.
        if (f->IsLookup())
            continue;
        const TFieldDef def{f->FieldName(), f->DataType(), f->Size(), f->Required(), f->ReadOnly()};
        const PacketType pt = PacketTypeOf(def.DataType);
        pugi::xml_node n = fields.append_child("FIELD");
        n.append_attribute("attrname") = def.Name.toUtf8().constData();
        n.append_attribute("fieldtype") = pt.fieldType;
        if (def.Required)
            n.append_attribute("required") = "true";
        if (def.ReadOnly || def.DataType == ftAutoInc)
            n.append_attribute("readonly") = "true";
        if (pt.subType)
            n.append_attribute("SUBTYPE") = pt.subType;
        // Only string, GUID, byte and blob types carry WIDTH. Wide strings are written in bytes,
        // twice their character size.
        int width = 0;
        if (def.DataType == ftString || def.DataType == ftGuid || def.DataType == ftBytes ||
            IsBlobType(def.DataType))
            width = def.Size;
        else if (def.DataType == ftWideString)
            width = def.Size * 2;
        if (width > 0)
            n.append_attribute("WIDTH") = width;
        if (def.DataType == ftAutoInc)
            hasAutoInc = true;
    }
    pugi::xml_node params = meta.append_child("PARAMS");
    if (hasAutoInc)
        params.append_attribute("AUTOINCVALUE") = static_cast<long long>(autoInc_);
    pugi::xml_node rowData = root.append_child("ROWDATA");
    TRowStore* store = Store();
    std::vector<TFieldDef> defs;
    // The same filter as above, so defs lists the non-lookup fields in the order of the FIELD
    // elements. Record values are paired with them by position.
    for (int i = 0; i < Fields().Count(); ++i) {
        const TField* f = Fields()[i];
        if (f->IsLookup())
            continue;
        defs.push_back(TFieldDef{f->FieldName(), f->DataType(), f->Size(), false, false});
    }
    const int n = store ? store->Count() : 0;
    for (int r = 0; r < n; ++r) {
        pugi::xml_node row = rowData.append_child("ROW");
        const TRecord rec = store->Record(r);
        // Bounded by both sizes, so a record shorter than the field list only writes its own
        // values. Null values are left out, and the reader reads them back as null.
        for (size_t i = 0; i < defs.size() && i < rec.size(); ++i) {
            if (rec[i].IsNull())
                continue;
            const QString text = WriteValue(defs[i], rec[i]);
            // A character XML cannot carry would make a packet that no XML reader reads again
            // (and U+0000 would end the value here): such a data set is not written.
            if (platform::FirstNonXmlChar(text) >= 0)
                throw EDatabaseError("Field '" + defs[i].Name + "' holds a character that XML cannot carry");
            row.append_attribute(defs[i].Name.toUtf8().constData()) = text.toUtf8().constData();
        }
    }
    std::ostringstream out;
    // format_raw adds no indentation or line breaks, so the packet holds only the written nodes.
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string s = out.str();
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
