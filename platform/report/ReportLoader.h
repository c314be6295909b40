#pragma once
// Reads a report template from .fr3 XML (the subset described in ReportTemplate.h).

#include "ReportTemplate.h"

#include <QByteArray>

struct TfrxTemplate {
    QString name; // ReportOptions.Name
    std::vector<std::unique_ptr<TfrxReportPage>> pages;
};

// EReportError on an XML error, a root other than TfrxReport, or a number attribute that is no
// number or lies outside what a page can hold; the errors name the template by templateName (a
// file name), or by its ReportOptions.Name when that is empty.
TfrxTemplate LoadFrxTemplate(const QByteArray& xml, const QString& templateName = QString());
