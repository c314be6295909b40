// The blank rendered to PDF and read back with pdftotext -bbox: the texts of a conclusion at
// the places the template gives them, the blank offsets, and what each print mode prints.

#include "ViewFixture.h"

#include "CommonReportQV.h"
#include "uFormEdit.h"

#include <QDate>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <map>

namespace qvtest {
namespace {

QStringList Words(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

QStringList WordTexts(const std::vector<PdfWord>& words) {
    QStringList out;
    for (const PdfWord& w : words)
        out << w.text;
    return out;
}

class ViewPdf : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        AddFixtureConclusion(7, 3, 3);
    }

    // One print of the current conclusion in mode; the words of its only job.
    std::vector<PdfWord> Print(int mode) {
        Jobs().clear();
        View().PrintJob(mode, 1);
        EXPECT_EQ(Jobs().size(), 1u);
        if (Jobs().empty())
            return {};
        return PdfWords(Jobs().back().pdf);
    }

    // The top-left corner of a memo on the paper, in points, from the loaded template: the band
    // it lies in (the title at the top margin, the footer at the bottom of the printable area).
    QPointF MemoCorner(const QString& name) {
        TfrxReportPage* page = View().frxReport.Find<TfrxReportPage>(QStringLiteral("Page1"));
        for (const auto& band : page->Bands) {
            for (const auto& object : band->Objects) {
                if (object->Name != name)
                    continue;
                double bandTopMm = page->TopMargin;
                if (band->Kind == TfrxBandKind::PageFooter)
                    bandTopMm = page->PaperHeight - page->BottomMargin - band->Height / kFrxUnitsPerMm;
                const double xMm = page->LeftMargin + object->Left / kFrxUnitsPerMm;
                const double yMm = bandTopMm + object->Top / kFrxUnitsPerMm;
                return {xMm * kPointsPerMm, yMm * kPointsPerMm};
            }
        }
        ADD_FAILURE() << "no memo " << name.toStdString();
        return {};
    }

    const PdfWord* FindWord(const std::vector<PdfWord>& words, const QString& text) {
        for (const PdfWord& w : words) {
            if (w.text == text)
                return &w;
        }
        return nullptr;
    }
};

TEST_F(ViewPdf, TextsOfTheConclusionAtTheirPlaces) {
    const FixtureTexts t;
    const auto words = Print(0);
    const struct {
        const char* memo;
        QString firstWord;
    } cases[] = {
        {"dMemo0", QStringLiteral("0004321")},
        {"dMemo1", Words(t.declarant).first()},
        {"dMemo2", Words(t.address).first()},
        {"dMemo4", Words(t.supportInfo).first()},
        {"dMemo8", QString::fromLatin1(t.ReferenceNo)},
        {"dMemo13", Words(t.declaratorFio).first()},
        {"dMemo14", QDate(2024, 3, 11).toString(QStringLiteral("dd.MM.yyyy"))},
        {"dMemo9", Words(t.VrkName).first()},
        {"dMemo7", Words(t.fio10).first()},
        {"dMemo10", QDate(2024, 3, 12).toString(QStringLiteral("dd.MM.yyyy"))},
        {"dMemo15", QStringLiteral("ЭКС-1")},
        {"dMemo12", QDate(2024, 3, 1).toString(QStringLiteral("dd.MM.yyyy"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memo);
        const PdfWord* word = FindWord(words, c.firstWord);
        ASSERT_NE(word, nullptr) << c.firstWord.toStdString();
        const QPointF corner = MemoCorner(QLatin1String(c.memo));
        // The text starts at the memo's corner, within the memo's small inner padding.
        EXPECT_GE(word->xMin, corner.x() - 0.5);
        EXPECT_LE(word->xMin, corner.x() + 4);
        EXPECT_GE(word->yMin, corner.y() - 0.5);
        EXPECT_LE(word->yMin, corner.y() + 4);
    }
    // The reference number is printed twice.
    EXPECT_EQ(std::count_if(words.begin(), words.end(),
                            [&](const PdfWord& w) { return w.text == QString::fromLatin1(t.ReferenceNo); }),
              2);
    // Goods rows follow each other by the height of the row band.
    const TfrxBand* rows = View().frxReport.Find<TfrxBand>(QStringLiteral("MasterData1"));
    ASSERT_NE(rows, nullptr);
    std::vector<double> tops;
    for (const PdfWord& w : words) {
        if (w.text == QStringLiteral("Товар"))
            tops.push_back(w.yMin);
    }
    ASSERT_EQ(tops.size(), 3u);
    std::sort(tops.begin(), tops.end());
    const double rowPt = rows->Height / kFrxUnitsPerMm * kPointsPerMm;
    EXPECT_NEAR(tops[1] - tops[0], rowPt, 0.2);
    EXPECT_NEAR(tops[2] - tops[1], rowPt, 0.2);
}

TEST_F(ViewPdf, OffsetsMoveEveryWordByExactlyThatMuch) {
    const auto plain = Print(0);
    SetOffsets(QStringLiteral("15"), QStringLiteral("-10"));
    const auto moved = Print(0);
    ASSERT_EQ(WordTexts(moved), WordTexts(plain));
    ASSERT_GT(plain.size(), 40u);
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(plain[i].text.toStdString());
        EXPECT_NEAR(moved[i].xMin - plain[i].xMin, 15 * kPointsPerMm, 0.1);
        EXPECT_NEAR(moved[i].yMin - plain[i].yMin, -10 * kPointsPerMm, 0.1);
    }
    // Applying the offsets again (the printing page does so on hide) never adds them twice.
    View().LoadTemplate();
    const double templateLeft = View().frxReport.Find<TfrxReportPage>(QStringLiteral("Page1"))->LeftMargin;
    const double templateTop = View().frxReport.Find<TfrxReportPage>(QStringLiteral("Page1"))->TopMargin;
    View().aSetSpaceExecute();
    View().aSetSpaceExecute();
    const auto* page = View().frxReport.Find<TfrxReportPage>(QStringLiteral("Page1"));
    EXPECT_DOUBLE_EQ(page->LeftMargin, templateLeft + 15);
    EXPECT_DOUBLE_EQ(page->TopMargin, templateTop - 10);
}

TEST_F(ViewPdf, ImprintPrintsExactlyItsFiveMemos) {
    const FixtureTexts t;
    const auto words = Print(2);
    QStringList expected;
    expected << QString::fromLatin1(t.ReferenceNo) << QString::fromLatin1(t.ReferenceNo) // dMemo8, dMemo11
             << Words(ExpertiseDatesText)                                                // dMemo12
             << Words(t.declaratorFio)                                                   // dMemo13
             << QDate(2024, 3, 11).toString(QStringLiteral("dd.MM.yyyy"));               // dMemo14
    QStringList printed = WordTexts(words);
    expected.sort();
    printed.sort();
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(Words(ExpertiseDatesText).size(), 3);
}

TEST_F(ViewPdf, CopyPrintsTheBackgroundAndTheBlankNumberTheOriginalDoesNot) {
    const FixtureTexts t;
    // The words only the background carries (none of them is a word of the conclusion).
    const QStringList data =
        Words(t.declarant + " " + t.address + " " + t.supportInfo + " " + t.declaratorFio + " " + t.VrkName +
              " " + t.fio10 + " Товар Мест коробка Вес Счёт");
    View().LoadTemplate();
    QStringList background;
    for (int i = 1;; ++i) {
        TfrxComponent* object = View().frxReport.FindObject(QStringLiteral("obj_%1").arg(i));
        if (object == nullptr)
            break;
        if (auto* memo = dynamic_cast<TfrxMemoView*>(object)) {
            for (const QString& word : Words(memo->Text)) {
                if (!data.contains(word))
                    background << word;
            }
        }
    }
    ASSERT_GT(background.size(), 20);
    const QStringList copy = WordTexts(Print(0));
    const QStringList original = WordTexts(Print(1));
    for (const QString& word : background) {
        EXPECT_TRUE(copy.contains(word)) << word.toStdString();
        EXPECT_FALSE(original.contains(word)) << word.toStdString();
    }
    EXPECT_TRUE(copy.contains(QStringLiteral("0004321")));
    EXPECT_FALSE(original.contains(QStringLiteral("0004321")));
    // The original prints the data memos and the goods.
    for (const QString& word : Words(t.declarant) + Words(t.address) + QStringList{QStringLiteral("Товар")})
        EXPECT_TRUE(original.contains(word)) << word.toStdString();
}

TEST_F(ViewPdf, BlankCarriesTheEditorsFieldsInTheirOrderAndNoOtherForm) {
    // The captions of the editor's fields 1 to 10, as the editor shows them.
    MakeEditor();
    QStringList captions;
    for (QGroupBox* group : editor->findChildren<QGroupBox*>()) {
        if (QRegularExpression(QStringLiteral("^\\s*\\d+\\.")).match(group->title()).hasMatch())
            captions << group->title().simplified();
    }
    ASSERT_GE(captions.size(), 5);
    const QWidget* goodsTitles = editor->findChild<QWidget*>(QStringLiteral("pGoodsTitles"));
    ASSERT_NE(goodsTitles, nullptr);
    // The editor breaks its column captions with blanks, one after a hyphen too.
    for (QLabel* label : goodsTitles->findChildren<QLabel*>())
        captions << label->text().simplified().replace(QStringLiteral("- "), QStringLiteral("-"));
    const QWidget* title = editor->findChild<QWidget*>(QStringLiteral("gb0"));
    ASSERT_NE(title, nullptr);
    for (QLabel* label : title->findChildren<QLabel*>())
        if (label->text().size() > 1)
            captions << label->text().simplified();
    for (const char* label : {"Наименование резидента СЭЗ", "Почтовый адрес и место жительства"})
        captions << QString::fromUtf8(label);
    ASSERT_GE(captions.size(), 14);

    const QStringList copy = WordTexts(Print(0));
    const QStringList original = WordTexts(Print(1));
    for (const QString& caption : captions) {
        for (const QString& word : Words(caption))
            EXPECT_TRUE(copy.contains(word)) << caption.toStdString() << ": " << word.toStdString();
    }
    // Captions of another form of conclusion are not on this blank.
    for (const char* word :
         {"Экспортер", "Грузополучатель", "транспорта", "Страна", "Критерий", "происхождении"})
        EXPECT_FALSE(copy.contains(QString::fromUtf8(word))) << word;

    // The numbers of the fields, read left to right and top to bottom, run from 1 to 10.
    std::vector<PdfWord> numbers;
    for (const PdfWord& w : Print(0)) {
        if (QRegularExpression(QStringLiteral("^\\d+\\.$")).match(w.text).hasMatch() &&
            !original.contains(w.text))
            numbers.push_back(w);
    }
    std::sort(numbers.begin(), numbers.end(), [](const PdfWord& a, const PdfWord& b) {
        return std::lround(a.yMin) != std::lround(b.yMin) ? a.yMin < b.yMin : a.xMin < b.xMin;
    });
    QStringList order;
    for (const PdfWord& w : numbers)
        order << w.text;
    EXPECT_EQ(order, QStringList({"1.", "2.", "3.", "4.", "5.", "6.", "7.", "8.", "9.", "10."}));
}

} // namespace
} // namespace qvtest
