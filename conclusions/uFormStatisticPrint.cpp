// The statistics page on paper: pages of 280 × 195 mm drawn in the printer's dots with the print
// text routines, each page printed as its own job at the printer's origin.

#include "uFormStatistic.h"

#include "CommonQV.h"
#include "ZQText.h"
#include "DateEdit.h"

#include "Clock.h"
#include "DateText.h"
#include "Exception.h"
#include "Cp1251.h"
#include "ReportTemplate.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPaintEngine>
#include <QPainter>
#include <QPrinter>
#include <QTableWidget>
#include <QTextItem>

#include <algorithm>
#include <climits>
#include <memory>
#include <variant>

namespace {

constexpr int32_t kPageWidthMm = 280;
constexpr int32_t kPageHeightMm = 195;
const QString kFontFamily = QStringLiteral("Times New Roman Cyr");
// The title's font is fitted to this sample: 24 Latin letters in two words.
const QByteArray kTitleSample = QByteArrayLiteral("Statistical Certificates");

QByteArray Ansi(const QString& text) {
    return platform::cp1251::FromUnicode(text);
}

// One page in the printer's dots. What is drawn on it is kept as drawn (text as text, lines
// as lines, black on white) and put onto the printer at its origin, so that the printer gets
// exactly the dots the page was measured in.
class TPageBitmap : public QPaintDevice {
public:
    TPageBitmap(int width, int height, int widthMm, int heightMm, int dpiX, int dpiY)
        : width_(width), height_(height), widthMm_(widthMm), heightMm_(heightMm), dpiX_(dpiX), dpiY_(dpiY) {}
    ~TPageBitmap() override = default;

    QPaintEngine* paintEngine() const override { return &engine_; }
    int Height() const { return height_; }

    // Puts the page at the painter's origin.
    void PlayOn(QPainter& painter) const {
        for (const Item& item : engine_.items) {
            if (const auto* text = std::get_if<Text>(&item)) {
                painter.setPen(QPen(Qt::black));
                painter.setFont(text->font);
                painter.drawText(text->at, text->text);
            } else if (const auto* line = std::get_if<Line>(&item)) {
                QPen pen(Qt::black);
                pen.setWidthF(line->width);
                painter.setPen(pen);
                painter.drawLine(line->line);
            }
        }
    }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return width_;
        case PdmHeight:
            return height_;
        case PdmWidthMM:
            return widthMm_;
        case PdmHeightMM:
            return heightMm_;
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return dpiX_;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return dpiY_;
        case PdmDepth:
            return 1;
        case PdmNumColors:
            return 2;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    struct Text {
        QPointF at; // the start of the base line
        QString text;
        QFont font;
    };
    struct Line {
        QLineF line;
        qreal width;
    };
    using Item = std::variant<Text, Line>;

    class Engine : public QPaintEngine {
    public:
        std::vector<Item> items;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override {
            if (state.state() & DirtyPen)
                penWidth_ = state.pen().widthF();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            items.push_back(Text{p, item.text(), item.font()});
        }
        void drawLines(const QLineF* lines, int count) override {
            for (int i = 0; i < count; ++i)
                items.push_back(Line{lines[i], penWidth_});
        }
        void drawLines(const QLine* lines, int count) override {
            for (int i = 0; i < count; ++i)
                items.push_back(Line{QLineF(lines[i]), penWidth_});
        }
        Type type() const override { return User; }

    private:
        qreal penWidth_ = 0;
    };
    mutable Engine engine_;
    int width_, height_, widthMm_, heightMm_, dpiX_, dpiY_;
};

// The file of the job-th job (1 first) of a printer that writes to file.
QString JobFile(const QString& file, int job) {
    if (job <= 1)
        return file;
    const QFileInfo info(file);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-') +
           QString::number(job) + suffix;
}

// The pages of one report and their jobs.
class TStatisticPages {
public:
    explicit TStatisticPages(QPrinter& printer) : printer_(printer), file_(printer.outputFileName()) {
        resX_ = printer.width();
        sizeX_ = printer.widthMM();
        resY_ = printer.height();
        sizeY_ = printer.heightMM();
        QPen pen(Qt::black);
        pen.setWidth(X(1) / 2);
        NewPage(pen, QFont(kFontFamily));
    }

    QPainter& Canvas() { return *canvas_; }
    int32_t X(int32_t mm) const { return MmToDotsX(mm, resX_, sizeX_); }
    int32_t Y(int32_t mm) const { return MmToDotsY(mm, resY_, sizeY_); }
    int32_t ResX() const { return resX_; }
    int32_t SizeX() const { return sizeX_; }

    // Text with its top left corner at (x, y) millimetres.
    void TextOut(int32_t xMm, int32_t yMm, const QString& text) {
        const int ascent = QFontMetrics(canvas_->font(), canvas_->device()).ascent();
        canvas_->drawText(X(xMm), Y(yMm) + ascent, text);
    }
    void LineMm(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        canvas_->drawLine(X(x1), Y(y1), X(x2), Y(y2));
    }

    // A new page when what reaches positionMm would not fit above the page's last 10 mm; the
    // current line then starts 5 mm from the new page's top.
    void CheckNewPage(int32_t& yMm, int32_t positionMm) {
        if (CheckedSum(Y(10), Y(positionMm)) < page_->Height())
            return;
        const QPen pen = canvas_->pen();
        const QFont font = canvas_->font();
        PrintPage();
        NewPage(pen, font);
        yMm = 5;
    }

    // The page drawn so far as a print job of its own.
    void PrintPage() {
        canvas_->end();
        ++jobs_;
        if (!file_.isEmpty())
            printer_.setOutputFileName(JobFile(file_, jobs_));
        QPainter painter;
        if (!painter.begin(&printer_))
            throw EPrinterError(
                QStringLiteral("Не удалось начать печать на принтере «%1»").arg(printer_.printerName()));
        try {
            page_->PlayOn(painter);
        } catch (...) {
            printer_.abort();
            painter.end();
            throw;
        }
        if (!painter.end() || printer_.printerState() == QPrinter::Error)
            throw EPrinterError(
                QStringLiteral("Печать на принтере «%1» не удалась").arg(printer_.printerName()));
    }

    int Jobs() const { return jobs_; }

private:
    static int32_t CheckedSum(int32_t a, int32_t b) {
        int32_t r = 0;
        if (__builtin_add_overflow(a, b, &r))
            throw ERangeError(QStringLiteral("integer overflow"));
        return r;
    }

    // A new page of the same size with the pen and font given.
    void NewPage(const QPen& pen, const QFont& font) {
        canvas_.reset();
        page_ = std::make_unique<TPageBitmap>(X(kPageWidthMm), Y(kPageHeightMm), kPageWidthMm, kPageHeightMm,
                                              printer_.logicalDpiX(), printer_.logicalDpiY());
        canvas_ = std::make_unique<QPainter>(page_.get());
        canvas_->setPen(pen);
        canvas_->setFont(font);
    }

    QPrinter& printer_;
    const QString file_;
    int32_t resX_ = 0, sizeX_ = 0, resY_ = 0, sizeY_ = 0;
    std::unique_ptr<TPageBitmap> page_;
    std::unique_ptr<QPainter> canvas_;
    int jobs_ = 0;
};

QString CellText(const QTableWidget& grid, int row, int column) {
    const QTableWidgetItem* item = grid.item(row, column);
    return item == nullptr ? QString() : item->text();
}

// The non-empty rows of an entry grid's first column.
QStringList GridRows(const QTableWidget& grid) {
    QStringList rows;
    for (int r = 0; r < grid.rowCount(); ++r)
        if (const QString text = CellText(grid, r, 0); !text.isEmpty())
            rows.append(text);
    return rows;
}

} // namespace

int StringGridPrint(QPainter& Canvas, const QTableWidget& Grid, int32_t Top, const TPrintColumns& Columns,
                    int FirstRow, int32_t MaxLines, int32_t Left, int32_t LineStep, int32_t& LinesUsed) {
    try {
        LinesUsed = 0;
        int32_t budget = MaxLines;
        int rows = 0;
        for (int row = std::max(FirstRow, 0); row < Grid.rowCount(); ++row) {
            int32_t tallest = 0;
            bool fits = budget > 0;
            for (const auto& [column, width] : Columns) {
                if (column < 0 || column >= Grid.columnCount())
                    continue;
                const int32_t lines =
                    CountLinesMemo(Canvas, Ansi(CellText(Grid, row, column)), 0, 0, width - 10, 0);
                if (lines > budget)
                    fits = false;
                tallest = std::max(tallest, lines);
            }
            if (!fits)
                break;
            int32_t x = Left;
            for (const auto& [column, width] : Columns) {
                if (column < 0 || column >= Grid.columnCount())
                    continue;
                MemoPrint(Canvas, Ansi(CellText(Grid, row, column)), Top + LineStep * LinesUsed, LineStep, x,
                          width - 10, 0, budget, 1);
                x += width;
            }
            LinesUsed += tallest;
            budget -= tallest;
            ++rows;
        }
        return rows;
    } catch (const std::exception&) {
        throw Exception(QStringLiteral("error of the function StringGridPrint"));
    }
}

void TfFormStatistic::PrintReport(QPrinter& printer) {
    TStatisticPages pages(printer);
    const int32_t res = pages.ResX();
    const int32_t size = pages.SizeX();

    // 1-2. The chamber and the workstation.
    CalculateFontSize10(pages.Canvas(), 500, res, size, kTitleSample);
    MemoPrint(pages.Canvas(), Ansi(ChamberName), pages.Y(10), pages.Y(7), pages.X(40), pages.X(200), 0, 3, 1);
    pages.TextOut(90, 25, QStringLiteral("АРМ ") + QString::number(WorkstationNumber));
    // 3. The day of the report.
    const QByteArray dateCaption = Ansi(QStringLiteral("Дата составления отчёта:"));
    CalculateFontSize10(pages.Canvas(), 400, res, size, dateCaption);
    pages.TextOut(190, 35, platform::cp1251::ToUnicode(dateCaption));
    pages.TextOut(210, 42, platform::DaysDateText(platform::TodayDayNumber()));
    // 4-5. The period, with the dates of the pickers whether or not they are counted.
    const QString periodCaption = QStringLiteral("Количество заключений, выданных за период");
    CalculateFontSize10(pages.Canvas(), 1150, res, size, Ansi(periodCaption));
    pages.TextOut(70, 52, periodCaption);
    CalculateFontSize10(pages.Canvas(), 400, res, size, dateCaption);
    pages.TextOut(90, 60,
                  QStringLiteral("с ") + platform::ShortDateText(DateTimePickerBegin->date()) +
                      QStringLiteral(" по ") + platform::ShortDateText(DateTimePickerEnd->date()));

    // 6. The result table in columns of 27 mm, with its lines.
    const int columns = std::min(StringGrid1->columnCount(), 10);
    TPrintColumns printed;
    for (int k = 0; k < columns; ++k)
        printed.emplace_back(k, pages.X(27));
    CalculateFontSize10(pages.Canvas(), 250, res, size, Ansi(QStringLiteral("ЕВРОПЕЙСКОГО")));
    int32_t used = 0;
    StringGridPrint(pages.Canvas(), *StringGrid1, pages.Y(70), printed, 0, 5, pages.X(10), pages.Y(7), used);
    const int32_t right = 8 + 27 * columns;
    for (const int32_t y : {68, 68 + 7 * (used - 1), 68 + 7 * used})
        pages.LineMm(8, y, right, y);
    for (int k = 0; k <= columns; ++k)
        pages.LineMm(8 + 27 * k, 68, 8 + 27 * k, 68 + 7 * used);

    // 7. The conditions of the count.
    CalculateFontSize(pages.Canvas(), 40, res, size, dateCaption, 0);
    pages.TextOut(30, 99, QStringLiteral("Список поисковых условий, накладываемых при подсчёте."));
    int32_t y = 100;
    // 8-9. One block a grid: its heading, then each row word-wrapped; a row that would reach the
    // last 10 mm of the page goes onto a new page, and so does a heading.
    const auto block = [&](const QString& heading, const QTableWidget& grid) {
        const QStringList rows = GridRows(grid);
        if (rows.isEmpty())
            return;
        pages.CheckNewPage(y, y + 7);
        pages.TextOut(40, y + 5, heading);
        y += 7;
        for (const QString& row : rows) {
            const QByteArray text = Ansi(row);
            const int32_t n = CountLinesMemo(pages.Canvas(), text, 0, 0, pages.X(200), pages.X(10));
            if (n < 1)
                continue;
            pages.CheckNewPage(y, y + 7 * n);
            MemoPrint(pages.Canvas(), text, pages.Y(y + 5), pages.Y(7), pages.X(50), pages.X(200),
                      pages.X(10), n, 1);
            y += 7 * n;
        }
    };
    block(QStringLiteral("Товар"), *StringGridGoods);
    block(QStringLiteral("Заявитель"), *StringGridExporter);
    // 10. The signature lines, kept together on one page.
    pages.CheckNewPage(y, y + 14);
    pages.TextOut(20, y + 5, QStringLiteral("Ответственный сотрудник"));
    y += 7;
    pages.TextOut(20, y + 5,
                  QStringLiteral("велирской палаты") + QString(49, QLatin1Char(' ')) + QLatin1Char('/') +
                      QString(26, QLatin1Char(' ')) + QLatin1Char('/'));
    // 11. The last page.
    pages.PrintPage();
}
