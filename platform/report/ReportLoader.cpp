// Reading the .fr3 subset into the template model.

#include "ReportLoader.h"

#include <QLocale>
#include <cstring>
#include <pugixml.hpp>

namespace {

// What a page can hold: no paper side is longer than this, and no position or size on it lies
// farther out.
constexpr double kMaxPageMm = 5000;
// Positions and sizes may lie up to the longest paper side, in template units, on either side of
// zero.
constexpr double kMaxPageUnits = kMaxPageMm * kFrxUnitsPerMm;
// A font whose point size spans the longest paper side: 5000 / 25.4 * 72 ≈ 14173 points.
constexpr double kMaxFontPoints = kMaxPageMm / 25.4 * 72;
// More rows than a page holds at any legible height.
constexpr int kMaxRowCount = 1000;

// An absent attribute reads as an empty string, so callers that must tell absent from empty test
// node.attribute first.
QString Attr(const pugi::xml_node& node, const char* name) {
    return QString::fromUtf8(node.attribute(name).value());
}

// Accepts True/False in any letter case, or 1/0, after trimming; other text such as "yes" quietly
// gives the fallback, whereas Num and Int throw on a bad value.
bool Bool(const pugi::xml_node& node, const char* name, bool fallback) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a)
        return fallback;
    const QString v = QString::fromUtf8(a.value()).trimmed();
    if (v.compare("True", Qt::CaseInsensitive) == 0 || v == "1")
        return true;
    if (v.compare("False", Qt::CaseInsensitive) == 0 || v == "0")
        return false;
    return fallback;
}

// TfrxDetailData is read as a MasterData band. On an unknown element the result is false and kind
// is left unset.
bool BandKind(const char* element, TfrxBandKind& kind) {
    static const struct {
        const char* name;
        TfrxBandKind kind;
    } kinds[] = {
        {"TfrxReportTitle", TfrxBandKind::ReportTitle}, {"TfrxPageHeader", TfrxBandKind::PageHeader},
        {"TfrxMasterData", TfrxBandKind::MasterData},   {"TfrxDetailData", TfrxBandKind::MasterData},
        {"TfrxPageFooter", TfrxBandKind::PageFooter},   {"TfrxReportSummary", TfrxBandKind::ReportSummary}};
    for (const auto& k : kinds)
        if (std::strcmp(element, k.name) == 0) {
            kind = k.kind;
            return true;
        }
    return false;
}

// Reads the pages of one template; its errors name the template.
class TemplateReader {
public:
    explicit TemplateReader(const QString& templateName) : templateName_(templateName) {}

    // Paper sizes and margins are millimetres, defaulting to 210 by 297 with 10 mm margins; the
    // geometry read by ReadComponent is in template units.
    std::unique_ptr<TfrxReportPage> ReadPage(const pugi::xml_node& node) const {
        auto page = std::make_unique<TfrxReportPage>();
        ReadComponent(node, *page);
        page->PaperWidth = Num(node, "PaperWidth", 210, 0, kMaxPageMm);
        page->PaperHeight = Num(node, "PaperHeight", 297, 0, kMaxPageMm);
        page->LeftMargin = Num(node, "LeftMargin", 10, 0, kMaxPageMm);
        page->TopMargin = Num(node, "TopMargin", 10, 0, kMaxPageMm);
        page->RightMargin = Num(node, "RightMargin", 10, 0, kMaxPageMm);
        page->BottomMargin = Num(node, "BottomMargin", 10, 0, kMaxPageMm);
        // Swapped only while the sizes are still portrait: 210 by 297 with poLandscape becomes 297
        // by 210, while 297 by 210 stays as it is.
        if (Attr(node, "Orientation") == "poLandscape" && page->PaperWidth < page->PaperHeight)
            std::swap(page->PaperWidth, page->PaperHeight);
        // Num allows zero, so a zero side passes the range check and is refused here.
        if (page->PaperWidth <= 0 || page->PaperHeight <= 0)
            throw EReportError(QStringLiteral("The report template%1: page %2 has no paper size")
                                   .arg(Named(), page->Name));
        // Bands keep their document order; children that are not band elements are skipped.
        for (pugi::xml_node child : node.children()) {
            TfrxBandKind kind;
            if (BandKind(child.name(), kind))
                page->Bands.push_back(ReadBand(child, kind));
        }
        return page;
    }

private:
    QString Named() const {
        // The leading space makes messages read "The report template "x": ..." with a name and
        // "The report template: ..." without one.
        return templateName_.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(templateName_);
    }

    [[noreturn]] void BadNumber(const pugi::xml_node& node, const char* name, const QString& range) const {
        // The element is named with its Name attribute when it has one, as in "TfrxMemoView
        // Memo1", and the raw attribute text is quoted.
        QString element = QString::fromUtf8(node.name());
        if (const QString objectName = Attr(node, "Name"); !objectName.isEmpty())
            element += QLatin1Char(' ') + objectName;
        throw EReportError(QStringLiteral("The report template%1: the attribute %2=\"%3\" of %4 is not %5")
                               .arg(Named(), QString::fromUtf8(name), Attr(node, name), element, range));
    }

    // A number attribute within [min, max]; fallback when the attribute is absent.
    double Num(const pugi::xml_node& node, const char* name, double fallback, double min, double max) const {
        const pugi::xml_attribute a = node.attribute(name);
        if (!a)
            return fallback;
        bool ok = false;
        // The C locale fixes the decimal point as '.', so "1,5" fails whatever the system locale;
        // surrounding spaces are trimmed first.
        const double v = QLocale::c().toDouble(QString::fromUtf8(a.value()).trimmed(), &ok);
        // NaN fails both comparisons.
        if (!ok || !(v >= min && v <= max))
            BadNumber(node, name, QStringLiteral("a number from %1 to %2").arg(min, 0, 'g', 6).arg(max, 0, 'g', 6));
        return v;
    }

    // A position or size in template units.
    double Units(const pugi::xml_node& node, const char* name, double fallback) const {
        return Num(node, name, fallback, -kMaxPageUnits, kMaxPageUnits);
    }

    // A whole-number attribute within [min, max].
    int Int(const pugi::xml_node& node, const char* name, int fallback, int min, int max) const {
        const pugi::xml_attribute a = node.attribute(name);
        if (!a)
            return fallback;
        bool ok = false;
        // A fraction such as "1.5" is not a whole number and fails here.
        const int v = QLocale::c().toInt(QString::fromUtf8(a.value()).trimmed(), &ok);
        if (!ok || v < min || v > max)
            BadNumber(node, name, QStringLiteral("a whole number from %1 to %2").arg(min).arg(max));
        return v;
    }

    // Missing geometry reads as 0, and a missing Visible as true.
    void ReadComponent(const pugi::xml_node& node, TfrxComponent& c) const {
        c.Name = Attr(node, "Name");
        c.Left = Units(node, "Left", 0);
        c.Top = Units(node, "Top", 0);
        c.Width = Units(node, "Width", 0);
        c.Height = Units(node, "Height", 0);
        c.Visible = Bool(node, "Visible", true);
    }

    void ReadView(const pugi::xml_node& node, TfrxView& v) const {
        ReadComponent(node, v);
        // A bit mask of the four sides, which DrawFrame reads as 1 left, 2 right, 4 top and 8
        // bottom.
        v.FrameTyp = Int(node, "Frame.Typ", 0, 0, 15);
        // In template units, defaulting to 1; the renderers divide it by kFrxUnitsPerMm.
        v.FrameWidth = Num(node, "Frame.Width", 1, 0, kMaxPageUnits);
    }

    std::unique_ptr<TfrxView> ReadMemo(const pugi::xml_node& node) const {
        auto m = std::make_unique<TfrxMemoView>();
        ReadView(node, *m);
        m->Text = Attr(node, "Text");
        // Set only when present, so an absent name leaves the font's default name in place, while
        // an empty one clears it.
        if (node.attribute("Font.Name"))
            m->Font.Name = Attr(node, "Font.Name");
        // Zero passes; ResolvedFont sets a size of 0 or less at 10 points.
        m->Font.Size = Num(node, "Font.Size", 10, 0, kMaxFontPoints);
        const int style = Int(node, "Font.Style", 0, 0, 15);
        // Style bits: 1 bold, 2 italic, 4 underline; Font.Style="5" gives a bold underlined font.
        m->Font.Bold = style & 1;
        m->Font.Italic = style & 2;
        m->Font.Underline = style & 4;
        const QString h = Attr(node, "HAlign");
        // Unrecognised or absent values fall back to Left, just as the vertical alignment falls
        // back to Top.
        m->HAlign = h == "haCenter"  ? TfrxHAlign::Center
                    : h == "haRight" ? TfrxHAlign::Right
                    : h == "haBlock" ? TfrxHAlign::Block
                                     : TfrxHAlign::Left;
        const QString va = Attr(node, "VAlign");
        m->VAlign = va == "vaCenter"   ? TfrxVAlign::Center
                    : va == "vaBottom" ? TfrxVAlign::Bottom
                                       : TfrxVAlign::Top;
        m->WordWrap = Bool(node, "WordWrap", true);
        const QString s = Attr(node, "StretchMode");
        // Anything other than the two named modes, an absent attribute included, means
        // DontStretch.
        m->StretchMode = s == "smActualHeight" ? TfrxStretchMode::ActualHeight
                         : s == "smMaxHeight"  ? TfrxStretchMode::MaxHeight
                                               : TfrxStretchMode::DontStretch;
        return m;
    }

    std::unique_ptr<TfrxView> ReadShape(const pugi::xml_node& node) const {
        auto s = std::make_unique<TfrxShapeView>();
        ReadView(node, *s);
        const QString k = Attr(node, "Shape");
        // Unknown or absent shape names give a plain rectangle.
        s->Kind = k == "skEllipse"          ? TfrxShapeView::Shape::Ellipse
                  : k == "skRoundRectangle" ? TfrxShapeView::Shape::RoundRectangle
                                            : TfrxShapeView::Shape::Rectangle;
        return s;
    }

    std::unique_ptr<TfrxBand> ReadBand(const pugi::xml_node& node, TfrxBandKind kind) const {
        auto band = std::make_unique<TfrxBand>();
        ReadComponent(node, *band);
        band->Kind = kind;
        band->DataSetName = Attr(node, "DataSetName");
        // DataSet is read only when DataSetName is absent or empty.
        if (band->DataSetName.isEmpty())
            band->DataSetName = Attr(node, "DataSet");
        band->Stretched = Bool(node, "Stretched", false);
        band->StartNewPage = Bool(node, "StartNewPage", false);
        band->RowCount = Int(node, "RowCount", 0, 0, kMaxRowCount);
        // Only memo, line and shape views are read, in document order; other children are skipped.
        for (pugi::xml_node child : node.children()) {
            const char* name = child.name();
            if (std::strcmp(name, "TfrxMemoView") == 0)
                band->Objects.push_back(ReadMemo(child));
            else if (std::strcmp(name, "TfrxLineView") == 0) {
                auto line = std::make_unique<TfrxLineView>();
                ReadView(child, *line);
                band->Objects.push_back(std::move(line));
            } else if (std::strcmp(name, "TfrxShapeView") == 0)
                band->Objects.push_back(ReadShape(child));
        }
        return band;
    }

    QString templateName_;
};

} // namespace

TfrxTemplate LoadFrxTemplate(const QByteArray& xml, const QString& templateName) {
    pugi::xml_document doc;
    // With the whitespace conversion of attributes turned off, raw tabs and line breaks inside a
    // value such as a memo's Text are kept instead of turning into spaces.
    const unsigned options = pugi::parse_default & ~pugi::parse_wconv_attribute;
    const pugi::xml_parse_result result = doc.load_buffer(xml.constData(), xml.size(), options);
    // ReportOptions.Name has not been read yet, so an XML error names the template only through
    // templateName.
    if (!result)
        throw EReportError(QStringLiteral("The report template%1 is not valid XML: %2 at offset %3")
                               .arg(templateName.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(templateName),
                                    QString::fromUtf8(result.description()))
                               .arg(result.offset));
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "TfrxReport") != 0)
        throw EReportError(QStringLiteral("The file is not a report template (no TfrxReport root)"));
    TfrxTemplate t;
    t.name = Attr(root, "ReportOptions.Name");
    // The caller's file name wins; ReportOptions.Name names the template in page errors only when
    // no file name was given.
    const TemplateReader reader(templateName.isEmpty() ? t.name : templateName);
    // A template without TfrxReportPage elements loads with no pages and no error.
    for (pugi::xml_node child : root.children())
        if (std::strcmp(child.name(), "TfrxReportPage") == 0)
            t.pages.push_back(reader.ReadPage(child));
    return t;
}
