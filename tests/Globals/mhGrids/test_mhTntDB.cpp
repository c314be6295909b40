// The wide text of data-set fields: kinds of field, BLOBs by TypeBlob, text hooks.

#include "GridFixture.h"
#include "mhTntDB.h"
#include "DataSetError.h"

#include <gtest/gtest.h>

namespace {

class FieldTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fields are defined before CreateDataSet, so all five exist when the data set opens.
        // Together they cover each kind the wide-text helpers treat differently: BLOB, memo, wide
        // string, 8-bit string and integer.
        ds.FieldDefs().Add("blob", ftBlob);
        ds.FieldDefs().Add("memo", ftMemo);
        ds.FieldDefs().Add("wide", ftWideString, 50);
        ds.FieldDefs().Add("text", ftString, 50);
        ds.FieldDefs().Add("num", ftInteger);
        ds.CreateDataSet();
        // Append leaves the record in the insert state, so tests can write without Edit; a test
        // that needs the browse state must call Post first.
        ds.Append();
    }
    TField* F(const char* name) { return ds.FieldByName(name); }
    TClientDataSet ds;
};

// The wide BLOB holds two bytes per code unit, low byte first. The read is checked twice: once
// against the edit buffer before Post and once against the stored record after it.
TEST_F(FieldTextTest, WideBlobHoldsUtf16LeBytesAndReadsBack) {
    SetAsWideStringEx(F("blob"), QString::fromUtf8("AБ"), edsWideString);
    EXPECT_EQ(F("blob")->AsBytes(), QByteArray::fromHex("41001104"));
    EXPECT_EQ(GetAsWideStringEx(F("blob"), edsWideString), QString::fromUtf8("AБ"));
    ds.Post();
    EXPECT_EQ(GetAsWideStringEx(F("blob"), edsWideString), QString::fromUtf8("AБ"));

    // Line breaks and the non-breaking space are code units like any other.
    ds.Edit();
    const QString text = QString::fromUtf8("a\u00A0b\r\nc");
    SetAsWideStringEx(F("blob"), text, edsWideString);
    // Six code units, CR, LF and U+00A0 among them, give exactly twelve bytes: nothing is
    // translated or dropped.
    EXPECT_EQ(F("blob")->AsBytes(), QByteArray::fromHex("6100a00062000d000a006300"));
    EXPECT_EQ(GetAsWideStringEx(F("blob"), edsWideString), text);
}

TEST_F(FieldTextTest, EmptyWideTextMakesTheBlobNullAndReadsEmpty) {
    // A non-empty value is written first so that the null check after the empty write proves the
    // clearing and is not trivially true.
    SetAsWideStringEx(F("blob"), "x", edsWideString);
    ASSERT_FALSE(F("blob")->IsNull());
    SetAsWideStringEx(F("blob"), QString(), edsWideString);
    // An empty wide text clears the BLOB to NULL instead of storing zero bytes; reading a NULL
    // BLOB then gives an empty string.
    EXPECT_TRUE(F("blob")->IsNull());
    EXPECT_EQ(GetAsWideStringEx(F("blob"), edsWideString), QString());
}

// Three bytes are one whole code unit plus one stray byte; the stray byte is ignored, so the text
// read is "A".
TEST_F(FieldTextTest, OddBlobDropsItsLastByte) {
    F("blob")->SetAsBytes(QByteArray::fromHex("410042"));
    EXPECT_EQ(GetAsWideStringEx(F("blob"), edsWideString), QString("A"));
}

// With edsString the BLOB is read and written as the field's own 8-bit text, here UTF-8 bytes.
// GetAsWideString without a TypeBlob reads it the same way.
TEST_F(FieldTextTest, StringTypeBlobReadsAndWritesTheFieldsOwnText) {
    F("blob")->SetAsBytes(QString::fromUtf8("Привет").toUtf8());
    EXPECT_EQ(GetAsWideStringEx(F("blob"), edsString), QString::fromUtf8("Привет"));
    EXPECT_EQ(GetAsWideString(F("blob")), QString::fromUtf8("Привет"));
    SetAsWideStringEx(F("blob"), QString::fromUtf8("Мир"), edsString);
    EXPECT_EQ(F("blob")->AsBytes(), QString::fromUtf8("Мир").toUtf8());
}

// Memo and wide-string fields follow their own kind, so both rounds of the loop must give
// identical results; int(tb) names the failing round.
TEST_F(FieldTextTest, MemoAndWideStringFieldsIgnoreTypeBlob) {
    for (TmhTntTypeBlob tb : {edsString, edsWideString}) {
        SetAsWideStringEx(F("memo"), QString::fromUtf8("Текст"), tb);
        EXPECT_EQ(F("memo")->AsBytes(), QString::fromUtf8("Текст").toUtf8()) << int(tb);
        EXPECT_EQ(GetAsWideStringEx(F("memo"), tb), QString::fromUtf8("Текст"));
        SetAsWideStringEx(F("wide"), QString::fromUtf8("Ширина"), tb);
        EXPECT_EQ(GetAsWideStringEx(F("wide"), tb), QString::fromUtf8("Ширина"));
    }
    // A memo field written empty keeps an empty value, not NULL.
    SetAsWideStringEx(F("memo"), QString(), edsWideString);
    EXPECT_EQ(GetAsWideString(F("memo")), QString());
}

TEST_F(FieldTextTest, NullWideStringFieldIsEmptyText) {
    // A cleared wide-string field reads and displays as an empty string rather than raising.
    F("wide")->Clear();
    EXPECT_TRUE(F("wide")->IsNull());
    EXPECT_EQ(GetAsWideString(F("wide")), QString());
    EXPECT_EQ(GetWideDisplayText(F("wide")), QString());
}

// An integer field is written and read through its own text conversion, so non-numeric text raises
// Exception.
TEST_F(FieldTextTest, OtherFieldsGoThroughTheirText) {
    SetAsWideString(F("num"), "42");
    EXPECT_EQ(F("num")->AsInteger(), 42);
    EXPECT_EQ(GetAsWideStringEx(F("num"), edsWideString), QString("42"));
    EXPECT_THROW(SetAsWideString(F("num"), "abc"), Exception);
}

TEST_F(FieldTextTest, DisplayAndEditTextUseTheTextHooks) {
    F("text")->SetAsString("value");
    // The hook gets display true for display text and false for edit text, so the prefix shows
    // which path called it.
    F("text")->OnGetText = [](TField& f, QString& text, bool display) {
        text = (display ? "D:" : "E:") + f.AsString();
    };
    EXPECT_EQ(GetWideDisplayText(F("text")), QString("D:value"));
    EXPECT_EQ(GetWideEditText(F("text")), QString("E:value"));
    QString seen;
    // With OnSetText set, SetWideEditText hands the text to the hook and stores nothing, which is
    // why the field still reads "value" afterwards.
    F("text")->OnSetText = [&](TField&, const QString& text) { seen = text; };
    SetWideEditText(F("text"), "typed");
    EXPECT_EQ(seen, QString("typed"));
    EXPECT_EQ(F("text")->AsString(), QString("value"));

    // A wide-string field without hooks reads and writes its value.
    SetWideEditText(F("wide"), QString::fromUtf8("ёж"));
    EXPECT_EQ(GetWideEditText(F("wide")), QString::fromUtf8("ёж"));
}

// The helpers do not catch data-set errors. A write in the browse state raises, a write to a
// read-only field raises, and a null field raises even on read.
TEST_F(FieldTextTest, ErrorsOfTheDataSetReachTheCaller) {
    ds.Post();
    EXPECT_THROW(SetAsWideStringEx(F("blob"), "x", edsWideString), EDatabaseError); // browsing
    ds.Edit();
    F("blob")->SetReadOnly(true);
    EXPECT_THROW(SetAsWideStringEx(F("blob"), "x", edsWideString), EDatabaseError);
    EXPECT_THROW(GetAsWideString(nullptr), EDatabaseError);
}

TEST_F(FieldTextTest, BlobLikeFields) {
    EXPECT_TRUE(IsBlobLikeField(F("blob")));
    EXPECT_TRUE(IsBlobLikeField(F("memo")));
    EXPECT_FALSE(IsBlobLikeField(F("wide")));
    EXPECT_FALSE(IsBlobLikeField(F("text")));
    // Only BLOB and memo fields count as BLOB-like, and a null pointer gives false instead of the
    // error GetAsWideString raises.
    EXPECT_FALSE(IsBlobLikeField(nullptr));
}

} // namespace
