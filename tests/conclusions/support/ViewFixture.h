#pragma once
// The fixture of the preview and printing tests: the editor's fixture (data module, network
// lock) with the delivered templates in the program's data folder, the report functions
// registered, a recording spooler in place of the printer, and readers of rendered PDF through
// pdftotext.

#include "EditorFixture.h"

#include "FormView.h"
#include "uFormPrint.h"

#include "Report.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace qvtest {

// One word of a PDF page as pdftotext -bbox reports it, in points from the page's top-left.
struct PdfWord {
    int page = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    QString text;
};

// The words of every page of the PDF (an empty list and a failed assertion when pdftotext
// cannot read it).
std::vector<PdfWord> PdfWords(const QByteArray& pdf);
// The words in reading order joined by single spaces.
QString PdfText(const std::vector<PdfWord>& words);

constexpr double kPointsPerMm = 72.0 / 25.4;

// The texts of the fixture conclusion.
struct FixtureTexts {
    QString declarant = QString::fromUtf8("ООО Ромашка Северная");
    QString address = QString::fromUtf8("г. Тверь, ул. Советская, 12");
    QString supportInfo = QString::fromUtf8("Отметки службы");
    QString declaratorFio = QString::fromUtf8("Сидоров Семён");
    QString VrkName = QString::fromUtf8("Тверская палата");
    QString fio10 = QString::fromUtf8("Кузнецов Кирилл");
    QByteArray ReferenceNo = "4005000017";
    int64_t PaperNo = 4321;
};

class ViewFixture : public EditorFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Conclusion 1 (status) with goods rows ("Товар 1" …) and expertise acts numbered
    // "ЭКС-1" … dated 1, 2, … March 2024; the list is left on it.
    void AddFixtureConclusion(int status, int goodsRows, int acts,
                              const FixtureTexts& texts = FixtureTexts());
    // The preview page (not shown).
    TfView& View();
    // Sets the stored offsets of COMMON_USER.
    void SetOffsets(const QString& left, const QString& top);
    // The jobs the recording spooler received.
    std::vector<TfrxRecordingSpooler::Job>& Jobs() { return spooler->jobs; }

    std::shared_ptr<TfrxRecordingSpooler> spooler;
    std::unique_ptr<TfView> view;
};

} // namespace qvtest
