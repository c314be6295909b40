// The printing page: offsets and copies corrected as typed, the mode buttons and the right to
// print the original, the print button's job and result, and the page's width with a long
// printer name.

#include "ViewFixture.h"

#include "CommonQV.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractItemView>
#include <QScreen>
#include <QComboBox>
#include <QPrinterInfo>
#include <QSignalBlocker>
#include <QGroupBox>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace qvtest {
namespace {

const QString kPlainSheet = QStringLiteral("Вставьте в принтер чистый лист бумаги");
const QString kNotValid = QStringLiteral("Печать невозможна - заключение недействительно");

class PrintPage : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        AddFixtureConclusion(7, 1, 0);
    }
    void TearDown() override {
        page.reset();
        ViewFixture::TearDown();
    }
    // The page on a machine with one printer in its list.
    TfFormPrint& Page() {
        if (!page) {
            page = std::make_unique<TfFormPrint>();
            if (page->cbPrinters->count() == 0) {
                const QSignalBlocker quiet(page->cbPrinters);
                page->cbPrinters->addItem(QStringLiteral("PDF"));
                page->sbCertCopyClick();
            }
        }
        return *page;
    }
    QString Stored(const char* name) {
        return dm->ReadOption(QStringLiteral("COMMON_USER"), QLatin1String(name));
    }

    std::unique_ptr<TfFormPrint> page;
};

TEST_F(PrintPage, OffsetsAreCorrectedAsTypedAndStored) {
    const struct {
        QString typed, shown;
    } cases[] = {
        {"50", "40"}, {"-55", "-40"}, {"", "0"},    {"  ", "0"},
        {"-", "-1"},  {"abc", "0"},   {"15", "15"}, {"-40", "-40"},
    };
    for (QLineEdit* edit : {Page().eTop, Page().eLeft}) {
        const char* option = edit == Page().eTop ? "udTop" : "udLeft";
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << option << " [" << c.typed.toStdString() << "]");
            edit->setText(c.typed);
            EXPECT_EQ(edit->text(), c.shown);
            EXPECT_EQ(Stored(option), c.shown);
        }
    }
    // Keys other than digits and "-" are refused; a lone "-" is taken as -1.
    Page().eTop->selectAll();
    QTest::keyClicks(Page().eTop, QStringLiteral("1x2"));
    EXPECT_EQ(Page().eTop->text(), QStringLiteral("12"));
    Page().eTop->selectAll();
    QTest::keyClicks(Page().eTop, QStringLiteral("-"));
    EXPECT_EQ(Page().eTop->text(), QStringLiteral("-1"));
    EXPECT_EQ(Stored("udTop"), QStringLiteral("-1"));
}

TEST_F(PrintPage, StoredOffsetsAreReadOnCreation) {
    SetOffsets(QStringLiteral("-12"), QStringLiteral("33"));
    EXPECT_EQ(Page().eLeft->text(), QStringLiteral("-12"));
    EXPECT_EQ(Page().eTop->text(), QStringLiteral("33"));
    EXPECT_TRUE(Page().gbOffset->isEnabled());
}

TEST_F(PrintPage, BlockedProgramShowsTheOffsetsDisabled) {
    BlockedMode = true;
    EXPECT_FALSE(Page().gbOffset->isEnabled());
    BlockedMode = false;
}

TEST_F(PrintPage, CopiesAreCorrectedAsTyped) {
    const struct {
        QString typed, shown;
    } cases[] = {{"0", "1"}, {"00", "1"}, {"", "1"}, {"7", "7"}, {"99", "99"}, {"x", "1"}};
    for (const auto& c : cases) {
        Page().eCopies->setText(c.typed);
        EXPECT_EQ(Page().eCopies->text(), c.shown) << c.typed.toStdString();
    }
    Page().eCopies->selectAll();
    QTest::keyClicks(Page().eCopies, QStringLiteral("a-5"));
    EXPECT_EQ(Page().eCopies->text(), QStringLiteral("5"));
}

TEST_F(PrintPage, ModesFollowTheRightToPrint) {
    const struct {
        bool printable, duplicate;
        bool certEnabled;
    } cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.printable << c.duplicate);
        OriginalPrintable = c.printable;
        DuplicateInProgress = c.duplicate;
        Page().sbVirtClick(); // a mode left from before
        Page().FormShow();
        EXPECT_EQ(Page().sbCert->isEnabled(), c.certEnabled);
        EXPECT_EQ(Page().sbVirt->isEnabled(), c.certEnabled);
        // The page always stands in copy mode after a show.
        EXPECT_EQ(Page().PrintMode(), 0);
        EXPECT_EQ(Page().lHelp->text(), kPlainSheet);
        EXPECT_TRUE(Page().bPrint->isEnabled());
        EXPECT_TRUE(Page().eCopies->isEnabled());
    }
}

// Minimising and restoring the window changes no page: the printing page keeps its mode and the
// preview keeps its report as it stands; a real page change runs both again.
TEST_F(PrintPage, MinimisingAndRestoringTheWindowRunNoShowOrHide) {
    OriginalPrintable = true;
    DuplicateInProgress = false;
    QWidget host;
    host.resize(900, 700);
    TfView& preview = View();
    TfFormPrint& print = Page();
    preview.setParent(&host);
    print.setParent(&host);
    print.hide();
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto minimiseAndRestore = [&host] {
        host.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        host.setWindowState(Qt::WindowNoState);
        QCoreApplication::processEvents();
    };

    // The preview: its printer choice was changed after the show.
    preview.frxReport.PrinterName = QStringLiteral("Другой");
    minimiseAndRestore();
    EXPECT_EQ(preview.frxReport.PrinterName, QStringLiteral("Другой")) << "the template was read again";
    preview.hide();
    preview.show();
    EXPECT_NE(preview.frxReport.PrinterName, QStringLiteral("Другой")) << "a page change reads it";
    preview.hide();

    // The printing page: the original's mode chosen after the show.
    print.show();
    print.sbCert->click();
    ASSERT_EQ(print.PrintMode(), 1);
    minimiseAndRestore();
    EXPECT_EQ(print.PrintMode(), 1) << "the show reset the mode";
    print.hide();
    print.show();
    EXPECT_EQ(print.PrintMode(), 0) << "a page change resets it";

    preview.setParent(nullptr);
    print.setParent(nullptr);
}

// A printer's name may be as long as 127 characters: the page keeps the width it has with short
// names, so that the main window showing it still fits a 1024x768 screen; the opened list shows
// the whole name as far as the screen allows.
TEST_F(PrintPage, ALongPrinterNameDoesNotWidenThePage) {
    // The widths with the short names, on a page of its own: a list sizes itself once.
    int shortNames = 0;
    {
        TfFormPrint other;
        if (other.cbPrinters->count() == 0)
            other.cbPrinters->addItem(QStringLiteral("PDF"));
        shortNames = other.minimumSizeHint().width();
    }
    ASSERT_GT(shortNames, 0);
    TfFormPrint& print = Page();
    const QString longest =
        QStringLiteral("Konica_Minolta_bizhub_C458_PCL_Main_Office_Building_B_Floor_3_"
                       "Room_318_Accounting_and_Finance_Department_Colour_Duplex_Queue_01");
    ASSERT_EQ(longest.size(), 127);
    {
        const QSignalBlocker quiet(print.cbPrinters);
        print.cbPrinters->addItem(longest);
        print.cbPrinters->setCurrentIndex(print.cbPrinters->count() - 1);
    }
    const int nameWidth = print.cbPrinters->fontMetrics().horizontalAdvance(longest);
    ASSERT_GT(nameWidth, 700) << "the name would not widen the page at all";
    EXPECT_EQ(print.minimumSizeHint().width(), shortNames);
    EXPECT_LE(print.sizeHint().width(), 700);

    print.resize(print.sizeHint());
    print.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&print));
    EXPECT_LE(print.width(), 700);
    print.cbPrinters->showPopup();
    QCoreApplication::processEvents();
    // As wide as the name, the screen allowing: wider than the closed box in any case.
    EXPECT_GE(print.cbPrinters->view()->width(),
              std::min(nameWidth, print.screen()->availableGeometry().width() - 10));
    EXPECT_GT(print.cbPrinters->view()->width(), print.cbPrinters->width());
    print.cbPrinters->hidePopup();
}

// On a wide page the copies box, the printer list and the buttons keep their own widths.
TEST_F(PrintPage, ControlsKeepTheirOwnWidthsOnAWidePage) {
    TfFormPrint& print = Page();
    print.resize(1500, 900);
    print.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&print));
    QCoreApplication::processEvents();
    const int digits = print.eCopies->fontMetrics().horizontalAdvance(QStringLiteral("-000"));
    for (QLineEdit* edit : {print.eCopies, print.eTop, print.eLeft}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_LE(edit->width(), digits + 30);
        EXPECT_GE(edit->width(), print.eCopies->fontMetrics().horizontalAdvance(QStringLiteral("99")));
    }
    for (QWidget* own : std::initializer_list<QWidget*>{print.cbPrinters, print.bPrinterProps, print.bPrint,
                                                        print.BitBtnClose}) {
        SCOPED_TRACE(own->metaObject()->className());
        EXPECT_EQ(own->width(), own->sizeHint().width());
        EXPECT_LT(own->width(), 500);
    }
    // The groups still take the page's width, the help line with them.
    EXPECT_GT(print.lHelp->width(), 1000);
}

TEST_F(PrintPage, PressingAnOriginalButton) {
    const struct {
        bool right;
        QString help;
        bool printEnabled;
    } cases[] = {{true, QStringLiteral("Вставьте в принтер бланк с номером 0004321"), true},
                 {false, kNotValid, false}};
    for (const auto& c : cases) {
        OriginalPrintable = c.right;
        Page().FormShow();
        Page().PrintRight = c.right;
        for (int mode : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.right << " mode " << mode);
            Page().sbCertCopyClick();
            mode == 1 ? Page().sbCertClick() : Page().sbVirtClick();
            EXPECT_EQ(Page().lHelp->text(), c.help);
            EXPECT_EQ(Page().bPrint->isEnabled(), c.printEnabled);
            EXPECT_FALSE(Page().eCopies->isEnabled());
            EXPECT_TRUE(Page().sbCertCopy->isEnabled());
            EXPECT_EQ(Page().PrintMode(), mode);
        }
        // A click on the image presses no button without the right.
        Page().sbCertCopyClick();
        Page().sbCertClick(true);
        EXPECT_EQ(Page().PrintMode(), c.right ? 1 : 0);
    }
}

TEST_F(PrintPage, PrintButtonRunsTheJob) {
    View();
    OriginalPrintable = true;
    Page().FormShow();
    Page().eCopies->setText(QStringLiteral("3"));
    Page().bPrintClick();
    EXPECT_EQ(Jobs().size(), 3u);
    EXPECT_EQ(Page().lHelp->text(), QStringLiteral("Задание успешно добавлено в очередь принтера"));
    // An original with 3 in the copies edit prints one blank; the page returns to copy mode.
    Jobs().clear();
    Page().eCopies->setText(QStringLiteral("3"));
    Page().sbCertClick();
    Page().bPrintClick();
    EXPECT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(Page().PrintMode(), 0);
    // A failing printer: the help line and the error box say so.
    Jobs().clear();
    prompter.Clear();
    spooler->failNext = [] { throw EReportError(QStringLiteral("printer away")); };
    Page().bPrintClick();
    EXPECT_TRUE(Jobs().empty());
    EXPECT_EQ(Page().lHelp->text(), QStringLiteral("Произошла ошибка при добавлении задания в очередь"));
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox),
              QStringList{QStringLiteral("сбой шрифта при печати")});
}

// A print the printing system refuses is tried once, records no print and says why in Russian;
// with no printer at all the print button is off.
TEST_F(PrintPage, RefusedPrintSaysWhyAndRecordsNothing) {
    View();
    OriginalPrintable = true;
    Page().FormShow();
    SetDefaultSpooler(std::make_shared<TfrxQtSpooler>());
    struct Case {
        QByteArray printer;
        QString reason;
    };
    QList<Case> cases = {
        {QByteArray("Нет такого принтера"), QStringLiteral("Принтер «Нет такого принтера» не найден")}};
    if (QPrinterInfo::defaultPrinterName().isEmpty())
        cases.append({QByteArray(),
                      QStringLiteral("Принтер по умолчанию не задан: выберите принтер на странице печати")});
    const uint32_t printed[] = {EventId::PrintedCopyOfIssued, EventId::PrintedOnBlank,
                                EventId::PrintedCopyOfProject};
    for (const Case& c : cases) {
        for (int mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.printer.constData() << " mode " << mode);
            PrinterName = c.printer;
            prompter.Clear();
            ClearEvents();
            if (mode == 1)
                Page().sbCertClick();
            Page().bPrintClick();
            EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox), QStringList{c.reason});
            EXPECT_EQ(Page().lHelp->text(),
                      QStringLiteral("Произошла ошибка при добавлении задания в очередь"));
            for (uint32_t id : printed)
                EXPECT_TRUE(EventsWithId(id).isEmpty()) << std::hex << id;
            // Tried once.
            EXPECT_EQ(EventsWithId(EventId::Error).size(), 1);
        }
    }
    SetDefaultSpooler(spooler);
    PrinterName.clear();

    // An empty printer list: nothing can be sent, in any mode.
    {
        const QSignalBlocker quiet(Page().cbPrinters);
        Page().cbPrinters->clear();
    }
    Page().FormShow();
    EXPECT_FALSE(Page().bPrint->isEnabled());
    EXPECT_EQ(Page().lHelp->text(),
              QStringLiteral("Печать невозможна: в системе не установлен ни один принтер"));
    Page().sbCertClick();
    EXPECT_FALSE(Page().bPrint->isEnabled());
    EXPECT_TRUE(Jobs().empty());
}

} // namespace
} // namespace qvtest
