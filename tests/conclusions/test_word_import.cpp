// The editor's project import from a word-processor file through a private headless office, over
// small RTF documents written by the test and a .doc the office made of one of them.

#include "TestOffice.h"
#include "EditorFixture.h"

#include "DBPalvaro.h"
#include "uDataQV.h"

#include "Word.h"
#include "DateEdit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QLineEdit>

using namespace platform::office;

namespace {

using Row = QStringList; // the cells of a row; inside a cell "\n" starts a new paragraph, "\v" a new line
using Table = QList<Row>;

QByteArray RtfText(const QString& text) {
    QByteArray out;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\n'))
            out += "\\par ";
        else if (ch == QChar(0x000B))
            out += "\\line ";
        else if (ch.unicode() < 0x80 && ch != QLatin1Char('\\') && ch != QLatin1Char('{') &&
                 ch != QLatin1Char('}'))
            out += static_cast<char>(ch.unicode());
        else
            out += "\\u" + QByteArray::number(static_cast<short>(ch.unicode())) + "?";
    }
    return out;
}

// The rows of a table; with nested, the first cell of the first row also holds that table.
QByteArray RtfRows(const Table& table, const Table& nested = {}) {
    QByteArray out;
    for (qsizetype r = 0; r < table.size(); ++r) {
        const Row& row = table[r];
        out += "\\trowd";
        for (qsizetype c = 1; c <= row.size(); ++c)
            out += "\\cellx" + QByteArray::number(c * 1800);
        out += "\\pard\\intbl ";
        for (qsizetype c = 0; c < row.size(); ++c) {
            out += RtfText(row[c]);
            if (r == 0 && c == 0 && !nested.isEmpty()) {
                out += "\\par ";
                for (const Row& inner : nested) {
                    out += "\\pard\\intbl\\itap2 ";
                    for (const QString& cell : inner)
                        out += RtfText(cell) + "\\nestcell ";
                    out += "{\\*\\nesttableprops\\trowd";
                    for (qsizetype k = 1; k <= inner.size(); ++k)
                        out += "\\cellx" + QByteArray::number(k * 800);
                    out += "\\nestrow}";
                }
                out += "\\pard\\intbl\\itap1 ";
            }
            out += "\\cell ";
        }
        out += "\\row\n";
    }
    return out;
}

// The tables one after the other in the body; with pageHeader, the page header and the page
// footer each hold that table; with nested, the first table's first cell holds that one.
QByteArray Rtf(const QList<Table>& tables, const Table& pageHeader = {}, const Table& nested = {}) {
    QByteArray out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Sans;}}\n";
    if (!pageHeader.isEmpty()) {
        out += "{\\header " + RtfRows(pageHeader) + "\\pard\\par}\n";
        out += "{\\footer " + RtfRows(pageHeader) + "\\pard\\par}\n";
    }
    for (qsizetype t = 0; t < tables.size(); ++t) {
        out += RtfRows(tables[t], t == 0 ? nested : Table());
        out += "\\pard\\par\n";
    }
    return out + "}\n";
}

const Table kApplicant = {{QStringLiteral("Заявитель")},
                          {QStringLiteral("ООО «Тест»")},
                          {QStringLiteral("Адрес"), QStringLiteral("Отметки")},
                          {QStringLiteral("г. Тверь"), QStringLiteral("срочно")}};
const Table kGoods = {
    {QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
    {QStringLiteral("1"), QStringLiteral("Станок\nтокарный"), QStringLiteral("2 ящика"),
     QStringLiteral("2 шт"), QStringLiteral("Счёт 5")},
    {QString(), QStringLiteral("Запчасти"), QString(), QStringLiteral("1 кг"), QString()}};
const Table kField10 = {{QStringLiteral("10")},
                        {QStringLiteral("Акты"), QStringLiteral("Дата"), QStringLiteral("Номер")},
                        {QString(), QStringLiteral("акт от 05.03.2024 г."), QStringLiteral("ЭКС-1")},
                        {QString(), QStringLiteral("без даты"), QStringLiteral("ЭКС-2")},
                        {QStringLiteral("Иванов И. И.")},
                        {QStringLiteral("Дата: 07.03.2024")},
                        {QStringLiteral("Подпись")}};

class WordImport : public qvtest::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        testoffice::Session();
        OpenEditor(1);
        editor->TntDateTimePicker10->setDate(QDate(2024, 1, 1));
    }

    QString Write(const QString& name, const QList<Table>& tables, const Table& pageHeader = {},
                  const Table& nested = {}) {
        const QString path = testoffice::Folder() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Rtf(tables, pageHeader, nested));
        return path;
    }

    void Import(const QString& path) {
        prompter.AnswerOpenFile(path);
        editor->aDownLoadWordExecute();
    }

    QStringList Goods(const char* field) {
        QStringList out;
        TClientDataSet& d = editor->cdsD;
        d.First();
        while (!d.Eof()) {
            TField* f = d.FieldByName(QLatin1String(field));
            out << (f->IsNull() ? QStringLiteral("NULL") : GetBlobAsWide(f));
            d.Next();
        }
        return out;
    }

    QStringList Acts() {
        QStringList out;
        TClientDataSet& e = editor->cdsExpertise;
        e.First();
        while (!e.Eof()) {
            if (!e.FieldByName(QStringLiteral("de"))->IsNull())
                out << QDate(1899, 12, 30)
                               .addDays(static_cast<qint64>(e.FieldByName(QStringLiteral("de"))->AsFloat()))
                               .toString(QStringLiteral("dd.MM.yyyy")) +
                           QLatin1Char(' ') + e.FieldByName(QStringLiteral("nume"))->AsString();
            e.Next();
        }
        return out;
    }

    int Failures() {
        int n = 0;
        for (const auto& e : Events())
            n += e.strings.join(QLatin1Char('|'))
                     .contains(QStringLiteral("uFormEdit.TFormEdit.aDownLoadWordExecute"));
        return n;
    }
};

TEST_F(WordImport, DocFileFillsTheEditor) {
    // The .doc is the office's own conversion of the RTF.
    const QString rtf = Write(QStringLiteral("проект.rtf"), {kApplicant, kGoods, kField10});
    const QString doc = testoffice::Folder() + QStringLiteral("/проект.doc");
    {
        WordApplication word(testoffice::Session());
        WordDocument d = word.DocumentsOpen(rtf);
        d.SaveCopyAs(doc);
        d.Close();
    }
    QFile file(doc);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // An earlier goods row is gone after the import.
    editor->cdsD.Append();
    SetBlobFromWide(QStringLiteral("прежний"), editor->cdsD.FieldByName(QStringLiteral("d5")));
    editor->cdsD.Post();

    Import(doc);
    EXPECT_EQ(Failures(), 0);
    EXPECT_EQ(editor->dbeName1->Text(), QStringLiteral("ООО «Тест»"));
    EXPECT_EQ(editor->dbeAddress1->Text(), QStringLiteral("г. Тверь"));
    EXPECT_EQ(editor->dbm3->Text(), QStringLiteral("срочно"));
    // The inner paragraph mark stays; an empty number is NULL, other empty cells empty texts.
    EXPECT_EQ(Goods("d4"), (QStringList{QStringLiteral("1"), QStringLiteral("NULL")}));
    EXPECT_EQ(Goods("d5"), (QStringList{QStringLiteral("Станок\rтокарный"), QStringLiteral("Запчасти")}));
    EXPECT_EQ(Goods("d6c"), (QStringList{QStringLiteral("2 ящика"), QString()}));
    EXPECT_EQ(Goods("d6p"), (QStringList{QStringLiteral("NULL"), QStringLiteral("NULL")}));
    EXPECT_EQ(Goods("d7"), (QStringList{QStringLiteral("2 шт"), QStringLiteral("1 кг")}));
    EXPECT_EQ(Goods("d8"), (QStringList{QStringLiteral("Счёт 5"), QString()}));
    EXPECT_EQ(editor->EditFIO10->text(), QStringLiteral("Иванов И. И."));
    EXPECT_EQ(editor->TntDateTimePicker10->date(), QDate(2024, 3, 7));
    // The date among words is read from its digits and points; a cell without them is left out.
    EXPECT_EQ(Acts(), (QStringList{QStringLiteral("05.03.2024 ЭКС-1")}));
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(WordImport, RtfEdgeCases) {
    editor->dbeName1->SetText(QStringLiteral("Своё\r\n\r\n"));
    const Table headingOnly = {kGoods[0]};
    const Table fiveRows = {kField10[0], kField10[1], kField10[4], kField10[5], kField10[6]};
    Import(Write(QStringLiteral("edge.rtf"), {kApplicant, headingOnly, fiveRows}));
    EXPECT_EQ(Failures(), 0);
    // A field that holds text keeps it, without its trailing line ends.
    EXPECT_EQ(editor->dbeName1->Text(), QStringLiteral("Своё"));
    EXPECT_EQ(editor->dbeAddress1->Text(), QStringLiteral("г. Тверь"));
    // Only the heading row: one new empty goods row, open for editing.
    EXPECT_EQ(editor->cdsD.RecordCount(), 1);
    // Five rows: no act; field 10 from rows N - 2 and N - 1.
    EXPECT_TRUE(Acts().isEmpty());
    EXPECT_EQ(editor->EditFIO10->text(), QStringLiteral("Иванов И. И."));
    EXPECT_EQ(editor->TntDateTimePicker10->date(), QDate(2024, 3, 7));
}

TEST_F(WordImport, MissingTablesAndUnreadableFilesEndWithOneLoggedFailure) {
    // One table: table 1's fields filled, the goods list emptied.
    editor->cdsD.Append();
    editor->cdsD.Post();
    Import(Write(QStringLiteral("one.rtf"), {kApplicant}));
    EXPECT_EQ(Failures(), 1);
    EXPECT_EQ(editor->dbeName1->Text(), QStringLiteral("ООО «Тест»"));
    EXPECT_EQ(editor->cdsD.RecordCount(), 0);

    // Two tables: the goods filled, field 10 and the acts unchanged.
    editor->EditFIO10->setText(QStringLiteral("Прежний"));
    Import(Write(QStringLiteral("two.rtf"), {kApplicant, kGoods}));
    EXPECT_EQ(Failures(), 2);
    EXPECT_EQ(editor->cdsD.RecordCount(), 2);
    EXPECT_EQ(editor->EditFIO10->text(), QStringLiteral("Прежний"));
    EXPECT_EQ(editor->TntDateTimePicker10->date(), QDate(2024, 1, 1));

    // A file the office cannot open: nothing changes.
    const QString damaged = testoffice::Folder() + QStringLiteral("/damaged.doc");
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(504, '\0') + QByteArray(2048, '\1'));
    f.close();
    editor->dbeName1->SetText(QString());
    Import(damaged);
    EXPECT_EQ(Failures(), 3);
    EXPECT_EQ(editor->dbeName1->Text(), QString());

    // A cancelled dialog: nothing at all.
    Import(QString());
    EXPECT_EQ(Failures(), 3);
    const auto calls = prompter.Calls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().caption, QStringLiteral("Выберите проект"));
    EXPECT_EQ(calls.last().filter, QStringLiteral("Проекты|*.rtf;*.doc"));
}

// A letterhead table in the page header and in the footer and a table inside a cell of the
// first table are not among the document's tables: the goods, field 10 and the acts come from the second and third
// tables of the body, in an RTF file and in the .doc the office makes of it.
TEST_F(WordImport, TablesInThePageHeaderAndInsideCellsAreNotCounted) {
    const Table letterhead = {{QStringLiteral("Бланк палаты"), QStringLiteral("Шапка 2")},
                              {QStringLiteral("Шапка 3"), QStringLiteral("Шапка 4")}};
    const Table nested = {{QStringLiteral("Вложенная 1"), QStringLiteral("Вложенная 2")},
                          {QStringLiteral("Вложенная 3"), QStringLiteral("Вложенная 4")}};
    const QString rtf =
        Write(QStringLiteral("вложенные.rtf"), {kApplicant, kGoods, kField10}, letterhead, nested);
    const QString doc = testoffice::Folder() + QStringLiteral("/вложенные.doc");
    {
        // The fixture as the office reads it: the header table and the nested table are there.
        WordApplication word(testoffice::Session());
        WordDocument d = word.DocumentsOpen(rtf);
        d.SaveCopyAs(doc);
        const QString odt = testoffice::Folder() + QStringLiteral("/вложенные.odt");
        d.SaveCopyAs(odt);
        d.Close();
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), odt, QStringLiteral("content.xml")});
        ASSERT_TRUE(unzip.waitForFinished(20000));
        const QByteArray content = unzip.readAllStandardOutput();
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), odt, QStringLiteral("styles.xml")});
        ASSERT_TRUE(unzip.waitForFinished(20000));
        const QByteArray styles = unzip.readAllStandardOutput();
        EXPECT_EQ(content.count("<table:table "), 4);
        EXPECT_TRUE(content.contains(QStringLiteral("Вложенная 4").toUtf8()));
        // The header's table and the footer's.
        EXPECT_EQ(styles.count("<table:table "), 2);
        EXPECT_TRUE(styles.contains("<style:header>") && styles.contains("<style:footer>"));
        EXPECT_TRUE(styles.contains(QStringLiteral("Бланк палаты").toUtf8()));
    }
    for (const QString& path : {rtf, doc}) {
        SCOPED_TRACE(path.toStdString());
        editor->dbeName1->SetText(QString());
        editor->dbeAddress1->SetText(QString());
        editor->dbm3->SetText(QString());
        editor->EditFIO10->setText(QString());
        editor->TntDateTimePicker10->setDate(QDate(2024, 1, 1));
        const int before = Failures();
        Import(path);
        EXPECT_EQ(Failures(), before);
        EXPECT_EQ(editor->dbeName1->Text(), QStringLiteral("ООО «Тест»"));
        EXPECT_EQ(editor->dbeAddress1->Text(), QStringLiteral("г. Тверь"));
        EXPECT_EQ(editor->dbm3->Text(), QStringLiteral("срочно"));
        EXPECT_EQ(Goods("d4"), (QStringList{QStringLiteral("1"), QStringLiteral("NULL")}));
        EXPECT_EQ(Goods("d5"), (QStringList{QStringLiteral("Станок\rтокарный"), QStringLiteral("Запчасти")}));
        EXPECT_EQ(Goods("d7"), (QStringList{QStringLiteral("2 шт"), QStringLiteral("1 кг")}));
        EXPECT_EQ(editor->EditFIO10->text(), QStringLiteral("Иванов И. И."));
        EXPECT_EQ(editor->TntDateTimePicker10->date(), QDate(2024, 3, 7));
        EXPECT_EQ(Acts(), (QStringList{QStringLiteral("05.03.2024 ЭКС-1")}));
    }
}

// A line break typed inside a cell (Shift+Enter) is stored as the line end of a paragraph mark:
// the goods memo shows two lines, and the header fields keep them as their line ends.
TEST_F(WordImport, ALineBreakInsideACellIsStoredAsALineEnd) {
    Table applicant = kApplicant;
    applicant[1][0] = QStringLiteral("ООО «Тест»\vфилиал");
    Table goods = kGoods;
    goods[2][1] = QStringLiteral("Запчасти\vк станку");
    Table field10 = kField10;
    field10[2][2] = QStringLiteral("ЭКС-1\vдоп.");
    const QString rtf = Write(QStringLiteral("строки.rtf"), {applicant, goods, field10});
    {
        // The office gives the line break as character 11.
        WordApplication word(testoffice::Session());
        WordDocument d = word.DocumentsOpen(rtf);
        EXPECT_EQ(d.Tables().Item(2).Cell(3, 2).Range().Text(), QStringLiteral("Запчасти\vк станку\r\a"));
        d.Close();
    }
    editor->dbeName1->SetText(QString());
    Import(rtf);
    EXPECT_EQ(Failures(), 0);
    EXPECT_EQ(Goods("d5"),
              (QStringList{QStringLiteral("Станок\rтокарный"), QStringLiteral("Запчасти\rк станку")}));
    // The last goods row stays open in the memo: two lines.
    EXPECT_EQ(editor->dbm5->toPlainText(), QStringLiteral("Запчасти\nк станку"));
    EXPECT_EQ(editor->dbeName1->toPlainText(), QStringLiteral("ООО «Тест»\nфилиал"));
    EXPECT_FALSE(editor->dbeName1->Text().contains(QChar(0x000B)));
    EXPECT_EQ(Acts(), (QStringList{QStringLiteral("05.03.2024 ЭКС-1\rдоп.")}));
}

// The demo's applicant document, made at build time: imported into a new project, it fills the
// editor, and the project saves without a warning.
TEST_F(WordImport, TheDemosDocumentFillsANewProjectThatSavesCleanly) {
    const QString path = QStringLiteral(CORVANE_FOLDER "/demo/Проект заявителя.doc");
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    // A day of the demo, after the document's dates.
    clock.Set(QDateTime(QDate(2026, 12, 17), QTime(10, 0)));
    // An issued conclusion before it, whose blank the project's follows.
    Add(qvtest::RowWithSerial(1, 1, 7));
    editor.reset();
    OpenEditor(1);
    const int64_t id = dm->QueryInsM.Params()[0]->AsLargeInt();

    Import(path);
    EXPECT_EQ(Failures(), 0);
    EXPECT_EQ(editor->dbeName1->Text(), QStringLiteral("ООО «Южный текстиль»"));
    EXPECT_EQ(editor->dbeAddress1->Text(), QStringLiteral("г. Демоград, пр. Мира, д. 5"));
    EXPECT_EQ(editor->dbm3->Text(), QStringLiteral("Проект из файла MS Word"));
    EXPECT_EQ(Goods("d4"), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(Goods("d5"), (QStringList{QStringLiteral("Ткань хлопчатобумажная\rарт. ТХ-150, ширина 150 см"),
                                        QStringLiteral("Нитки швейные армированные")}));
    EXPECT_EQ(Goods("d6c"), (QStringList{QStringLiteral("12 рулонов"), QStringLiteral("3 коробки")}));
    EXPECT_EQ(Goods("d7"), (QStringList{QStringLiteral("1 200 м"), QStringLiteral("45 кг")}));
    EXPECT_EQ(Goods("d8"), (QStringList(2, QStringLiteral("счёт-фактура № 77 от 20.11.2026"))));
    EXPECT_EQ(editor->EditFIO10->text(), QStringLiteral("Кузнецов Олег Иванович"));
    EXPECT_EQ(editor->TntDateTimePicker10->date(), QDate(2026, 12, 1));
    EXPECT_EQ(Acts(), (QStringList{QStringLiteral("25.11.2026 ЭКС-2026/51"),
                                   QStringLiteral("27.11.2026 ЭКС-2026/52")}));

    // Saved as it stands: no question, no warning, and the rows read back from the database.
    ClearEvents();
    editor->aOKExecute();
    EXPECT_TRUE(prompter.Unexpected().isEmpty()) << prompter.Unexpected().first().text.toStdString();
    for (const QString& text : prompter.TextsOf(platform::PromptKind::MessageBox))
        ADD_FAILURE() << text.toStdString();
    EXPECT_EQ(McodValue(id, QStringLiteral("status")).toLongLong(), 6);
    EXPECT_EQ(McodValue(id, QStringLiteral("declarant")).toByteArray(),
              qvtest::Utf16Le(QStringLiteral("ООО «Южный текстиль»")));
    EXPECT_EQ(McodValue(id, QStringLiteral("date10")).toLongLong(),
              QDate(1899, 12, 30).daysTo(QDate(2026, 12, 1)));
    const QList<qvtest::StoredGoods> goods = GoodsOf(id);
    ASSERT_EQ(goods.size(), 2);
    EXPECT_EQ(goods[0].bytes[1],
              qvtest::Utf16Le(QStringLiteral("Ткань хлопчатобумажная\rарт. ТХ-150, ширина 150 см")));
    EXPECT_EQ(goods[1].bytes[1], qvtest::Utf16Le(QStringLiteral("Нитки швейные армированные")));
    const QList<QPair<int64_t, QString>> acts = ExpertiseOf(id);
    ASSERT_EQ(acts.size(), 2);
    EXPECT_EQ(acts[0].first, QDate(1899, 12, 30).daysTo(QDate(2026, 11, 25)));
    EXPECT_EQ(acts[1].second, QStringLiteral("ЭКС-2026/52"));
}

} // namespace
