#pragma once
// Reads a report template from .fr3 XML (the subset described in ReportTemplate.h).

#include "ReportTemplate.h"

#include <QByteArray>

struct TfrxTemplate {
    QString name; // ReportOptions.Name
    std::vector<std::unique_ptr<TfrxReportPage>> pages;
};

// EReportError on an XML error or a root other than TfrxReport.
TfrxTemplate LoadFrxTemplate(const QByteArray& xml);
