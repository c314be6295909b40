/*
 * Sets up the statistics printing tests and reads their PDFs back as positioned words.
 * StatisticPrintApp loads the font aliases only when no application exists yet. SetUp writes three
 * issued conclusions and reopens the list query. It then replaces the page's print dialog with a
 * callback and runs the count, so every print lands in a PDF under the fixture's temporary
 * directory. WordsOf passes that file through PdfWords and turns points into millimetres, and Find
 * looks up a word by its exact text.
 */
#pragma once
// The fixture of the statistics page's printing tests: three issued conclusions, the page with
// their count done, and a print dialog that sends the printer to a PDF file of the test's own;
// the words of a printed PDF in millimetres (pdftotext -bbox).

#include "ViewFixture.h"
#include "TestApplication.h"

#include "CommonQV.h"
#include "FontAliases.h"
#include "uDataQV.h"
#include "uFormStatistic.h"

#include <QApplication>
#include <QFile>
#include <QPrinter>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace qvtest {

inline QApplication& StatisticPrintApp() {
    // When an application already exists it is returned as it is, so the aliases load only once,
    // before the first application is made.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    // The program's font stand-ins, as the program loads them before its first window.
    LoadFontAliases(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/fonts.conf"));
    return TestApplication<QApplication>("test_statistic");
}

inline QString U8(const char* s) {
    return QString::fromUtf8(s);
}

// The words in millimetres.
struct Word {
    int page;
    double x, y, bottom;
    QString text;
};

inline std::vector<Word> WordsOf(const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    std::vector<Word> words;
    for (const PdfWord& w : PdfWords(f.readAll()))
        words.push_back(
            {w.page, w.xMin / kPointsPerMm, w.yMin / kPointsPerMm, w.yMax / kPointsPerMm, w.text});
    return words;
}

// Returns the first word whose whole text equals text, in the order pdftotext gave; there is no
// partial match.
inline std::optional<Word> Find(const std::vector<Word>& words, const QString& text) {
    for (const Word& w : words)
        if (w.text == text)
            return w;
    return std::nullopt;
}

class StatisticPrintFixture : public ConclusionFixture {
protected:
    void SetUp() override {
        StatisticPrintApp();
        ConclusionFixture::SetUp();
        if (HasFatalFailure())
            return;
        ChamberName = U8("Тестовая торгово-промышленная палата");
        WorkstationNumber = 3;
        // Statuses 7, 10 and 7 on 1, 5 and 10 March 2024; id and serial number are equal in each
        // row.
        const struct {
            int64_t id, status, day;
        } rows[] = {{1, 7, DayOf(2024, 3, 1)}, {2, 10, DayOf(2024, 3, 5)}, {3, 7, DayOf(2024, 3, 10)}};
        for (const auto& r : rows) {
            ConclusionRow row = RowWithSerial(r.id, r.id, r.status);
            row.DateIssued = r.day;
            Add(row);
        }
        // Reopened so the query sees the rows written straight into the database.
        dm->ASQM.Close();
        dm->ASQM.Open();
        page = std::make_unique<TfFormStatistic>();
        // Counts each dialog, checks the landscape orientation, and sends the printer to the job's
        // PDF with zero margins. The returned answer can be set false by a test before printing.
        page->PrintDialog1 = [this](QPrinter& printer, QWidget*) {
            ++dialogs;
            EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(Out());
            printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
            return answer;
        };
        // Runs the count, which must leave the print button shown before any test prints.
        page->BitBtnOkClick();
        ASSERT_FALSE(page->BitBtnPrint->isHidden());
    }
    void TearDown() override {
        page.reset();
        ConclusionFixture::TearDown();
    }
    // Job 1 writes report.pdf and job 2 writes report-2.pdf.
    QString Out(int job = 1) const {
        return dir.filePath(job == 1 ? QStringLiteral("report.pdf")
                                     : QStringLiteral("report-%1.pdf").arg(job));
    }
    void SetRow(QTableWidget* grid, int row, const QString& text) {
        // The table takes ownership of the new item in column 0.
        grid->setItem(row, 0, new QTableWidgetItem(text));
    }

    // Removed along with the PDFs when the fixture is destroyed.
    QTemporaryDir dir;
    std::unique_ptr<TfFormStatistic> page;
    int dialogs = 0;
    bool answer = true;
};

} // namespace qvtest
