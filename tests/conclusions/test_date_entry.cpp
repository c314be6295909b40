// Dates typed from the keyboard into the editor's date entries as a person types them: fields 9
// and 10 reached by Tab, and the date cell of the expertise grid, each typed over a date shown
// before and read back from the entry and from the row the save stored; a save while a date is
// still typed; and Tab and Shift+Tab in the grid's date editor, which go on to the grid's next
// and previous cells.

#include "EditorFixture.h"
#include "TypedDates.h"

#include "mhGridParts.h"

#include "Statement.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace qvtest;

namespace {

int64_t DayOfDate(const QDate& date) {
    return DayOf(date.year(), date.month(), date.day());
}

class DateEntry : public EditorFixture {
protected:
    void AddConclusion() {
        ConclusionRow r = RowWithSerial(1, 1, 6);
        r.Expert = kFixtureUser;
        Add(r);
        AddGoods(1, {QStringLiteral("1"), QStringLiteral("goods"), std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt});
    }
    void ReplaceActs(const QList<QPair<int64_t, QString>>& acts) {
        platform::sqlite::Statement(Db(), QStringLiteral("delete from expertise")).Execute();
        for (const auto& act : acts)
            AddExpertise(1, act.first, act.second);
    }
    // The conclusion opened again, with the expertise grid in view.
    void Reopen() {
        editor.reset();
        OpenEditor(2);
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        editor->sbEdit->verticalScrollBar()->setValue(editor->sbEdit->verticalScrollBar()->maximum());
        Settle();
    }
    void ClickCell(int row, int column) {
        TmhDBGrid* grid = editor->mhDBGrid1;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid->visualRect(grid->GridModel()->index(row, column)).center());
        Settle();
    }
    void Save() {
        prompter.Clear();
        editor->aOKExecute();
        EXPECT_TRUE(prompter.Unexpected().isEmpty()) << prompter.Unexpected().first().text.toStdString();
    }
};

TEST_F(DateEntry, FieldsNineAndTenTakeTheDateTypedInFull) {
    AddConclusion();
    const struct {
        const char* name;
        const char* column;
    } fields[] = {{"field 9", "declarationDate"}, {"field 10", "Date10"}};
    for (const auto& f : fields) {
        for (const TypedDate& c : TypedDates()) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            Reopen();
            const bool nine = f.column == fields[0].column;
            auto* picker = nine ? editor->TntDateTimePicker9 : editor->TntDateTimePicker10;
            QWidget* before = nine ? editor->EditFIO9 : editor->EditFIO10;
            // Field 10 not later than field 9, so that the save asks nothing.
            (nine ? editor->TntDateTimePicker10 : editor->TntDateTimePicker9)
                ->setDate(nine ? QDate(2020, 1, 1) : QDate(2030, 12, 31));
            picker->setDate(c.shown);
            before->setFocus();
            Settle();
            QTest::keyClick(before, Qt::Key_Tab);
            Settle();
            ASSERT_TRUE(picker->hasFocus());
            TypeIntoFocus(c.typed);
            QTest::keyClick(picker, Qt::Key_Tab);
            Settle();
            ExpectHolds(*picker, c);
            Save();
            EXPECT_EQ(McodValue(1, QString::fromLatin1(f.column)).toLongLong(), DayOfDate(c.expected));
        }
    }
}

TEST_F(DateEntry, ExpertiseDateCellTakesTheDateTypedInFull) {
    AddConclusion();
    for (const TypedDate& c : TypedDates()) {
        SCOPED_TRACE(c.name);
        ReplaceActs({{DayOfDate(c.shown), QStringLiteral("EK-1")}});
        Reopen();
        auto* picker = editor->DateTimePickerDB;
        ClickCell(0, 0);
        ASSERT_TRUE(picker->isVisible());
        ASSERT_EQ(picker->date(), c.shown);
        // The first key reaches the grid, which hands it to the date editor.
        ASSERT_TRUE(editor->mhDBGrid1->hasFocus());
        TypeIntoFocus(c.typed);
        ASSERT_TRUE(picker->hasFocus());
        QTest::keyClick(picker, Qt::Key_Return);
        Settle();
        ExpectHolds(*picker, c);
        EXPECT_EQ(editor->cdsExpertise.FieldByName(QStringLiteral("de"))->AsFloat(),
                  double(DayOfDate(c.expected)));
        Save();
        EXPECT_EQ(ExpertiseOf(1),
                  (QList<QPair<int64_t, QString>>{{DayOfDate(c.expected), QStringLiteral("EK-1")}}));
    }
}

TEST_F(DateEntry, TabAndShiftTabInTheDateCellGoOnToTheGridsCells) {
    AddConclusion();
    ReplaceActs({{DayOf(2026, 11, 10), QString()}, {DayOf(2026, 11, 11), QStringLiteral("EK-2")}});
    Reopen();
    TmhDBGrid* grid = editor->mhDBGrid1;
    auto* picker = editor->DateTimePickerDB;

    // A date, Tab, and the number typed next is the act's number.
    ClickCell(0, 0);
    ASSERT_TRUE(picker->isVisible());
    TypeIntoFocus(QStringLiteral("05.03.2024"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    Settle();
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_EQ(editor->cdsExpertise.CurrentIndex(), 0);
    EXPECT_FALSE(picker->isVisible());
    TypeIntoFocus(QStringLiteral("EK-1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Settle();

    // A date in the second act, Shift+Tab, and the number typed next is the first act's.
    ClickCell(1, 0);
    ASSERT_TRUE(picker->isVisible());
    TypeIntoFocus(QStringLiteral("06.03.2024"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    Settle();
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_EQ(editor->cdsExpertise.CurrentIndex(), 0);
    TypeIntoFocus(QStringLiteral("EK-9"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Settle();

    Save();
    EXPECT_EQ(ExpertiseOf(1), (QList<QPair<int64_t, QString>>{{DayOf(2024, 3, 5), QStringLiteral("EK-9")},
                                                              {DayOf(2024, 3, 6), QStringLiteral("EK-2")}}));
}

TEST_F(DateEntry, SaveWhileADateIsTypedStoresWhatTheEntryShows) {
    AddConclusion();
    const struct {
        const char* name;
        QString typed;
        QDate stored;
        bool refused;
    } cases[] = {
        {"a two-digit year", QStringLiteral("05.03.24"), QDate(2024, 3, 5), false},
        {"day and month only", QStringLiteral("05.03"), QDate(2026, 11, 10), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        editor->TntDateTimePicker10->setDate(QDate(2020, 1, 1));
        TDateEdit* picker = editor->TntDateTimePicker9;
        picker->setDate(QDate(2026, 11, 10));
        editor->EditFIO9->setFocus();
        QTest::keyClick(editor->EditFIO9, Qt::Key_Tab);
        ASSERT_TRUE(picker->hasFocus());
        TypeIntoFocus(c.typed);
        // The save's button, which takes no focus.
        QTest::mouseClick(editor->MenuEdit->widgetForAction(editor->aOk), Qt::LeftButton);
        Settle();
        EXPECT_TRUE(prompter.Unexpected().isEmpty());
        EXPECT_EQ(McodValue(1, QStringLiteral("declarationDate")).toLongLong(), DayOfDate(c.stored));
        EXPECT_EQ(picker->text(), Shown(c.stored));
        EXPECT_EQ(picker->Refused(), c.refused);
    }
}

} // namespace
