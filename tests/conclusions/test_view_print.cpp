// The print job of the preview page against a recording spooler: copies and titles, retries,
// the blank that is never printed twice, and the font sizes of the blank's fields.

#include "ViewFixture.h"

#include "CommonQV.h"
#include "CommonReportQV.h"

#include "uDlgNetExit.h"
#include "uFormMain.h"

#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>

namespace qvtest {
namespace {

// Each test starts from the base fixture plus the conclusion that AddFixtureConclusion(7, 2, 1)
// adds; the helpers below read the template's report name, rewrite the stored sizes of conclusion
// 1, and read a memo's current font size.
class ViewPrint : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        // A fatal failure in the base SetUp leaves no usable view or database, so the conclusion
        // is not added.
        if (HasFatalFailure())
            return;
        AddFixtureConclusion(7, 2, 1);
    }
    QString StoredReportName() {
        // The template is loaded first, so the name is the template's own and not one left on
        // frxReport by an earlier print.
        View().LoadTemplate();
        return View().frxReport.Name;
    }
    void SetSizes(const QString& values) {
        // The values are spliced into the statement as column assignments such as "fSize1 = 7";
        // Show(1) then shows conclusion 1 again, so the view reads the new row.
        Db().Exec(QStringLiteral("update mcod set ") + values + QStringLiteral(" where id = 1"));
        Show(1);
    }
    double Size(const char* memo) {
        // The size of the memo as it stands now in frxReport, after whatever load, fitting or
        // print ran last.
        return View().frxReport.Find<TfrxMemoView>(QLatin1String(memo))->Font.Size;
    }
};

// A copy (mode 0) sends one job per copy, each titled with the report name; an original (1) or an
// imprint (2) sends a single job titled with the application and reference, whatever the copies
// asked. Every case logs exactly one event with the user, the reference and the blank number.
TEST_F(ViewPrint, CopiesTitlesAndEvents) {
    const QString reference = QStringLiteral("4005000017");
    const QString copyTitle = StoredReportName() + QStringLiteral(" (копия)");
    const QString blankTitle = ApplicationTitle() + QStringLiteral(": ") + reference;
    const struct {
        int mode, copies;
        size_t jobs;
        QString title;
        uint32_t event;
    } cases[] = {
        {0, 3, 3, copyTitle, EventId::PrintedCopyOfIssued},
        {1, 3, 1, blankTitle, EventId::PrintedOnBlank},
        {2, 5, 1, blankTitle, EventId::PrintedOnBlank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Jobs and events are cleared for each case, so the counts below belong to this print
        // only.
        Jobs().clear();
        ClearEvents();
        View().PrintJob(c.mode, c.copies);
        ASSERT_EQ(Jobs().size(), c.jobs);
        for (const auto& job : Jobs()) {
            EXPECT_EQ(job.title, c.title);
            EXPECT_EQ(job.pageCount, 1);
            EXPECT_FALSE(job.pdf.isEmpty());
        }
        const auto events = EventsWithId(c.event);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].strings, (QStringList{CurrentUserName, reference, QStringLiteral("0004321")}));
    }
    EXPECT_TRUE(copyTitle.endsWith(QStringLiteral(" (копия)")));
    EXPECT_FALSE(StoredReportName().isEmpty());
}

TEST_F(ViewPrint, CopyOfAProjectHasItsOwnEvent) {
    // Status 6 marks a project here, as in the size-saving cases, where 7 is not one.
    Db().Exec(QStringLiteral("update mcod set status = 6 where id = 1"));
    Show(1);
    View().PrintJob(0, 1);
    EXPECT_EQ(EventsWithId(EventId::PrintedCopyOfProject).size(), 1);
    EXPECT_TRUE(EventsWithId(EventId::PrintedCopyOfIssued).isEmpty());
}

// For modes 1 and 2 the single job stays even though a later step failed. For mode 0 the copy is
// sent again, so two jobs are recorded. In every case the failure does not escape PrintJob.
TEST_F(ViewPrint, AcceptedBlankIsNeverSentAgain) {
    // A step after the job was handed over fails once: an original or an imprint is not
    // printed again, a copy on plain paper is.
    const struct {
        int mode;
        size_t jobs;
    } cases[] = {{1, 1}, {2, 1}, {0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Jobs().clear();
        int failures = 1;
        View().AfterPrintStep = [&failures] {
            // Post-decrement: the first call sees 1 and throws; every later call sees 0 or less
            // and passes.
            if (failures-- > 0)
                throw Exception(QStringLiteral("later step"));
        };
        EXPECT_NO_THROW(View().PrintJob(c.mode, 1));
        EXPECT_EQ(Jobs().size(), c.jobs);
    }
}

TEST_F(ViewPrint, SpoolerFailuresAreRetriedSevenTimes) {
    int calls = 0;
    spooler->failNext = [&calls] {
        // Calls 1 to 6 throw and the seventh gets through, so seven attempts yield one job.
        if (++calls <= 6)
            throw EReportError(QStringLiteral("printer away"));
    };
    View().PrintJob(1, 1);
    EXPECT_EQ(calls, 7);
    ASSERT_EQ(Jobs().size(), 1u);

    calls = 0;
    Jobs().clear();
    // Every attempt fails now. After seven calls the print gives up with its own font-failure
    // message and records no job.
    spooler->failNext = [&calls] {
        ++calls;
        throw EReportError(QStringLiteral("printer away"));
    };
    try {
        View().PrintJob(1, 1);
        FAIL() << "no error after seven failures";
    } catch (const Exception& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("сбой шрифта при печати"));
    }
    EXPECT_EQ(calls, 7);
    EXPECT_TRUE(Jobs().empty());
}

TEST_F(ViewPrint, NothingIsPrintedFromABrokenOrUnboundReport) {
    // No conclusion to bind.
    Db().Exec(QStringLiteral("delete from mcod"));
    // The query is closed and opened again so that it sees the emptied table; otherwise it would
    // still hold the deleted row.
    dm->ASQM.Close();
    dm->ASQM.Open();
    EXPECT_ANY_THROW(View().PrintJob(0, 1));
    EXPECT_TRUE(Jobs().empty());
    // A template that cannot be read.
    AddFixtureConclusion(7, 1, 0);
    WriteDataFile(QStringLiteral("QV.fr3"), "<broken");
    // Only the pauses of this print are recorded: seven of 600 each before the broken template
    // ends the print.
    pauser.Clear();
    EXPECT_ANY_THROW(View().PrintJob(1, 1));
    EXPECT_TRUE(Jobs().empty());
    EXPECT_EQ(pauser.Pauses(), QList<int>(7, 600));
}

TEST_F(ViewPrint, ALostFontSizeFailsThePrint) {
    // Loading for print fills SizeList with one vouched size per field, ten in all. PrintReport
    // compares each memo with that list, so a memo changed afterwards fails the print.
    View().aPrintShowExecute();
    ASSERT_EQ(View().SizeList.Count(), 10);
    View().frxReport.Find<TfrxMemoView>(QStringLiteral("gMemo3"))->Font.Size = 7;
    try {
        View().PrintReport(0, QStringLiteral("t"), 1);
        FAIL() << "the lost size was not noticed";
    } catch (const Exception& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("пропал размер шрифта (PrintReport)"));
    }
    // Sizes never vouched for by this load do not count either.
    View().SizeList.Clear();
    EXPECT_ANY_THROW(View().PrintReport(0, QStringLiteral("t"), 1));
    EXPECT_TRUE(Jobs().empty());
}

TEST_F(ViewPrint, StoredSizesAreAppliedToTheirMemos) {
    // Field 3's 0 and field 4's 11 are both applied as 10, as the listed sizes show (third and
    // fourth entries). Field 2's 9 is only listed and has no memo among the checked ones.
    SetSizes(QStringLiteral("fSize1 = 7, fSize2 = 9, fSize3 = 0, fSize4 = 11, fSize5 = 6, fSize6 = 8, "
                            "fSize7 = 9, fSize8 = 7, fSize9 = 8, fSize10 = 6"));
    View().aPrintShowExecute();
    const struct {
        const char* memo;
        double size;
    } cases[] = {
        {"dMemo1", 7},  {"dMemo2", 7},  {"dMemo4", 10}, {"gMemo1", 10}, {"gMemo2", 6},
        {"gMemo3", 8},  {"gMemo4", 9},  {"gMemo6", 7},  {"dMemo13", 8}, {"dMemo14", 8},
        {"dMemo15", 6}, {"dMemo12", 6}, {"dMemo9", 6},  {"dMemo10", 6}, {"dMemo7", 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Size(c.memo), c.size) << c.memo;
    QList<int> listed;
    for (int i = 0; i < View().SizeList.Count(); ++i)
        listed << View().SizeList.Items(i);
    EXPECT_EQ(listed, (QList<int>{7, 9, 10, 10, 6, 8, 9, 7, 8, 6}));
    EXPECT_EQ(View().CheckedSize(1), QStringLiteral("7"));
    EXPECT_EQ(View().CheckedSize(3), QStringLiteral("10"));
    const auto trace = EventsWithId(EventId::Message);
    ASSERT_FALSE(trace.isEmpty());
    // dMemo7 is the last memo set, so its assignment is the newest message in the trace.
    EXPECT_EQ(trace.back().strings, QStringList{QStringLiteral("установили_2 dMemo7.Font.Size=6")});
}

TEST_F(ViewPrint, ProjectShowsFittedSizesButPrintsStoredOnes) {
    FixtureTexts long_;
    // Each of the 40 spaces becomes the phrase, giving 40 copies, long enough that field 1 must
    // shrink to fit.
    long_.declarant = QString(40, QLatin1Char(' ')).replace(QLatin1Char(' '), QStringLiteral("Длинное имя "));
    Db().Exec(QStringLiteral("delete from mcod"));
    // Both tables are emptied so that the project added next is the only conclusion.
    Db().Exec(QStringLiteral("delete from dcod"));
    AddFixtureConclusion(6, 1, 0, long_);
    dm->SaveOption(CurrentUserName, QStringLiteral("AutoFontSize"), QStringLiteral("True"));
    // The preview fits: the long applicant shrinks, and both memos of field 1 share the size.
    View().LoadTemplate();
    View().aSetSpaceExecute();
    View().aSetDataForPrintExecute();
    EXPECT_LT(Size("dMemo1"), 10);
    EXPECT_EQ(Size("dMemo1"), Size("dMemo2"));
    EXPECT_EQ(View().CheckedSize(1), QStringLiteral("Автоматически"));
    // The print uses the stored sizes.
    View().PrintJob(0, 1);
    EXPECT_EQ(Size("dMemo1"), 10);
    EXPECT_EQ(Jobs().size(), 1u);
}

TEST_F(ViewPrint, ChoosingASizeForAField) {
    View().LoadTemplate();
    View().aSetSpaceExecute();
    View().aSetDataForPrintExecute();
    // The menu text with its accelerator mark gives 9, just as "9" would, and both memos of field
    // 1 take it.
    View().UpdateFont(1, QStringLiteral("&9"));
    EXPECT_EQ(Size("dMemo1"), 9);
    EXPECT_EQ(Size("dMemo2"), 9);
    View().UpdateFont(10, QStringLiteral("7"));
    for (const char* memo : {"dMemo9", "dMemo7", "dMemo10", "dMemo12", "dMemo15"})
        EXPECT_EQ(Size(memo), 7) << memo;
    // Field 2 changes nothing; a goods memo never fits itself.
    View().UpdateFont(2, QStringLiteral("6"));
    EXPECT_EQ(Size("dMemo8"), 10);
    View().UpdateFont(5, QStringLiteral("Автоматически"));
    EXPECT_EQ(Size("gMemo2"), 10);
    // The data memos are still bound afterwards.
    EXPECT_EQ(View().frxReport.Find<TfrxMemoView>(QStringLiteral("dMemo1"))->Text,
              QStringLiteral("[GetTextOfObj(1);]"));
}

TEST_F(ViewPrint, SavingSizesNeedsTheLockAndAProject) {
    const struct {
        int status;
        bool ownLock, blocked;
        int64_t stored;
    } cases[] = {
        {6, true, false, 8},   // written
        {12, true, false, 8},  // written
        {7, true, false, 10},  // not a project
        {6, false, false, 10}, // another instance holds the lock
        {6, true, true, 10},   // blocked program
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << c.ownLock << c.blocked);
        Db().Exec(QStringLiteral("update mcod set fSize3 = 10, status = %1 where id = 1").arg(c.status));
        // The lock file names either this instance or a foreign one.
        WriteNetGuid(c.ownLock ? InstanceGuidText() : QStringLiteral("{other}"));
        Show(1);
        BlockedMode = c.blocked;
        prompter.Clear();
        View().LoadTemplate();
        // dMemo4 is field 3's memo, so saving stores its 8 in fSize3.
        View().frxReport.Find<TfrxMemoView>(QStringLiteral("dMemo4"))->Font.Size = 8;
        View().aSaveFontExecute();
        EXPECT_EQ(McodValue(1, QStringLiteral("fSize3")).toLongLong(), c.stored);
        // A foreign lock prompts the user once and switches the program into blocked mode; in
        // blocked mode nothing is asked.
        EXPECT_EQ(prompter.Calls().size(), c.ownLock || c.blocked ? 0 : 1);
        if (!c.ownLock && !c.blocked) {
            EXPECT_TRUE(BlockedMode);
        }
        // Blocked mode is reset so the next case starts unblocked.
        BlockedMode = false;
    }
}

TEST_F(ViewPrint, ShowingThePage) {
    // A good template: the preview shows the prepared copy with the data bound.
    View().aFormShowExecute();
    EXPECT_GT(View().frxPreview->PageCount(), 0);
    EXPECT_EQ(View().frxReport.Find<TfrxMemoView>(QStringLiteral("dMemo0"))->Text,
              QStringLiteral("[GetTextOfObj(15);]"));
    EXPECT_TRUE(prompter.Calls().isEmpty());
    // A broken one: six tries 600 ms apart, then the error box.
    WriteDataFile(QStringLiteral("QV.fr3"), "<TfrxReport");
    pauser.Clear();
    View().aFormShowExecute();
    EXPECT_EQ(pauser.Pauses(), QList<int>(6, 600));
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox),
              QStringList{QStringLiteral("не можем сместить объекты")});
    bool logged = false;
    for (const auto& record : EventsWithId(EventId::Error))
        logged = logged || record.strings.join(QLatin1Char(' ')).contains(QStringLiteral("iErrorEngine"));
    EXPECT_TRUE(logged);
}

TEST_F(ViewPrint, FontMenuAndTheFittingSwitch) {
    for (int field = 1; field <= 10; ++field) {
        // Fields 1, 2, 3, 9 and 10 have a sixth, automatic item, which is checked by default; the
        // others start at 10.
        const bool automatic = field == 1 || field == 2 || field == 3 || field == 9 || field == 10;
        ASSERT_EQ(View().FieldItems[field - 1].size(), automatic ? 6u : 5u) << field;
        EXPECT_EQ(View().CheckedSize(field),
                  automatic ? QStringLiteral("Автоматически") : QStringLiteral("10"));
        for (QAction* item : View().FieldItems[field - 1])
            EXPECT_EQ(item->data().toInt(), field);
    }
    // FieldItems[1] is field 2; the menu that holds its items is disabled.
    const QWidget* menu = qobject_cast<QWidget*>(View().FieldItems[1].front()->parent());
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->isEnabled());
    for (bool on : {false, true}) {
        View().aAutoFontSize->setChecked(on);
        // The handler reads the action's checked state and saves it as the user's AutoFontSize
        // option.
        View().aAutoFontSizeExecute();
        EXPECT_EQ(dm->ReadOption(CurrentUserName, QStringLiteral("AutoFontSize")),
                  on ? QStringLiteral("True") : QStringLiteral("False"));
    }
}

TEST_F(ViewPrint, Zoom) {
    TfView& view = View();
    view.frxPreview->SetZoom(3.9);
    // Zoom in multiplies by 1.25 once: 3.9 becomes 4.875. The next step, to about 6.09, is
    // refused, so the upper limit lies between the two.
    view.aZoomPlusExecute();
    EXPECT_DOUBLE_EQ(view.frxPreview->Zoom(), 3.9 * 1.25);
    view.aZoomPlusExecute();
    EXPECT_DOUBLE_EQ(view.frxPreview->Zoom(), 3.9 * 1.25);
    EXPECT_DOUBLE_EQ(SavedZoom, 3.9 * 1.25);
    view.frxPreview->SetZoom(0.3);
    view.aZoomMinusExecute();
    // Zoom out multiplies by 0.8: 0.3 becomes 0.24, and the next step, to 0.192, is refused.
    EXPECT_DOUBLE_EQ(view.frxPreview->Zoom(), 0.3 * 0.8);
    view.aZoomMinusExecute();
    EXPECT_DOUBLE_EQ(view.frxPreview->Zoom(), 0.3 * 0.8);
    for (QAction* item : view.ZoomItems) {
        view.SetZoomClick(item);
        const int tag = item->data().toInt();
        EXPECT_TRUE(item->isChecked());
        // A positive tag is a percentage: 150 would give a factor of 1.5. Tag -1 is page width and
        // any other is whole page; SavedZoom then holds the tag itself.
        if (tag > 0) {
            EXPECT_DOUBLE_EQ(SavedZoom, tag / 100.0);
            EXPECT_EQ(view.frxPreview->GetZoomMode(), TfrxPreview::ZoomMode::Factor);
        } else {
            EXPECT_EQ(SavedZoom, tag);
            EXPECT_EQ(view.frxPreview->GetZoomMode(),
                      tag == -1 ? TfrxPreview::ZoomMode::PageWidth : TfrxPreview::ZoomMode::WholePage);
        }
    }
}

TEST_F(ViewPrint, WheelAnywhereOverThePageScrollsByAThirdOrWithShiftAHalfOfTheTurn) {
    TfView& view = View();
    view.resize(700, 500);
    view.show();
    // The window must be exposed so the preview has a real viewport and scroll range.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.aFormShowExecute();
    view.frxPreview->SetZoom(3);
    Settle();
    QScrollBar* bar = view.frxPreview->verticalScrollBar();
    // At zoom 3 the range exceeds 1000, so moves of up to 60 either way from 500 are never
    // clipped.
    ASSERT_GT(bar->maximum(), 1000);
    const struct {
        int delta;
        Qt::KeyboardModifiers modifiers;
        int moved; // scroll-bar value after less before
    } cases[] = {
        {120, Qt::NoModifier, -40},  {-120, Qt::NoModifier, 40},  {100, Qt::NoModifier, -33},
        {-100, Qt::NoModifier, 33},  {120, Qt::ShiftModifier, -60}, {-121, Qt::ShiftModifier, 60},
        {-5, Qt::ShiftModifier, 2},  {-120, Qt::ControlModifier, 0}, {-120, Qt::AltModifier, 0},
        {-120, Qt::ShiftModifier | Qt::ControlModifier, 0},
    };
    const std::pair<const char*, QWidget*> targets[] = {
        {"preview area", view.frxPreview->viewport()},
        {"vertical scroll bar", bar},
        {"horizontal scroll bar", view.frxPreview->horizontalScrollBar()},
        {"toolbar", view.ToolBar},
    };
    for (const auto& [name, target] : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(c.delta) + " " +
                         std::to_string(int(c.modifiers)));
            // Each case starts again from 500, so moves never add up or reach an end of the bar.
            bar->setValue(500);
            const QPoint pos = target->rect().center();
            // Only the angle delta is set; the pixel delta stays empty, as for a mouse wheel.
            QWheelEvent wheel(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                              c.modifiers, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(target, &wheel);
            EXPECT_EQ(bar->value() - 500, c.moved);
        }
    }
}

} // namespace
} // namespace qvtest
