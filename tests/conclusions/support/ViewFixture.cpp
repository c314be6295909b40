/*
 * Defines the PDF readers and the view fixture. PdfWords writes the PDF to a temporary file, runs
 * pdftotext -bbox, and walks its XHTML output, counting pages and collecting the boxes of words.
 * SetUp extends the editor fixture: it copies the delivered report templates into the data folder,
 * registers the report functions and installs a recording spooler. TearDown undoes these after
 * dropping the preview. AddFixtureConclusion writes conclusion 1 with its goods rows and acts
 * before the list is shown on it.
 */
#include "ViewFixture.h"

#include "CommonReportQV.h"

#include "Statement.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace qvtest {

std::vector<PdfWord> PdfWords(const QByteArray& pdf) {
    std::vector<PdfWord> words;
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.html"));
    QFile file(in);
    // A short write is also a failure. Every failure is non-fatal and returns the words gathered
    // so far, which is none at these early returns.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) {
        ADD_FAILURE() << "cannot write " << in.toStdString();
        return words;
    }
    file.close();
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), in, out});
    // Waits up to 60 seconds; a timeout and a non-zero exit are treated alike.
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed: " << tool.readAllStandardError().toStdString();
        return words;
    }
    QFile html(out);
    if (!html.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no pdftotext output";
        return words;
    }
    QXmlStreamReader xml(&html);
    // Starts at -1 so the first page element makes it 0.
    int page = -1;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("page")) {
            ++page;
        } else if (xml.name() == QLatin1String("word")) {
            PdfWord word;
            word.page = page;
            const auto a = xml.attributes();
            word.xMin = a.value(QLatin1String("xMin")).toDouble();
            word.yMin = a.value(QLatin1String("yMin")).toDouble();
            word.xMax = a.value(QLatin1String("xMax")).toDouble();
            word.yMax = a.value(QLatin1String("yMax")).toDouble();
            word.text = xml.readElementText();
            words.push_back(word);
        }
    }
    // On a parse error the words already read are still returned, and the last 300 bytes of the
    // output are shown to locate the problem.
    if (xml.hasError()) {
        html.seek(0);
        ADD_FAILURE() << "pdftotext output: " << xml.errorString().toStdString() << "\n"
                      << html.readAll().right(300).toStdString();
    }
    return words;
}

QString PdfText(const std::vector<PdfWord>& words) {
    QStringList texts;
    for (const PdfWord& word : words)
        texts << word.text;
    return texts.join(QLatin1Char(' '));
}

void ViewFixture::SetUp() {
    EditorFixture::SetUp();
    if (HasFatalFailure())
        return;
    for (const char* name : {"QV.fr3", "CertsCaption.fr3"}) {
        // A template that cannot be read stops SetUp by a fatal assertion.
        QFile source(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/") + QLatin1String(name));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << name;
        WriteDataFile(QLatin1String(name), source.readAll());
    }
    RegisterReportFunctions();
    spooler = std::make_shared<TfrxRecordingSpooler>();
    SetDefaultSpooler(spooler);
    // Reset so that no zoom carries over from an earlier test.
    SavedZoom = 0;
}

void ViewFixture::TearDown() {
    view.reset();
    // The preview is destroyed before the spooler is removed, and the expertise texts are cleared
    // so that they do not reach the next test.
    SetDefaultSpooler(nullptr);
    ExpertiseDatesText.clear();
    ExpertiseNumbersText.clear();
    EditorFixture::TearDown();
}

void ViewFixture::AddFixtureConclusion(int status, int goodsRows, int acts, const FixtureTexts& texts) {
    ConclusionRow row;
    row.id = 1;
    row.status = status;
    row.PaperNo = texts.PaperNo;
    row.ReferenceNo = texts.ReferenceNo;
    row.declarant = texts.declarant;
    row.address = texts.address;
    row.supportInfo = texts.supportInfo;
    row.declaratorFio = texts.declaratorFio;
    row.VrkName = texts.VrkName;
    row.fio10 = texts.fio10;
    row.declarationDate = DayOf(2024, 3, 11);
    row.date10 = DayOf(2024, 3, 12);
    Add(row);
    // With goodsRows 2, the rows are "1", "Товар 1", "Мест 1", "коробка", "Вес 1", "Счёт 1", and
    // then the same with 2.
    for (int i = 1; i <= goodsRows; ++i) {
        const QString n = QString::number(i);
        AddGoods(1, {n, QStringLiteral("Товар ") + n, QStringLiteral("Мест ") + n, QStringLiteral("коробка"),
                     QStringLiteral("Вес ") + n, QStringLiteral("Счёт ") + n});
    }
    for (int i = 1; i <= acts; ++i)
        AddExpertise(1, DayOf(2024, 3, i), QStringLiteral("ЭКС-") + QString::number(i));
    // Comes last so the list opens on a conclusion whose goods and acts are already stored.
    Show(1);
}

TfView& ViewFixture::View() {
    // Made on first use and kept until TearDown.
    if (!view)
        view = std::make_unique<TfView>();
    return *view;
}

void ViewFixture::SetOffsets(const QString& left, const QString& top) {
    dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("udLeft"), left);
    dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("udTop"), top);
}

} // namespace qvtest
