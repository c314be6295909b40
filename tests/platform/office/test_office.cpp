// The office layer against a private headless office: file URLs, word-processor tables, cells,
// ranges and inserted files, failures with the office's message, and spreadsheets from a
// template with values, copies, inserted rows, row heights left unfitted and windows shown later,
// and waiting until the office has handled what showing a window set off; an office that drops
// a first connection is asked again.

#include "TestOffice.h"
#include "TestFiles.h"

#include "Excel.h"
#include "Word.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform::office;

namespace {

using qvtest::ReadFile;
using qvtest::WriteFile;

struct UrlCase {
    const char* name;
    QString path;
    bool accepted;
};

TEST(FileUrl, AcceptsWhatTheUrlFormCarriesAndRefusesTheRest) {
    const UrlCase cases[] = {
        {"plain", QStringLiteral("/tmp/a.doc"), true},
        {"cyrillic and blanks", QStringLiteral("/tmp/Проект 1 #2%.doc"), true},
        {"relative", QStringLiteral("a.doc"), false},
        {"empty", QString(), false},
        {"line feed", QStringLiteral("/tmp/a\nb.doc"), false},
        {"unpaired surrogate", QStringLiteral("/tmp/a") + QChar(0xD800) + QStringLiteral(".doc"), false},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            const QString url = FileUrl(c.path);
            EXPECT_TRUE(url.startsWith(QStringLiteral("file:///")));
            EXPECT_EQ(QUrl(url).toLocalFile(), c.path);
        } else {
            try {
                FileUrl(c.path);
                ADD_FAILURE() << "accepted";
            } catch (const EOfficeError& e) {
                EXPECT_TRUE(e.Message().contains(QStringLiteral("нельзя передать офису")));
            }
        }
    }
}

// The office speaks Russian whatever language the user's locale variables name, and its file
// names carry Cyrillic letters whatever locale they name: only the messages category (and, where
// it has no character set, the character category) is set, never LC_ALL, which would fall back
// to the C locale where the machine lacks the Russian one. "xx_XX" and "ru_XX" are locales no
// machine has; C.UTF-8 is built into the C library.
TEST(OfficeEnvironment, MakesTheInterfaceRussianAndKeepsACharacterSet) {
    struct EnvCase {
        const char* name;
        QStringList user;
        QStringList expected;
    };
    const QString ru = QStringLiteral("LC_MESSAGES=ru_RU.UTF-8");
    const QString utf8 = QStringLiteral("LC_CTYPE=C.UTF-8");
    const QStringList base{QStringLiteral("HOME=/home/a"), QStringLiteral("PATH=/usr/bin")};
    const EnvCase cases[] = {
        {"no locale at all", base, base + QStringList{ru, utf8}},
        {"C.UTF-8", base + QStringList{QStringLiteral("LANG=C.UTF-8")},
         base + QStringList{QStringLiteral("LANG=C.UTF-8"), ru}},
        {"English LC_ALL over Russian LANG",
         {QStringLiteral("LANG=ru_RU.UTF-8"), QStringLiteral("LC_ALL=C.UTF-8"), QStringLiteral("LANGUAGE=en")},
         {QStringLiteral("LANG=C.UTF-8"), ru}},
        {"English messages replaced, other categories kept",
         {QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_MESSAGES=en_GB.UTF-8"),
          QStringLiteral("LC_NUMERIC=de_DE.UTF-8")},
         {QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_NUMERIC=de_DE.UTF-8"), ru}},
        {"Russian messages and a character set: unchanged",
         {QStringLiteral("LANG=C.UTF-8"), ru, QStringLiteral("LANGUAGE=en")},
         {QStringLiteral("LANG=C.UTF-8"), ru, QStringLiteral("LANGUAGE=en")}},
        {"Russian LC_ALL the machine lacks",
         base + QStringList{QStringLiteral("LC_ALL=ru_XX.UTF-8"), QStringLiteral("LC_CTYPE=C.UTF-8")},
         base + QStringList{QStringLiteral("LANG=ru_XX.UTF-8"), utf8}},
        {"LANG the machine lacks", {QStringLiteral("LANG=xx_XX.UTF-8")},
         {QStringLiteral("LANG=xx_XX.UTF-8"), ru, utf8}},
        {"POSIX characters under Russian messages",
         {QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_CTYPE=POSIX"), ru},
         {QStringLiteral("LANG=C.UTF-8"), ru, utf8}},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OfficeEnvironment(c.user), c.expected);
    }
}

// A small RTF document: a two-column table whose first cell holds two paragraphs.
const char* const kRtf =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0 Liberation Sans;}}\n"
    "\\trowd\\cellx3000\\cellx6000\\pard\\intbl first\\par second\\cell\\pard\\intbl x\\cell\\row\n"
    "\\pard\\par}\n";

TEST(Word, TablesCellsAndRanges) {
    WordApplication word(testoffice::Session());
    word.SetCheckSpellingAsYouType(false);
    word.SetCheckGrammarAsYouType(false);
    WordDocument doc = word.DocumentsAdd();
    EXPECT_EQ(doc.Tables().Count(), 0);

    WordTable table = doc.Tables().Add(doc.Range(), 1, 2);
    table.Rows().Add();
    ASSERT_EQ(table.Rows().Count(), 2);
    EXPECT_TRUE(table.Rows().Item(2).IsLast());
    EXPECT_FALSE(table.Rows().Item(1).IsLast());

    // A size set before the text holds for the text; cells read back in the word-processor form.
    WordRange cell = table.Cell(2, 2).Range();
    cell.SetFontSize(11.0f);
    cell.SetText(QStringLiteral("Строка 1\r\nСтрока 2"));
    EXPECT_EQ(table.Cell(2, 2).Range().Text(), QStringLiteral("Строка 1\vСтрока 2\r\a"));
    EXPECT_FLOAT_EQ(table.Cell(2, 2).Range().FontSize(), 11.0f);
    table.Cell(1, 1).Range().SetText(QStringLiteral("A"));
    EXPECT_EQ(table.Rows().Item(1).Range().Text(), QStringLiteral("A\r\a\r\a\r\a"));

    // Page set-up in points, rows of a fixed height.
    WordPageSetup setup = doc.PageSetup();
    setup.SetTopMargin(22.68f);
    EXPECT_NEAR(setup.TopMargin(), 22.68f, 0.03f);
    EXPECT_NEAR(setup.PageHeight(), 841.89f, 0.05f);
    table.Rows().Item(1).SetHeight(100.0f);
    EXPECT_NEAR(table.Rows().Item(1).Height(), 100.0f, 0.03f);

    // Inserting rows below the selection; deleting one.
    table.Cell(1, 1).Select();
    word.SelectionInsertRowsBelow(1);
    ASSERT_EQ(table.Rows().Count(), 3);
    EXPECT_EQ(table.Cell(1, 1).Range().Text(), QStringLiteral("A\r\a"));
    EXPECT_EQ(table.Cell(2, 1).Range().Text(), QStringLiteral("\r\a"));
    table.Rows().Item(2).Delete();
    EXPECT_EQ(table.Rows().Count(), 2);

    // A row added above another through the document: formed like it, empty, and the old row moves down.
    WordRow added = table.Rows().Add(table.Rows().Item(1));
    EXPECT_EQ(added.Index(), 1);
    ASSERT_EQ(table.Rows().Count(), 3);
    EXPECT_EQ(table.Cell(1, 1).Range().Text(), QStringLiteral("\r\a"));
    EXPECT_EQ(table.Cell(2, 1).Range().Text(), QStringLiteral("A\r\a"));
    EXPECT_NEAR(table.Rows().Item(1).Height(), 100.0f, 0.03f);
    table.Rows().Item(1).Delete();
    ASSERT_EQ(table.Rows().Count(), 2);
    EXPECT_EQ(table.Cell(1, 1).Range().Text(), QStringLiteral("A\r\a"));

    // A file inserted after a page break: its table is the last one and starts page 2.
    const QString rtf = testoffice::Folder() + QStringLiteral("/two paragraphs.rtf");
    WriteFile(rtf, kRtf);
    doc.Content().WordsLast().InsertBreak(wdSectionBreakNextPage);
    WordRange last = doc.Content().WordsLast();
    const WordPosition start = last.Start();
    last.InsertAfter(QStringLiteral(" "));
    doc.Range(start, doc.Content().WordsLast().End()).InsertFile(rtf);
    ASSERT_EQ(doc.Tables().Count(), 2);
    WordTable inserted = doc.Tables().Item(2);
    EXPECT_EQ(inserted.Cell(1, 1).Range().Text(), QStringLiteral("first\rsecond\r\a"));
    WordRange top = inserted.Rows().Item(1).Range();
    top.Collapse(wdCollapseStart);
    EXPECT_EQ(top.Information(wdActiveEndPageNumber), 2);
    // The table stands at the top margin (plus the cell's border and padding).
    EXPECT_NEAR(top.Information(wdVerticalPositionRelativeToPage), 22.68, 3.0);

    // Failures: our own for what is not there, the office's message for what it refuses.
    EXPECT_THROW(table.Cell(9, 1), EOfficeError);
    EXPECT_THROW(doc.Tables().Item(3), EOfficeError);
    EXPECT_THROW(last.InsertFile(testoffice::Folder() + QStringLiteral("/missing.doc")), EOfficeError);
    try {
        doc.Range(table.Cell(1, 1).Range().Start(), doc.Content().End()).Text();
        ADD_FAILURE() << "a range across two texts";
    } catch (const EOfficeError& e) {
        EXPECT_FALSE(e.Message().isEmpty());
    }
    doc.Close();
}

// A new page from a file at the end in one step: the same document as a page break on the last
// word and the file inserted on the new last word make; the file's table comes back.
TEST(Word, AppendFileMakesWhatABreakAndAnInsertedFileMake) {
    WordApplication word(testoffice::Session());
    const QString rtf = testoffice::Folder() + QStringLiteral("/append.rtf");
    WriteFile(rtf, kRtf);
    WordDocument stepwise = word.DocumentsAdd();
    WordDocument appended = word.DocumentsAdd();
    EXPECT_FALSE(appended.Visible());
    for (WordDocument* doc : {&stepwise, &appended}) {
        WordTable table = doc->Tables().Add(doc->Range(), 1, 2);
        table.Cell(1, 1).Range().SetText(QStringLiteral("шапка"));
    }
    stepwise.Content().WordsLast().InsertBreak(wdSectionBreakNextPage);
    const WordTable byInsert = stepwise.Content().WordsLast().InsertFile(rtf);
    WordTable byAppend;
    {
        WordControllersLock lock(appended);
        byAppend = appended.AppendFile(rtf);
    }
    ASSERT_TRUE(byInsert.o);
    ASSERT_TRUE(byAppend.o);
    for (WordDocument* doc : {&stepwise, &appended}) {
        ASSERT_EQ(doc->Tables().Count(), 2);
    }
    EXPECT_EQ(byAppend.Cell(1, 1).Range().Text(), QStringLiteral("first\rsecond\r\a"));
    EXPECT_EQ(appended.Tables().Item(2).Cell(1, 1).Range().Text(), byAppend.Cell(1, 1).Range().Text());
    EXPECT_EQ(appended.Content().Text(), stepwise.Content().Text());
    const WordLayoutPlace a = byAppend.RowStarts(1, 1).at(0);
    const WordLayoutPlace b = byInsert.RowStarts(1, 1).at(0);
    EXPECT_EQ(a.page, 2);
    EXPECT_EQ(a.page, b.page);
    EXPECT_DOUBLE_EQ(a.top, b.top);
    // No empty paragraph is left above the table: it stands at the top margin.
    EXPECT_NEAR(a.top, appended.PageSetup().TopMargin(), 3.0);

    // Only after an empty last paragraph; a missing file is refused.
    appended.Content().WordsLast().InsertAfter(QStringLiteral("текст"));
    EXPECT_THROW(appended.AppendFile(rtf), EOfficeError);
    EXPECT_THROW(stepwise.AppendFile(testoffice::Folder() + QStringLiteral("/missing.doc")), EOfficeError);
    EXPECT_EQ(appended.Tables().Count(), 2);

    appended.Show();
    EXPECT_TRUE(appended.Visible());
    stepwise.Close();
    appended.Close();
}

// Pages appended and written in one call: the same document as the single-step operations
// make; a page that cannot be written ends the batch after the pages before it.
TEST(Word, AppendPagesWritesWhatTheSingleStepsWrite) {
    WordApplication word(testoffice::Session());
    const QString rtf = testoffice::Folder() + QStringLiteral("/pages.rtf");
    const QString plain = testoffice::Folder() + QStringLiteral("/plain.rtf");
    WriteFile(rtf, kRtf);
    WriteFile(plain, "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Sans;}}\\pard text\\par}\n");
    const std::vector<WordCellWrite> cells = {{1, 2, 9.0f, QStringLiteral("Шапка\r\nвторая")},
                                              {1, 1, 0.0f, QStringLiteral("без размера")}};
    const std::vector<QStringList> texts = {{QStringLiteral("а1"), QStringLiteral("б1\r\nб2")}, {QStringLiteral("а2")}};

    WordDocument batch = word.DocumentsAdd();
    {
        WordPageWrite first;
        first.path = rtf;
        first.newPage = false;
        first.cells = cells;
        first.rows = {1, 2, {{1, 2, 2, 2, 7.0f}}, texts, 40.0f};
        WordPageWrite second;
        second.path = rtf;
        WordControllersLock lock(batch);
        batch.AppendPages({first, second});
    }
    WordDocument stepwise = word.DocumentsAdd();
    {
        WordTable t = stepwise.Content().WordsLast().InsertFile(rtf);
        t.Write(cells);
        t.Rows().Add(t.Rows().Item(1), 2);
        t.SetFontSize(1, 2, 2, 7.0f);
        t.SetTexts(1, 1, texts);
        t.Rows().Item(3).SetHeight(40.0f);
        stepwise.AppendFile(rtf);
    }
    ASSERT_EQ(batch.Tables().Count(), 2);
    ASSERT_EQ(stepwise.Tables().Count(), 2);
    EXPECT_EQ(batch.Content().Text(), stepwise.Content().Text());
    const WordTable a = batch.Tables().Item(1);
    const WordTable b = stepwise.Tables().Item(1);
    ASSERT_EQ(a.Rows().Count(), 3);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 2; ++c) {
            SCOPED_TRACE(QStringLiteral("%1,%2").arg(r).arg(c).toStdString());
            EXPECT_EQ(a.Cell(r, c).Range().Text(), b.Cell(r, c).Range().Text());
            EXPECT_FLOAT_EQ(a.Cell(r, c).Range().FontSize(), b.Cell(r, c).Range().FontSize());
        }
    }
    EXPECT_EQ(a.Cell(2, 2).Range().Text(), QStringLiteral("\r\a"));
    EXPECT_FLOAT_EQ(a.Cell(2, 2).Range().FontSize(), 7.0f);
    EXPECT_EQ(a.Cell(3, 2).Range().Text(), QStringLiteral("Шапка\vвторая\r\a"));
    EXPECT_FLOAT_EQ(a.Cell(3, 2).Range().FontSize(), 9.0f);
    EXPECT_NEAR(a.Rows().Item(3).Height(), 40.0f, 0.03f);
    // The first page's table stands at the top of page 1, the second's at the top of page 2.
    const WordLayoutPlace top1 = a.RowStarts(1, 1).at(0);
    const WordLayoutPlace top2 = batch.Tables().Item(2).RowStarts(1, 1).at(0);
    const WordLayoutPlace step2 = stepwise.Tables().Item(2).RowStarts(1, 1).at(0);
    EXPECT_EQ(top1.page, 1);
    EXPECT_EQ(top2.page, 2);
    EXPECT_DOUBLE_EQ(top2.top, step2.top);
    EXPECT_DOUBLE_EQ(top1.top, b.RowStarts(1, 1).at(0).top);

    // A missing file: the pages before it are written. A cell the table does not have: the
    // office's message through our exception. A file without a table: refused, while
    // AppendFile gives it back as no table.
    WordPageWrite ok;
    ok.path = rtf;
    WordPageWrite missing;
    missing.path = testoffice::Folder() + QStringLiteral("/missing.rtf");
    EXPECT_THROW(batch.AppendPages({ok, missing, ok}), EOfficeError);
    EXPECT_EQ(batch.Tables().Count(), 3);
    WordPageWrite badCell = ok;
    badCell.cells = {{7, 1, 0.0f, QStringLiteral("x")}};
    try {
        batch.AppendPages({badCell});
        ADD_FAILURE() << "a cell the table does not have";
    } catch (const EOfficeError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("AppendPages: "))) << e.Message().toStdString();
    }
    WordPageWrite noTable;
    noTable.path = plain;
    try {
        stepwise.AppendPages({noTable});
        ADD_FAILURE() << "a file without a table";
    } catch (const EOfficeError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("В шаблоне нет таблицы"))) << e.Message().toStdString();
    }
    EXPECT_FALSE(stepwise.AppendFile(plain).o);
    // After a page that ends the document with text, nothing more goes in.
    stepwise.Content().WordsLast().InsertAfter(QStringLiteral("текст"));
    const int tables = stepwise.Tables().Count();
    EXPECT_THROW(stepwise.AppendPages({ok}), EOfficeError);
    EXPECT_EQ(stepwise.Tables().Count(), tables);
    batch.Close();
    stepwise.Close();
}

// Rows, cells and layout places in one step each, read back through the single-cell operations.
TEST(Word, RowsCellsAndPlacesInOneStep) {
    WordApplication word(testoffice::Session());
    WordDocument doc = word.DocumentsAdd();
    WordTable table = doc.Tables().Add(doc.Range(), 2, 3);
    table.Rows().Item(2).SetHeight(30.0f);
    table.Cell(2, 1).Range().SetText(QStringLiteral("образец"));
    const float plain = table.Cell(2, 2).Range().FontSize();

    // Three copies of row 2 above it: as high as it, empty; row 2 itself moves to row 5.
    table.Rows().Add(table.Rows().Item(2), 3);
    ASSERT_EQ(table.Rows().Count(), 5);
    EXPECT_NEAR(table.Rows().Item(3).Height(), 30.0f, 0.03f);
    EXPECT_EQ(table.Cell(5, 1).Range().Text(), QStringLiteral("образец\r\a"));

    // A column's size, then a block of texts; a short line leaves its last cells empty.
    table.SetFontSize(2, 4, 2, 7.0f);
    table.SetTexts(2, 1,
                   {{QStringLiteral("а1"), QStringLiteral("б1\r\nб2"), QStringLiteral("в1")},
                    {QStringLiteral("а2"), QString(), QStringLiteral("в2")},
                    {QStringLiteral("а3")}});
    const struct {
        int row, column;
        QString text;
        float size;
    } cells[] = {
        {2, 1, QStringLiteral("а1"), plain},
        {2, 2, QStringLiteral("б1\vб2"), 7.0f},
        {2, 3, QStringLiteral("в1"), plain},
        {3, 2, QString(), 7.0f},
        {3, 3, QStringLiteral("в2"), plain},
        {4, 1, QStringLiteral("а3"), plain},
        {4, 2, QString(), 7.0f},
        {4, 3, QString(), plain},
        {5, 2, QString(), plain},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(c.row).arg(c.column).toStdString());
        EXPECT_EQ(table.Cell(c.row, c.column).Range().Text(), c.text + QStringLiteral("\r\a"));
        EXPECT_FLOAT_EQ(table.Cell(c.row, c.column).Range().FontSize(), c.size);
    }

    // Several cells at once: each its size (0 keeps it), then its text.
    table.Write({{1, 1, 9.0f, QStringLiteral("Заголовок\r\nвторой")}, {1, 3, 0.0f, QStringLiteral("x")}});
    EXPECT_EQ(table.Cell(1, 1).Range().Text(), QStringLiteral("Заголовок\vвторой\r\a"));
    EXPECT_FLOAT_EQ(table.Cell(1, 1).Range().FontSize(), 9.0f);
    EXPECT_EQ(table.Cell(1, 3).Range().Text(), QStringLiteral("x\r\a"));
    EXPECT_FLOAT_EQ(table.Cell(1, 3).Range().FontSize(), plain);

    // The places of the row starts are those Information gives, with the page's measures.
    const std::vector<WordLayoutPlace> starts = table.RowStarts(1, 5);
    ASSERT_EQ(starts.size(), 5u);
    WordPageSetup setup = doc.PageSetup();
    for (int r = 1; r <= 5; ++r) {
        SCOPED_TRACE(r);
        WordRange start = table.Rows().Item(r).Range();
        start.Collapse(wdCollapseStart);
        const WordLayoutPlace& p = starts[static_cast<size_t>(r - 1)];
        EXPECT_EQ(p.page, start.Information(wdActiveEndPageNumber));
        EXPECT_NEAR(p.top, start.Information(wdVerticalPositionRelativeToPage), 0.01);
        EXPECT_FLOAT_EQ(p.pageHeight, setup.PageHeight());
        EXPECT_FLOAT_EQ(p.topMargin, setup.TopMargin());
        EXPECT_FLOAT_EQ(p.bottomMargin, setup.BottomMargin());
        if (r >= 3) {
            EXPECT_NEAR(p.top - starts[static_cast<size_t>(r - 2)].top, 30.0, 0.1);
        }
    }

    // Several columns' size in one step; the columns beside them keep theirs.
    table.SetFontSize(5, 5, 2, 3, 6.0f);
    for (const auto& [column, size] : {std::pair{1, plain}, std::pair{2, 6.0f}, std::pair{3, 6.0f}}) {
        SCOPED_TRACE(column);
        EXPECT_FLOAT_EQ(table.Cell(5, column).Range().FontSize(), size);
    }

    // Rows with their sizes, texts and a fixed height in one call, as the single steps above
    // write them; a row the table does not have is the office's failure, through our exception.
    {
        WordTable other = doc.Tables().Add(doc.Content().WordsLast(), 2, 3);
        other.Rows().Item(2).SetHeight(30.0f);
        other.WriteRows({2, 2, {{2, 3, 2, 3, 6.0f}}, {{QStringLiteral("п1"), QString(), QStringLiteral("р1\r\nр2")}}, 12.0f});
        ASSERT_EQ(other.Rows().Count(), 4);
        EXPECT_EQ(other.Cell(2, 3).Range().Text(), QStringLiteral("р1\vр2\r\a"));
        EXPECT_EQ(other.Cell(2, 1).Range().Text(), QStringLiteral("п1\r\a"));
        EXPECT_EQ(other.Cell(3, 1).Range().Text(), QStringLiteral("\r\a"));
        EXPECT_FLOAT_EQ(other.Cell(3, 2).Range().FontSize(), 6.0f);
        EXPECT_FLOAT_EQ(other.Cell(4, 2).Range().FontSize(), plain);
        EXPECT_FLOAT_EQ(other.Cell(2, 1).Range().FontSize(), plain);
        EXPECT_NEAR(other.Rows().Item(3).Height(), 30.0f, 0.03f);
        EXPECT_NEAR(other.Rows().Item(4).Height(), 12.0f, 0.03f);
        try {
            other.WriteRows({9, 1, {}, {}, -1});
            ADD_FAILURE() << "a row the table does not have";
        } catch (const EOfficeError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("WriteRows: "))) << e.Message().toStdString();
        }
        EXPECT_EQ(other.Rows().Count(), 4);
    }

    // Two rows deleted at once; the third copy moves up.
    table.Rows().Delete(2, 2);
    ASSERT_EQ(table.Rows().Count(), 3);
    EXPECT_EQ(table.Cell(2, 1).Range().Text(), QStringLiteral("а3\r\a"));

    EXPECT_THROW(table.Rows().Delete(3, 2), EOfficeError);
    EXPECT_THROW(table.SetTexts(9, 1, {{QStringLiteral("x")}}), EOfficeError);
    EXPECT_THROW(table.SetFontSize(2, 1, 1, 8.0f), EOfficeError);
    EXPECT_THROW(table.RowStarts(1, 9), EOfficeError);
    doc.Close();
}

TEST(Word, OpensFilesReadOnlyAndRefusesWhatItCannotRead) {
    WordApplication word(testoffice::Session());
    const QString rtf = testoffice::Folder() + QStringLiteral("/open.rtf");
    WriteFile(rtf, kRtf);
    const QByteArray before = ReadFile(rtf);
    WordDocument doc = word.DocumentsOpen(rtf);
    EXPECT_EQ(word.ActiveDocument().Tables().Count(), 1);
    EXPECT_EQ(doc.Tables().Item(1).Cell(1, 2).Range().Text(), QStringLiteral("x\r\a"));
    doc.Tables().Item(1).Cell(1, 2).Range().SetText(QStringLiteral("changed"));
    doc.Close();
    EXPECT_EQ(ReadFile(rtf), before);

    // A compound file with nothing of a document in it.
    const QString damaged = testoffice::Folder() + QStringLiteral("/damaged.doc");
    WriteFile(damaged,
              QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(504, '\0') + QByteArray(2048, '\1'));
    EXPECT_THROW(word.DocumentsOpen(damaged), EOfficeError);
    EXPECT_THROW(word.DocumentsOpen(testoffice::Folder() + QStringLiteral("/none.doc")), EOfficeError);
}

// A flat spreadsheet template: a bold heading cell on sheet 1, a number, a second sheet.
const char* const kSheetTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles><style:style style:name="Bold" style:family="table-cell"><style:text-properties fo:font-weight="bold"/></style:style></office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Список">
<table:table-row><table:table-cell table:style-name="Bold" office:value-type="string"><text:p>Заголовок</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>третья</text:p></table:table-cell></table:table-row>
</table:table>
<table:table table:name="Итоги"><table:table-row><table:table-cell/></table:table-row></table:table>
</office:spreadsheet></office:body></office:document>
)";

// The style of a cell (column, row from 1) of the first sheet of a flat spreadsheet file, read
// with Python's own XML reader.
QString CellStyle(const QString& fods, int column, int row) {
    const QString script = QStringLiteral(R"(
import sys, xml.etree.ElementTree as ET
T = '{urn:oasis:names:tc:opendocument:xmlns:table:1.0}'
S = '{urn:oasis:names:tc:opendocument:xmlns:style:1.0}'
F = '{urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0}'
root = ET.parse(sys.argv[1]).getroot()
sheet = next(root.iter(T + 'table'))
columns = []
for c in sheet.iter(T + 'table-column'):
    columns += [c.get(T + 'default-cell-style-name')] * int(c.get(T + 'number-columns-repeated', '1'))
rows = []
for r in sheet.iter(T + 'table-row'):
    rows += [r] * int(r.get(T + 'number-rows-repeated', '1'))
cells = []
for c in rows[int(sys.argv[3]) - 1]:
    cells += [c] * int(c.get(T + 'number-columns-repeated', '1'))
column = int(sys.argv[2]) - 1
name = cells[column].get(T + 'style-name') if column < len(cells) else None
name = name or columns[column]
styles = {s.get(S + 'name'): s for s in root.iter(S + 'style')}
bold = False
while name in styles and not bold:
    bold = any(p.get(F + 'font-weight') == 'bold' for p in styles[name])
    name = styles[name].get(S + 'parent-style-name')
print('bold' if bold else 'plain')
)");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), script, fods, QString::number(column), QString::number(row)});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(Excel, WorkbookFromTemplateValuesCopiesAndRows) {
    const QString templ = testoffice::Folder() + QStringLiteral("/Шаблон.fods");
    WriteFile(templ, kSheetTemplate);
    const QByteArray before = ReadFile(templ);

    ExcelApplication excel(testoffice::Session());
    excel.SetVisible(true);
    ExcelWorkbook book = excel.WorkbooksAdd(templ);
    ExcelWorksheet sheet = book.Sheets(1);
    EXPECT_EQ(sheet.Range(QStringLiteral("A1")).Value2().toString(), QStringLiteral("Заголовок"));

    // Two rows inserted above row 2 move rows 2 and 3 down.
    sheet.Range(QStringLiteral("2:3")).EntireRowInsert();
    EXPECT_EQ(sheet.Range(QStringLiteral("A4")).Value2().toDouble(), 7.0);
    EXPECT_EQ(sheet.Range(QStringLiteral("A5")).Value2().toString(), QStringLiteral("третья"));
    EXPECT_FALSE(sheet.Range(QStringLiteral("A2")).Value2().isValid());

    // Values: a text that looks like a formula stays text, numbers, a date as its day number.
    sheet.Range(QStringLiteral("B2:C2")).SetValue2(QStringLiteral("=1+1"));
    sheet.Range(QStringLiteral("D2")).SetValue2(42.5);
    sheet.Range(QStringLiteral("E2")).SetValue2(QDate(2026, 12, 16));
    EXPECT_EQ(sheet.Range(QStringLiteral("C2")).Value2().toString(), QStringLiteral("=1+1"));
    EXPECT_EQ(sheet.Range(QStringLiteral("D2")).Value2().toDouble(), 42.5);
    EXPECT_EQ(sheet.Range(QStringLiteral("E2")).Value2().toDouble(), 46372.0);

    // A table of values in one call, as the single writes write them: texts stay text, an
    // empty text empties its cell (as a single empty text does).
    sheet.Range(QStringLiteral("B9"))
        .SetValue2(QList<QVariantList>{{QStringLiteral("0000123"), 3, QDate(2026, 12, 16)},
                                       {QString(), QStringLiteral("=1"), 2.5}});
    EXPECT_EQ(sheet.Range(QStringLiteral("B9")).Value2(), QVariant(QStringLiteral("0000123")));
    EXPECT_EQ(sheet.Range(QStringLiteral("C9")).Value2(), QVariant(3.0));
    EXPECT_EQ(sheet.Range(QStringLiteral("D9")).Value2(), QVariant(46372.0));
    EXPECT_FALSE(sheet.Range(QStringLiteral("B10")).Value2().isValid());
    EXPECT_EQ(sheet.Range(QStringLiteral("C10")).Value2(), QVariant(QStringLiteral("=1")));
    EXPECT_EQ(sheet.Range(QStringLiteral("D10")).Value2(), QVariant(2.5));
    sheet.Range(QStringLiteral("B9")).SetValue2(QString());
    EXPECT_FALSE(sheet.Range(QStringLiteral("B9")).Value2().isValid());
    sheet.Range(QStringLiteral("C9")).SetValue2(QList<QVariantList>{{QString()}});
    EXPECT_FALSE(sheet.Range(QStringLiteral("C9")).Value2().isValid());
    EXPECT_THROW(sheet.Range(QStringLiteral("B9")).SetValue2(QList<QVariantList>{{1, 2}, {3}}), EOfficeError);

    // A copy takes its formats along.
    sheet.Range(QStringLiteral("A1")).Copy();
    sheet.Range(QStringLiteral("C7")).PasteSpecial();
    EXPECT_EQ(sheet.Range(QStringLiteral("C7")).Value2().toString(), QStringLiteral("Заголовок"));
    const QString saved = testoffice::Folder() + QStringLiteral("/saved.fods");
    book.SaveCopyAs(saved);
    EXPECT_EQ(CellStyle(saved, 1, 1), QStringLiteral("bold"));
    EXPECT_EQ(CellStyle(saved, 3, 7), QStringLiteral("bold"));
    EXPECT_EQ(CellStyle(saved, 3, 6), QStringLiteral("plain"));

    book.Sheets(2).Range(QStringLiteral("A1")).SetValue2(1);
    EXPECT_THROW(book.Sheets(3), EOfficeError);
    EXPECT_THROW(sheet.Range(QStringLiteral("не адрес")), EOfficeError);
    EXPECT_THROW(excel.WorkbooksAdd(testoffice::Folder() + QStringLiteral("/none.xls")), EOfficeError);
    excel.SetUserControl(true);
    book.Close();
    EXPECT_EQ(ReadFile(templ), before);
}

// Whether a flat spreadsheet file carries a Basic library, as Python's own XML reader finds it.
bool HasBasicLibrary(const QString& fods) {
    const QString script = QStringLiteral(R"(
import sys, xml.etree.ElementTree as ET
O = '{http://openoffice.org/2004/office}'
root = ET.parse(sys.argv[1]).getroot()
names = [l.get(O + 'name') for l in root.iter() if l.tag in (O + 'library-embedded', O + 'library-linked')]
print(','.join(names) if names else 'none')
)");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, fods});
    p.waitForFinished(30000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    EXPECT_FALSE(out.isEmpty()) << p.readAllStandardError().toStdString();
    return out != QStringLiteral("none");
}

TEST(Excel, BatchOperationsRunInsideTheOffice) {
    const QString templ = testoffice::Folder() + QStringLiteral("/Пакет.fods");
    WriteFile(templ, kSheetTemplate);
    ExcelApplication excel(testoffice::Session());
    ExcelWorkbook book = excel.WorkbooksAdd(templ);
    const ExcelWorksheet sheet = book.Sheets(1);
    const auto text = [&](const QString& cell) {
        const QVariant v = sheet.Range(cell).Value2();
        return v.isValid() ? v.toString() : QStringLiteral("<пусто>");
    };

    // Which cells of a range's first row are empty.
    EXPECT_EQ(sheet.CellsEmpty(QStringLiteral("A1:C2")), (QList<bool>{false, true, true}));
    EXPECT_EQ(sheet.CellsEmpty(QStringLiteral("A3")), QList<bool>{false});
    EXPECT_EQ(sheet.CellsEmpty(QStringLiteral("B3")), QList<bool>{true});

    // Two whole rows above row 2: the template's rows 2 and 3 move to 4 and 5.
    sheet.InsertRows(2, 2);
    sheet.InsertRows(2, 0);
    EXPECT_EQ(text(QStringLiteral("A2")), QStringLiteral("<пусто>"));
    EXPECT_EQ(text(QStringLiteral("A4")), QStringLiteral("7"));
    EXPECT_EQ(text(QStringLiteral("A5")), QStringLiteral("третья"));

    // A block of two rows copied four times down: rows 6 to 13, by doubling and a last single
    // block; row 14 stays empty. The bold heading copied once into row 2 keeps its format.
    sheet.CopyDown(QStringLiteral("A4:A5"), 4);
    for (int row = 6; row <= 13; ++row)
        EXPECT_EQ(text(QStringLiteral("A%1").arg(row)), row % 2 == 0 ? QStringLiteral("7") : QStringLiteral("третья"))
            << row;
    EXPECT_EQ(text(QStringLiteral("A14")), QStringLiteral("<пусто>"));
    sheet.CopyDown(QStringLiteral("A1"), 1);
    EXPECT_EQ(text(QStringLiteral("A2")), QStringLiteral("Заголовок"));
    EXPECT_EQ(text(QStringLiteral("A3")), QStringLiteral("<пусто>"));
    sheet.CopyDown(QStringLiteral("A1"), 0);

    // A range copied to another place, its top left cell at the target.
    sheet.CopyTo(QStringLiteral("A1:A2"), QStringLiteral("C7"));
    EXPECT_EQ(text(QStringLiteral("C7")), QStringLiteral("Заголовок"));
    EXPECT_EQ(text(QStringLiteral("C8")), QStringLiteral("Заголовок"));

    // Single cells, of the second sheet too, as SetValue2 writes them.
    sheet.SetCells({{QStringLiteral("B1"), QStringLiteral("=1+1")},
                    {QStringLiteral("B2"), 42.5},
                    {QStringLiteral("B3"), QDate(2026, 12, 16)},
                    {QStringLiteral("B4"), 3},
                    {QStringLiteral("B5"), QString()},
                    {QStringLiteral("B5"), QStringLiteral("последнее")}});
    EXPECT_EQ(sheet.Range(QStringLiteral("B1")).Value2(), QVariant(QStringLiteral("=1+1")));
    EXPECT_EQ(sheet.Range(QStringLiteral("B2")).Value2(), QVariant(42.5));
    EXPECT_EQ(sheet.Range(QStringLiteral("B3")).Value2(), QVariant(46372.0));
    EXPECT_EQ(sheet.Range(QStringLiteral("B4")).Value2(), QVariant(3.0));
    EXPECT_EQ(sheet.Range(QStringLiteral("B5")).Value2(), QVariant(QStringLiteral("последнее")));
    book.Sheets(2).SetCells({{QStringLiteral("A1"), QStringLiteral("итог")}});
    EXPECT_EQ(book.Sheets(2).Range(QStringLiteral("A1")).Value2(), QVariant(QStringLiteral("итог")));
    EXPECT_EQ(text(QStringLiteral("A1")), QStringLiteral("Заголовок"));

    // What the office refuses comes back as our exception, with the routine's name.
    struct Refused {
        const char* name;
        std::function<void()> call;
        const char* routine;
    };
    const Refused refused[] = {
        {"copy of no range", [&] { sheet.CopyDown(QStringLiteral("не адрес"), 1); }, "CopyDown"},
        {"copy below the last row", [&] { sheet.CopyDown(QStringLiteral("A1048576"), 1); }, "CopyDown"},
        {"copy to no cell", [&] { sheet.CopyTo(QStringLiteral("A1"), QStringLiteral("не адрес")); }, "CopyTo"},
        {"copy past the last row", [&] { sheet.CopyTo(QStringLiteral("A1:A2"), QStringLiteral("C1048576")); },
         "CopyTo"},
        {"rows above row 0", [&] { sheet.InsertRows(0, 1); }, "InsertRows"},
        {"a negative count of rows", [&] { sheet.InsertRows(2, -1); }, "InsertRows"},
        {"a cell that is none", [&] { sheet.SetCells({{QStringLiteral("не адрес"), 1}}); }, "SetCells"},
        {"emptiness of no range", [&] { sheet.CellsEmpty(QStringLiteral("не адрес")); }, "CellsEmpty"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        try {
            r.call();
            ADD_FAILURE() << "nothing refused";
        } catch (const EOfficeError& e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String(r.routine) + QStringLiteral(": ")))
                << e.Message().toStdString();
        }
    }
    EXPECT_EQ(text(QStringLiteral("A2")), QStringLiteral("Заголовок"));

    // The module leaves the workbook again: a copy saved afterwards carries no Basic library,
    // and a later batch operation adds it anew.
    const QString saved = testoffice::Folder() + QStringLiteral("/batch.fods");
    QFile::remove(saved);
    book.SaveCopyAs(saved);
    EXPECT_TRUE(HasBasicLibrary(saved));
    EXPECT_EQ(CellStyle(saved, 1, 2), QStringLiteral("bold"));
    EXPECT_EQ(CellStyle(saved, 1, 6), QStringLiteral("plain"));
    sheet.EndBatch();
    sheet.EndBatch();
    QFile::remove(saved);
    book.SaveCopyAs(saved);
    EXPECT_FALSE(HasBasicLibrary(saved));
    sheet.SetCells({{QStringLiteral("B6"), 6}});
    EXPECT_EQ(sheet.Range(QStringLiteral("B6")).Value2(), QVariant(6.0));
    sheet.EndBatch();
    QFile::remove(saved);
    book.SaveCopyAs(saved);
    EXPECT_FALSE(HasBasicLibrary(saved));
    book.Close();
}

// An office started while the user's locale names a Russian locale the machine does not have
// opens a workbook whose name is Cyrillic (as the workstation's templates' are).
TEST(OfficeEnvironment, AnOfficeStartedUnderAMissingLocaleOpensCyrillicNames) {
    const QByteArray saved = qgetenv("LC_ALL");
    const bool had = qEnvironmentVariableIsSet("LC_ALL");
    qputenv("LC_ALL", "ru_XX.UTF-8");
    std::shared_ptr<OfficeSession> office;
    try {
        office = testoffice::StartOffice(QStringLiteral("locale"));
    } catch (...) {
        had ? qputenv("LC_ALL", saved) : qunsetenv("LC_ALL");
        throw;
    }
    had ? qputenv("LC_ALL", saved) : qunsetenv("LC_ALL");

    const QString templ = testoffice::Folder() + QStringLiteral("/список заключений.fods");
    WriteFile(templ, kSheetTemplate);
    {
        ExcelApplication excel(office);
        ExcelWorkbook book = excel.WorkbooksAdd(templ);
        EXPECT_EQ(book.Sheets(1).Range(QStringLiteral("A1")).Value2().toString(), QStringLiteral("Заголовок"));
        book.Close();
    }
    office->Terminate();
}

// Four empty rows under a narrow column whose cells wrap their text.
const char* const kWrapTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="2cm"/></style:style>
<style:style style:name="Wrap" style:family="table-cell"><style:table-cell-properties fo:wrap-option="wrap"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Список"><table:table-column table:style-name="co1" table:default-cell-style-name="Wrap"/>
<table:table-row table:number-rows-repeated="4"><table:table-cell/></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

// The heights of rows 1 to 4 of the first sheet of a flat spreadsheet file, as Python's own XML
// reader finds them in the rows' styles.
QStringList RowHeights(const QString& fods) {
    const QString script = QStringLiteral(R"(
import sys, xml.etree.ElementTree as ET
T = '{urn:oasis:names:tc:opendocument:xmlns:table:1.0}'
S = '{urn:oasis:names:tc:opendocument:xmlns:style:1.0}'
root = ET.parse(sys.argv[1]).getroot()
heights = {}
for s in root.iter(S + 'style'):
    for p in s.iter(S + 'table-row-properties'):
        heights[s.get(S + 'name')] = p.get(S + 'row-height')
rows = []
for r in next(root.iter(T + 'table')).iter(T + 'table-row'):
    rows += [heights.get(r.get(T + 'style-name'))] * int(r.get(T + 'number-rows-repeated', '1'))
print(' '.join(str(h) for h in rows[:4]))
)");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, fods});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

double Inches(const QString& height) {
    return QString(height).remove(QStringLiteral("in")).toDouble();
}

TEST(Excel, RowHeightsUnfittedWhileOffAndWindowsShownLater) {
    const QString templ = testoffice::Folder() + QStringLiteral("/Перенос.fods");
    WriteFile(templ, kWrapTemplate);
    const QString longText =
        QStringLiteral("Станки металлорежущие токарные с числовым программным управлением");

    ExcelApplication excel(testoffice::Session());
    ExcelWorkbook book = excel.WorkbooksAdd(templ);
    // An application not yet made visible opens its workbooks hidden.
    EXPECT_FALSE(book.Visible());
    ExcelWorksheet sheet = book.Sheets(1);

    // Rows 1 and 2 written while the office fits nothing keep their height, also after fitting
    // is on again; row 3 written then grows to its wrapped text.
    book.SetRowHeightsFitted(false);
    sheet.Range(QStringLiteral("A1")).SetValue2(longText);
    sheet.Range(QStringLiteral("A2")).SetValue2(QList<QVariantList>{{longText}});
    book.SetRowHeightsFitted(true);
    sheet.Range(QStringLiteral("A3")).SetValue2(longText);
    const QString saved = testoffice::Folder() + QStringLiteral("/wrapped.fods");
    QFile::remove(saved);
    book.SaveCopyAs(saved);
    const QStringList heights = RowHeights(saved);
    ASSERT_EQ(heights.size(), 4) << heights.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(heights[0], heights[3]);
    EXPECT_EQ(heights[1], heights[3]);
    EXPECT_GT(Inches(heights[2]), 2 * Inches(heights[3])) << heights.join(QLatin1Char(' ')).toStdString();

    // Making the application visible, at once or with the caller going on, shows the workbooks
    // it has made, and later ones open shown; a workbook closed since is passed over. The
    // session's next call finds them so.
    using Show = void (ExcelApplication::*)(bool);
    const std::pair<const char*, Show> ways[] = {{"at once", &ExcelApplication::SetVisible},
                                                 {"afterwards", &ExcelApplication::SetVisibleAfterwards}};
    for (const auto& [name, show] : ways) {
        SCOPED_TRACE(name);
        ExcelWorkbook closed = excel.WorkbooksAdd(templ);
        closed.Close();
        (excel.*show)(true);
        EXPECT_TRUE(book.Visible());
        // The office handles what showing the window set off (its activation) and answers again.
        EXPECT_NO_THROW(testoffice::Session()->WaitIdle());
        EXPECT_TRUE(book.Visible());
        ExcelWorkbook later = excel.WorkbooksAdd(templ);
        EXPECT_TRUE(later.Visible());
        (excel.*show)(false);
        EXPECT_FALSE(book.Visible());
        EXPECT_FALSE(later.Visible());
        EXPECT_THROW(closed.Visible(), EOfficeError);
        later.Close();
    }
    book.Close();
}

// A task posted to the session runs after those before it and before those after it; what it
// throws is dropped and the session works on.
TEST(OfficeSession, PostedTasksRunInOrderWithoutTheCallerWaiting) {
    std::shared_ptr<OfficeSession> session = testoffice::Session();
    std::vector<int> order;
    session->Post([&] { order.push_back(1); });
    session->Post([] { throw EOfficeError(QStringLiteral("отказ")); });
    session->Post([&] { order.push_back(2); });
    session->Run([&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(session->Alive());
}

// A session that lets go of an office it attached to leaves the office running; its own calls
// fail afterwards, and letting go twice does nothing.
TEST(OfficeSession, ReleaseLetsGoOfTheOfficeWithoutEndingIt) {
    const std::shared_ptr<OfficeSession> office = testoffice::Session();
    OfficeStart attach;
    attach.pipeName = office->Start().pipeName;
    // Should the office not answer, no other office may start in its place: it would outlive
    // the test program, on the user's own profile.
    attach.program = testoffice::Folder() + QStringLiteral("/no-office");
    const std::shared_ptr<OfficeSession> attached = OfficeSession::Open(attach);
    ASSERT_EQ(attached->ProcessId(), 0);
    WordDocument kept;
    {
        WordApplication word(attached);
        kept = word.DocumentsAdd();
        kept.Range().SetText(QStringLiteral("остаётся"));
    }
    attached->Release();
    attached->Release();
    EXPECT_FALSE(attached->Alive());
    EXPECT_THROW(WordApplication(attached).DocumentsAdd(), EOfficeError);
    EXPECT_TRUE(office->Alive());
    // An object still held releases nothing more.
    kept = WordDocument();
    EXPECT_TRUE(office->Alive());
}

// The bridge writes to the office's pipe, which an office that is ending may have closed: once a
// session is open, such a write fails with EPIPE instead of ending the program by its signal.
TEST(OfficeSession, AWriteToAClosedPipeFailsWithoutEndingTheProgram) {
    ASSERT_TRUE(testoffice::Session()->Alive());
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    close(ends[1]);
    errno = 0;
    EXPECT_EQ(write(ends[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[0]);
}

// The socket file behind an office pipe name of this user.
QByteArray PipePath(const QString& name) {
    return "/tmp/OSL_PIPE_" + QByteArray::number(getuid()) + '_' + name.toUtf8();
}

// A pipe in front of the office's own: the first connection is taken and dropped at once, as an
// office busy with another bridge may do; the later ones are passed through to the office.
class DroppingPipe {
public:
    DroppingPipe(const QString& name, const QString& officePipe)
        : path_(PipePath(name)), office_(PipePath(officePipe)) {
        unlink(path_.constData());
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = Address(path_);
        if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << path_.constData();
        thread_ = std::thread([this] { Serve(); });
    }
    ~DroppingPipe() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        unlink(path_.constData());
    }
    int Connections() const { return connections_; }

private:
    static sockaddr_un Address(const QByteArray& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        return address;
    }
    void Serve() {
        std::vector<std::thread> relays;
        while (!stopping_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0)
                break;
            if (++connections_ == 1) {
                close(client);
                continue;
            }
            relays.emplace_back([this, client] { Relay(client); });
        }
        for (std::thread& relay : relays)
            relay.join();
    }
    void Relay(int client) {
        const int office = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = Address(office_);
        if (connect(office, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            pollfd ends[2] = {{client, POLLIN, 0}, {office, POLLIN, 0}};
            char buffer[65536];
            while (!stopping_ && poll(ends, 2, 100) >= 0) {
                bool closed = false;
                for (int i = 0; i < 2; ++i) {
                    if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
                    if (n <= 0 || write(ends[1 - i].fd, buffer, static_cast<size_t>(n)) != n)
                        closed = true;
                }
                if (closed)
                    break;
            }
        }
        close(office);
        close(client);
    }

    QByteArray path_;
    QByteArray office_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
};

// An office that takes the connection on its pipe and drops it is asked again: the session is
// made on a later connection, and no other office is started in its place.
TEST(OfficeSession, AnOfficeThatDropsTheFirstConnectionIsAskedAgain) {
    const std::shared_ptr<OfficeSession> office = testoffice::Session();
    const QString name = QStringLiteral("corvane_test_dropping_") + QString::number(getpid());
    DroppingPipe pipe(name, office->Start().pipeName);
    OfficeStart attach;
    attach.pipeName = name;
    attach.program = testoffice::Folder() + QStringLiteral("/no-office");
    std::shared_ptr<OfficeSession> attached;
    ASSERT_NO_THROW(attached = OfficeSession::Open(attach));
    EXPECT_GE(pipe.Connections(), 2); // the office itself may drop one more
    EXPECT_EQ(attached->ProcessId(), 0);
    EXPECT_TRUE(attached->Alive());
    attached->Release();
    EXPECT_TRUE(office->Alive());
}

} // namespace
