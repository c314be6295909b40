// The counterparty and phrase directories driven through their widgets: adding a pair or a
// phrase once, deleting exactly the current one, the two searches of the selected column, the
// memos following the selected row, the wheel's queued one-record moves, and the choice handed
// back to the caller.

#include "DataFixture.h"
#include "TestApplication.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "FormContragent.h"
#include "FormPhrase.h"
#include "mhGridParts.h"
#include "uFormMain.h"
#include "zqFiles.h"

#include "Statement.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringEncoder>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QKeyEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

using platform::PromptKind;
using platform::sqlite::Statement;

namespace {

// Drives the counterparty and phrase directory dialogs through real widget events and checks the
// results in two places: the Contragent and Phrase tables, read over the test's own connection,
// and the data module's ASQContragent and ASQPhrase data sets. Free helpers turn clicks, typed
// characters, memo lines and wheel turns into events and let queued work run after each one. The
// Directories fixture seeds rows and reads them back as UTF-16LE text. Each test acts as a user
// would, then compares stored rows, the current record, error log entries and the choice that exec
// hands back; picking steps are queued on a zero timer so they run inside the dialog's modal loop.
QApplication& App() {
    return qvtest::TestApplication<QApplication>("test_directories");
}

// UTF-16LE bytes of text, by Qt's own encoder.
QByteArray Utf16Le(const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    // The tests hex this and compare it with SQLite's hex() of the stored BLOB, so byte order
    // matters: the letter 'А' (U+0410) becomes 10 04, low byte first.
    return encoder.encode(text);
}

QPoint CellCenter(TmhDBGrid* grid, int record, int column) {
    // Grid rows are taken as record indexes counted from 0, while RecNo counts from 1. The centre
    // of the visual rect keeps the click off the cell borders.
    return grid->visualRect(grid->GridModel()->index(record, column)).center();
}

void ClickCell(TmhDBGrid* grid, int record, int column) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, CellCenter(grid, record, column));
    // Lets the slots queued by the click run before the caller checks the cursor or the memos.
    QCoreApplication::processEvents();
}

// A click, then the repaints and queued work it leads to, as between two steps of a user.
void Click(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
}

void Press(QToolBar* toolBar, QAction* action) {
    // The action is pressed through the button the toolbar made for it, as a user's click would
    // press it. ASSERT_NE in a void helper ends only this helper, but the failure is still
    // recorded for the test.
    QWidget* button = toolBar->widgetForAction(action);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
}

// Key presses of text, one character each (the test library's own typing knows only ASCII keys).
void KeyClicks(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // Key_unknown carrying the character as the event's text makes edits insert it, Cyrillic
        // included. sendEvent delivers to this widget directly, whatever holds focus.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

void Type(QWidget* edit, const QString& text) {
    // Focus comes first so that widgets reacting to focus behave as they would for a user.
    // processEvents then lets the work queued by every keystroke, such as a search, finish before
    // the caller checks.
    edit->setFocus();
    KeyClicks(edit, text);
    QCoreApplication::processEvents();
}

// Types lines into a memo, one Return between them.
void TypeLines(QPlainTextEdit* memo, const QStringList& lines) {
    // Clearing first makes each call replace the memo's text, so the second round of an add types
    // the same lines again instead of appending. With no lines the memo is left empty.
    memo->clear();
    memo->setFocus();
    for (int i = 0; i < lines.size(); ++i) {
        // The Return typed between lines shows as "\n" in toPlainText, while the stored row holds
        // "\r\n", as the first test's name shows.
        if (i > 0)
            QTest::keyClick(memo, Qt::Key_Return);
        KeyClicks(memo, lines[i]);
    }
}

void Wheel(QWidget* target, int delta) {
    // The angle delta is in eighths of a degree, 120 per notch: positive turns away from the user,
    // negative towards. The pixel delta stays zero, as for a plain mouse wheel.
    const QPoint pos = target->rect().center();
    QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &e);
}

// The record of dataSet whose BLOB field holds text, -1 when none.
int RecordOf(TDataSet& dataSet, const QString& field, const QString& text) {
    for (int i = 0; i < dataSet.RecordCount(); ++i) {
        // The returned object is held in a local so that it lives until the end of the loop body,
        // while the field is read.
        auto peek = dataSet.PeekRecord(i);
        if (GetBlobAsWide(dataSet.FieldByName(field)) == text)
            return i;
    }
    return -1;
}

QString Current(TDataSet& dataSet, const QString& field) {
    // The field of the data set's current record, read as wide text; the tests use it after a
    // click or a search to see where the cursor went.
    return GetBlobAsWide(dataSet.FieldByName(field));
}

// Each test gets the opened data module dm and its database from OpenedDataFixture. SetUp makes
// sure the QApplication exists before the base SetUp runs and before any dialog is built.
class Directories : public qvtest::OpenedDataFixture {
protected:
    void SetUp() override {
        App();
        OpenedDataFixture::SetUp();
    }

    void Show(QDialog& dialog) {
        // Waits until the window is exposed, then runs pending events, so work queued while
        // showing has run before the test reads the grid.
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
    }

    // Rows written and read over the test's own connection.
    void InsertPair(const QString& name, const QString& address) {
        // Named parameters carry the text, so the quotes and semicolons that some names and
        // addresses hold do not change the statement.
        Statement s(Db(), QStringLiteral("insert into Contragent (nameT, nameB) values (:t, :b)"));
        s.BindWide(QStringLiteral(":t"), name);
        s.BindWide(QStringLiteral(":b"), address);
        s.Execute();
    }
    void InsertPhrase(int type, const QString& name) {
        Statement s(Db(), QStringLiteral("insert into Phrase (stype, name) values (:s, :n)"));
        s.BindInt64(QStringLiteral(":s"), type);
        s.BindWide(QStringLiteral(":n"), name);
        s.Execute();
    }
    // Every pair as name "|" address, in name order (the bytes read as UTF-16LE).
    QStringList Pairs() {
        QStringList pairs;
        // An empty pair comes out as "|" alone, which is how the first test's empty case appears
        // in the list.
        Statement s(Db(), QStringLiteral("select nameT, nameB from Contragent order by nameT, nameB"));
        while (s.Step())
            pairs << qvtest::WideOf(s.ColumnBytes(0)) + QLatin1Char('|') + qvtest::WideOf(s.ColumnBytes(1));
        return pairs;
    }
    QStringList PhrasesOf(int type) {
        QStringList names;
        // Only the rows of the given stype, ordered by name.
        Statement s(Db(), QStringLiteral("select name from Phrase where stype = :s order by name"));
        s.BindInt64(QStringLiteral(":s"), type);
        while (s.Step())
            names << qvtest::WideOf(s.ColumnBytes(0));
        return names;
    }
    // The places of the error entries written since SetUp.
    QStringList ErrorPlaces() {
        QStringList places;
        // value(0) gives an empty place for an entry without strings, rather than failing.
        for (const auto& record : EventsWithId(EventId::Error))
            places << record.strings.value(0);
        return places;
    }
    QStringList ShownNames(TDataSet& dataSet, const QString& field) {
        // Walks the records from 0 to RecordCount-1 in the data set's own order, so the list shows
        // both which rows the dialog loaded and in what order.
        QStringList names;
        for (int i = 0; i < dataSet.RecordCount(); ++i) {
            auto peek = dataSet.PeekRecord(i);
            names << GetBlobAsWide(dataSet.FieldByName(field));
        }
        return names;
    }
};

// ---------------------------------------------------------------------------------------------
// Counterparties

TEST_F(Directories, AddingAPairTwiceStoresItOnceAsWideBlobsAlsoWhenEmpty) {
    TfContragent dialog;
    Show(dialog);
    // The name has quotes, an apostrophe and CRLF; the address has SQL-like text. Both must be
    // stored exactly as typed.
    const QString name = QStringLiteral("ООО \"Ромашка\"\r\nфилиал O'Brien");
    const QString address = QStringLiteral("г. Минск; DROP TABLE Contragent; --");

    struct Case {
        QStringList nameLines;
        QStringList addressLines;
        QString storedName;
        QString storedAddress;
    };
    // The first case's two typed lines are stored joined by CRLF, equal to name. The second case
    // adds a pair of two empty memos.
    const Case cases[] = {
        {{QStringLiteral("ООО \"Ромашка\""), QStringLiteral("филиал O'Brien")}, {address}, name, address},
        {{}, {}, QString(), QString()},
    };
    for (const Case& c : cases) {
        // Each pair is typed and added twice; a count of 1 per pair shows that the second add
        // replaced the first instead of duplicating it.
        for (int round = 0; round < 2; ++round) {
            TypeLines(dialog.MemoT, c.nameLines);
            TypeLines(dialog.MemoB, c.addressLines);
            Click(dialog.BitBtnAdd);
        }
        // Compares by bound wide text, so only rows with the same bytes match. count(*) shows
        // duplicates, typeof the storage class, and hex the exact bytes.
        Statement s(Db(),
                    QStringLiteral("select count(*), typeof(nameT), typeof(nameB), hex(nameT), hex(nameB) "
                                   "from Contragent where nameT = :t and nameB = :b"));
        s.BindWide(QStringLiteral(":t"), c.storedName);
        s.BindWide(QStringLiteral(":b"), c.storedAddress);
        ASSERT_TRUE(s.Step());
        EXPECT_EQ(s.ColumnInt64(0), 1) << c.storedName.toStdString();
        EXPECT_EQ(s.ColumnText(1), QStringLiteral("blob"));
        EXPECT_EQ(s.ColumnText(2), QStringLiteral("blob"));
        // SQLite's hex() gives upper-case digits, hence toUpper on Qt's lower-case hex.
        EXPECT_EQ(s.ColumnText(3), QString::fromLatin1(Utf16Le(c.storedName).toHex().toUpper()));
        EXPECT_EQ(s.ColumnText(4), QString::fromLatin1(Utf16Le(c.storedAddress).toHex().toUpper()));
    }
    // The empty pair sorts first, its name bytes being empty.
    EXPECT_EQ(Pairs(), (QStringList{QStringLiteral("|"), name + QLatin1Char('|') + address}));
    EXPECT_EQ(dm->ASQContragent.RecordCount(), 2);
    EXPECT_TRUE(ErrorPlaces().isEmpty());

    // The empty pair is chosen and deleted like any other.
    const int empty = RecordOf(dm->ASQContragent, QStringLiteral("nameT"), QString());
    ASSERT_GE(empty, 0);
    ClickCell(dialog.DBGrid, empty, 0);
    Press(dialog.ToolBar1, dialog.aDelete);
    EXPECT_EQ(Pairs(), QStringList{name + QLatin1Char('|') + address});
    // The data set is reloaded after the delete and keeps only the named pair.
    EXPECT_EQ(ShownNames(dm->ASQContragent, QStringLiteral("nameT")), QStringList{name});
}

TEST_F(Directories, DeleteRemovesExactlyTheCurrentPair) {
    // Two pairs share the name and two share the address, so a delete matching by name or by
    // address alone would remove more than one row.
    InsertPair(QStringLiteral("Альфа"), QStringLiteral("Минск"));
    InsertPair(QStringLiteral("Альфа"), QStringLiteral("Брест"));
    InsertPair(QStringLiteral("Бета"), QStringLiteral("Брест"));
    TfContragent dialog;
    Show(dialog);
    ASSERT_EQ(dm->ASQContragent.RecordCount(), 3);
    int record = -1;
    // The record holding both "Альфа" and "Брест" is looked up by both fields.
    for (int i = 0; i < 3 && record < 0; ++i) {
        auto peek = dm->ASQContragent.PeekRecord(i);
        if (Current(dm->ASQContragent, QStringLiteral("nameT")) == QStringLiteral("Альфа") &&
            Current(dm->ASQContragent, QStringLiteral("nameB")) == QStringLiteral("Брест"))
            record = i;
    }
    ASSERT_GE(record, 0);
    // The click lands in the address column, yet the delete must act on the whole current row.
    ClickCell(dialog.DBGrid, record, 1);
    Press(dialog.ToolBar1, dialog.aDelete);
    EXPECT_EQ(Pairs(), (QStringList{QStringLiteral("Альфа|Минск"), QStringLiteral("Бета|Брест")}));
    EXPECT_EQ(dm->ASQContragent.RecordCount(), 2);
}

TEST_F(Directories, CounterpartySearchesLookInTheSelectedColumn) {
    InsertPair(QStringLiteral("Альфа"), QStringLiteral("Минск"));
    InsertPair(QStringLiteral("Бета торг"), QStringLiteral("Брест"));
    InsertPair(QStringLiteral("Гамма-Бета"), QStringLiteral("Гомель, бета-квартал"));
    TfContragent dialog;
    Show(dialog);
    ASSERT_EQ(
        ShownNames(dm->ASQContragent, QStringLiteral("nameT")),
        (QStringList{QStringLiteral("Альфа"), QStringLiteral("Бета торг"), QStringLiteral("Гамма-Бета")}));

    // Every keystroke searches; the grid starts on record start.
    struct Case {
        int column;    // selected column: 0 names, 1 addresses
        bool anywhere; // "Поиск везде" instead of "Поиск от начала"
        int start;
        QString typed;
        QString expectedName;
    };
    const Case cases[] = {
        {0, false, 0, QStringLiteral("бЕТ"), QStringLiteral("Бета торг")},
        {0, true, 0, QStringLiteral("-бета"), QStringLiteral("Гамма-Бета")},
        {0, false, 2, QStringLiteral("торг"), QStringLiteral("Гамма-Бета")}, // not at the start: stays
        {1, false, 0, QStringLiteral("бр"), QStringLiteral("Бета торг")},
        {1, true, 0, QStringLiteral("БЕТА-КВ"), QStringLiteral("Гамма-Бета")},
        {1, false, 2, QStringLiteral("Альф"), QStringLiteral("Гамма-Бета")}, // a name, not an address
    };
    // Each case clears its edit and clicks its start cell first, so the search begins from that
    // record and column. RecNo counts from 1: start 2 is RecNo 3.
    for (const Case& c : cases) {
        QLineEdit* edit = c.anywhere ? dialog.EditSubs : dialog.EditSearch;
        edit->clear();
        ClickCell(dialog.DBGrid, c.start, c.column);
        ASSERT_EQ(dm->ASQContragent.RecNo(), c.start + 1);
        Type(edit, c.typed);
        EXPECT_EQ(Current(dm->ASQContragent, QStringLiteral("nameT")), c.expectedName)
            << c.typed.toStdString() << " in column " << c.column;
        // The grid's current row follows the data set's cursor and stays one less than RecNo.
        EXPECT_EQ(dialog.DBGrid->currentIndex().row(), dm->ASQContragent.RecNo() - 1);
    }
    // Once nothing matches any more the grid stays where the last match put it.
    dialog.EditSearch->clear();
    ClickCell(dialog.DBGrid, 0, 0);
    // "Гамма" finds record 3 by the start of its name. Then the edit holds "Гаммаx", which matches
    // nothing, and the cursor does not move back.
    Type(dialog.EditSearch, QStringLiteral("Гамма"));
    EXPECT_EQ(dm->ASQContragent.RecNo(), 3);
    Type(dialog.EditSearch, QStringLiteral("x"));
    EXPECT_EQ(dm->ASQContragent.RecNo(), 3);
    EXPECT_TRUE(ErrorPlaces().isEmpty());
}

TEST_F(Directories, MemosTakeTheSelectedRowButARepaintKeepsWhatWasTyped) {
    InsertPair(QStringLiteral("Альфа"), QStringLiteral("Минск\r\nул. Ленина"));
    InsertPair(QStringLiteral("Бета"), QStringLiteral("Брест"));
    TfContragent dialog;
    Show(dialog);
    ClickCell(dialog.DBGrid, 0, 0);
    // A forced repaint checks that painting the grid does not rewrite the memos from a row other
    // than the selected one.
    dialog.DBGrid->viewport()->repaint();
    EXPECT_EQ(dialog.MemoT->toPlainText(), QStringLiteral("Альфа"));
    // The stored CRLF shows as a single line break in the memo.
    EXPECT_EQ(dialog.MemoB->toPlainText(), QStringLiteral("Минск\nул. Ленина"));

    ClickCell(dialog.DBGrid, 1, 1);
    dialog.DBGrid->viewport()->repaint();
    EXPECT_EQ(dialog.MemoT->toPlainText(), QStringLiteral("Бета"));
    EXPECT_EQ(dialog.MemoB->toPlainText(), QStringLiteral("Брест"));

    // The cursor goes to the end so the typed text is appended to the shown address.
    dialog.MemoB->moveCursor(QTextCursor::End);
    Type(dialog.MemoB, QStringLiteral(", ул. Мира"));
    dialog.DBGrid->viewport()->repaint();
    // After the repaint the typed text is still there; the memo was not reset from the row.
    EXPECT_EQ(dialog.MemoB->toPlainText(), QStringLiteral("Брест, ул. Мира"));

    // The changed copy is added as a pair of its own.
    Click(dialog.BitBtnAdd);
    EXPECT_EQ(Pairs(), (QStringList{QStringLiteral("Альфа|Минск\r\nул. Ленина"), QStringLiteral("Бета|Брест"),
                                    QStringLiteral("Бета|Брест, ул. Мира")}));
}

TEST_F(Directories, WheelPostsOneRecordMovesThatRunLater) {
    for (const char* name : {"a1", "a2", "a3", "a4"})
        InsertPair(QString::fromLatin1(name), QString());
    TfContragent dialog;
    Show(dialog);
    // The move starts from RecNo 2, the second record.
    dm->ASQContragent.SetRecNo(2);

    Wheel(dialog.DBGrid->viewport(), -360); // three notches towards the user: still one record
    // The wheel only posts the move, so RecNo is unchanged until events run. Three notches still
    // give a move of one record.
    EXPECT_EQ(dm->ASQContragent.RecNo(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(dm->ASQContragent.RecNo(), 3);

    // Two notches away from the user, each posted on its own, take the cursor from 3 down to 1.
    Wheel(dialog.DBGrid->viewport(), 120);
    Wheel(dialog.DBGrid->viewport(), 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(dm->ASQContragent.RecNo(), 1);

    // A move still queued when the dialog goes is dropped.
    {
        TfPhrase phrase;
        // Type 9 has at least two phrases in a new database, so a one-record move from RecNo 1 is
        // possible.
        phrase.type = 9;
        Show(phrase);
        ASSERT_EQ(dm->ASQPhrase.RecNo(), 1);
        Wheel(phrase.DBGrid->viewport(), -120);
        QCoreApplication::processEvents();
        EXPECT_EQ(dm->ASQPhrase.RecNo(), 2);
        // This move is still queued when the scope ends and the dialog is destroyed. The
        // processEvents after the scope must not apply it, so RecNo stays 2.
        Wheel(phrase.DBGrid->viewport(), 120);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(dm->ASQPhrase.RecNo(), 2);
}

TEST_F(Directories, PickingHandsTheChosenPairToTheCallerAndCancelClearsIt) {
    InsertPair(QStringLiteral("Альфа"), QStringLiteral("Минск"));
    InsertPair(QStringLiteral("Бета"), QStringLiteral("Брест\r\nцентр"));
    TfContragent dialog;

    // exec runs a modal loop, so the steps go on a zero-delay timer that fires inside it. With the
    // dialog as the timer's context, Qt drops the call if the dialog is gone.
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // A double click on record 1 chooses it and ends exec with mrOk.
        QTest::mouseDClick(dialog.DBGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                           CellCenter(dialog.DBGrid, 1, 0));
    });
    EXPECT_EQ(dialog.exec(), mrOk);
    EXPECT_EQ(dialog.SelectedName, QStringLiteral("Бета"));
    // The chosen address keeps its CRLF, as stored.
    EXPECT_EQ(dialog.SelectedAddress, QStringLiteral("Брест\r\nцентр"));

    // A new showing starts without a choice; the toolbar's cancel and Escape give mrCancel.
    QTimer::singleShot(0, &dialog, [&] {
        // Checked inside the new showing: the previous choice was cleared when the dialog opened
        // again.
        EXPECT_TRUE(dialog.SelectedName.isEmpty());
        EXPECT_TRUE(dialog.SelectedAddress.isEmpty());
        Press(dialog.ToolBar1, dialog.aCancel);
    });
    EXPECT_EQ(dialog.exec(), mrCancel);
    EXPECT_TRUE(dialog.SelectedName.isEmpty());

    // Escape on the grid cancels, like the toolbar's cancel button.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(dialog.DBGrid, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), mrCancel);

    // Clicking the address cell of record 0 selects that row; aSelectOk then chooses it as a
    // double click would.
    QTimer::singleShot(0, &dialog, [&] {
        ClickCell(dialog.DBGrid, 0, 1);
        Press(dialog.ToolBar1, dialog.aSelectOk);
    });
    EXPECT_EQ(dialog.exec(), mrOk);
    EXPECT_EQ(dialog.SelectedName, QStringLiteral("Альфа"));
    EXPECT_EQ(dialog.SelectedAddress, QStringLiteral("Минск"));
}

// Enter chooses the current row in both pickers, from the grid and from a search edit, as a
// double click does; it never adds what the add fields hold, and a list without rows stays open.
TEST_F(Directories, EnterChoosesTheCurrentRowInEveryPicker) {
    InsertPair(QStringLiteral("Альфа"), QStringLiteral("Минск"));
    InsertPair(QStringLiteral("Бета"), QStringLiteral("Брест"));
    InsertPhrase(8, QStringLiteral("болты"));
    InsertPhrase(8, QStringLiteral("гайки"));
    // Both the main keyboard's Return and the keypad's Enter are checked, each with the same
    // steps.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        {
            TfContragent dialog;
            QTimer::singleShot(0, &dialog, [&] {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
                // Text left in the add memo must not be added by Enter; the Pairs check after the
                // loop proves it.
                TypeLines(dialog.MemoT, {QStringLiteral("Гамма")});
                ClickCell(dialog.DBGrid, 1, 0);
                dialog.DBGrid->setFocus();
                QTest::keyClick(dialog.DBGrid, key);
            });
            EXPECT_EQ(dialog.exec(), mrOk);
            EXPECT_EQ(dialog.SelectedName, QStringLiteral("Бета"));
            EXPECT_EQ(dialog.SelectedAddress, QStringLiteral("Брест"));

            // From the search edit: the row it found.
            QTimer::singleShot(0, &dialog, [&] {
                ClickCell(dialog.DBGrid, 1, 0);
                // "льф" found anywhere in "Альфа" moves the cursor from record 1 to record 0, and
                // Enter in the edit chooses that row.
                Type(dialog.EditSubs, QStringLiteral("льф"));
                QTest::keyClick(dialog.EditSubs, key);
            });
            EXPECT_EQ(dialog.exec(), mrOk);
            EXPECT_EQ(dialog.SelectedName, QStringLiteral("Альфа"));
            EXPECT_EQ(dialog.SelectedAddress, QStringLiteral("Минск"));
        }
        {
            TfPhrase dialog;
            dialog.type = 8;
            QTimer::singleShot(0, &dialog, [&] {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
                ClickCell(dialog.DBGrid, 1, 0);
                dialog.DBGrid->setFocus();
                QTest::keyClick(dialog.DBGrid, key);
            });
            EXPECT_EQ(dialog.exec(), mrOk);
            EXPECT_EQ(dialog.SelectedText, QStringLiteral("гайки"));

            QTimer::singleShot(0, &dialog, [&] {
                // "бол" typed in the from-the-start search finds "болты", which Enter then
                // chooses.
                Type(dialog.EditSearch, QStringLiteral("бол"));
                QTest::keyClick(dialog.EditSearch, key);
            });
            EXPECT_EQ(dialog.exec(), mrOk);
            EXPECT_EQ(dialog.SelectedText, QStringLiteral("болты"));
        }
    }
    EXPECT_EQ(Pairs(), (QStringList{QStringLiteral("Альфа|Минск"), QStringLiteral("Бета|Брест")}))
        << "Enter added nothing";
    EXPECT_EQ(PhrasesOf(8), (QStringList{QStringLiteral("болты"), QStringLiteral("гайки")}));

    // No rows: Enter chooses nothing and the picker stays open.
    ASSERT_TRUE(PhrasesOf(10).isEmpty());
    TfPhrase empty;
    empty.type = 10;
    // Visibility is read inside the modal loop after Enter's queued work has run, because the
    // dialog is hidden once exec returns in any case.
    bool stayed = false;
    QTimer::singleShot(0, &empty, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
        empty.DBGrid->setFocus();
        QTest::keyClick(empty.DBGrid, Qt::Key_Return);
        QCoreApplication::processEvents();
        stayed = empty.isVisible();
        Press(empty.ToolBar1, empty.aCancel);
    });
    EXPECT_EQ(empty.exec(), mrCancel);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(empty.SelectedText.isEmpty());
    EXPECT_TRUE(ErrorPlaces().isEmpty()) << ErrorPlaces().join(u'\n').toStdString();
}

TEST_F(Directories, ShowingWritesTheHelpLineF1OpensTheTopicAndTheLayoutIsKept) {
    TfMainForm mainForm;
    // The dialogs get mainForm as parent, and the global fMainForm must point to it.
    ASSERT_EQ(fMainForm, &mainForm);
    // The delivered help page is copied next to the program so that helpHasTopic can look for the
    // anchor in it.
    ASSERT_TRUE(QDir().mkpath(ProgramDir() + QStringLiteral("/help")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/help/index.html"),
                            ProgramDir() + QStringLiteral("/help/index.html")));
    // The help file opened in the browser at the topic, as the main window's F1 opens it.
    const auto helpAt = [this](const char* topic) {
        // The expected URL is the page's absolute file path with the topic as fragment, fully
        // encoded.
        QUrl url = QUrl::fromLocalFile(
            QFileInfo(ProgramDir() + QStringLiteral("/help/index.html")).absoluteFilePath());
        url.setFragment(QLatin1String(topic));
        return QStringList{url.toString(QUrl::FullyEncoded)};
    };
    // The topic must exist as an id attribute in the page, so the link F1 opens lands on an
    // anchor.
    const auto helpHasTopic = [this](const char* topic) {
        QFile file(ProgramDir() + QStringLiteral("/help/index.html"));
        return file.open(QIODevice::ReadOnly) &&
               file.readAll().contains(QByteArray("id=\"") + topic + QByteArray("\""));
    };
    {
        TfContragent dialog(&mainForm);
        Show(dialog);
        EXPECT_EQ(mainForm.StaticTextHelp->text(),
                  QStringLiteral("Произведите выбор двойным щелчком мыши по серому полю!"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Контрагенты"));
        // Four-line rows under a one-line title.
        EXPECT_EQ(dialog.DBGrid->DefaultRowHeight(), 4 * dialog.DBGrid->RowHeights(0));
        // F1 is pressed with the grid focused, as a user would.
        dialog.DBGrid->setFocus();
        prompter.Clear();
        // The prompter records each URL that F1 asks to open, so the check compares the whole
        // list.
        QTest::keyClick(&dialog, Qt::Key_F1);
        EXPECT_EQ(prompter.TextsOf(PromptKind::OpenUrl), helpAt("230"));
        EXPECT_TRUE(helpHasTopic("230"));
        // This size is written to the user layout file when the dialog is destroyed at the end of
        // the scope.
        dialog.resize(611, 433);
    }
    QFile layout(UserLayoutFileName());
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
    const QByteArray xml = layout.readAll();
    EXPECT_TRUE(xml.contains("<TfContragent Name=\"fContragent\"")) << xml.constData();
    {
        TfContragent again(&mainForm);
        // The size is read back before showing, so the constructor has already applied the saved
        // layout.
        EXPECT_EQ(again.size(), QSize(611, 433));
        TfPhrase phrase(&mainForm);
        phrase.type = 3;
        Show(phrase);
        EXPECT_EQ(mainForm.StaticTextHelp->text(),
                  QStringLiteral("Произведите выбор двойным щелчком мыши по нужной позиции!"));
        prompter.Clear();
        QTest::keyClick(&phrase, Qt::Key_F1);
        EXPECT_EQ(prompter.TextsOf(PromptKind::OpenUrl), helpAt("fPhrase"));
        EXPECT_TRUE(helpHasTopic("fPhrase"));
    }
}

TEST_F(Directories, AFailedAddOrDeleteIsRolledBackAndLogged) {
    InsertPair(QStringLiteral("Альфа"), QStringLiteral("Минск"));
    // This trigger aborts every insert into Contragent, so the add fails after its delete of the
    // equal pair.
    Db().Exec(QStringLiteral("create trigger NoInsert before insert on Contragent "
                             "begin select raise(abort, 'refused'); end"));
    TfContragent dialog;
    Show(dialog);
    // The delete of the equal pair ran before the refused insert: it is undone.
    TypeLines(dialog.MemoT, {QStringLiteral("Альфа")});
    // The typed pair equals the stored one, so the add first deletes "Альфа|Минск" before its
    // insert is refused.
    TypeLines(dialog.MemoB, {QStringLiteral("Минск")});
    Click(dialog.BitBtnAdd);
    EXPECT_EQ(Pairs(), QStringList{QStringLiteral("Альфа|Минск")});
    EXPECT_EQ(dm->ASQContragent.RecordCount(), 1);

    // An after-delete trigger aborts the delete, and the pair must still be there.
    Db().Exec(QStringLiteral("create trigger NoDelete after delete on Contragent "
                             "begin select raise(abort, 'refused'); end"));
    Press(dialog.ToolBar1, dialog.aDelete);
    EXPECT_EQ(Pairs(), QStringList{QStringLiteral("Альфа|Минск")});

    InsertPhrase(8, QStringLiteral("болты"));
    Db().Exec(QStringLiteral("create trigger NoPhraseDelete after delete on Phrase "
                             "begin select raise(abort, 'refused'); end"));
    TfPhrase phrase;
    phrase.type = 8;
    Show(phrase);
    Press(phrase.ToolBar1, phrase.aDelete);
    EXPECT_EQ(PhrasesOf(8), QStringList{QStringLiteral("болты")});

    // Each error entry starts with the current user in brackets, followed by the unit, class and
    // method that failed, listed in the order of the failures.
    const QString user = QStringLiteral("[") + CurrentUserName + QStringLiteral("]");
    EXPECT_EQ(ErrorPlaces(), (QStringList{user + QStringLiteral("FormContragent.TfContragent.aAddExecute"),
                                          user + QStringLiteral("FormContragent.TfContragent.aDeleteExecute"),
                                          user + QStringLiteral("FormPhrase.TfPhrase.aDeleteExecute")}));
    // The connection is usable again: no transaction was left open.
    Db().Exec(QStringLiteral("drop trigger NoInsert"));
    // Only the address memo is retyped; the name memo still holds "Альфа" from earlier.
    TypeLines(dialog.MemoB, {QStringLiteral("Брест")});
    Click(dialog.BitBtnAdd);
    // "Альфа|Брест" sorts before "Альфа|Минск" by address.
    EXPECT_EQ(Pairs(), (QStringList{QStringLiteral("Альфа|Брест"), QStringLiteral("Альфа|Минск")}));
}

// ---------------------------------------------------------------------------------------------
// Phrases

TEST_F(Directories, PhraseTypeGivesTheCaptionsAndOnlyItsPhrases) {
    InsertPhrase(8, QStringLiteral("гайки"));
    InsertPhrase(8, QStringLiteral("болты"));
    InsertPhrase(20, QStringLiteral("Беларусь"));
    struct Case {
        int type;
        QString caption;
        QStringList shown;
    };
    // Types without a caption show "none ?" and an empty list. Type 5's expectation is read from
    // the table itself.
    const Case cases[] = {
        {3, QStringLiteral("Транспорт"), {}},
        {5, QStringLiteral("Служебные отметки"), PhrasesOf(5)},
        {6, QStringLiteral("Детали"), {}},
        {8, QStringLiteral("Товары"), {QStringLiteral("болты"), QStringLiteral("гайки")}},
        {9, QStringLiteral("Упаковка"), {QStringLiteral("коробка"), QStringLiteral("мешок")}},
        {10, QStringLiteral("Единицы измерения"), {}},
        {20, QStringLiteral("Страны"), {QStringLiteral("Беларусь")}},
        {7, QStringLiteral("none ?"), {}},
        {255, QStringLiteral("none ?"), {}},
    };
    ASSERT_EQ(cases[1].shown.size(), 4); // the service marks of a new database
    for (const Case& c : cases) {
        TfPhrase dialog;
        // type is a byte, so 255 is the highest value it can take.
        dialog.type = static_cast<uint8_t>(c.type);
        Show(dialog);
        EXPECT_EQ(dialog.windowTitle(), c.caption) << c.type;
        EXPECT_EQ(dialog.DBGrid->Columns().Items(0)->Title().Caption(), c.caption) << c.type;
        // The grid shows the data set's rows in name order, the type's only.
        EXPECT_EQ(ShownNames(dm->ASQPhrase, QStringLiteral("name")), c.shown) << c.type;
        // The grid's model has as many rows as the data set shows.
        EXPECT_EQ(dialog.DBGrid->GridModel()->rowCount(), c.shown.size()) << c.type;
    }
}

TEST_F(Directories, AddingAPhraseStoresItOnceUnderTheTypeAndGoesToIt) {
    InsertPhrase(8, QStringLiteral("болты"));
    InsertPhrase(8, QStringLiteral("гайки"));
    InsertPhrase(8, QStringLiteral("шайбы"));
    InsertPhrase(20, QStringLiteral("винты"));
    TfPhrase dialog;
    dialog.type = 8;
    Show(dialog);

    // Already there: nothing is added.
    TypeLines(dialog.EditAdd, {QStringLiteral("гайки")});
    Click(dialog.BitBtnAdd);
    EXPECT_EQ(PhrasesOf(8),
              (QStringList{QStringLiteral("болты"), QStringLiteral("гайки"), QStringLiteral("шайбы")}));
    // Even though nothing was added, the list moves to the phrase that already exists.
    EXPECT_EQ(Current(dm->ASQPhrase, QStringLiteral("name")), QStringLiteral("гайки"));

    // Stored under type 8 only, though the text exists under another type; the list goes to it.
    TypeLines(dialog.EditAdd, {QStringLiteral("винты"), QStringLiteral("М6 'din'")});
    Click(dialog.BitBtnAdd);
    // The two typed lines are stored joined by CRLF.
    const QString added = QStringLiteral("винты\r\nМ6 'din'");
    EXPECT_EQ(PhrasesOf(8), (QStringList{QStringLiteral("болты"), added, QStringLiteral("гайки"),
                                         QStringLiteral("шайбы")}));
    EXPECT_EQ(PhrasesOf(20), QStringList{QStringLiteral("винты")});
    EXPECT_EQ(Current(dm->ASQPhrase, QStringLiteral("name")), added);
    // Among type 8 the new phrase sorts second, so the grid's current row is 1.
    EXPECT_EQ(dialog.DBGrid->currentIndex().row(), 1);
    // A blob literal of the UTF-16LE bytes finds the row only if it was stored as exactly those
    // bytes, and typeof confirms a BLOB.
    EXPECT_EQ(ScalarText(QStringLiteral("select typeof(name) from Phrase where stype = 8 and name = x'") +
                         QString::fromLatin1(Utf16Le(added).toHex()) + QStringLiteral("'")),
              QStringLiteral("blob"));
}

TEST_F(Directories, DeletingAPhraseKeepsTheSameTextOfOtherTypes) {
    InsertPhrase(8, QStringLiteral("болты"));
    InsertPhrase(8, QStringLiteral("гайки"));
    // The same text under type 20 must survive a delete made in the type 8 list.
    InsertPhrase(20, QStringLiteral("болты"));
    TfPhrase dialog;
    dialog.type = 8;
    Show(dialog);
    // "болты" is record 0 of type 8's list, so the click on row 0 selects it.
    ASSERT_EQ(RecordOf(dm->ASQPhrase, QStringLiteral("name"), QStringLiteral("болты")), 0);
    ClickCell(dialog.DBGrid, 0, 0);
    Press(dialog.ToolBar1, dialog.aDelete);
    EXPECT_EQ(PhrasesOf(8), QStringList{QStringLiteral("гайки")});
    EXPECT_EQ(PhrasesOf(20), QStringList{QStringLiteral("болты")});
    EXPECT_EQ(ShownNames(dm->ASQPhrase, QStringLiteral("name")), QStringList{QStringLiteral("гайки")});
}

TEST_F(Directories, PhraseSearchesFromTheStartAndAnywhereIgnoringCase) {
    for (const char* name : {"Болт М6", "Гайка М6", "Шайба пружинная", "Шуруп"})
        InsertPhrase(8, QString::fromUtf8(name));
    // "Канат" exists only under type 9, which this type 8 list does not load.
    InsertPhrase(9, QStringLiteral("Канат"));
    TfPhrase dialog;
    dialog.type = 8;
    Show(dialog);
    struct Case {
        bool anywhere;
        int start;
        QString typed;
        QString expected;
    };
    // In the fourth case, "м6" is typed with "Шуруп", the last record, current, and the search
    // lands on "Болт М6", the first of the two matches in list order.
    const Case cases[] = {
        {false, 0, QStringLiteral("шу"), QStringLiteral("Шуруп")},
        {false, 0, QStringLiteral("ГАЙ"), QStringLiteral("Гайка М6")},
        {false, 2, QStringLiteral("ка"), QStringLiteral("Шайба пружинная")}, // another type's only: stays
        {true, 3, QStringLiteral("м6"), QStringLiteral("Болт М6")},
        {true, 0, QStringLiteral("ПРУЖ"), QStringLiteral("Шайба пружинная")},
        {true, 0, QStringLiteral("йка"), QStringLiteral("Гайка М6")},
    };
    for (const Case& c : cases) {
        QLineEdit* edit = c.anywhere ? dialog.EditSubs : dialog.EditSearch;
        edit->clear();
        ClickCell(dialog.DBGrid, c.start, 0);
        ASSERT_EQ(dm->ASQPhrase.RecNo(), c.start + 1);
        Type(edit, c.typed);
        EXPECT_EQ(Current(dm->ASQPhrase, QStringLiteral("name")), c.expected) << c.typed.toStdString();
    }
    EXPECT_TRUE(ErrorPlaces().isEmpty());
}

TEST_F(Directories, PickingAPhraseHandsItToTheCallerAndTheMemoFollowsTheRow) {
    InsertPhrase(8, QStringLiteral("болты"));
    InsertPhrase(8, QStringLiteral("гайки\r\nМ8"));
    TfPhrase dialog;
    dialog.type = 8;
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ClickCell(dialog.DBGrid, 1, 0);
        dialog.DBGrid->viewport()->repaint();
        // The memo follows the clicked row and shows the stored CRLF as one line break.
        EXPECT_EQ(dialog.EditAdd->toPlainText(), QStringLiteral("гайки\nМ8"));
        QTest::mouseDClick(dialog.DBGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                           CellCenter(dialog.DBGrid, 1, 0));
    });
    EXPECT_EQ(dialog.exec(), mrOk);
    // The choice handed back keeps the CRLF, as stored.
    EXPECT_EQ(dialog.SelectedText, QStringLiteral("гайки\r\nМ8"));

    QTimer::singleShot(0, &dialog, [&] {
        // A new showing starts without the previous choice.
        EXPECT_TRUE(dialog.SelectedText.isEmpty());
        Press(dialog.ToolBar1, dialog.aCancel);
    });
    EXPECT_EQ(dialog.exec(), mrCancel);
    EXPECT_TRUE(dialog.SelectedText.isEmpty());
}

} // namespace
