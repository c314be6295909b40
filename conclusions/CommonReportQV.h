#pragma once
// Printed texts of the numbered report objects for the current conclusion, and the report
// function GetTextOfObj through which the templates ask for them.
//
// The current conclusion is the current row of DM->ASQM, the current goods row that of the goods
// data set behind DM->dsDq, the search conditions are the rows of DM->cdsSearchOptions.

#include <QString>
#include <QVariant>
#include <QVariantList>

class TDataSet;

// The expertise acts of the current conclusion, rebuilt before every preview and print: the
// dates and the numbers of its expertise rows in query order, joined by CR LF.
extern QString ExpertiseDatesText;
extern QString ExpertiseNumbersText;

// Refreshes the expertise query and rebuilds ExpertiseDatesText and ExpertiseNumbersText from
// its rows (dates as date texts of the day numbers "de", numbers from the UTF-8 "nume"), line
// for line: an act without a date or a number leaves its line empty.
void RebuildExpertiseTexts(TDataSet& expertise);

// The date text of a day number: dd.MM.yyyy.
QString ReportDateText(int64_t dayNumber);

// The printed text of report object nObj; the empty text for a number without a text. Objects 1
// and 2 give what was read before an error; any other object lets a reading error through.
QString GetTextOfObj(int nObj);

// The report functions of this unit for the report engine's function registry.
class TReportFunctions {
public:
    static constexpr const char* Declaration = "function GetTextOfObj(nObj: Integer): WideString";
    // Adds GetTextOfObj to the registry with its category and description.
    static void Create();
    // The engine's call: GetTextOfObj (any letter case) of the first parameter as an integer;
    // an invalid variant for any other name.
    static QVariant CallMethod(const QString& MethodName, const QVariantList& Params);
};

// Registers the report functions once with TfrxFunctionRegistry::Global(); later calls do nothing.
void RegisterReportFunctions();
