#include "CommonReportQV.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "QuenWin.h"
#include "uDataQV.h"

#include "DateText.h"
#include "DateTimeTypes.h"
#include "Report.h"

#include <QDate>
#include <QStringList>

QString ExpertiseDatesText;
QString ExpertiseNumbersText;

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

TDataSet& List() {
    return DM->ASQM;
}

// The goods data set of the current conclusion, read through its data source.
TDataSet& Goods() {
    TDataSet* goods = DM->dsDq.DataSet();
    if (goods == nullptr)
        throw Exception(QStringLiteral("dsDq has no data set"));
    return *goods;
}

QString Wide(TDataSet& dataSet, const char* name) {
    return GetBlobAsWide(dataSet.FieldByName(QLatin1String(name)));
}

QString Utf8(TDataSet& dataSet, const char* name) {
    return dataSet.FieldByName(QLatin1String(name))->AsString();
}

QString DateOf(TDataSet& dataSet, const char* name) {
    const TField* field = dataSet.FieldByName(QLatin1String(name));
    return field->IsNull() ? QString() : ReportDateText(field->AsLargeInt());
}

// The search writes its conditions as wide text.
QString Condition(TDataSet& dataSet, const char* name) {
    return GetBlobAsWide(dataSet.FieldByName(QLatin1String(name)));
}

// A search-condition field of the current row from the sixth row on; the rows before it (the
// totals, the heading and the first two conditions) give the empty text.
QString SearchConditionText(const char* name) {
    TDataSet& options = DM->cdsSearchOptions;
    if (options.RecNo() < 6)
        return QString();
    return Condition(options, name);
}

// Value of the first search condition whose name holds caption; the data set stays there.
QString SearchConditionValue(const QString& caption) {
    TDataSet& options = DM->cdsSearchOptions;
    options.First();
    while (!options.Eof()) {
        if (Condition(options, "OptionName").contains(caption, Qt::CaseInsensitive))
            return Condition(options, "Value");
        options.Next();
    }
    return QString();
}

// The count of found conclusions from the second search condition's name.
QString FoundCountText() {
    static const QString marker = QStringLiteral("Найдено документов: ");
    TDataSet& options = DM->cdsSearchOptions;
    options.First();
    options.Next();
    if (options.Eof() || options.RecNo() != 2)
        return QString();
    const QString name = Condition(options, "OptionName");
    const qsizetype at = name.indexOf(marker);
    return at < 0 ? QString() : name.mid(at + marker.size());
}

QString CountAndPacking(TDataSet& goods) {
    const QString count = Wide(goods, "count6Goods");
    const QString packing = Wide(goods, "package6Goods");
    if (count.isEmpty() || packing.isEmpty())
        return count + packing;
    return count + kLineBreak + packing;
}

} // namespace

QString ReportDateText(int64_t dayNumber) {
    return platform::DaysDateText(dayNumber);
}

void RebuildExpertiseTexts(TDataSet& expertise) {
    expertise.Refresh();
    ExpertiseDatesText.clear();
    ExpertiseNumbersText.clear();
    // One line per act in both texts, also for an act without a date or a number, so that
    // every date stands beside its own act's number.
    QStringList dates;
    QStringList numbers;
    expertise.First();
    while (!expertise.Eof()) {
        dates << DateOf(expertise, "de");
        numbers << Utf8(expertise, "nume");
        expertise.Next();
    }
    ExpertiseDatesText = dates.join(kLineBreak);
    ExpertiseNumbersText = numbers.join(kLineBreak);
}

QString GetTextOfObj(int nObj) {
    QString text;
    switch (nObj) {
    case 1:
    case 2:
        try {
            text = Wide(List(), nObj == 1 ? "declarant" : "address");
        } catch (...) {
            // What was read so far: nothing.
        }
        return text;
    case 4:
        return Wide(List(), "supportInfo");
    case 6:
        return DateOf(List(), "declarationDate");
    case 8:
        return Wide(List(), "VrkName");
    case 9:
        return Utf8(List(), "declaratorFio");
    case 10:
        return Utf8(List(), "fio10");
    case 11:
        return ExpertiseDatesText;
    case 12:
        return DateOf(List(), "date10");
    case 13:
        return ExpertiseNumbersText;
    case 14:
        return Utf8(List(), "ReferenceNo");
    case 15:
        return QString::fromLatin1(
            PadLeftA(List().FieldByName(QStringLiteral("PaperNo"))->AsBytes(), '0', 7));
    case 21:
        return Wide(Goods(), "num");
    case 22:
    case 6006:
        return Wide(nObj == 22 ? Goods() : DM->ASQD, "descriptionGoods");
    case 23:
        return CountAndPacking(Goods());
    case 24:
        return Wide(Goods(), "documents");
    case 25:
        // The goods rows keep no criterion of origin.
        return QString();
    case 26:
        return Wide(Goods(), "countGoods");
    case 6001:
        DM->ReadPhrase(42, text);
        return text;
    case 6003:
        return QStringLiteral("АРМ №") + QString::number(WorkstationNumber);
    case 6004:
        StatusToText(static_cast<uint8_t>(List().FieldByName(QStringLiteral("status"))->AsInteger()), text);
        return text;
    case 6005:
        return Utf8(List(), "Expert");
    case 6101:
        return SearchConditionText("OptionName");
    case 6102:
        return SearchConditionText("Value");
    case 6103:
        return SearchConditionValue(QStringLiteral("Выдан (С)"));
    case 6104:
        return SearchConditionValue(QStringLiteral("Выдан до (По)"));
    case 6105:
        return FoundCountText();
    default:
        return QString();
    }
}

void TReportFunctions::Create() {
    TfrxFunctionRegistry::Global().AddMethod(QLatin1String(Declaration), &TReportFunctions::CallMethod,
                                             QStringLiteral("Палваро"),
                                             QStringLiteral("Итоговый текст объекта"));
}

QVariant TReportFunctions::CallMethod(const QString& MethodName, const QVariantList& Params) {
    if (MethodName.toUpper() != QStringLiteral("GETTEXTOFOBJ"))
        return QVariant();
    return QVariant(GetTextOfObj(Params.value(0).toInt()));
}

void RegisterReportFunctions() {
    static const bool registered = [] {
        TReportFunctions::Create();
        return true;
    }();
    (void)registered;
}
