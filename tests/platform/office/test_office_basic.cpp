// Our Basic modules inside a private headless office: values passed both ways unchanged, work
// done on the document in one call, failures reported with the office's message, a module with
// an error in its text refused, the document left unmodified by the module itself, and the same
// module in a spreadsheet.

#include "TestOffice.h"
#include "TestFiles.h"

#include "Excel.h"
#include "OfficeBasic.h"
#include "Word.h"

#include <gtest/gtest.h>

#include <QDate>

using namespace platform::office;

namespace {

const QString kModule = QStringLiteral(R"(
Function Echo(ByVal doc As Variant, ByVal value As Variant) As Variant
    Echo = value
End Function

Function Describe(ByVal doc As Variant, ByVal items As Variant) As Variant
    On Error GoTo Failed
    Dim parts() As Variant, i As Long
    ReDim parts(UBound(items))
    For i = 0 To UBound(items)
        parts(i) = TypeName(items(i))
    Next i
    Describe = Array(UBound(items) + 1, Join(parts, ","))
    Exit Function
Failed:
    Describe = BasicFailure("Describe")
End Function

Function Modified(ByVal doc As Variant) As Variant
    Modified = doc.isModified()
End Function

Function WriteParagraphs(ByVal doc As Variant, ByVal lines As Variant) As Variant
    On Error GoTo Failed
    Dim text As Object, i As Long
    text = doc.getText()
    For i = 0 To UBound(lines)
        text.insertString(text.getEnd(), lines(i), False)
        If i < UBound(lines) Then text.insertControlCharacter(text.getEnd(), 0, False)
    Next i
    WriteParagraphs = UBound(lines) + 1
    Exit Function
Failed:
    WriteParagraphs = BasicFailure("WriteParagraphs")
End Function

Function MissingTable(ByVal doc As Variant) As Variant
    On Error GoTo Failed
    MissingTable = doc.getTextTables().getByName("Нет такой").getRowCount()
    Exit Function
Failed:
    MissingTable = BasicFailure("MissingTable")
End Function

Function FillCells(ByVal doc As Variant, ByVal rows As Variant) As Variant
    On Error GoTo Failed
    Dim sheet As Object, r As Long, c As Long
    sheet = doc.getSheets().getByIndex(0)
    For r = 0 To UBound(rows)
        For c = 0 To UBound(rows(r))
            sheet.getCellByPosition(c, r).setString(rows(r)(c))
        Next c
    Next r
    FillCells = sheet.getCellByPosition(0, 0).getString()
    Exit Function
Failed:
    FillCells = BasicFailure("FillCells")
End Function
)");

TEST(OfficeBasic, PassesValuesBothWaysUnchanged) {
    WordApplication word(testoffice::Session());
    WordDocument doc = word.DocumentsAdd();
    OfficeBasic basic(doc.o, QStringLiteral("Values"), kModule);

    struct EchoCase {
        const char* name;
        QVariant value;
    };
    const EchoCase cases[] = {
        {"empty", QVariant()},
        {"text with Cyrillic and a quote", QStringLiteral("Заключение \"№ 5\"\nвторая строка")},
        {"empty text", QString()},
        {"whole number", 123456},
        {"negative", -7},
        {"fraction", 12.75},
        {"true", true},
        {"nested list", QVariantList{QStringLiteral("а"), 2, QVariantList{3.5, QStringLiteral("б")}, QVariantList{}}},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant back = basic.Call(QStringLiteral("Echo"), {c.value});
        if (c.value.typeId() == QMetaType::QString && c.value.toString().isEmpty())
            EXPECT_EQ(back.toString(), QString());
        else
            EXPECT_EQ(back, c.value);
    }

    // A text list arrives as an array of strings; the module sees each element's type.
    const QVariantList described =
        basic.Call(QStringLiteral("Describe"), {QVariant(QVariantList{QStringLiteral("x"), 1, 2.5, true})}).toList();
    ASSERT_EQ(described.size(), 2);
    EXPECT_EQ(described[0].toInt(), 4);
    EXPECT_EQ(described[1].toString(), QStringLiteral("String,Long,Double,Boolean"));

    // Neither adding the module nor calling it marks the document as changed.
    EXPECT_EQ(basic.Call(QStringLiteral("Modified")), QVariant(false));

    // A value the module cannot take is refused before the office is asked.
    EXPECT_THROW(basic.Call(QStringLiteral("Echo"), {QDate(2026, 12, 16)}), EOfficeError);
}

TEST(OfficeBasic, WorksOnTheDocumentInOneCallAndReportsFailures) {
    WordApplication word(testoffice::Session());
    WordDocument doc = word.DocumentsAdd();
    OfficeBasic basic(doc.o, QStringLiteral("Paragraphs"), kModule);

    const QStringList lines{QStringLiteral("Первая"), QStringLiteral("Вторая"), QStringLiteral("Третья")};
    EXPECT_EQ(basic.Call(QStringLiteral("WriteParagraphs"), {lines}).toInt(), 3);
    EXPECT_EQ(doc.Range().Text(), QStringLiteral("Первая\rВторая\rТретья"));

    // A second module object over the same document finds the module already there.
    OfficeBasic again(doc.o, QStringLiteral("Paragraphs"), kModule);
    EXPECT_EQ(again.Call(QStringLiteral("WriteParagraphs"), {QStringList{QStringLiteral(" и ещё")}}).toInt(), 1);
    EXPECT_EQ(doc.Range().Text(), QStringLiteral("Первая\rВторая\rТретья и ещё"));

    // A trapped error becomes our exception with the routine and the office's message.
    try {
        basic.Call(QStringLiteral("MissingTable"));
        ADD_FAILURE() << "no failure reported";
    } catch (const EOfficeError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("MissingTable: "))) << e.Message().toStdString();
        EXPECT_GT(e.Message().size(), QStringLiteral("MissingTable: ").size() + 5) << e.Message().toStdString();
    }
    // A routine the module does not have.
    EXPECT_THROW(basic.Call(QStringLiteral("NoSuchRoutine")), EOfficeError);
    // The module still works after both.
    EXPECT_EQ(basic.Call(QStringLiteral("Echo"), {5}).toInt(), 5);

    // Taken out, the module answers no more, from this object or the other; added again, it does.
    basic.Remove();
    basic.Remove();
    EXPECT_THROW(basic.Call(QStringLiteral("Echo"), {5}), EOfficeError);
    EXPECT_THROW(again.Call(QStringLiteral("Echo"), {5}), EOfficeError);
    OfficeBasic anew(doc.o, QStringLiteral("Paragraphs"), kModule);
    EXPECT_EQ(anew.Call(QStringLiteral("Echo"), {6}).toInt(), 6);
}

// A module with an error in its text is refused when it is added, not met later as routines that
// silently answer nothing, and taken out again.
TEST(OfficeBasic, RefusesAModuleTheOfficeCannotCompile) {
    WordApplication word(testoffice::Session());
    WordDocument doc = word.DocumentsAdd();
    const QString broken = QStringLiteral("Function Echo(ByVal doc As Variant, ByVal v As Variant) As Variant\n"
                                          "    Echo = v\n"
                                          "End Function\n"
                                          "Function Bad(ByVal doc As Variant) As Variant\n"
                                          "    If Then\n"
                                          "End Function\n");
    try {
        OfficeBasic basic(doc.o, QStringLiteral("Broken"), broken);
        ADD_FAILURE() << "accepted";
    } catch (const EOfficeError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Broken"))) << e.Message().toStdString();
    }    // The refused text is not left in the document: the mended module goes in under the same name.
    OfficeBasic mended(doc.o, QStringLiteral("Broken"), kModule);
    EXPECT_EQ(mended.Call(QStringLiteral("Echo"), {7}).toInt(), 7);
}

TEST(OfficeBasic, RunsInASpreadsheetToo) {
    const QString templ = testoffice::Folder() + QStringLiteral("/Basic.fods");
    qvtest::WriteFile(templ, R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Лист"><table:table-row><table:table-cell/></table:table-row></table:table></office:spreadsheet></office:body></office:document>
)");
    ExcelApplication excel(testoffice::Session());
    ExcelWorkbook book = excel.WorkbooksAdd(templ);
    OfficeBasic basic(book.o, QStringLiteral("Cells"), kModule);
    const QVariantList rows{QStringList{QStringLiteral("А1"), QStringLiteral("Б1")},
                            QStringList{QStringLiteral("А2"), QStringLiteral("Б2")}};
    EXPECT_EQ(basic.Call(QStringLiteral("FillCells"), {QVariant(rows)}).toString(), QStringLiteral("А1"));
    ExcelWorksheet sheet = book.Sheets(1);
    EXPECT_EQ(sheet.Range(QStringLiteral("B2")).Value2().toString(), QStringLiteral("Б2"));
    EXPECT_EQ(sheet.Range(QStringLiteral("A2")).Value2().toString(), QStringLiteral("А2"));
    book.Close();
}

} // namespace
