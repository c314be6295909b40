#pragma once
// Reads the words of a PDF back with poppler's pdftotext -bbox: each word with its box in
// millimetres from the paper's top-left corner, and each page's size in millimetres.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <vector>

namespace reportpdf {

struct Word {
    QString text;
    double xMin, yMin, xMax, yMax; // mm
};

struct Page {
    double widthMm = 0, heightMm = 0;
    std::vector<Word> words;
};

inline bool Available() {
    return !QStandardPaths::findExecutable("pdftotext").isEmpty();
}

// The pages of the PDF file; empty when pdftotext fails.
inline std::vector<Page> ReadFile(const QString& path) {
    std::vector<Page> pages;
    QProcess p;
    p.start(QStandardPaths::findExecutable("pdftotext"), {"-bbox", path, "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return pages;
    constexpr double mmPerPt = 25.4 / 72.0;
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            Page page;
            page.widthMm = a.value("width").toDouble() * mmPerPt;
            page.heightMm = a.value("height").toDouble() * mmPerPt;
            pages.push_back(page);
        } else if (xml.name() == QLatin1String("word") && !pages.empty()) {
            Word w;
            w.xMin = a.value("xMin").toDouble() * mmPerPt;
            w.yMin = a.value("yMin").toDouble() * mmPerPt;
            w.xMax = a.value("xMax").toDouble() * mmPerPt;
            w.yMax = a.value("yMax").toDouble() * mmPerPt;
            w.text = xml.readElementText();
            pages.back().words.push_back(w);
        }
    }
    return pages;
}

inline std::vector<Page> ReadBytes(const QByteArray& pdf) {
    QTemporaryFile file;
    if (!file.open())
        return {};
    file.write(pdf);
    file.flush();
    return ReadFile(file.fileName());
}

// The first word of the page with that text, or nullptr.
inline const Word* Find(const Page& page, const QString& text) {
    for (const Word& w : page.words)
        if (w.text == text)
            return &w;
    return nullptr;
}

} // namespace reportpdf
