// The conclusion data packet: the XML in which the workstation hands its conclusions to the
// central database, written either for the conclusions of one day (each upload of a
// synchronisation run) or for all conclusions record by record (the synchronisation file).
//
// The packet is written straight into its UTF-8 text, never held as a document tree, and the
// goods and expertise rows of each conclusion are found through the index on idM (through one
// scan of each table per packet where a table has none), then read by rowid; the data module's
// PacketRows holds the statements.

#include "uFormSync.h"

#include "PacketXmlWriter.h"
#include "ProgramVersion.h"

#include "CommonQV.h"
#include "PacketRows.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Exception.h"
#include "WideBlob.h"
#include "Paths.h"
#include "Connection.h"
#include "Statement.h"

#include "WindowThread.h"
#include "mhMyComputer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <sqlite3.h>
#include <utility>
#include <vector>

using platform::sqlite::Connection;
using platform::sqlite::Statement;

using namespace packetrows;

namespace {

constexpr auto& kProgramFullVersion = kCorvaneVersion;
constexpr int kNameUnits = 100;
const QString kDetailFailure = QStringLiteral(" Вероятно не смогли затолкать строку в xml: ");

// ---- reading column values ----

struct TColumnBytes {
    const char* data = nullptr;
    qsizetype size = 0;
};

// The stored bytes of a column: a BLOB as it is, anything else as its text.
TColumnBytes BlobBytes(sqlite3_stmt* s, int column) {
    TColumnBytes result;
    const int type = sqlite3_column_type(s, column);
    if (type == SQLITE_NULL)
        return result;
    if (type == SQLITE_BLOB)
        result.data = static_cast<const char*>(sqlite3_column_blob(s, column));
    else
        result.data = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    result.size = sqlite3_column_bytes(s, column);
    return result;
}

// The column as an integer: NULL gives 0, a float its rounded value, a text or BLOB the
// decimal integer it holds (EConvertError when it holds none).
int64_t IntegerOf(sqlite3_stmt* s, int column) {
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER:
        return sqlite3_column_int64(s, column);
    case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(s, column);
        if (!std::isfinite(value) || std::fabs(value) > 9.0e18)
            throw ERangeError(QStringLiteral("%1 is not within the valid range").arg(value));
        return std::llround(value);
    }
    default: {
        const TColumnBytes bytes = BlobBytes(s, column);
        const QByteArray text = QByteArray(bytes.data, bytes.size);
        bool ok = false;
        const qlonglong value = text.trimmed().toLongLong(&ok);
        if (!ok)
            throw EConvertError(
                QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(text)));
        return value;
    }
    }
}

// dd.mm.yyyy of a day number (whole days since 30 December 1899); false outside the years 1
// to 9999.
bool FormatDay(int64_t dayNumber, char out[10]) {
    if (dayNumber < -700000 || dayNumber > 3000000)
        return false;
    // Days since 1 March of the year 0 of the proleptic Gregorian calendar.
    const int64_t z = dayNumber - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1 || year > 9999)
        return false;
    out[0] = char('0' + day / 10);
    out[1] = char('0' + day % 10);
    out[2] = '.';
    out[3] = char('0' + month / 10);
    out[4] = char('0' + month % 10);
    out[5] = '.';
    out[6] = char('0' + year / 1000);
    out[7] = char('0' + year / 100 % 10);
    out[8] = char('0' + year / 10 % 10);
    out[9] = char('0' + year % 10);
    return true;
}

// A date attribute of a day-number column; a column without a value, or with a value that is
// no date, fails.
void DateAttribute(TPacketXmlWriter& xml, const char* name, sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        throw EConvertError(QStringLiteral("Could not convert variant of type (Null) into type (Date)"));
    int64_t day;
    if (sqlite3_column_type(s, column) == SQLITE_FLOAT) {
        const double value = sqlite3_column_double(s, column);
        if (!std::isfinite(value) || std::fabs(value) > 1.0e7)
            throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(value));
        day = int64_t(std::floor(value));
    } else {
        day = IntegerOf(s, column);
    }
    char text[10];
    if (!FormatDay(day, text))
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(day));
    xml.AttributeAscii(name, text, 10);
}

void Utf8Attribute(TPacketXmlWriter& xml, const char* name, sqlite3_stmt* s, int column, TPacketText form,
                   int maxUnits = -1) {
    const TColumnBytes bytes = BlobBytes(s, column);
    xml.AttributeUtf8(name, bytes.data, bytes.size, form, maxUnits);
}

void WideAttribute(TPacketXmlWriter& xml, const char* name, sqlite3_stmt* s, int column) {
    const TColumnBytes bytes = BlobBytes(s, column);
    xml.AttributeUtf16Le(name, bytes.data, bytes.size, TPacketText::LineBreaks);
}

// ---- the packet ----

// The workstation facts of the "arm" element.
struct TWorkstationFacts {
    QString netVersion, memory, driveCapacity, freeSpace, cpu, defaultBrowser, osVersion;
};

TWorkstationFacts ReadWorkstationFacts() {
    TWorkstationFacts facts;
    facts.netVersion = QString::fromLatin1(GetDotNetVersion());
    facts.memory = QString::fromLatin1(GetPhysicalMemoryMB());
    facts.driveCapacity = GetDriveCapacityMB();
    facts.freeSpace = GetDriveFreeSpaceMB();
    facts.cpu = GetCpuDescription();
    facts.defaultBrowser = GetDefaultBrowser();
    facts.osVersion = GetWindowsVersion();
    return facts;
}

// Serves the pending events of the page now and then, so that it stays responsive.
class TEventPump {
public:
    TEventPump() { timer_.start(); }
    void Pump() {
        if (!QCoreApplication::instance())
            return;
        if (first_ || timer_.elapsed() >= kIntervalMs) {
            first_ = false;
            QCoreApplication::processEvents();
            timer_.restart();
        }
    }

private:
    static constexpr qint64 kIntervalMs = 10;
    QElapsedTimer timer_;
    bool first_ = true;
};

class TPacket {
public:
    int Rows() const { return rows_; }
    // The text of the packet; the packet is empty afterwards.
    QByteArray TakeText() { return xml_.TakeText(); }
    // The text written so far handed to sink and forgotten.
    void Drain(const TFormSync::TPacketSink& sink) { xml_.Drain(sink); }
    qsizetype Size() const { return xml_.Size(); }
    TPacketXmlWriter::TMark Mark() const { return xml_.Mark(); }
    // Drops a row written after the mark.
    void DropRow(const TPacketXmlWriter::TMark& mark) { xml_.Rewind(mark); }

    // The declaration, the document element "dataPacket" and its element "arm".
    void Header(TDM& dm, const TFormSync& page) {
        const QDate today = platform::CurrentClock().Now().date();
        QString lastChange = dm.ReadOption(kCommonUser, QStringLiteral("lastChange"));
        if (lastChange.isEmpty())
            lastChange = QStringLiteral("0");
        const TWorkstationFacts facts = ReadWorkstationFacts();

        xml_.Declaration();
        xml_.StartElement("dataPacket");
        xml_.AttributeAscii("version", "2.0", 3);
        Plain("name", AppName);
        Plain("Program", AppExeName);
        xml_.AttributeAscii("ProgramVersion", "1", 1);
        xml_.AttributeAscii("ProgramFullVersion", kProgramFullVersion, sizeof kProgramFullVersion - 1);
        xml_.AttributeNumber("NumVRK", ChamberCode);
        xml_.AttributeNumber("NumARM", WorkstationNumber);
        Plain("DateOfCreate", today.toString(QStringLiteral("dd.MM.yyyy")));

        xml_.StartElement("arm");
        Plain("lastKnownChange", lastChange);
        Plain("netVersion", facts.netVersion);
        Plain("programPath", platform::paths::ProgramFolder());
        Plain("memory", facts.memory);
        Plain("driveCapacity", facts.driveCapacity);
        Plain("freeSpace", facts.freeSpace);
        Plain("cpu", facts.cpu);
        Plain("defaultBrowser", facts.defaultBrowser);
        Plain("osVersion", facts.osVersion);
        xml_.AttributeNumber("stat7", page.StatCount7);
        xml_.AttributeNumber("stat8", page.StatCount8);
        xml_.AttributeNumber("stat9", page.StatCount9);
        xml_.AttributeNumber("stat10", page.StatCount10);
        xml_.AttributeNumber("stat11", page.StatCount11);
        xml_.EndElement();
    }

    // The element "row" of the current conclusion of s (columns in TConclusionColumn order),
    // with its expertise acts and goods lines. On a failure the row is left half written; the
    // caller drops it.
    void Row(sqlite3_stmt* s, TDetails& details) {
        const int64_t id = sqlite3_column_int64(s, cId);
        xml_.StartElement("row");
        xml_.AttributeNumber("status", IntegerOf(s, cStatus));
        Utf8Attribute(xml_, "referenceNo", s, cReferenceNo, TPacketText::Plain);
        BlankNo(IntegerOf(s, cPaperNo));
        DateAttribute(xml_, "issued", s, cDateIssued);
        if (sqlite3_column_type(s, cModifiedDate) != SQLITE_NULL && IntegerOf(s, cModifiedDate) > 0)
            DateAttribute(xml_, "modified", s, cModifiedDate);
        Utf8Attribute(xml_, "hasDuplicate", s, cGoDuplicate, TPacketText::Plain);
        Utf8Attribute(xml_, "replacedBy", s, cGoInstead, TPacketText::Plain);
        Utf8Attribute(xml_, "replacementFor", s, cGoCancel, TPacketText::Plain);
        Utf8Attribute(xml_, "duplicateFor", s, cGoTrue, TPacketText::Plain);
        Utf8Attribute(xml_, "expert", s, cExpert, TPacketText::Plain);
        {
            // Only a modifier whose cleaned name is not empty.
            const TPacketXmlWriter::TMark before = xml_.Mark();
            const qsizetype empty = before.size + qsizetype(sizeof " modifierExpert=\"\"" - 1);
            Utf8Attribute(xml_, "modifierExpert", s, cModifierExpert, TPacketText::Plain);
            if (xml_.Size() == empty)
                xml_.Rewind(before);
        }
        WideAttribute(xml_, "sender", s, cDeclarant);
        WideAttribute(xml_, "senderAddress", s, cAddress);
        WideAttribute(xml_, "supportInfo", s, cSupportInfo);
        WideAttribute(xml_, "vrkInfo", s, cVrkName);
        Utf8Attribute(xml_, "declaratorFio", s, cDeclaratorFio, TPacketText::Plain, kNameUnits);
        DateAttribute(xml_, "declaration", s, cDeclarationDate);
        Utf8Attribute(xml_, "issueExpert", s, cFio10, TPacketText::Plain, kNameUnits);
        DateAttribute(xml_, "created", s, cDate10);
        static const char* const fontSizes[10] = {"fSize1", "fSize2", "fSize3", "fSize4", "fSize5",
                                                  "fSize6", "fSize7", "fSize8", "fSize9", "fSize10"};
        try {
            for (int i = 0; i < 10; ++i)
                xml_.AttributeNumber(fontSizes[i], IntegerOf(s, cFSize1 + i));
        } catch (const std::exception&) {
            // A font size that is no number leaves it and the following ones out.
        }

        xml_.StartElement("expertiseList");
        for (auto [p, end] = details.Expertise(id); p != end; ++p) {
            if (!details.ReadExpertise(*p))
                continue;
            sqlite3_stmt* e = details.ExpertiseRow();
            xml_.StartElement("expertise");
            try {
                Utf8Attribute(xml_, "number", e, 0, TPacketText::LineBreaks);
                DateAttribute(xml_, "date", e, 1);
            } catch (const std::exception& failure) {
                throw Exception(ExceptionMessage(failure) + kDetailFailure + Utf8Text(e, 0));
            }
            xml_.EndElement();
        }
        xml_.EndElement();

        xml_.StartElement("uGoodsList");
        static const char* const goods[6] = {"itemOrder",   "title",    "packageCount",
                                             "packageType", "quantity", "documents"};
        for (auto [p, end] = details.Goods(id); p != end; ++p) {
            if (!details.ReadGoods(*p))
                continue;
            sqlite3_stmt* g = details.GoodsRow();
            xml_.StartElement("commodity");
            int column = 0;
            try {
                for (column = 0; column < 6; ++column)
                    WideAttribute(xml_, goods[column], g, column);
            } catch (const std::exception& failure) {
                throw Exception(ExceptionMessage(failure) + kDetailFailure + WideText(g, column));
            }
            xml_.EndElement();
        }
        xml_.EndElement();

        xml_.EndElement();
        ++rows_;
    }

    // Ends the document element.
    void Finish() {
        while (xml_.Depth() > 0)
            xml_.EndElement();
    }

private:
    void Plain(const char* name, const QString& value) { xml_.Attribute(name, value, TPacketText::Plain); }

    // The blank number in seven digits: "0" in front, a longer number keeps its last seven.
    void BlankNo(int64_t paperNo) {
        QByteArray text = QByteArray::number(paperNo);
        if (text.size() < 7)
            text = text.rightJustified(7, '0');
        else
            text = text.right(7);
        xml_.AttributeAscii("blankNo", text.constData(), text.size());
    }

    static QString Utf8Text(sqlite3_stmt* s, int column) {
        const TColumnBytes bytes = BlobBytes(s, column);
        return QString::fromUtf8(bytes.data, bytes.size);
    }
    static QString WideText(sqlite3_stmt* s, int column) {
        if (column < 0 || column >= sqlite3_column_count(s))
            return QString();
        const TColumnBytes bytes = BlobBytes(s, column);
        return platform::Utf16LeToWide(bytes.data, bytes.size);
    }

    TPacketXmlWriter xml_;
    int rows_ = 0;
};

TDM& CheckedDM() {
    if (!DM)
        throw Exception(QStringLiteral("Модуль данных не создан"));
    return *DM;
}

Connection& OpenConnection(TDM& dm) {
    if (!dm.ASQLite3DBd.IsOpen())
        dm.ASQLite3DBd.Open();
    return dm.ASQLite3DBd;
}

// The wait window's bar: next id x 1000 div the highest id, within 0 to 1000.
int ProgressOf(int64_t nextId, int64_t maxId) {
    if (maxId <= 0)
        return 1000;
    const __int128 perMille = static_cast<__int128>(nextId) * 1000 / maxId;
    return int(std::clamp<__int128>(perMille, 0, 1000));
}

} // namespace

void TFormSync::GetXMLData(uint32_t Day, QByteArray& Xml) {
    Xml.clear();
    try {
        TDM& dm = CheckedDM();
        dm.ALQueryWork.Close();
        dm.ALQGoods.Close();
        const TSelection selection{Day != 0, Day};

        TPacket packet;
        {
            Connection& db = OpenConnection(dm);
            Statement conclusions = SelectedConclusions(db, selection);
            TDetails details(db, selection);
            packet.Header(dm, *this);
            TEventPump pump;
            while (true) {
                pump.Pump();
                if (!conclusions.Step())
                    break;
                packet.Row(conclusions.Handle(), details);
            }
        }
        packet.Finish();
        if (packet.Rows() > 0)
            Xml = packet.TakeText();
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        Log(QStringLiteral("произошла ошибка формирования: ") + QStringLiteral("\n") + message);
        LogError(QStringLiteral("uFormSync.TFormSync.GetXMLData(,)"), message);
        throw Exception(message);
    }
}

void TFormSync::GetXMLData(QByteArray& Xml) {
    Xml.clear();
    QByteArray text;
    const int rows = GetXMLData([&text](const char* data, qsizetype size) { text.append(data, size); });
    if (rows > 0)
        Xml = std::move(text);
}

int TFormSync::GetXMLData(const TPacketSink& Sink) {
    // Whole rows are handed on once this much of the text has gathered.
    constexpr qsizetype kPortion = qsizetype(1) << 20;
    int rows = 0;
    try {
        std::unique_ptr<TPacketWaitWindow> wait = NewWaitWindow();
        if (wait)
            wait->SetProgress(0);
        std::exception_ptr failure;
        TDM* dm = nullptr;
        try {
            dm = &CheckedDM();
            dm->ALQueryWork.Close();
            dm->ALQGoods.Close();
            const TSelection selection;
            const int64_t maxId = HighestConclusionId(OpenConnection(*dm));
            const int64_t minId = LowestConclusionId(OpenConnection(*dm));

            TPacket packet;
            packet.Header(*dm, *this);

            // The statements live only between two openings of the connection.
            struct TReader {
                Statement next;
                TDetails details;
                TReader(Connection& db, const TSelection& selection)
                    : next(NextSelectedConclusion(db, selection)), details(db, selection) {}
            };
            std::unique_ptr<TReader> reader;
            TEventPump pump;
            int64_t id = minId;
            int attempts = 0;
            while (id <= maxId) {
                pump.Pump();
                const TPacketXmlWriter::TMark mark = packet.Mark();
                int64_t tried = id;
                try {
                    if (!reader)
                        reader = std::make_unique<TReader>(OpenConnection(*dm), selection);
                    reader->next.Reset();
                    reader->next.BindInt64(QStringLiteral("id"), id);
                    if (!reader->next.Step())
                        break;
                    tried = sqlite3_column_int64(reader->next.Handle(), cId);
                    if (tried > maxId)
                        break;
                    packet.Row(reader->next.Handle(), reader->details);
                } catch (const std::exception& e) {
                    const QString message = ExceptionMessage(e);
                    LogError(QStringLiteral("uFormSync.TFormSync.GetXMLData():MinId=") +
                                 QString::number(tried),
                             message);
                    packet.DropRow(mark);
                    reader.reset();
                    if (++attempts >= PacketRowAttempts)
                        throw Exception(message);
                    dm->ASQLite3DBd.Close();
                    platform::CurrentPauser().Pause(PacketReconnectPauseMs);
                    dm->ASQLite3DBd.Open();
                    id = tried;
                    continue;
                }
                attempts = 0;
                if (packet.Size() >= kPortion)
                    packet.Drain(Sink);
                if (wait)
                    wait->SetProgress(ProgressOf(tried + 1, maxId));
                if (tried >= maxId)
                    break;
                id = tried + 1;
            }
            reader.reset();
            packet.Finish();
            packet.Drain(Sink);
            rows = packet.Rows();
        } catch (...) {
            failure = std::current_exception();
        }

        // Whatever happened: the wait window goes, the connection and the list are open again.
        wait.reset();
        try {
            if (dm) {
                OpenConnection(*dm);
                dm->ASQM.Open();
                dm->ASQD.Open();
            }
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        Log(QStringLiteral("произошла ошибка формирования: ") + QStringLiteral("\n") + message);
        LogError(QStringLiteral("uFormSync.TFormSync.GetXMLData()"), message);
        throw Exception(message);
    }
    return rows;
}
