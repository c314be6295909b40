// The wide data-aware memo: loading and writing by TypeBlob, line breaks and non-breaking
// spaces kept exactly, Escape, read-only states, AutoDisplay.

#include "mhTntDBCtrls.h"
#include "GridFixture.h"

#include "DBPalvaro.h"
#include "ApplicationException.h"
#include "DataSetError.h"
#include "RowStore.h"
#include "ScriptedPrompter.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace gridtest;

namespace {

// Fixture: a shown window holding the memo, bound to the "note" field of a three-record data set.
// A second focusable widget is used to take the focus away from the memo.
class MemoTest : public ::testing::Test, protected WithApp {
protected:
    void SetUp() override {
        App();
        window.resize(400, 300);
        memo = new TmhTntDBMemo(&window);
        memo->setGeometry(10, 10, 300, 200);
        other = new QWidget(&window);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(10, 220, 50, 20);
        memo->SetTypeBlob(edsWideString);
        memo->SetDataSource(&data.Source);
        memo->SetDataField("note");
        window.show();
        // The tests rely on real focus changes, which only reach a window once it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void Focus() {
        memo->setFocus();
        // Processing events lets the memo's focus-in handling run before the assertion and before
        // any keys are sent.
        QCoreApplication::processEvents();
        ASSERT_TRUE(memo->hasFocus());
    }
    // Keys typed after this are appended to the loaded text rather than inserted at its start.
    void MoveCaretToEnd() {
        QTextCursor c = memo->textCursor();
        c.movePosition(QTextCursor::End);
        memo->setTextCursor(c);
    }
    TField* Note() { return data.DataSet.FieldByName("note"); }

    // Three records, whose notes read "note 1" to "note 3" in the tests below.
    Conclusions data{3};
    QWidget window;
    TmhTntDBMemo* memo = nullptr;
    QWidget* other = nullptr;
};

TEST_F(MemoTest, ShowsTheWideTextOfTheCurrentRecord) {
    EXPECT_EQ(memo->toPlainText(), QString("note 1"));
    EXPECT_TRUE(memo->IsLoaded());
    // In the browse state the memo is read-only until editing starts; moving to the next record
    // reloads it.
    EXPECT_TRUE(memo->isReadOnly()); // browsing
    data.DataSet.Next();
    EXPECT_EQ(memo->toPlainText(), QString("note 2"));
}

TEST_F(MemoTest, CrLfAndNonBreakingSpacesSurviveAnEditAndAPost) {
    const QString stored = QString::fromUtf8("a\u00A0b\r\nc\r\n\r\nd");
    data.SetNote(1, stored);
    // Shown as lines, the non-breaking space as it is.
    EXPECT_EQ(memo->document()->blockCount(), 4);
    EXPECT_EQ(memo->Text(), stored);
    Focus();
    MoveCaretToEnd();
    QTest::keyClicks(memo, "X");
    QTest::keyClick(memo, Qt::Key_Return);
    TypeText(memo, QString::fromUtf8("\u00A0y"));
    EXPECT_EQ(data.DataSet.State(), dsEdit);
    // Typing puts the data set into edit at once, but the field keeps its old bytes until Post.
    EXPECT_EQ(Note()->AsBytes(), Utf16Le(stored)); // nothing written before the post
    data.DataSet.Post();
    // The Return typed in the memo comes back as CRLF in the field.
    const QString expected = stored + QString::fromUtf8("X\r\n\u00A0y");
    EXPECT_EQ(Note()->AsBytes(),
              QByteArray::fromHex("6100a00062000d000a0063000d000a000d000a00640058000d000a00a0007900"));
    EXPECT_EQ(GetBlobAsWide(Note()), expected);
    EXPECT_EQ(memo->Text(), expected);
}

TEST_F(MemoTest, AFieldNotChangedInTheMemoKeepsItsBytes) {
    // A lone LF shows as a line break; as long as the memo is not edited the field keeps it.
    data.SetNote(1, "a\nb\rc");
    // The LF and the CR each count as one break, so three blocks.
    EXPECT_EQ(memo->document()->blockCount(), 3);
    Focus();
    data.DataSet.Edit();
    data.DataSet.FieldByName("name")->SetAsString("changed");
    other->setFocus();
    data.DataSet.Post();
    // The memo was focused but never edited, so its CRLF form is not written back: Post keeps the
    // lone LF and CR.
    EXPECT_EQ(Note()->AsBytes(), Utf16Le("a\nb\rc"));
}

TEST_F(MemoTest, EscapeRestoresTheField) {
    Focus();
    MoveCaretToEnd();
    QTest::keyClicks(memo, " typed");
    ASSERT_EQ(memo->toPlainText(), QString("note 1 typed"));
    // Escape puts the field's value back into the memo and clears the modified flag, so Post
    // stores the original note.
    QTest::keyClick(memo, Qt::Key_Escape);
    EXPECT_EQ(memo->toPlainText(), QString("note 1"));
    data.DataSet.Post();
    EXPECT_EQ(GetBlobAsWide(Note()), QString("note 1"));
    EXPECT_FALSE(memo->DataLink().IsModified());
}

TEST_F(MemoTest, LeavingTheMemoWritesTheField) {
    Focus();
    MoveCaretToEnd();
    QTest::keyClicks(memo, "!");
    // Losing the focus writes the memo text into the field; the record is not posted and stays in
    // edit.
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(GetBlobAsWide(Note()), QString("note 1!"));
    EXPECT_EQ(data.DataSet.State(), dsEdit);
}

TEST_F(MemoTest, ClearedWideTextLeavesTheBlobNull) {
    Focus();
    memo->selectAll();
    QTest::keyClick(memo, Qt::Key_Delete);
    ASSERT_TRUE(memo->toPlainText().isEmpty());
    data.DataSet.Post();
    // Deleting all the text makes the wide text empty, which clears the BLOB to NULL.
    EXPECT_TRUE(Note()->IsNull());
}

// With edsString the memo writes the field's 8-bit text, here UTF-8 bytes, instead of UTF-16LE.
TEST_F(MemoTest, StringTypeBlobShowsAndWritesTheEightBitText) {
    memo->SetTypeBlob(edsString);
    memo->SetDataField("plain");
    EXPECT_EQ(memo->toPlainText(), QString("plain 1"));
    Focus();
    MoveCaretToEnd();
    TypeText(memo, QString::fromUtf8(" ж"));
    data.DataSet.Post();
    EXPECT_EQ(data.DataSet.FieldByName("plain")->AsBytes(), QString::fromUtf8("plain 1 ж").toUtf8());
}

// Each case switches on exactly one source of read-only: the memo, the field or the data set.
struct ReadOnlyCase {
    const char* name;
    bool memoReadOnly, fieldReadOnly, dataSetReadOnly;
};

// Any one of the three read-only sources keeps the memo read-only. Typed letters, Return and
// Backspace neither change the text nor start an edit.
TEST_F(MemoTest, ReadOnlyStatesRefuseEditing) {
    const ReadOnlyCase cases[] = {
        {"memo", true, false, false}, {"field", false, true, false}, {"data set", false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memo->SetReadOnly(c.memoReadOnly);
        Note()->SetReadOnly(c.fieldReadOnly);
        data.DataSet.SetReadOnly(c.dataSetReadOnly);
        Focus();
        MoveCaretToEnd();
        QTest::keyClicks(memo, "zz");
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClick(memo, Qt::Key_Backspace);
        EXPECT_EQ(data.DataSet.State(), dsBrowse);
        EXPECT_EQ(memo->toPlainText(), QString("note 1"));
        EXPECT_TRUE(memo->isReadOnly());
        // Also while the data set is editing for another reason.
        if (!c.dataSetReadOnly) {
            // Here the edit is started by the data set itself, not by the memo.
            data.DataSet.Edit();
            QTest::keyClicks(memo, "zz");
            EXPECT_EQ(memo->toPlainText(), QString("note 1"));
            data.DataSet.Post();
            EXPECT_EQ(GetBlobAsWide(Note()), QString("note 1"));
        }
        // All three flags are reset and the focus moved away, so the next case sees only its own
        // flag.
        memo->SetReadOnly(false);
        Note()->SetReadOnly(false);
        data.DataSet.SetReadOnly(false);
        other->setFocus();
    }
    // And editable again.
    Focus();
    MoveCaretToEnd();
    QTest::keyClicks(memo, "!");
    EXPECT_EQ(memo->toPlainText(), QString("note 1!"));
}

// With AutoDisplay off, moving to a record shows the field name in brackets and leaves the memo
// unloaded. Only Return loads the value.
TEST_F(MemoTest, AutoDisplayOffShowsTheLabelUntilEnter) {
    memo->SetAutoDisplay(false);
    data.DataSet.Next();
    EXPECT_EQ(memo->toPlainText(), QString("(note)"));
    EXPECT_FALSE(memo->IsLoaded());
    Focus();
    QTest::keyClicks(memo, "q"); // dropped while not loaded
    EXPECT_EQ(memo->toPlainText(), QString("(note)"));
    EXPECT_EQ(data.DataSet.State(), dsBrowse);
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(memo->toPlainText(), QString("note 2"));
    EXPECT_TRUE(memo->IsLoaded());
    // Switching it on again loads at once.
    data.DataSet.Next();
    EXPECT_EQ(memo->toPlainText(), QString("(note)"));
    // Switching AutoDisplay back on loads the current record immediately, without waiting for
    // Return.
    memo->SetAutoDisplay(true);
    EXPECT_EQ(memo->toPlainText(), QString("note 3"));
}

TEST_F(MemoTest, NonBlobFieldShowsDisplayTextAndEditText) {
    TField* name = data.DataSet.FieldByName("name");
    name->OnGetText = [](TField& f, QString& text, bool display) {
        text = (display ? "D " : "E ") + f.AsString();
    };
    // The focus is moved away first, so the memo is bound while unfocused and shows the display
    // text.
    other->setFocus();
    memo->SetDataField("name");
    EXPECT_EQ(memo->toPlainText(), QString("D name 1"));
    Focus();
    // Focus switches the memo to the field's edit text, and losing the focus switches it back to
    // the display text.
    EXPECT_EQ(memo->toPlainText(), QString("E name 1"));
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(memo->toPlainText(), QString("D name 1"));
}

// FieldToMemoText turns CRLF, CR, LF and U+2028 each into one LF. MemoToFieldText turns LF and
// U+2029 into CRLF and leaves the non-breaking space and the tab alone.
TEST_F(MemoTest, LineBreakMapping) {
    EXPECT_EQ(TmhTntDBMemo::FieldToMemoText(QString::fromUtf8("a\r\nb\rc\nd\u2028e")),
              QString("a\nb\nc\nd\ne"));
    EXPECT_EQ(TmhTntDBMemo::MemoToFieldText(QString::fromUtf8("a\nb\u2029c")), QString("a\r\nb\r\nc"));
    EXPECT_EQ(TmhTntDBMemo::MemoToFieldText(QString::fromUtf8("\u00A0\t")), QString::fromUtf8("\u00A0\t"));
}

} // namespace

namespace {

// PaintCopy must match pixel for pixel a reference drawn by hand: base colour, the memo font and
// text colour, word wrap inside the document margin, and the stored CRLF as a line break.
TEST_F(MemoTest, PaintCopyDrawsTheCurrentRecordsLines) {
    data.SetNote(2, "first\r\nsecond");
    data.DataSet.SetRecNo(2);
    const QRect rect(0, 0, 200, 60);
    auto paint = [&] {
        QImage image(rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        memo->PaintCopy(p, rect);
        return image;
    };
    QImage expected(rect.size(), QImage::Format_ARGB32);
    expected.fill(Qt::black);
    {
        QPainter p(&expected);
        p.fillRect(rect, memo->palette().color(QPalette::Base));
        p.setFont(memo->font());
        p.setPen(memo->palette().color(QPalette::Text));
        const int m = static_cast<int>(memo->document()->documentMargin());
        p.drawText(rect.adjusted(m, m, -m, -m), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   "first\nsecond");
    }
    EXPECT_EQ(paint(), expected);
    memo->SetAutoDisplay(false);
    data.DataSet.Next();
    // With AutoDisplay off, the next record paints its bracketed label, so the image differs from
    // the reference.
    EXPECT_NE(paint(), expected); // "(note)"
}

} // namespace

namespace {

// Reading one field of the records raises what Fail throws, while it is set.
class TFailingReads : public TRowStore {
public:
    // Forwards every call to the wrapped store, except that a read of the chosen field first calls
    // the failing function.
    TFailingReads(std::unique_ptr<TRowStore> inner, int field, const std::function<void()>& fail)
        : inner_(std::move(inner)), field_(field), fail_(fail) {}
    int Count() const override { return inner_->Count(); }
    int64_t Key(int index) const override { return inner_->Key(index); }
    int Find(int64_t key) const override { return inner_->Find(key); }
    TFieldValue Value(int index, int field) override {
        // An empty function lets the read through, so reads only fail while the test has set Fail.
        if (field == field_ && fail_)
            fail_();
        return inner_->Value(index, field);
    }
    TRecord Record(int index) override { return inner_->Record(index); }
    void Update(int index, TRecord record) override { inner_->Update(index, std::move(record)); }
    int Insert(int index, TRecord record) override { return inner_->Insert(index, std::move(record)); }
    void Remove(int index) override { inner_->Remove(index); }
    void Clear() override { inner_->Clear(); }

private:
    std::unique_ptr<TRowStore> inner_;
    int field_;
    // A reference to the data set's Fail member, so setting Fail later changes reads at once; the
    // data set has to outlive this store.
    const std::function<void()>& fail_;
};

// Two records with a wide text field "note" whose reading can be made to fail.
class TFailingDataSet : public TClientDataSet {
public:
    // Fail is still empty while the two notes are written, so the filling reads never fail.
    TFailingDataSet() {
        FieldDefs().Add("note", ftBlob);
        CreateDataSet();
        for (const char* text : {"note 1", "note 2"}) {
            Append();
            SetBlobFromWide(QString::fromUtf8(text), FieldByName("note"));
            Post();
        }
        First();
    }
    std::function<void()> Fail;

protected:
    std::unique_ptr<TRowStore> InternalOpen() override {
        // Field 0 is "note", the only field, so every read of the note goes through Fail.
        return std::make_unique<TFailingReads>(TClientDataSet::InternalOpen(), 0, Fail);
    }
};

// An EInvalidOperation raised during LoadMemo is shown as its message in brackets, and the memo
// stays unloaded and read-only. Any other exception reaches the caller, and the next load after
// Fail is cleared succeeds.
TEST(MemoLoading, AnInvalidOperationIsShownInBracketsOtherFailuresGoOn) {
    App();
    TFailingDataSet data;
    TDataSource source(&data);
    TmhTntDBMemo memo;
    memo.SetTypeBlob(edsWideString);
    memo.SetAutoDisplay(false);
    memo.SetDataSource(&source);
    memo.SetDataField("note");
    ASSERT_EQ(memo.toPlainText(), QString("(note)"));

    data.Fail = [] { throw EInvalidOperation(QString::fromUtf8("Текст не помещается")); };
    memo.LoadMemo();
    EXPECT_EQ(memo.toPlainText(), QString::fromUtf8("(Текст не помещается)"));
    EXPECT_FALSE(memo.IsLoaded());
    EXPECT_TRUE(memo.isReadOnly());

    data.Fail = [] { throw EDatabaseError("Cannot read the record"); };
    EXPECT_THROW(memo.LoadMemo(), EDatabaseError);
    EXPECT_FALSE(memo.IsLoaded());

    data.Fail = nullptr;
    memo.LoadMemo();
    EXPECT_EQ(memo.toPlainText(), QString("note 1"));
    EXPECT_TRUE(memo.IsLoaded());
}

// When the write on losing the focus fails, the memo shows a message and hands the exception to
// the application handler with itself as sender. It keeps the focus and the typed text, and the
// field is left unchanged.
TEST_F(MemoTest, AFailedUpdateOnLeavingIsShownAndHandedOnAndTheMemoKeepsTheFocus) {
    platform::ScriptedPrompter prompter;
    platform::ScopedPrompter scoped(prompter);
    QList<QPair<QObject*, QString>> handed;
    // The previous handler is kept and put back once the focus change is done, so later tests get
    // it again.
    const platform::ApplicationExceptionHandler before =
        platform::SetApplicationExceptionHandler([&handed](QObject* sender, const std::exception& e) {
            handed.append({sender, QString::fromUtf8(e.what())});
        });

    Focus();
    MoveCaretToEnd();
    QTest::keyClicks(memo, "!");
    ASSERT_EQ(data.DataSet.State(), dsEdit);
    Note()->SetReadOnly(true); // the record can no longer take the text
    other->setFocus();
    QCoreApplication::processEvents();
    Note()->SetReadOnly(false);
    platform::SetApplicationExceptionHandler(before);

    EXPECT_TRUE(memo->hasFocus());
    EXPECT_EQ(memo->toPlainText(), QString("note 1!")) << "what was typed stays";
    EXPECT_EQ(GetBlobAsWide(Note()), QString("note 1"));
    const QStringList shown = prompter.TextsOf(platform::PromptKind::ShowMessage);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QString::fromUtf8("Текст не записан: "))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains("note")) << "the data set's reason is told";
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].first, memo);
    // The shown message is the fixed prefix followed by the exception text, while the handler gets
    // the text without the prefix.
    EXPECT_EQ(QString::fromUtf8("Текст не записан: ") + handed[0].second, shown[0]);
}

} // namespace
