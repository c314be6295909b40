#pragma once
// Prepared pages (what a report looks like once its data is filled in) and the print spoolers
// that send them to a printer.

#include "ReportTemplate.h"

#include <QByteArray>
#include <QRectF>
#include <functional>
#include <memory>

// One drawn thing on a prepared page, in millimetres from the paper's top-left corner.
struct TfrxPreparedItem {
    enum class Kind { Text, Line, Rectangle, RoundRectangle, Ellipse } kind = Kind::Text;
    QRectF rectMm; // a line runs from rectMm.topLeft() to rectMm.bottomRight()
    QString text;
    TfrxFont font;
    TfrxHAlign hAlign = TfrxHAlign::Left;
    TfrxVAlign vAlign = TfrxVAlign::Top;
    bool wordWrap = true;
    int frameTyp = 0;
    double frameWidth = 1; // template units
    QString objectName;
};

struct TfrxPreparedPage {
    double widthMm = 210, heightMm = 297;
    std::vector<TfrxPreparedItem> items;
};

class TfrxPreparedPages {
public:
    std::vector<TfrxPreparedPage> pages;
    int Count() const { return static_cast<int>(pages.size()); }
    void Clear() { pages.clear(); }
};

class TfrxPrintSpooler {
public:
    virtual ~TfrxPrintSpooler();
    // One print job: every prepared page, titled jobTitle, to printerName ("" or "Default" = the
    // system's default printer).
    virtual void PrintJob(const TfrxPreparedPages& pages, const QString& jobTitle,
                          const QString& printerName) = 0;
};

// Prints through QPrinter (CUPS on this system). EReportError when the printer does not exist,
// there is no default printer, or the job fails.
class TfrxQtSpooler : public TfrxPrintSpooler {
public:
    void PrintJob(const TfrxPreparedPages& pages, const QString& jobTitle,
                  const QString& printerName) override;
};

// Records the jobs instead of printing them; renders each job to PDF bytes.
class TfrxRecordingSpooler : public TfrxPrintSpooler {
public:
    struct Job {
        QString title, printerName;
        int pageCount = 0;
        QByteArray pdf;
    };
    std::vector<Job> jobs;
    // When set, called before every job is recorded; a job whose call throws is not recorded.
    std::function<void()> failNext;

    void PrintJob(const TfrxPreparedPages& pages, const QString& jobTitle,
                  const QString& printerName) override;
};

// The spooler Print() uses: a TfrxQtSpooler unless another one was set; nullptr restores it.
void SetDefaultSpooler(std::shared_ptr<TfrxPrintSpooler> spooler);
std::shared_ptr<TfrxPrintSpooler> DefaultSpooler();

// The prepared pages as PDF bytes (text as real text, page sizes exact).
QByteArray PreparedPagesToPdf(const TfrxPreparedPages& pages, const QString& title);
