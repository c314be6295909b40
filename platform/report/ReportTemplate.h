#pragma once
// The report template: pages, bands and the views on them, as read from an .fr3 file.
//
// Supported subset of the .fr3 XML format (other elements and attributes are ignored):
//   <TfrxReport ReportOptions.Name="...">   the root (another root, or bad XML, is an error);
//                                           the name is the job title of Print()
//     <TfrxReportPage Name PaperWidth PaperHeight LeftMargin TopMargin RightMargin BottomMargin
//                     Orientation Visible>  sizes in millimetres; poLandscape puts the longer
//                                           side across
//       bands (direct children of the page):
//         TfrxReportTitle, TfrxPageHeader, TfrxMasterData, TfrxDetailData (one more master
//         band), TfrxPageFooter, TfrxReportSummary with Name Left Top Width Height Visible
//         DataSet/DataSetName (user name of a bound data set) Stretched StartNewPage RowCount
//         views (children of a band; Left/Top relative to the band; units of 96 per inch):
//           TfrxMemoView  Text Font.Name Font.Size(points) Font.Style(1 bold, 2 italic,
//                         4 underline) HAlign(haLeft|haCenter|haRight|haBlock)
//                         VAlign(vaTop|vaCenter|vaBottom) WordWrap
//                         StretchMode(smDontStretch|smActualHeight|smMaxHeight)
//           TfrxLineView  a line from (Left,Top) to (Left+Width,Top+Height)
//           TfrxShapeView Shape(skRectangle|skRoundRectangle|skEllipse), outline only
//           common: Name Left Top Width Height Visible Frame.Typ(1 left, 2 right, 4 top,
//                   8 bottom) Frame.Width
//   Numbers (C locale): an attribute that is no number, or lies outside what a page can hold,
//   refuses the template with an EReportError naming the template, the attribute and its
//   element: paper sides and margins 0 to 5000 mm, positions and sizes within 5000 mm either
//   way, Frame.Width 0 to 5000 mm, Font.Size 0 to the points of 5000 mm; Frame.Typ and
//   Font.Style whole numbers 0 to 15, RowCount 0 to 1000.
//   Memo texts: "&#13;&#10;" breaks lines; [expression] is replaced by its value:
//     Name(1, 'text');  a function of TfrxFunctionRegistry (integer, decimal and 'quoted'
//                       literal arguments; the ';' is optional; Name alone calls it without any)
//     <UserName>."Field" (also UserName."Field" and <UserName."Field">) a field of the bound
//                       data set's current row as text (BLOB fields as UTF-16LE wide text)
//     Date              today (injected clock) as dd.MM.yyyy
//     Page#, TotalPages# the page's number and the page count of the run that prepared it
//     a literal         itself
//   anything else raises EReportError naming the memo.
//   A memo's text stands 2 units from its left and right edges and 1 unit from its top and
//   bottom; CalcHeight counts the same gaps. A wrapped text breaks only between words; a word
//   wider than the memo stands on a line of its own, set smaller until it fits.
// Preparation of a page: the title, the page header, every master band in file order (one
// row per record of its bound data set, or RowCount rows without one; an unbound or closed data
// set has no rows), then the summary. A band that does not fit above the page footer goes to a
// new page, which starts with the page header; the page footer stands at the bottom of every
// page. In a stretched band, memos with smActualHeight take their text's height and those with
// smMaxHeight reach down to the band's bottom; the band is as high as its tallest memo, never
// lower than its own height.

#include "Exception.h"

#include <QString>
#include <memory>
#include <vector>

class EReportError : public Exception {
public:
    using Exception::Exception;
};

// The printing system refused the job (no printer, no default printer, a job that could not
// start or failed); its message says so for the user.
class EPrinterError : public EReportError {
public:
    using EReportError::EReportError;
};

enum class TfrxBandKind { ReportTitle, PageHeader, MasterData, PageFooter, ReportSummary };
enum class TfrxHAlign { Left, Center, Right, Block };
enum class TfrxVAlign { Top, Center, Bottom };
enum class TfrxStretchMode { DontStretch, ActualHeight, MaxHeight };

// Template units per millimetre (96 per inch).
constexpr double kFrxUnitsPerMm = 96.0 / 25.4;

struct TfrxFont {
    QString Name = "Arial";
    double Size = 10; // points
    bool Bold = false, Italic = false, Underline = false;
};

// Pages, bands and views.
class TfrxComponent {
public:
    virtual ~TfrxComponent();
    QString Name;
    double Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
};

class TfrxView : public TfrxComponent {
public:
    int FrameTyp = 0; // bit 1 left, 2 right, 4 top, 8 bottom
    double FrameWidth = 1;
};

class TfrxMemoView : public TfrxView {
public:
    QString Text;
    TfrxFont Font;
    TfrxHAlign HAlign = TfrxHAlign::Left;
    TfrxVAlign VAlign = TfrxVAlign::Top;
    bool WordWrap = true;
    TfrxStretchMode StretchMode = TfrxStretchMode::DontStretch;
    // The height the text takes at this memo's width and font, in template units.
    double CalcHeight(const QString& expandedText) const;
};

class TfrxLineView : public TfrxView {};

class TfrxShapeView : public TfrxView {
public:
    enum class Shape { Rectangle, RoundRectangle, Ellipse } Kind = Shape::Rectangle;
};

class TfrxBand : public TfrxComponent {
public:
    TfrxBandKind Kind = TfrxBandKind::MasterData;
    QString DataSetName;
    bool Stretched = false, StartNewPage = false;
    int RowCount = 0;
    std::vector<std::unique_ptr<TfrxView>> Objects;
};

class TfrxReportPage : public TfrxComponent {
public:
    double PaperWidth = 210, PaperHeight = 297, LeftMargin = 10, TopMargin = 10, RightMargin = 10,
           BottomMargin = 10;
    std::vector<std::unique_ptr<TfrxBand>> Bands;
};
