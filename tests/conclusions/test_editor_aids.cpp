// The editor's input aids through its real widgets: the clean-up of memos, one-line edits and
// number masks over their cases; control characters kept out of the database; the "+" buttons
// of the directories; the goods rows with their buttons, Ctrl+Delete and the copy of the
// packing text to every row; the date editor of the expertise grid; the enabling, the
// information panel and the wheel.

#include "EditorFixture.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "mhGridParts.h"
#include "DateEdit.h"

#include "Statement.h"

#include <QCalendarWidget>
#include <QClipboard>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace qvtest;
using platform::PromptKind;

namespace {

// Builds QStrings from UTF-8 literals, so the Cyrillic test strings arrive with their letters
// intact.
QString Text(const char* s) {
    return QString::fromUtf8(s);
}

// Pastes through the system clipboard and the widget's own paste(), so the widget's paste handling
// runs rather than setText. Only QPlainTextEdit and QLineEdit targets paste; any other widget only
// gets the focus.
void Paste(QWidget* target, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    target->setFocus();
    Settle();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(target))
        memo->paste();
    else if (auto* edit = qobject_cast<QLineEdit*>(target))
        edit->paste();
    Settle();
}

// Types text key by key, letters outside ASCII included.
void Type(QWidget* target, const QString& text) {
    // Each QChar is sent as a key click with Key_unknown and the character as its text, so the
    // widget takes it through its text input whatever the letter is.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    Settle();
}

void Click(QWidget* w, const QPoint& at = QPoint()) {
    // A null point means the widget's centre. Because QPoint(0, 0) is null too, a click at the
    // exact top-left corner also lands in the centre.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
    Settle();
}

void Wheel(QWidget* target, int delta) {
    const QPoint pos = target->rect().center();
    // A vertical wheel event at the widget's centre with angle delta (0, delta). At 120 per notch,
    // -240 is two notches towards the user. sendEvent delivers it at once, with no Settle
    // afterwards.
    QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &e);
}

// Fixture for these tests: it builds one conclusion with goods rows, reads columns of the editor's
// goods dataset and lists the message boxes the prompter recorded.
class EditorAids : public EditorFixture {
protected:
    // Conclusion 1 of the given status with goods rows of the given packing texts.
    void AddConclusion(int64_t status, const QStringList& packings = {Text("ящик")}) {
        ConclusionRow r = RowWithSerial(1, 1, status);
        r.Expert = kFixtureUser;
        Add(r);
        // Goods rows are numbered from 1 in the order of the packings. For {"a", "b"} this gives
        // row 1 "товар 1" with packing a and row 2 "товар 2" with packing b. The other three
        // values are left null.
        int n = 0;
        for (const QString& packing : packings)
            AddGoods(1, {QString::number(++n), Text("товар ") + QString::number(n), std::nullopt, packing,
                         std::nullopt, std::nullopt});
    }
    QString Current(const char* field) {
        // Reads the named blob of the goods dataset's current row as text.
        return GetBlobAsWide(editor->cdsD.FieldByName(QString::fromLatin1(field)));
    }
    QStringList Column(const char* field) {
        QStringList values;
        TDataSet& d = editor->cdsD;
        for (int i = 0; i < d.RecordCount(); ++i) {
            // The field is read while peek is alive, and the results come back one per row in row
            // order. Later checks of CurrentIndex after Column show that the current row is not
            // moved for good.
            auto peek = d.PeekRecord(i);
            values << GetBlobAsWide(d.FieldByName(QString::fromLatin1(field)));
        }
        return values;
    }
    // Texts of every message box the prompter recorded, in call order. Tests compare whole lists,
    // so an extra or missing box fails them.
    QStringList BoxTexts() { return prompter.TextsOf(PromptKind::MessageBox); }
};

// ---- the clean-up ----

TEST_F(EditorAids, MemoTextIsCleanedUpOverItsCases) {
    OpenEditor(1);
    // Each case is the text given to SetText and the text the memo must then hold. Breaks become
    // CR LF, tab becomes a space and C0 control characters are dropped, while DEL (0x7F) and the
    // non-breaking space stay. For example, "a\n\nb" collapses to one break, but "a\r\n\r\nb"
    // keeps its blank line.
    const struct {
        const char* name;
        QString given;
        QString kept;
    } cases[] = {
        {"tab and lone LF", Text("a\tb\nc"), Text("a b\r\nc")},
        {"two LF are one line break", Text("a\n\nb"), Text("a\r\nb")},
        {"CR LF stays one line break", Text("a\r\nb"), Text("a\r\nb")},
        {"lone CR", Text("a\rb"), Text("a\r\nb")},
        {"a blank line stays", Text("a\r\n\r\nb"), Text("a\r\n\r\nb")},
        {"control characters",
         QStringLiteral("a") + QChar(0x01) + QChar(0x0B) + QChar(0x0C) + QChar(0x1F) + QStringLiteral("b") +
             QChar(0x7F),
         QStringLiteral("ab") + QChar(0x7F)},
        {"non-breaking space", QStringLiteral("a") + QChar(0xA0) + QStringLiteral("b"),
         QStringLiteral("a") + QChar(0xA0) + QStringLiteral("b")},
    };
    // The same cases run over both counterparty memos and the service-marks memo, so all three
    // share one clean-up.
    for (TWideMemo* memo : {editor->dbeName1, editor->dbeAddress1, editor->dbm3}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(memo->objectName().toStdString() + " " + c.name);
            memo->SetText(c.given);
            // Read back at once with no Settle: the clean-up is done inside SetText itself.
            EXPECT_EQ(memo->Text(), c.kept);
        }
    }
}

TEST_F(EditorAids, TypedAndPastedMemoTextKeepsItsLines) {
    OpenEditor(1);
    TWideMemo* memo = editor->dbeName1;
    memo->SetText(QString());
    memo->setFocus();
    Type(memo, Text("ООО"));
    // Two typed Returns keep a blank line, unlike two pasted or set LFs, which collapse to one
    // break.
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Return);
    Type(memo, QStringLiteral("x") + QChar(0xA0) + QStringLiteral("y"));
    EXPECT_EQ(memo->Text(), Text("ООО\r\n\r\nx") + QChar(0xA0) + QStringLiteral("y"));

    memo->SetText(QString());
    // Pasted text goes through the same clean-up as SetText: tab becomes a space and the lone LF
    // becomes CR LF.
    Paste(memo, Text("a\tb\nc"));
    EXPECT_EQ(memo->Text(), Text("a b\r\nc"));
}

TEST_F(EditorAids, PastedGoodsTextReachesTheRowCleaned) {
    OpenEditor(1);
    Paste(editor->dbm5, Text("винт\tМ6\nоцинк."));
    EXPECT_EQ(editor->dbm5->Text(), Text("винт М6\r\nоцинк."));
    // Right after the paste, with no Post, the d5 blob already holds the cleaned text as UTF-16LE
    // bytes.
    EXPECT_EQ(editor->cdsD.FieldByName(QStringLiteral("d5"))->AsBytes(), Utf16Le(Text("винт М6\r\nоцинк.")));
}

TEST_F(EditorAids, OneLineEditsLoseLineBreaksAndControlCharacters) {
    OpenEditor(1);
    for (QLineEdit* edit : {editor->EditFIO9, editor->EditFIO10}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        // One-line edits drop line breaks entirely instead of replacing them. Tab still becomes a
        // space and 0x02 vanishes, so "Иванов\r\nИ.\tИ." plus 0x02 becomes "ИвановИ. И.".
        edit->setText(Text("Иванов\r\nИ.\tИ.") + QChar(0x02));
        EXPECT_EQ(edit->text(), Text("ИвановИ. И."));
        edit->clear();
        // A pasted LF is dropped the same way: "Петров\nП." becomes "ПетровП.".
        Paste(edit, Text("Петров\nП."));
        EXPECT_EQ(edit->text(), Text("ПетровП."));
    }
}

TEST_F(EditorAids, UnfilledNumberPositionsReadAsZeros) {
    OpenEditor(1);
    editor->EditCertNo->setText(QStringLiteral("12"));
    // The certificate number mask has seven positions and shows the unfilled ones as zeros, so
    // "12" reads "1200000". The reference number has six, so "7" reads "700000".
    EXPECT_EQ(editor->EditCertNo->displayText(), QStringLiteral("1200000"));
    editor->dbeRefNumNum->setText(QStringLiteral("7"));
    EXPECT_EQ(editor->dbeRefNumNum->displayText(), QStringLiteral("700000"));
    // Typed over from the start.
    editor->EditCertNo->setFocus();
    editor->EditCertNo->setCursorPosition(0);
    // Typing from position 0 overwrites the digits rather than inserting before them: "34" over
    // "1200000" gives "3400000", not "341200000".
    QTest::keyClicks(editor->EditCertNo, QStringLiteral("34"));
    EXPECT_EQ(editor->EditCertNo->displayText(), QStringLiteral("3400000"));
}

TEST_F(EditorAids, ControlCharactersNeverReachTheDatabase) {
    AddConclusion(6);
    OpenEditor(2);
    // A status-6 conclusion opened in mode 2 is editable, as the enabling cases below show, so OK
    // can save it.
    editor->dbm3->SetText(QStringLiteral("x") + QChar(0x02) + QStringLiteral("y"));
    editor->EditFIO10->clear();
    Paste(editor->EditFIO10, QStringLiteral("K") + QChar(0x1B) + QStringLiteral("L"));
    editor->aOKExecute();
    // OK must save without any message box.
    ASSERT_TRUE(prompter.Unexpected().isEmpty());
    // supportInfo is stored as UTF-16LE while fio10 is stored as single bytes. In both, the
    // control characters (0x02 and ESC 0x1B) are gone.
    EXPECT_EQ(McodValue(1, QStringLiteral("supportInfo")).toByteArray(), Utf16Le(QStringLiteral("xy")));
    EXPECT_EQ(McodValue(1, QStringLiteral("fio10")).toByteArray(), QByteArray("KL"));
}

// ---- modified, and the question on hide ----

TEST_F(EditorAids, HidingWithChangesAsksAndKeepsOrDropsThem) {
    AddConclusion(6);
    OpenEditor(2);
    EXPECT_FALSE(editor->Modified);
    // Nothing changed: no question.
    editor->hide();
    EXPECT_TRUE(prompter.Calls().isEmpty());

    editor->show();
    Settle();
    editor->EditFIO9->setText(Text("Новый"));
    EXPECT_TRUE(editor->Modified);
    // The answer is queued before hide() because the save question is asked during the hide
    // itself.
    prompter.AnswerMessageBox(platform::IDNO);
    editor->hide();
    EXPECT_EQ(BoxTexts(), QStringList{Text("Сохранить изменения?")});
    // No drops the change: Modified is cleared, the stored declaratorFio keeps its fixture value
    // and the information panel is left empty.
    EXPECT_FALSE(editor->Modified);
    EXPECT_EQ(McodValue(1, QStringLiteral("declaratorFio")).toByteArray(), Text("Сидоров С. С.").toUtf8());
    EXPECT_TRUE(editor->mInfo->toPlainText().isEmpty());

    editor->show();
    Settle();
    editor->EditFIO9->setText(Text("Новый"));
    // Yes saves: EditFIO9's text reaches declaratorFio as UTF-8.
    prompter.AnswerMessageBox(platform::IDYES);
    editor->hide();
    EXPECT_TRUE(prompter.Unexpected().isEmpty());
    EXPECT_EQ(McodValue(1, QStringLiteral("declaratorFio")).toByteArray(), Text("Новый").toUtf8());
}

TEST_F(EditorAids, ChangesOfTheListsCountAsChanges) {
    AddConclusion(6);
    OpenEditor(2);
    ASSERT_FALSE(editor->Modified);
    // Adding a goods row marks the editor modified.
    Click(editor->ButtonAdd);
    EXPECT_TRUE(editor->Modified);
    // Reset so the expertise check below stands on its own.
    editor->Modified = false;
    // A field change in the expertise dataset counts as a change too.
    editor->cdsExpertise.FieldByName(QStringLiteral("nume"))->SetAsString(QStringLiteral("1"));
    EXPECT_TRUE(editor->Modified);
}

// ---- "+" buttons ----

TEST_F(EditorAids, CounterpartyIsStoredOnce) {
    OpenEditor(1);
    editor->dbeName1->SetText(Text("ООО «Ромашка»"));
    editor->dbeAddress1->SetText(Text("г. Тверь\r\nул. Новая, 2"));
    // The second click finds the same name and address pair already stored, so it gets the
    // duplicate message and adds no row.
    Click(editor->p1add);
    Click(editor->p1add);
    const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
    ASSERT_EQ(boxes.size(), 2);
    // The box joins the name and the address with "\n\r", while the address keeps its own CR LF
    // inside.
    EXPECT_EQ(boxes[0].text, Text("Добавлено значение\n\rООО «Ромашка»\n\rг. Тверь\r\nул. Новая, 2"));
    EXPECT_EQ(boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONINFORMATION);
    EXPECT_EQ(boxes[1].text, Text("Такая информация в справочнике уже есть"));
    // Exactly one Contragent row must exist, with both columns stored as UTF-16LE.
    platform::sqlite::Statement s(Db(), QStringLiteral("select nameT, nameB from Contragent"));
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.ColumnBytes(0), Utf16Le(Text("ООО «Ромашка»")));
    EXPECT_EQ(s.ColumnBytes(1), Utf16Le(Text("г. Тверь\r\nул. Новая, 2")));
    EXPECT_FALSE(s.Step());
}

TEST_F(EditorAids, PhrasesAndDefaultsAreStoredWithTheirMessages) {
    OpenEditor(1);
    editor->dbm3->SetText(Text("Копия"));
    Click(editor->p3add);
    // A repeated phrase gets the duplicate message, but setting a default twice reports "set" each
    // time, because the default is replaced.
    Click(editor->p3add);
    editor->EditFIO9->setText(Text("Иванов И. И."));
    Click(editor->pFIO9add);
    editor->EditFIO9->setText(Text("Петров П. П."));
    Click(editor->pFIO9add);
    EXPECT_EQ(BoxTexts(), (QStringList{Text("Добавлено значение\n\rКопия"), Text("Такая информация уже есть"),
                                       Text("Установлено значение\n\rИванов И. И."),
                                       Text("Установлено значение\n\rПетров П. П.")}));
    // A default keeps one value.
    EXPECT_EQ(Count(QStringLiteral("select count(*) from Phrase where stype = 43")), 1);
    QString def;
    dm->ReadPhrase(43, def);
    EXPECT_EQ(def, Text("Петров П. П."));
    // Phrase names are UTF-16LE blobs, so the lookup uses an SQLite x'…' blob literal of the hex
    // bytes.
    EXPECT_EQ(Count(QStringLiteral("select count(*) from Phrase where stype = 5 and name = x'") +
                    QString::fromLatin1(Utf16Le(Text("Копия")).toHex()) + QStringLiteral("'")),
              1);
}

// ---- goods rows ----

TEST_F(EditorAids, GoodsRowButtonsAddInsertAndDelete) {
    AddConclusion(6, {Text("a"), Text("b")});
    OpenEditor(2);
    TClientDataSet& d = editor->cdsD;
    ASSERT_EQ(Column("d6p"), (QStringList{Text("a"), Text("b")}));
    // ButtonAdd appends after the last row and makes it current. Row 3 gets index 2 and fVirtual
    // 1.
    Click(editor->ButtonAdd);
    EXPECT_EQ(d.RecordCount(), 3);
    EXPECT_EQ(d.CurrentIndex(), 2);
    EXPECT_EQ(d.FieldByName(QStringLiteral("fVirtual"))->AsInteger(), 1);
    // The live panel follows the current row.
    EXPECT_EQ(editor->dbcgData->PanelIndex(), 2);
    EXPECT_EQ(editor->dbcgData->Panel()->geometry(), editor->dbcgData->PanelRect(2));

    // A click on the first painted panel makes its row current; "↑" inserts before it.
    Click(editor->dbcgData, editor->dbcgData->PanelRect(0).center());
    EXPECT_EQ(d.CurrentIndex(), 0);
    // Insert puts the new row before the current one and keeps the index at 0, which now points to
    // the new row.
    Click(editor->pInsert);
    EXPECT_EQ(d.RecordCount(), 4);
    EXPECT_EQ(d.CurrentIndex(), 0);
    editor->dbe6p->setFocus();
    QTest::keyClicks(editor->dbe6p, QStringLiteral("z"));
    // Moving to panel 3 leaves the first row, so the typed "z" shows in its packing column. The
    // appended row's packing stays empty.
    Click(editor->dbcgData, editor->dbcgData->PanelRect(3).center());
    EXPECT_EQ(Column("d6p"), (QStringList{QStringLiteral("z"), Text("a"), Text("b"), QString()}));

    // "x" deletes the current row without a question; an emptied list gets one row again.
    for (int i = 0; i < 4; ++i)
        Click(editor->pDel);
    EXPECT_EQ(d.RecordCount(), 0);
    // A delete on the empty list raises no message box; the last check shows no prompter call at
    // all.
    Click(editor->pDel);
    Click(editor->ButtonAdd);
    EXPECT_EQ(d.RecordCount(), 1);
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

TEST_F(EditorAids, OtherPanelsArePaintedFromTheirOwnRows) {
    AddConclusion(6, {Text("a"), Text("b"), Text("c")});
    OpenEditor(2);
    TDBCtrlGrid* grid = editor->dbcgData;
    ASSERT_EQ(editor->cdsD.CurrentIndex(), 0);
    // Grabs the pixels of one panel of the control grid as an image.
    const auto panel = [&](int index) { return grid->grab(grid->PanelRect(index)).toImage(); };
    // Rows 2 and 3 differ in their packing only.
    EXPECT_NE(panel(1), panel(2));
    TClientDataSet& d = editor->cdsD;
    // Makes the last row a copy of row 2 in number, name and packing.
    d.Last();
    d.Edit();
    SetBlobFromWide(Text("b"), d.FieldByName(QStringLiteral("d6p")));
    SetBlobFromWide(Text("товар 2"), d.FieldByName(QStringLiteral("d5")));
    SetBlobFromWide(QStringLiteral("2"), d.FieldByName(QStringLiteral("d4")));
    d.Post();
    // Back to the first row, so panels 1 and 2 are both non-current and painted the same way;
    // equal images show each panel is painted from its own row.
    d.First();
    Settle();
    EXPECT_EQ(panel(1), panel(2));
}

TEST_F(EditorAids, CtrlDeleteOfAGoodsRowAsksFirst) {
    AddConclusion(6, {Text("a"), Text("b")});
    OpenEditor(2);
    editor->dbm5->setFocus();
    Settle();
    prompter.AnswerMessageBox(platform::IDNO);
    // No keeps both rows.
    QTest::keyClick(editor->dbm5, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(editor->cdsD.RecordCount(), 2);
    prompter.AnswerMessageBox(platform::IDYES);
    // Yes deletes the current row, the first one, so only "b" is left.
    QTest::keyClick(editor->dbm5, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(BoxTexts(),
              (QStringList{Text("Удалить товарную позицию?"), Text("Удалить товарную позицию?")}));
    EXPECT_EQ(Column("d6p"), QStringList{Text("b")});
}

TEST_F(EditorAids, CopyOfThePackingToEveryRow) {
    AddConclusion(6, {Text("a"), QString(), Text("c")});
    OpenEditor(2);
    TDBCtrlGrid* grid = editor->dbcgData;
    TmhTntDBMemo* packing = editor->dbe6p;
    // The glyph is drawn from packing.x - 17 and packing.y + 1, so this point lies 8 px right of
    // its left edge and 7 px below its top.
    const QPoint glyph(packing->x() - 9, packing->y() + 8);

    // The glyph is drawn on the current panel, left of the packing field.
    const QImage panel = grid->Panel()->grab().toImage();
    const QImage copy = editor->CopyGlyph.toImage();
    bool drawn = true;
    for (int y = 0; y < copy.height(); ++y)
        for (int x = 0; x < copy.width(); ++x)
            if (qAlpha(copy.pixel(x, y)) == 255)
                drawn = drawn && panel.pixel(packing->x() - 17 + x, packing->y() + 1 + y) == copy.pixel(x, y);
    EXPECT_TRUE(drawn);

    // An empty packing asks nothing and changes nothing.
    Click(grid, grid->PanelRect(1).center());
    ASSERT_EQ(editor->cdsD.CurrentIndex(), 1);
    // Row 1 was built with an empty packing.
    Click(grid->Panel(), glyph);
    EXPECT_TRUE(prompter.Calls().isEmpty());

    // What is typed counts; No changes nothing, Yes copies to every row and stays on the row.
    packing->setFocus();
    Type(packing, Text("мешок"));
    prompter.AnswerMessageBox(platform::IDNO);
    // The question quotes the typed packing before any Post, and No leaves the other rows as they
    // were.
    Click(grid->Panel(), glyph);
    EXPECT_EQ(BoxTexts(), QStringList{Text("Размножить \"мешок\" в остальные записи?")});
    EXPECT_EQ(Column("d6p"), (QStringList{Text("a"), Text("мешок"), Text("c")}));
    prompter.AnswerMessageBox(platform::IDYES);
    Click(grid->Panel(), glyph);
    EXPECT_EQ(Column("d6p"), (QStringList{Text("мешок"), Text("мешок"), Text("мешок")}));
    EXPECT_EQ(editor->cdsD.CurrentIndex(), 1);
    // A click beside the glyph copies nothing.
    prompter.Clear();
    // At packing.x - 19 the click is 2 px left of the glyph's left edge.
    Click(grid->Panel(), QPoint(packing->x() - 19, packing->y() + 8));
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

// ---- the expertise grid ----

TEST_F(EditorAids, DateEditorLiesOverTheFocusedDateCellOnly) {
    AddConclusion(6);
    // The acts are dated 10 and 5 days back, so row 1 (the second act) holds today minus 5.
    AddExpertise(1, TestToday() - 10, Text("ЭК-1"));
    AddExpertise(1, TestToday() - 5, Text("ЭК-2"));
    OpenEditor(2);
    TmhDBGrid* grid = editor->mhDBGrid1;
    TDateEdit* picker = editor->DateTimePickerDB;
    EXPECT_FALSE(picker->isVisible());
    // Field 10 at the bottom of the blank is scrolled into view.
    Settle();
    // The grid sits low in the scrolled page; scrolling to the maximum makes its viewport visible.
    editor->sbEdit->verticalScrollBar()->setValue(editor->sbEdit->verticalScrollBar()->maximum());
    Settle();
    ASSERT_FALSE(grid->viewport()->visibleRegion().isEmpty());

    // The second act's date cell, focused.
    const QRect cell = grid->visualRect(grid->GridModel()->index(1, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    grid->setFocus();
    grid->viewport()->update();
    Settle();
    ASSERT_TRUE(picker->isVisible());
    // The cell is mapped into gb12's coordinates, the frame the picker's geometry is compared in.
    const QRect over(grid->viewport()->mapTo(editor->gb12, cell.topLeft()), cell.size());
    EXPECT_TRUE(picker->geometry().contains(over.center()));
    EXPECT_EQ(picker->date(), platform::DateFromDays(TestToday() - 5));

    // Leaving the date column hides it.
    QTest::keyClick(grid, Qt::Key_Right);
    Settle();
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_FALSE(picker->isVisible());
    grid->viewport()->update();
    Settle();
    EXPECT_FALSE(picker->isVisible());

    // A key typed in the date column goes to the editor; its date reaches the row.
    QTest::keyClick(grid, Qt::Key_Left);
    Settle();
    // A key typed in the date column moves the focus to the picker.
    QTest::keyClick(grid, Qt::Key_1);
    Settle();
    EXPECT_TRUE(picker->hasFocus());
    EXPECT_TRUE(picker->isVisible());
    picker->setDate(QDate(2024, 1, 9));
    EXPECT_EQ(editor->cdsExpertise.CurrentIndex(), 1);
    // The chosen date reaches the current act's de field as a day count.
    EXPECT_EQ(editor->cdsExpertise.FieldByName(QStringLiteral("de"))->AsFloat(), double(DayOf(2024, 1, 9)));
}

TEST_F(EditorAids, DateEditorShowsWhatTheActsDateFieldHolds) {
    AddConclusion(6);
    AddExpertise(1, TestToday() - 5, Text("ЭК-1"));
    OpenEditor(2);
    TmhDBGrid* grid = editor->mhDBGrid1;
    TDateEdit* picker = editor->DateTimePickerDB;
    TDataSet& acts = editor->cdsExpertise;
    Settle();
    editor->sbEdit->verticalScrollBar()->setValue(editor->sbEdit->verticalScrollBar()->maximum());
    Settle();
    // Selects the date column and repaints, so the picker is shown over the current act.
    auto focusDateCell = [&] {
        grid->setFocus();
        grid->SetSelectedIndex(0);
        grid->viewport()->update();
        Settle();
    };
    auto de = [&] { return acts.FieldByName(QStringLiteral("de")); };
    // A new act before the current one, its number typed first as the grid's hint asks.
    auto newAct = [&](const QString& number) {
        grid->setFocus();
        // Insert adds a new act before the current one. The number cell (column 1) is clicked,
        // then the first character goes to the grid and the rest to whatever widget the grid gave
        // the focus.
        QTest::keyClick(grid, Qt::Key_Insert);
        Settle();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid->visualRect(grid->GridModel()->index(acts.CurrentIndex(), 1)).center());
        QTest::sendKeyEvent(QTest::Click, grid, Qt::Key_unknown, number.left(1), Qt::NoModifier);
        QTest::keyClicks(QApplication::focusWidget(), number.mid(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        Settle();
        // The act stays in insert state; it is not posted yet.
        ASSERT_EQ(acts.State(), dsInsert);
        ASSERT_EQ(acts.FieldByName(QStringLiteral("nume"))->AsString(), number);
    };
    // An invalid date means the field is null and the picker is blank. A valid one means de equals
    // the date's day count and the picker shows dd.MM.yyyy.
    auto expectShows = [&](const QDate& date) {
        ASSERT_TRUE(picker->isVisible());
        if (!date.isValid()) {
            EXPECT_TRUE(de()->IsNull());
            EXPECT_TRUE(picker->IsEmpty());
            EXPECT_FALSE(picker->date().isValid());
            EXPECT_TRUE(picker->text().trimmed().isEmpty()) << picker->text().toStdString();
        } else {
            ASSERT_FALSE(de()->IsNull());
            EXPECT_EQ(de()->AsFloat(), double(platform::DaysFromDayZero(date)));
            EXPECT_EQ(picker->text(), date.toString(QStringLiteral("dd.MM.yyyy")));
        }
    };
    const QDate stored = platform::DateFromDays(TestToday() - 5);

    // The stored act shows its date.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->GridModel()->index(0, 0)).center());
    focusDateCell();
    expectShows(stored);

    // A new act has no date, and the editor over it shows none: neither today's nor the last.
    newAct(QStringLiteral("K-2"));
    focusDateCell();
    expectShows(QDate());

    // A typed date is the field's date.
    QTest::keyClick(grid, Qt::Key_0);
    Settle();
    ASSERT_TRUE(picker->hasFocus());
    QTest::keyClicks(picker, QStringLiteral("9.01.2024"));
    Settle();
    expectShows(QDate(2024, 1, 9));

    // Another act and back: each shows its own (the new act went before the stored one).
    acts.Post();
    ASSERT_EQ(acts.RecordCount(), 2);
    acts.Last();
    focusDateCell();
    expectShows(stored);
    acts.First();
    focusDateCell();
    expectShows(QDate(2024, 1, 9));

    // A date half typed and left is no date: the editor shows the field again.
    newAct(QStringLiteral("K-3"));
    focusDateCell();
    expectShows(QDate());
    QTest::keyClick(grid, Qt::Key_0);
    Settle();
    ASSERT_TRUE(picker->hasFocus());
    // Leaving the picker with only "0" typed leaves the field null.
    grid->setFocus();
    Settle();
    focusDateCell();
    expectShows(QDate());

    // The calendar opened over no date shows the current month; the day chosen there is stored.
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 6, picker->height() / 2));
    Settle();
    QCalendarWidget* calendar = picker->calendarWidget();
    ASSERT_TRUE(calendar->isVisible());
    const QDate today = platform::DateFromDays(TestToday());
    EXPECT_EQ(calendar->yearShown(), today.year());
    EXPECT_EQ(calendar->monthShown(), today.month());
    // Selects the day two days back; Return below takes it into the field.
    calendar->setSelectedDate(today.addDays(-2));
    // Return in its days, which have the focus, takes the day.
    QWidget* days = QApplication::focusWidget();
    ASSERT_TRUE(days && calendar->isAncestorOf(days));
    QTest::keyClick(days, Qt::Key_Return);
    Settle();
    focusDateCell();
    expectShows(today.addDays(-2));

    // A step up or down from no date starts at today.
    acts.Post();
    newAct(QStringLiteral("K-4"));
    focusDateCell();
    expectShows(QDate());
    picker->setFocus();
    Settle();
    // Down from an empty date gives today, not the day before.
    QTest::keyClick(picker, Qt::Key_Down);
    Settle();
    focusDateCell();
    expectShows(today);
}

TEST_F(EditorAids, CtrlDeleteOfAnExpertiseActAsksFirst) {
    AddConclusion(6);
    AddExpertise(1, TestToday(), Text("ЭК-1"));
    OpenEditor(2);
    TmhDBGrid* grid = editor->mhDBGrid1;
    grid->setFocus();
    Settle();
    prompter.AnswerMessageBox(platform::IDNO);
    // No keeps the act.
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(editor->cdsExpertise.RecordCount(), 1);
    prompter.AnswerMessageBox(platform::IDYES);
    // Yes deletes it, leaving no acts.
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(BoxTexts(),
              (QStringList{Text("Удалить запись об экспертизе?"), Text("Удалить запись об экспертизе?")}));
    EXPECT_EQ(editor->cdsExpertise.RecordCount(), 0);
}

// ---- enabling, information panel, wheel ----

TEST_F(EditorAids, EditableControlsFollowStatusModeAndDuplicate) {
    // Status 6 is editable in mode 2 and status 7 is not, unless mode 3 opens it as a template. A
    // duplicate in progress or blocked mode turns editing off.
    const struct {
        const char* name;
        int64_t status;
        uint8_t mode;
        bool duplicate;
        bool blocked;
        bool editable;
    } cases[] = {
        {"project", 6, 2, false, false, true},
        {"issued", 7, 2, false, false, false},
        {"template of issued", 7, 3, false, false, true},
        {"duplicate", 7, 4, true, false, false},
        {"blocked", 6, 2, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddConclusion(c.status);
        OpenEditor(c.mode);
        // The flags are set after OpenEditor, so SetEnableActions is called again to apply them.
        DuplicateInProgress = c.duplicate;
        BlockedMode = c.blocked;
        editor->SetEnableActions();
        EXPECT_EQ(EditAllowed, c.editable);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 editor->p1, editor->p5, editor->p3, editor->p6, editor->dbeName1, editor->dbeAddress1,
                 editor->dbm3, editor->ButtonAdd, editor->pDel, editor->dbe4, editor->dbm5, editor->dbe7,
                 editor->dbe6p, editor->dbe6c})
            EXPECT_EQ(w->isEnabled(), c.editable) << w->objectName().toStdString();
        // These stay as they are.
        for (QWidget* w :
             std::initializer_list<QWidget*>{editor->EditCertNo, editor->EditFIO9, editor->EditFIO10,
                                             editor->mhDBGrid1, editor->dbe8, editor->pInsert, editor->p1add})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        // The editor, the flags and the mcod and dcod tables are reset, so the next case adds
        // conclusion 1 again on empty tables.
        editor.reset();
        BlockedMode = false;
        DuplicateInProgress = false;
        for (const char* table : {"mcod", "dcod"})
            platform::sqlite::Statement(Db(), QStringLiteral("delete from ") + QString::fromLatin1(table))
                .Execute();
    }
}

TEST_F(EditorAids, InformationPanelShowsTheHintOfTheEnteredField) {
    AddConclusion(6);
    OpenEditor(2);
    // The panel is hidden until a field is entered.
    EXPECT_FALSE(editor->pInfo->isVisible());
    editor->EditFIO9->setFocus();
    Settle();
    // Entering EditFIO9 shows the tooltip of its group box gb11.
    EXPECT_EQ(editor->mInfo->toPlainText(), editor->gb11->toolTip());
    EXPECT_TRUE(editor->pInfo->isVisible());
    editor->dbe4->setFocus();
    Settle();
    EXPECT_EQ(editor->mInfo->toPlainText(), Text("4. Указывается порядковый номер товара"));
    editor->dbm3->setFocus();
    Settle();
    EXPECT_TRUE(editor->mInfo->toPlainText().startsWith(Text("В данную графу могут быть")));

    EXPECT_EQ(editor->pInfo->height(), 50);
    // A double-click on iInfo switches the panel between 50 and 100 px high.
    QTest::mouseDClick(editor->iInfo, Qt::LeftButton);
    Settle();
    EXPECT_EQ(editor->pInfo->height(), 100);
    QTest::mouseDClick(editor->iInfo, Qt::LeftButton);
    Settle();
    EXPECT_EQ(editor->pInfo->height(), 50);
}

TEST_F(EditorAids, WheelScrollsThePageUnlessAHeaderMemoHasTheFocus) {
    AddConclusion(6);
    OpenEditor(2);
    // At 300 px high the page has a lot to scroll, with a maximum over 300.
    editor->resize(760, 300);
    Settle();
    QScrollBar* page = editor->sbEdit->verticalScrollBar();
    ASSERT_GT(page->maximum(), 300);
    EXPECT_TRUE(WheelScrollsPage);

    page->setValue(0);
    // The memo has no focus, so two notches scroll the page by 120.
    Wheel(editor->dbm3->viewport(), -240);
    EXPECT_EQ(page->value(), 120);

    // The service-marks memo, with more lines than it shows, scrolls itself.
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QString::number(i);
    editor->dbm3->SetText(lines.join(QStringLiteral("\r\n")));
    editor->dbm3->setFocus();
    Settle();
    EXPECT_FALSE(WheelScrollsPage);
    // With the focus in the long memo, the memo scrolls and the page stays at 120.
    Wheel(editor->dbm3->viewport(), -240);
    EXPECT_EQ(page->value(), 120);
    EXPECT_GT(editor->dbm3->verticalScrollBar()->value(), 0);

    // A click into field 9 gives the wheel back to the page.
    Click(editor->EditFIO9);
    EXPECT_TRUE(WheelScrollsPage);
    // Two notches up bring the page back from 120 to 0.
    Wheel(editor->EditFIO9, 240);
    EXPECT_EQ(page->value(), 0);
}

} // namespace
