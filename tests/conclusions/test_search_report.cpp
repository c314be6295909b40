// The printed list of the found conclusions: the delivered template filled from the list query
// and the search conditions, rendered to PDF from the preview and read back with pdftotext;
// the printer name; a missing template.

#include "ConclusionRows.h"
#include "DataFixture.h"
#include "MainWindowFixture.h"

#include "CommonQV.h"
#include "FormView.h"
#include "uFormList.h"
#include "uFormMain.h"
#include "uFormSearch.h"

#include "Report.h"
#include "ReportPdfText.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <memory>

namespace {

using qvtest::U;

// The text of a PDF as pdftotext reads it, its lines with runs of blanks made single.
QString PdfText(const QString& path) {
    // Runs pdftotext with -layout, writing to standard output ("-"), and waits up to 60 s. On a
    // timeout or a nonzero exit it returns a marker holding pdftotext's error output instead of
    // throwing, so the contains() checks fail and print the cause. simplified() also turns line
    // breaks into single blanks, so a phrase that wraps in the layout still matches as one string.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: ") + QString::fromUtf8(p.readAllStandardError()) + u'>';
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// What the preview hook saw: calls counts the previews (0 means the report was never shown); the
// other fields are the report's printer name, its prepared page count and the text read back from
// the exported PDF.
struct Shown {
    int calls = 0;
    QString printer;
    int pages = 0;
    QString text;
};

// Each test starts from the main window showing the list form over four conclusions, with the
// delivered search-report template in the data directory and the report preview replaced by a hook
// that fills shown.
class SearchReport : public qvtest::MainWindowFixture {
protected:
    SearchReport() : MainWindowFixture("test_search_report") {}

    // The base SetUp runs first, and after a fatal failure there nothing else is built, since the
    // steps below use its database and window.
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Cleared so each test prints on the default printer unless it sets a name, as the second
        // test does.
        PrinterName.clear();
        MainFormParts() = {};
        RegisterFormView();
        RegisterFormSearch();
        // The declarants are chosen so that a search for the substring "Альфа" finds ids 1 and 3
        // but not 2 and 4.
        const QList<std::pair<int64_t, const char*>> rows = {
            {1, "ООО Альфа"}, {2, "ЗАО Бета"}, {3, "ООО Альфа-Плюс"}, {4, "ИП Гамма"}};
        for (const auto& [id, declarant] : rows) {
            // Serial 700 + id gives serials 701 to 704 and so references 4005000701 to 4005000704.
            // LastDate TestToday() - id gives each row its own date, with id 1 the latest.
            qvtest::ConclusionRow row = qvtest::RowWithSerial(id, 700 + id, 7);
            row.declarant = U(declarant);
            row.LastDate = qvtest::TestToday() - id;
            Add(row);
        }
        // The report reads its template from the data directory, and the missing-template test
        // deletes this copy. An ASSERT here ends SetUp and the test.
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/SearchReport.fr3"),
                                DataDir() + QStringLiteral("/SearchReport.fr3")));
        // The exported PDF is written in the parent of the data directory.
        pdf = DataDir() + QStringLiteral("/../shown.pdf");
        // The hook runs instead of a visible preview: it records the printer and page count,
        // exports the prepared report to pdf and reads back its text. It captures this, so
        // TearDown removes it before the fixture goes away.
        TfrxReport::SetPreviewHook([this](TfrxReport& report) {
            ++shown.calls;
            shown.printer = report.PrinterName;
            shown.pages = report.PreparedPages().Count();
            report.ExportToPdf(pdf);
            shown.text = PdfText(pdf);
        });
        // The list query is closed and the list form's action is run; the tests rely on this to
        // have the four rows added above in the list.
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow());
        dm->ASQM.Close();
        FormList->aMyOnlyExecute();
    }
    void TearDown() override {
        // The hook is removed first because it refers to this fixture's members.
        TfrxReport::SetPreviewHook(nullptr);
        form.reset();
        PrinterName.clear();
        MainWindowFixture::TearDown();
    }
    // Opens the list on form, builds the search dialog over it, clicks its begin and end date
    // buttons, types line into the first applicant cell and confirms. An ASSERT inside a void
    // helper ends only this helper, so the caller must check HasFatalFailure afterwards.
    void SearchApplicant(const QString& line) {
        form->aListExecute();
        TfSearch dialog(form.get());
        dialog.SpeedButtonBegin->click();
        dialog.SpeedButtonEnd->click();
        dialog.StringGridExporter->setItem(0, 0, new QTableWidgetItem(line));
        dialog.aOkExecute();
        ASSERT_EQ(dialog.result(), mrOk);
    }
    // Gives one entry per logged error event, with its strings joined by '|'. It serves both as a
    // failure message and as the check that nothing was logged.
    QStringList ErrorTexts() const {
        QStringList out;
        for (const auto& record : EventsWithId(EventId::Error))
            out << record.strings.join(QLatin1Char('|'));
        return out;
    }

    QString pdf;
    Shown shown;
};

// Here the action is fired through QAction::trigger; the other tests call its handler directly.
TEST_F(SearchReport, BeforeAnySearchTheWholeListIsPrintedOnTheDefaultPrinter) {
    FormList->aReportListSearch->trigger();
    // An ASSERT, so the checks below never read an empty capture; the message lists the logged
    // errors to show why no preview came.
    ASSERT_EQ(shown.calls, 1) << ErrorTexts().join(QLatin1Char('\n')).toStdString();
    // This is "Default" because SetUp cleared PrinterName.
    EXPECT_EQ(shown.printer, QStringLiteral("Default"));
    EXPECT_EQ(shown.pages, 1);
    const QString text = shown.text;
    EXPECT_TRUE(text.contains(U("Список заключений"))) << text.toStdString();
    EXPECT_TRUE(text.contains(U("№ заключения"))) << text.toStdString();
    for (int id = 1; id <= 4; ++id) {
        // For id 1 this is "4005" + "000701" = "4005000701".
        const QString ref = QStringLiteral("4005") + QString::number(700 + id).rightJustified(6, u'0');
        EXPECT_TRUE(text.contains(ref)) << ref.toStdString() << " in " << text.toStdString();
        // The number 1000000 + id (1000001 for id 1), which the message calls the row's blank,
        // must also be printed.
        EXPECT_TRUE(text.contains(QString::number(1000000 + id))) << "blank of " << id;
    }
    EXPECT_TRUE(text.contains(U("ЗАО Бета")));
    // Without a search, the block of conditions with its counts is left out.
    EXPECT_FALSE(text.contains(U("Найдено документов"))) << "no search conditions before a search";
    EXPECT_TRUE(ErrorTexts().isEmpty()) << ErrorTexts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SearchReport, AfterASearchTheFoundConclusionsAndTheConditionsArePrinted) {
    // The report must carry this name as its printer.
    PrinterName = QByteArrayLiteral("Office Laser");
    // This matches only ids 1 (ООО Альфа) and 3 (ООО Альфа-Плюс), which is what the case table
    // below expects.
    SearchApplicant(U("Альфа"));
    // The ASSERT inside SearchApplicant cannot end this test by itself.
    ASSERT_FALSE(HasFatalFailure());
    FormList->aReportListSearchExecute();
    ASSERT_EQ(shown.calls, 1) << ErrorTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(shown.printer, QStringLiteral("Office Laser"));
    const QString text = shown.text;
    struct Case {
        int64_t id;
        bool found;
    };
    for (const Case& c : {Case{1, true}, Case{2, false}, Case{3, true}, Case{4, false}}) {
        const QString ref = QStringLiteral("4005") + QString::number(700 + c.id).rightJustified(6, u'0');
        EXPECT_EQ(text.contains(ref), c.found) << ref.toStdString() << " in " << text.toStdString();
    }
    // The total counts all four rows of the database; the found count is the two matches.
    EXPECT_TRUE(text.contains(U("Всего документов: 4"))) << text.toStdString();
    EXPECT_TRUE(text.contains(U("Найдено документов: 2"))) << text.toStdString();
    EXPECT_TRUE(text.contains(U("Список поисковых условий, накладываемых при отборе.")))
        << text.toStdString();
    // simplified() leaves a single blank between a condition's name and its value.
    EXPECT_TRUE(text.contains(U("Заявитель Альфа"))) << text.toStdString();
    EXPECT_TRUE(text.contains(U("Статус нет данных"))) << text.toStdString();
    // The list query and its cursor are as they were.
    EXPECT_EQ(dm->ASQM.RecordCount(), 2);
    EXPECT_EQ(dm->ASQM.RecNo(), 1);
}

// Every status text and expert names of usual length stand whole in their columns, at the
// report's own size: no word is broken across lines or set smaller.
TEST_F(SearchReport, StatusTextsAndExpertNamesStandWholeInTheirColumns) {
    // These are statuses 6 to 12, each with its text and an expert. The rows get ids 10 to 16 and
    // serials 800 to 806, so their references run from 4005000800 to 4005000806.
    const struct {
        int64_t status;
        const char* text;
        const char* expert;
    } rows[] = {
        {6, "проект", "Демонстрация"},
        {7, "выдан", "Иванова Александровна"},
        {8, "испорчен бланк", "Администратор"},
        {9, "аннулирован", "Демонстрация"},
        {10, "дубликат", "Сидоренко Петровна"},
        {11, "выдан взамен", "Демонстрация"},
        {12, "неизвестен", "Демонстрация"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        qvtest::ConclusionRow row = qvtest::RowWithSerial(static_cast<int64_t>(10 + i), 800 + i, rows[i].status);
        row.Expert = U(rows[i].expert);
        Add(row);
    }
    // Reopened so the list holds these seven rows as well as the four from SetUp.
    dm->ASQM.Close();
    FormList->aMyOnlyExecute();
    FormList->aReportListSearchExecute();
    ASSERT_EQ(shown.calls, 1) << ErrorTexts().join(QLatin1Char('\n')).toStdString();
    // ReadFile gives each page's words with their boxes; all the rows must fit on one page.
    const auto pages = reportpdf::ReadFile(pdf);
    ASSERT_EQ(pages.size(), 1u);
    // The report's own size: the height of a reference number's box.
    const reportpdf::Word* number = reportpdf::Find(pages[0], QStringLiteral("4005000800"));
    ASSERT_NE(number, nullptr);
    // The height of the first reference's box; every later word is compared with it.
    const double height = number->yMax - number->yMin;
    // Collected only for the failure message.
    QStringList words;
    for (const auto& w : pages[0].words)
        words << w.text;
    for (const auto& r : rows) {
        for (const char* text : {r.text, r.expert}) {
            // Each word of a status text or expert name must be found whole, and a word broken
            // across lines is not found. Its box must be within 5% of the reference's height; a
            // smaller box means it was set smaller.
            for (const QString& word : U(text).split(u' ')) {
                SCOPED_TRACE(word.toStdString());
                const reportpdf::Word* w = reportpdf::Find(pages[0], word);
                ASSERT_NE(w, nullptr) << "not whole among: " << words.join(u'|').toStdString();
                EXPECT_NEAR(w->yMax - w->yMin, height, 0.05 * height) << "set smaller";
            }
        }
    }
    // Each status and each expert begin on the first line of their row, beside its number.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const QString ref = QStringLiteral("4005") + QString::number(800 + i).rightJustified(6, u'0');
        const reportpdf::Word* refWord = reportpdf::Find(pages[0], ref);
        ASSERT_NE(refWord, nullptr) << ref.toStdString();
        QStringList line;
        // Words whose top lies within 0.3 text heights of the reference's top count as its line.
        // With a height of 10, that is 3 units either way.
        for (const auto& w : pages[0].words)
            if (std::abs(w.yMin - refWord->yMin) < 0.3 * height)
                line << w.text;
        for (const char* text : {rows[i].text, rows[i].expert}) {
            // Only the first word has to share the row's line; later words may wrap below it.
            const QString first = U(text).section(u' ', 0, 0);
            EXPECT_TRUE(line.contains(first)) << first.toStdString() << " not in " << line.join(u'|').toStdString();
        }
    }
}

// Without the template there must be no preview and exactly one logged error, naming the report
// action's handler and the template file, and prompter must record no calls.
TEST_F(SearchReport, AMissingTemplateIsLoggedAndNothingIsShown) {
    ASSERT_TRUE(QFile::remove(DataDir() + QStringLiteral("/SearchReport.fr3")));
    FormList->aReportListSearchExecute();
    EXPECT_EQ(shown.calls, 0);
    const QStringList errors = ErrorTexts();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("uFormList.TFormList.aReportListSearchExecute")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("SearchReport.fr3"))) << errors[0].toStdString();
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

} // namespace
