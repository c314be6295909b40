// The statistics page on paper: the report printed to PDF through the page's printer and read
// back with pdftotext -bbox (texts at their millimetre places), rendered with pdftoppm (the
// table's lines), pdffonts (the stand-in font), a page break as its own job, the table
// printing's line budget, a cancelled dialog and a failing printer.

#include "StatisticPrintFixture.h"
#include "StatisticTexts.h"

#include "CommonQV.h"
#include "FontAliases.h"
#include "uDataQV.h"
#include "uFormStatistic.h"
#include "DateEdit.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace qvtest {
namespace {

QString RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class StatisticPrint : public StatisticPrintFixture {};

TEST_F(StatisticPrint, TextsStandAtTheirPlaces) {
    SetRow(page->StringGridGoods, 1, U8("сталь"));
    SetRow(page->StringGridGoods, 4, U8("трубы"));
    SetRow(page->StringGridExporter, 0, U8("Альфа#Москва"));
    // The dates printed are the pickers' even while a picker is hidden.
    page->SpeedButtonBeginClick();
    page->BitBtnPrintClick();
    EXPECT_EQ(dialogs, 1);
    ASSERT_TRUE(QFile::exists(Out()));
    EXPECT_FALSE(QFile::exists(Out(2)));
    const std::vector<Word> words = WordsOf(Out());
    // Texts with their top left corner at the given millimetres.
    const struct {
        const char* text;
        double x, y;
    } places[] = {
        {"Тестовая", 40, 10},       {"АРМ", 90, 25},        {"Дата", 190, 35},      {"15.03.2024", 210, 42},
        {"Количество", 70, 52},     {"01.03.2024", -1, 60}, {"Список", 30, 99},     {"Товар", 40, 105},
        {"сталь", 60, 112},         {"трубы", 60, 119},     {"Заявитель", 40, 126}, {"Альфа#Москва", 60, 133},
        {"Ответственный", 20, 140}, {"велирской", 20, 147}, {"ВСЕГО", 91, 70},
    };
    for (const auto& p : places) {
        const auto w = Find(words, U8(p.text));
        ASSERT_TRUE(w.has_value()) << p.text;
        EXPECT_EQ(w->page, 0) << p.text;
        if (p.x >= 0) {
            EXPECT_NEAR(w->x, p.x, 0.6) << p.text;
        }
        EXPECT_NEAR(w->y, p.y, 1.0) << p.text;
    }
    // "с 01.03.2024 по 15.03.2024" in one line from 90 mm on.
    const auto from = Find(words, U8("с"));
    ASSERT_TRUE(from.has_value());
    EXPECT_NEAR(from->x, 90, 0.6);
    EXPECT_NEAR(from->y, 60, 1.0);
    // The chamber's name in the first line, the workstation's number after "АРМ".
    const auto arm = Find(words, U8("АРМ"));
    const auto number = Find(words, QStringLiteral("3"));
    ASSERT_TRUE(arm && number);
    EXPECT_GT(number->x, arm->x);
    EXPECT_NEAR(number->y, arm->y, 0.3);

    // The result table: the status texts from 10 mm in columns of 27 mm, the counts in the line
    // after the tallest text.
    const QStringList texts = CountedStatusTexts();
    const auto first = Find(words, texts[0].split(QLatin1Char(' ')).first());
    const auto second = Find(words, texts[1].split(QLatin1Char(' ')).first());
    ASSERT_TRUE(first && second);
    EXPECT_NEAR(first->x, 10, 0.6);
    EXPECT_NEAR(first->y, 70, 1.0);
    EXPECT_NEAR(second->x, 37, 0.6);
    double total = -1;
    for (const Word& w : words)
        if (w.text == QStringLiteral("3") && std::abs(w.x - 91) < 0.6)
            total = w.y;
    ASSERT_GT(total, 0) << "no total in the fourth column";
    const double lines = (total - 70) / 7;
    EXPECT_NEAR(lines, std::round(lines), 0.15);
    EXPECT_GE(std::round(lines), 1);
    EXPECT_LE(std::round(lines), 4);

    // The table's lines, on the page rendered by poppler: the three horizontals over the four
    // columns and the five verticals are black, beside them is white.
    RunTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-gray"), QStringLiteral("-png"),
             QStringLiteral("-singlefile"), Out(), dir.filePath(QStringLiteral("page"))});
    QImage image(dir.filePath(QStringLiteral("page.png")));
    ASSERT_FALSE(image.isNull());
    const double pxPerMm = 100 / 25.4;
    const auto dark = [&](double xMm, double yMm) {
        // The darkest dot within 0.4 mm: the lines are 0.5 mm wide.
        int darkest = 255;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                darkest =
                    std::min(darkest, qGray(image.pixel(int(xMm * pxPerMm) + dx, int(yMm * pxPerMm) + dy)));
        return darkest < 100;
    };
    const int used = int(std::round(lines)) + 1;
    for (const double y : {68.0, 68.0 + 7 * (used - 1), 68.0 + 7 * used})
        for (const double x : {9.0, 35.0, 62.0, 100.0, 115.0})
            EXPECT_TRUE(dark(x, y)) << "horizontal at " << y << " mm, x " << x;
    for (int k = 0; k <= 4; ++k)
        EXPECT_TRUE(dark(8 + 27 * k, 68 + 3.5)) << "vertical " << k;
    EXPECT_FALSE(dark(120, 68)) << "the table ends at 116 mm";
    EXPECT_FALSE(dark(50, 66)) << "nothing above the table";

    // The font asked for by name is printed in its stand-in.
    const QString fonts = RunTool(QStringLiteral("pdffonts"), {Out()});
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSerif"))) << fonts.toStdString();
    EXPECT_FALSE(fonts.contains(QStringLiteral("DejaVu"))) << fonts.toStdString();
}

TEST_F(StatisticPrint, LongGoodsConditionsGoOnNewPagesEachItsOwnJob) {
    // Ten rows of several lines each: a few fit below the table, the others go onto later pages.
    const QString filler = QString(U8("товар длинного наименования ")).repeated(12);
    for (int r = 0; r < 10; ++r)
        SetRow(page->StringGridGoods, r, U8("Строка%1 ").arg(r + 1, 2, 10, QLatin1Char('0')) + filler);
    page->BitBtnPrintClick();
    EXPECT_EQ(dialogs, 1);
    // Each page its own job: report.pdf, report-2.pdf, ...
    std::vector<std::vector<Word>> jobs;
    for (int job = 1; QFile::exists(Out(job)); ++job)
        jobs.push_back(WordsOf(Out(job)));
    ASSERT_GE(jobs.size(), 2u);
    // Where each row's first line stands: (job, top in mm).
    std::vector<std::pair<size_t, double>> rows;
    for (int n = 1; n <= 10; ++n) {
        const QString label = U8("Строка%1").arg(n, 2, 10, QLatin1Char('0'));
        for (size_t j = 0; j < jobs.size(); ++j)
            if (const auto w = Find(jobs[j], label)) {
                EXPECT_NEAR(w->x, 60, 0.6) << n;
                rows.emplace_back(j, w->y);
            }
    }
    ASSERT_EQ(rows.size(), 10u) << "every row printed once";
    const double step = rows[1].second - rows[0].second;
    const double lines = step / 7;
    ASSERT_NEAR(lines, std::round(lines), 0.05);
    ASSERT_GE(std::round(lines), 2);
    EXPECT_NEAR(rows[0].second, 112, 1.0);
    for (size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [job, top] = rows[i];
        const auto [before, beforeTop] = rows[i - 1];
        if (job == before) {
            EXPECT_NEAR(top - beforeTop, step, 0.3);
            continue;
        }
        // A new page: the row did not fit above the last 10 mm after the one before, and the
        // current line starts 5 mm down (the row 5 mm below it).
        EXPECT_EQ(job, before + 1);
        EXPECT_LT(beforeTop - 5 + step, 185 + 0.5);
        EXPECT_GE(beforeTop - 5 + 2 * step, 185 - 0.5);
        EXPECT_NEAR(top, 10, 1.0);
    }
    for (const std::vector<Word>& words : jobs)
        for (const Word& w : words) {
            EXPECT_EQ(w.page, 0) << "one page a job";
            EXPECT_LT(w.bottom, 195) << w.text.toStdString();
        }
    // The head on the first page only, the signature lines on the last.
    EXPECT_TRUE(Find(jobs.front(), U8("АРМ")).has_value());
    EXPECT_FALSE(Find(jobs.back(), U8("АРМ")).has_value());
    EXPECT_TRUE(Find(jobs.back(), U8("Ответственный")).has_value());
    EXPECT_FALSE(Find(jobs.front(), U8("Ответственный")).has_value());
}

TEST_F(StatisticPrint, CancelledDialogPrintsNothing) {
    answer = false;
    page->BitBtnPrintClick();
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(QFile::exists(Out()));
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
}

TEST_F(StatisticPrint, PrinterThatCannotStartIsLogged) {
    page->PrintDialog1 = [this](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(QStringLiteral("missing/folder/report.pdf")));
        return true;
    };
    page->BitBtnPrintClick();
    const auto errors = EventsWithId(EventId::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].strings.value(0),
              QLatin1Char('[') + CurrentUserName + U8("]uFormStatistic.TfFormStatistic.BitBtnPrintClick"));
}

TEST(StatisticGridPrint, LineBudgetAndColumns) {
    StatisticPrintApp();
    QTableWidget grid(3, 2);
    const QString threeLines = QStringLiteral("aaaa bbbb cccc");
    const struct {
        const char* name;
        QStringList cells; // row by row, two columns
        TPrintColumns columns;
        int firstRow, budget;
        int rows, lines;
    } cases[] = {
        {"every row fits", {"a", "b", "c", "d", "e", "f"}, {{0, 1000}, {1, 1000}}, 0, 5, 3, 3},
        {"the tallest cell sets the row",
         {"a", threeLines, "c", "d", "e", "f"},
         {{0, 1000}, {1, 60}},
         0,
         5,
         3,
         5},
        {"a row over the budget stops",
         {threeLines, "b", threeLines, "d", "e", "f"},
         {{0, 60}, {1, 1000}},
         0,
         5,
         1,
         3},
        {"from the second row", {"a", "b", "c", "d", "e", "f"}, {{0, 1000}}, 1, 5, 2, 2},
        {"a column outside the grid is passed over",
         {"a", "b", "c", "d", "e", "f"},
         {{7, 1000}, {1, 1000}},
         0,
         2,
         2,
         2},
        {"an exhausted budget", {"a", "b", "c", "d", "e", "f"}, {{0, 1000}}, 0, 1, 1, 1},
    };
    QImage image(2000, 2000, QImage::Format_Mono);
    image.fill(1);
    QPainter painter(&image);
    QFont font(QStringLiteral("Liberation Serif"));
    font.setPixelSize(20);
    painter.setFont(font);
    // "aaaa bbbb cccc" in 50 dots (60 less the 10 the cell keeps free): one word a line.
    ASSERT_GT(QFontMetrics(font, &image).horizontalAdvance(QStringLiteral("aaaa bbbb")), 50);
    ASSERT_LT(QFontMetrics(font, &image).horizontalAdvance(QStringLiteral(" bbbb")), 50);
    for (const auto& c : cases) {
        for (int i = 0; i < 6; ++i)
            grid.setItem(i / 2, i % 2, new QTableWidgetItem(c.cells[i]));
        int32_t used = -1;
        EXPECT_EQ(StringGridPrint(painter, grid, 0, c.columns, c.firstRow, c.budget, 0, 30, used), c.rows)
            << c.name;
        EXPECT_EQ(used, c.lines) << c.name;
    }
}

} // namespace
} // namespace qvtest
