// Output of prepared pages: PDF and the print spoolers.

#include "ReportRender.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <mutex>

namespace {

QPageSize ExactPageSize(const TfrxPreparedPage& page) {
    return QPageSize(QSizeF(page.widthMm, page.heightMm), QPageSize::Millimeter, QString(),
                     QPageSize::ExactMatch);
}

// Paints every page onto a device that is already set up for the first page; nextPage sets
// the size of the following page and starts it.
// alignToTop: the device keeps its page sizes in whole points and places the page's top at
// that rounded height; the drawing is moved so that it stands at its place from the top of the
// exact page (PatchMediaBoxes gives the file the exact sizes).
template <class Device>
void PaintPages(QPainter& painter, Device& device, const TfrxPreparedPages& pages, double pxPerMm,
                bool alignToTop) {
    for (int i = 0; i < pages.Count(); ++i) {
        const TfrxPreparedPage& page = pages.pages[i];
        if (i > 0) {
            device.setPageSize(ExactPageSize(page));
            if (!device.newPage())
                throw EReportError(QStringLiteral("Cannot start page %1 of the output").arg(i + 1));
        }
        QPointF origin(0, 0);
        if (alignToTop) {
            const double roundedPt = device.pageLayout().fullRectPoints().height();
            const double exactPt = page.heightMm * 72 / 25.4;
            origin.setY((roundedPt - exactPt) * pxPerMm * 25.4 / 72);
        }
        RenderPreparedPage(painter, page, pxPerMm, origin);
    }
}

// Qt writes each page's media box in whole points as "/MediaBox [0 0 595.000000 842.000000]";
// the exact sizes are written in their place, padded to the same length so that no offset of
// the file moves.
void PatchMediaBoxes(QByteArray& pdf, const TfrxPreparedPages& pages) {
    static const QByteArray tag("/MediaBox [0 0 ");
    qsizetype at = 0;
    for (const TfrxPreparedPage& page : pages.pages) {
        at = pdf.indexOf(tag, at);
        if (at < 0)
            return;
        const qsizetype start = at + tag.size();
        const qsizetype end = pdf.indexOf(']', start);
        if (end < 0)
            return;
        QByteArray exact = QByteArray::number(page.widthMm * 72 / 25.4, 'f', 6) + ' ' +
                           QByteArray::number(page.heightMm * 72 / 25.4, 'f', 6);
        const qsizetype room = end - start;
        if (exact.size() <= room)
            pdf.replace(start, room, exact.leftJustified(room, ' '));
        at = end;
    }
}

std::mutex spoolerMutex;
std::shared_ptr<TfrxPrintSpooler>& SpoolerSlot() {
    static std::shared_ptr<TfrxPrintSpooler> slot;
    return slot;
}

} // namespace

QByteArray PreparedPagesToPdf(const TfrxPreparedPages& pages, const QString& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Corvane"));
        writer.setResolution(1200);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        if (pages.Count() > 0)
            writer.setPageSize(ExactPageSize(pages.pages.front()));
        QPainter painter;
        if (!painter.begin(&writer))
            throw EReportError(QStringLiteral("Cannot start the PDF output"));
        PaintPages(painter, writer, pages, writer.resolution() / 25.4, true);
        painter.end();
    }
    PatchMediaBoxes(bytes, pages);
    return bytes;
}

TfrxPrintSpooler::~TfrxPrintSpooler() = default;

void TfrxQtSpooler::PrintJob(const TfrxPreparedPages& pages, const QString& jobTitle,
                             const QString& printerName) {
    if (pages.Count() == 0)
        throw EReportError(QStringLiteral("There are no prepared pages to print"));
    const bool useDefault = printerName.isEmpty() || printerName.compare("Default", Qt::CaseInsensitive) == 0;
    const QPrinterInfo info =
        useDefault ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(printerName);
    if (info.isNull())
        throw EPrinterError(
            useDefault ? QStringLiteral("Принтер по умолчанию не задан: выберите принтер на странице печати")
                       : QStringLiteral("Принтер «%1» не найден").arg(printerName));
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setDocName(jobTitle);
    printer.setFullPage(true);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    printer.setPageSize(ExactPageSize(pages.pages.front()));
    QPainter painter;
    if (!painter.begin(&printer))
        throw EPrinterError(
            QStringLiteral("Не удалось начать печать на принтере «%1»").arg(info.printerName()));
    try {
        PaintPages(painter, printer, pages, printer.resolution() / 25.4, false);
    } catch (...) {
        printer.abort();
        painter.end();
        throw;
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw EPrinterError(QStringLiteral("Печать на принтере «%1» не удалась").arg(info.printerName()));
}

void TfrxRecordingSpooler::PrintJob(const TfrxPreparedPages& pages, const QString& jobTitle,
                                    const QString& printerName) {
    if (failNext)
        failNext();
    jobs.push_back(Job{jobTitle, printerName, pages.Count(), PreparedPagesToPdf(pages, jobTitle)});
}

void SetDefaultSpooler(std::shared_ptr<TfrxPrintSpooler> spooler) {
    std::lock_guard<std::mutex> lock(spoolerMutex);
    SpoolerSlot() = std::move(spooler);
}

std::shared_ptr<TfrxPrintSpooler> DefaultSpooler() {
    std::lock_guard<std::mutex> lock(spoolerMutex);
    if (!SpoolerSlot())
        SpoolerSlot() = std::make_shared<TfrxQtSpooler>();
    return SpoolerSlot();
}
