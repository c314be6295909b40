// Reading the .fr3 subset into the template model.

#include "ReportLoader.h"

#include <QLocale>
#include <cstring>
#include <pugixml.hpp>

namespace {

QString Attr(const pugi::xml_node& node, const char* name) {
    return QString::fromUtf8(node.attribute(name).value());
}

double Num(const pugi::xml_node& node, const char* name, double fallback) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a)
        return fallback;
    bool ok = false;
    const double v = QLocale::c().toDouble(QString::fromUtf8(a.value()).trimmed(), &ok);
    return ok ? v : fallback;
}

int Int(const pugi::xml_node& node, const char* name, int fallback) {
    return static_cast<int>(Num(node, name, fallback));
}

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

void ReadComponent(const pugi::xml_node& node, TfrxComponent& c) {
    c.Name = Attr(node, "Name");
    c.Left = Num(node, "Left", 0);
    c.Top = Num(node, "Top", 0);
    c.Width = Num(node, "Width", 0);
    c.Height = Num(node, "Height", 0);
    c.Visible = Bool(node, "Visible", true);
}

void ReadView(const pugi::xml_node& node, TfrxView& v) {
    ReadComponent(node, v);
    v.FrameTyp = Int(node, "Frame.Typ", 0);
    v.FrameWidth = Num(node, "Frame.Width", 1);
}

std::unique_ptr<TfrxView> ReadMemo(const pugi::xml_node& node) {
    auto m = std::make_unique<TfrxMemoView>();
    ReadView(node, *m);
    m->Text = Attr(node, "Text");
    if (node.attribute("Font.Name"))
        m->Font.Name = Attr(node, "Font.Name");
    m->Font.Size = Num(node, "Font.Size", 10);
    const int style = Int(node, "Font.Style", 0);
    m->Font.Bold = style & 1;
    m->Font.Italic = style & 2;
    m->Font.Underline = style & 4;
    const QString h = Attr(node, "HAlign");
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
    m->StretchMode = s == "smActualHeight" ? TfrxStretchMode::ActualHeight
                     : s == "smMaxHeight"  ? TfrxStretchMode::MaxHeight
                                           : TfrxStretchMode::DontStretch;
    return m;
}

std::unique_ptr<TfrxView> ReadShape(const pugi::xml_node& node) {
    auto s = std::make_unique<TfrxShapeView>();
    ReadView(node, *s);
    const QString k = Attr(node, "Shape");
    s->Kind = k == "skEllipse"          ? TfrxShapeView::Shape::Ellipse
              : k == "skRoundRectangle" ? TfrxShapeView::Shape::RoundRectangle
                                        : TfrxShapeView::Shape::Rectangle;
    return s;
}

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

std::unique_ptr<TfrxBand> ReadBand(const pugi::xml_node& node, TfrxBandKind kind) {
    auto band = std::make_unique<TfrxBand>();
    ReadComponent(node, *band);
    band->Kind = kind;
    band->DataSetName = Attr(node, "DataSetName");
    if (band->DataSetName.isEmpty())
        band->DataSetName = Attr(node, "DataSet");
    band->Stretched = Bool(node, "Stretched", false);
    band->StartNewPage = Bool(node, "StartNewPage", false);
    band->RowCount = Int(node, "RowCount", 0);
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

std::unique_ptr<TfrxReportPage> ReadPage(const pugi::xml_node& node) {
    auto page = std::make_unique<TfrxReportPage>();
    ReadComponent(node, *page);
    page->PaperWidth = Num(node, "PaperWidth", 210);
    page->PaperHeight = Num(node, "PaperHeight", 297);
    page->LeftMargin = Num(node, "LeftMargin", 10);
    page->TopMargin = Num(node, "TopMargin", 10);
    page->RightMargin = Num(node, "RightMargin", 10);
    page->BottomMargin = Num(node, "BottomMargin", 10);
    if (Attr(node, "Orientation") == "poLandscape" && page->PaperWidth < page->PaperHeight)
        std::swap(page->PaperWidth, page->PaperHeight);
    if (page->PaperWidth <= 0 || page->PaperHeight <= 0)
        throw EReportError(QStringLiteral("Page %1 has no paper size").arg(page->Name));
    for (pugi::xml_node child : node.children()) {
        TfrxBandKind kind;
        if (BandKind(child.name(), kind))
            page->Bands.push_back(ReadBand(child, kind));
    }
    return page;
}

} // namespace

TfrxTemplate LoadFrxTemplate(const QByteArray& xml) {
    pugi::xml_document doc;
    const unsigned options = pugi::parse_default & ~pugi::parse_wconv_attribute;
    const pugi::xml_parse_result result = doc.load_buffer(xml.constData(), xml.size(), options);
    if (!result)
        throw EReportError(QStringLiteral("The report template is not valid XML: %1 at offset %2")
                               .arg(QString::fromUtf8(result.description()))
                               .arg(result.offset));
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "TfrxReport") != 0)
        throw EReportError(QStringLiteral("The file is not a report template (no TfrxReport root)"));
    TfrxTemplate t;
    t.name = Attr(root, "ReportOptions.Name");
    for (pugi::xml_node child : root.children())
        if (std::strcmp(child.name(), "TfrxReportPage") == 0)
            t.pages.push_back(ReadPage(child));
    return t;
}
