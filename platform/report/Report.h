#pragma once
// The report layer: templates read from .fr3 files, filled from data sets and functions,
// prepared into pages, shown in a preview, printed and exported to PDF or images.

#include "ReportFunctions.h"
#include "ReportPrepared.h"
#include "ReportPreview.h"
#include "ReportRender.h"
#include "ReportTemplate.h"

#include <QImage>
#include <QString>
#include <functional>
#include <memory>

class TDataSet;
class QWidget;

class TfrxReport {
public:
    TfrxReport();
    ~TfrxReport();
    TfrxReport(const TfrxReport&) = delete;
    TfrxReport& operator=(const TfrxReport&) = delete;

    QString Name;        // ReportOptions.Name; also the job title of Print()
    QString PrinterName; // "" or "Default" = system default

    // Drops the template and the name. The prepared pages and the bound data sets stay, so that
    // a run prepared from another template can be appended to them (PrepareReport(false)).
    void Clear();
    // Clear first; EReportError on a bad template, naming it by templateName (its file name) or
    // by its own name (the loaded template stays then).
    void LoadFromXml(const QByteArray& xml, const QString& templateName = QString());
    void LoadFromFile(const QString& path); // EReportError when unreadable or bad
    TfrxComponent* FindObject(const QString& name) const; // nullptr when absent
    template <class T> T* Find(const QString& name) const { return dynamic_cast<T*>(FindObject(name)); }
    std::vector<TfrxReportPage*> Pages() const;
    void SetDataSet(const QString& userName, TDataSet* dataSet); // "frxDBDatasetM" etc.; not owned
    // Evaluates expressions, moves bound data sets' cursors (restores their bookmark after),
    // breaks pages and keeps the page footer at the page bottom; appends to the pages prepared
    // before when clearLastReport is false. [Page#] and [TotalPages#] count the pages of this
    // run. Returns true when pages were prepared. A run that fails leaves the pages prepared
    // before it and raises EReportError naming the memo.
    bool PrepareReport(bool clearLastReport = true);
    const TfrxPreparedPages& PreparedPages() const;
    double EnginePageHeight() const; // printable height of the first page in template units
    void Print();                    // the prepared pages as ONE job titled Name via DefaultSpooler()
    void ExportToPdf(const QString& path) const; // the prepared pages; atomic file write
    QImage RenderPageToImage(int pageIndex, double dpi) const;
    void ShowPreparedReport(QWidget* parent); // modal TfrxPreviewWindow; see SetPreviewHook
    static void SetPreviewHook(std::function<void(TfrxReport&)> hook); // tests: called instead of exec()

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
