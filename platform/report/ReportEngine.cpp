// The report object: template, data binding, expression expansion and preparation of pages.

#include "Report.h"
#include "ReportLoader.h"

#include "Clock.h"
#include "DateText.h"
#include "DataSet.h"
#include "Field.h"
#include "DBPalvaro.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Stand-ins for page numbers while a run is prepared; replaced once its pages are counted.
const QChar kPageMark(0xE000);
const QChar kTotalPagesMark(0xE001);

// A function-local static shared by all reports. It is empty until SetPreviewHook stores a
// function.
std::function<void(TfrxReport&)>& PreviewHook() {
    static std::function<void(TfrxReport&)> hook;
    return hook;
}

// Template positions and sizes are in template units; dividing by kFrxUnitsPerMm gives millimetres
// for the prepared pages.
double ToMm(double units) {
    return units / kFrxUnitsPerMm;
}

// The arguments of a call: integer, decimal or 'quoted' literals separated by commas.
QVariantList ParseArguments(const QString& text, const QString& memoName) {
    // Single pass over the text. A quoted literal treats '' as one quote; anything else runs up to
    // the next comma and is tried as an integer, then as a decimal. Example: "'it''s', 12, 3.5"
    // gives ["it's", 12, 3.5], and blank text gives an empty list.
    QVariantList args;
    const QString s = text.trimmed();
    if (s.isEmpty())
        return args;
    int i = 0;
    const int n = s.size();
    for (;;) {
        while (i < n && s[i].isSpace())
            ++i;
        if (i < n && s[i] == QLatin1Char('\'')) {
            QString value;
            ++i;
            bool closed = false;
            while (i < n) {
                if (s[i] == QLatin1Char('\'')) {
                    if (i + 1 < n && s[i + 1] == QLatin1Char('\'')) {
                        value += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += s[i++];
            }
            if (!closed)
                throw EReportError(QStringLiteral("%1: unterminated string in \"%2\"").arg(memoName, text));
            args.append(value);
        } else {
            int start = i;
            while (i < n && s[i] != QLatin1Char(','))
                ++i;
            const QString literal = s.mid(start, i - start).trimmed();
            bool ok = false;
            const qlonglong v = literal.toLongLong(&ok);
            if (ok) {
                // Integers that fit in int are stored as int; larger ones stay qlonglong.
                if (v >= INT_MIN && v <= INT_MAX)
                    args.append(static_cast<int>(v));
                else
                    args.append(v);
            } else {
                // The C locale fixes '.' as the decimal point whatever the system locale is.
                const double d = QLocale::c().toDouble(literal, &ok);
                if (!ok)
                    throw EReportError(
                        QStringLiteral("%1: the argument \"%2\" is not a literal").arg(memoName, literal));
                args.append(d);
            }
        }
        while (i < n && s[i].isSpace())
            ++i;
        if (i >= n)
            break;
        // After a value only a comma or the end may follow, so "'a' 'b'" throws.
        if (s[i] != QLatin1Char(','))
            throw EReportError(QStringLiteral("%1: bad argument list \"%2\"").arg(memoName, text));
        ++i;
    }
    return args;
}

QString FieldText(TField* field) {
    // Blob and wide-memo fields, and untyped fields that hold bytes, are read through
    // GetBlobAsWide; every other field goes through AsString.
    if (field->DataType() == ftBlob || field->DataType() == ftWideMemo ||
        (field->DataType() == ftUnknown && field->AsVariant().typeId() == QMetaType::QByteArray))
        return GetBlobAsWide(field);
    return field->AsString();
}

// A scope that moves a data set through its rows: its controls are held back and its current
// row is given back when the scope ends, whatever happens inside.
class TCursorScope {
public:
    explicit TCursorScope(TDataSet* ds) : ds_(ds) {
        // Controls are disabled before the bookmark is taken, so attached controls do not follow
        // the cursor while rows are walked.
        ds_->DisableControls();
        bookmark_ = ds_->GetBookmark();
    }
    ~TCursorScope() {
        // The bookmark is restored only if it is still valid. Errors are swallowed because the
        // destructor may run while a failed run unwinds, and controls are re-enabled in every
        // case.
        try {
            if (bookmark_.IsValid() && ds_->BookmarkValid(bookmark_))
                ds_->GotoBookmark(bookmark_);
        } catch (...) {
        }
        ds_->EnableControls();
    }
    TCursorScope(const TCursorScope&) = delete;
    TCursorScope& operator=(const TCursorScope&) = delete;

private:
    TDataSet* ds_;
    TBookmark bookmark_;
};

} // namespace

// pages owns the loaded template and dataSets only points at caller-owned data sets. prepared
// accumulates across runs when PrepareReport(false) appends.
struct TfrxReport::Impl {
    std::vector<std::unique_ptr<TfrxReportPage>> pages;
    QHash<QString, TDataSet*> dataSets; // by upper-case user name
    TfrxPreparedPages prepared;

    // State of one preparation run.
    struct Run {
        const TfrxReportPage* page = nullptr;
        const TfrxBand* header = nullptr;
        const TfrxBand* footer = nullptr;
        // Reserved on every page, so content bands stop above the footer.
        double footerHeightMm = 0;
        double yMm = 0;              // next free position on the current page
        bool pageHasContent = false; // a band other than the page header is on the page
        bool pageOpen = false;
    } run;

    QString Expand(const QString& text, const QString& memoName) const;
    QString Evaluate(const QString& expr, const QString& memoName) const;
    void EmitBand(const TfrxBand& band, bool mayBreak);
    void StartPage(bool first);
    void EndPage();
    void PreparePage(const TfrxReportPage& page);
    void PrepareMaster(const TfrxBand& band);
    // Lowest position a breaking band may reach. Example: paper 297, bottom margin 10 and a footer
    // of 15 mm give 272.
    double LimitMm() const { return run.page->PaperHeight - run.page->BottomMargin - run.footerHeightMm; }
};

QString TfrxReport::Impl::Evaluate(const QString& raw, const QString& memoName) const {
    // Trailing semicolons are stripped first. The checks then run in order: page markers, Date, a
    // field reference, a function call or bare name, and finally a single literal.
    QString expr = raw.trimmed();
    while (expr.endsWith(QLatin1Char(';')))
        expr.chop(1);
    expr = expr.trimmed();
    if (expr.compare(QLatin1String("Page#"), Qt::CaseInsensitive) == 0)
        return QString(kPageMark);
    if (expr.compare(QLatin1String("TotalPages#"), Qt::CaseInsensitive) == 0)
        return QString(kTotalPagesMark);
    if (expr.compare(QLatin1String("Date"), Qt::CaseInsensitive) == 0)
        return platform::ShortDateText(platform::CurrentClock().Now().date());

    // Matches DataSet."Field" with optional angle brackets, so <Items."Name"> and Items."Name"
    // read the same field.
    static const QRegularExpression fieldRe(
        QStringLiteral("^<?\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*>?\\s*\\.\\s*\"([^\"]*)\"\\s*>?$"));
    const QRegularExpressionMatch fm = fieldRe.match(expr);
    if (fm.hasMatch()) {
        // Looked up by upper-case name, the same key SetDataSet stores, so the data set name is
        // case-insensitive.
        TDataSet* ds = dataSets.value(fm.captured(1).toUpper(), nullptr);
        if (!ds)
            throw EReportError(QStringLiteral("%1: the data set \"%2\" is not bound to the report")
                                   .arg(memoName, fm.captured(1)));
        try {
            return FieldText(ds->FieldByName(fm.captured(2)));
        } catch (const Exception& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(memoName, e.Message()));
        }
    }

    // Also matches a bare name with no parentheses, which is then called with no arguments.
    // DotMatchesEverything lets an argument list span lines.
    static const QRegularExpression callRe(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\s*(?:\\((.*)\\))?$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch cm = callRe.match(expr);
    if (cm.hasMatch()) {
        const QString name = cm.captured(1);
        const TfrxFunctionRegistry& registry = TfrxFunctionRegistry::Global();
        if (!registry.Has(name))
            throw EReportError(QStringLiteral("%1: unknown function or variable \"%2\"").arg(memoName, name));
        const QVariantList args = ParseArguments(cm.captured(2), memoName);
        try {
            return registry.Call(name, args).toString();
        } catch (const Exception& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(memoName, e.Message()));
        } catch (const std::exception& e) {
            throw EReportError(QStringLiteral("%1: %2").arg(memoName, QString::fromUtf8(e.what())));
        }
    }
    // A bare literal stands for itself.
    const QVariantList literal = ParseArguments(expr, memoName);
    if (literal.size() == 1)
        return literal.front().toString();
    throw EReportError(QStringLiteral("%1: cannot evaluate \"%2\"").arg(memoName, expr));
}

// Replaces every [expression] of text by its value; quotes inside an expression may hold ']'.
QString TfrxReport::Impl::Expand(const QString& text, const QString& memoName) const {
    // Text without '[' is returned as it is, without copying character by character.
    if (!text.contains(QLatin1Char('[')))
        return text;
    QString out;
    out.reserve(text.size());
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c != QLatin1Char('[')) {
            out += c;
            ++i;
            continue;
        }
        // Finds the closing bracket while skipping any inside single or double quotes.
        // "[F('a]b')]" evaluates "F('a]b')".
        int j = i + 1;
        bool inQuote = false, inDouble = false;
        while (j < n) {
            const QChar d = text[j];
            if (d == QLatin1Char('\'') && !inDouble)
                inQuote = !inQuote;
            else if (d == QLatin1Char('"') && !inQuote)
                inDouble = !inDouble;
            else if (d == QLatin1Char(']') && !inQuote && !inDouble)
                break;
            ++j;
        }
        if (j >= n)
            throw EReportError(QStringLiteral("%1: \"[\" without \"]\" in the text").arg(memoName));
        out += Evaluate(text.mid(i + 1, j - i - 1), memoName);
        i = j + 1;
    }
    return out;
}

void TfrxReport::Impl::StartPage(bool first) {
    // Each page takes its paper size from the template page, and the position restarts at the top
    // margin.
    TfrxPreparedPage page;
    page.widthMm = run.page->PaperWidth;
    page.heightMm = run.page->PaperHeight;
    prepared.pages.push_back(std::move(page));
    run.pageOpen = true;
    run.pageHasContent = false;
    run.yMm = run.page->TopMargin;
    // The page header is repeated on later pages only; on the first page PreparePage emits it
    // after the title.
    if (!first && run.header)
        EmitBand(*run.header, false);
}

void TfrxReport::Impl::EndPage() {
    // The pageOpen check makes a second call harmless.
    if (!run.pageOpen)
        return;
    if (run.footer) {
        // The footer is placed at LimitMm so it sits directly above the bottom margin.
        // pageHasContent is restored afterwards so the footer does not count as content.
        run.yMm = LimitMm();
        const bool had = run.pageHasContent;
        EmitBand(*run.footer, false);
        run.pageHasContent = had;
    }
    run.pageOpen = false;
}

// Lays the band's objects out at the current position (on a new page when it does not fit
// above the page footer and mayBreak) and moves the position past the band.
void TfrxReport::Impl::EmitBand(const TfrxBand& band, bool mayBreak) {
    // All heights are computed before anything is placed, so the break decision uses the final,
    // stretched band height.
    struct Placed {
        const TfrxView* view;
        QString text;
        double heightUnits;
    };
    std::vector<Placed> placed;
    placed.reserve(band.Objects.size());
    double bandHeight = band.Height;
    for (const auto& obj : band.Objects) {
        if (!obj->Visible)
            continue;
        Placed p{obj.get(), QString(), obj->Height};
        if (const auto* memo = dynamic_cast<const TfrxMemoView*>(obj.get())) {
            p.text = Expand(memo->Text, memo->Name);
            // ActualHeight takes the calculated height even when it is smaller. Other stretch
            // modes never go below the designed height. The band grows to the memo's bottom: Top
            // 10 with a calculated height of 40 needs a band of at least 50.
            if (band.Stretched && memo->StretchMode != TfrxStretchMode::DontStretch) {
                const double calc = memo->CalcHeight(p.text);
                p.heightUnits =
                    memo->StretchMode == TfrxStretchMode::ActualHeight ? calc : std::max(calc, obj->Height);
                bandHeight = std::max(bandHeight, memo->Top + p.heightUnits);
            }
        }
        placed.push_back(std::move(p));
    }
    // Second pass once the band height is final: MaxHeight memos reach down to the band's bottom.
    if (band.Stretched)
        for (Placed& p : placed)
            if (const auto* memo = dynamic_cast<const TfrxMemoView*>(p.view))
                if (memo->StretchMode == TfrxStretchMode::MaxHeight)
                    p.heightUnits = bandHeight - memo->Top;

    const double heightMm = ToMm(bandHeight);
    // A break needs mayBreak, content already on the page and the band's bottom past the limit. An
    // oversized band on an empty page is therefore placed anyway rather than breaking again and
    // again; 1e-6 absorbs rounding.
    if (mayBreak && run.pageHasContent && run.yMm + heightMm > LimitMm() + 1e-6) {
        EndPage();
        StartPage(false);
    }
    const double x0 = run.page->LeftMargin + ToMm(band.Left);
    const double y0 = run.yMm;
    // Taken after any break, so the items go onto the new page.
    std::vector<TfrxPreparedItem>& items = prepared.pages.back().items;
    for (Placed& p : placed) {
        TfrxPreparedItem item;
        item.rectMm =
            QRectF(x0 + ToMm(p.view->Left), y0 + ToMm(p.view->Top), ToMm(p.view->Width), ToMm(p.heightUnits));
        item.frameTyp = p.view->FrameTyp;
        item.frameWidth = p.view->FrameWidth;
        item.objectName = p.view->Name;
        if (const auto* memo = dynamic_cast<const TfrxMemoView*>(p.view)) {
            item.kind = TfrxPreparedItem::Kind::Text;
            item.text = std::move(p.text);
            item.font = memo->Font;
            item.hAlign = memo->HAlign;
            item.vAlign = memo->VAlign;
            item.wordWrap = memo->WordWrap;
        } else if (const auto* shape = dynamic_cast<const TfrxShapeView*>(p.view)) {
            item.kind = shape->Kind == TfrxShapeView::Shape::Ellipse ? TfrxPreparedItem::Kind::Ellipse
                        : shape->Kind == TfrxShapeView::Shape::RoundRectangle
                            ? TfrxPreparedItem::Kind::RoundRectangle
                            : TfrxPreparedItem::Kind::Rectangle;
        } else {
            // Views that are neither memos nor shapes are drawn as lines and keep their designed
            // height, even when the band was stretched.
            item.kind = TfrxPreparedItem::Kind::Line;
            item.rectMm = QRectF(x0 + ToMm(p.view->Left), y0 + ToMm(p.view->Top), ToMm(p.view->Width),
                                 ToMm(p.view->Height));
        }
        items.push_back(std::move(item));
    }
    run.yMm += heightMm;
    // Header and footer bands do not mark the page as having content, so a page holding only its
    // header never triggers another break.
    if (band.Kind != TfrxBandKind::PageHeader && band.Kind != TfrxBandKind::PageFooter)
        run.pageHasContent = true;
}

void TfrxReport::Impl::PrepareMaster(const TfrxBand& band) {
    // StartNewPage moves each row to a fresh page unless the page is still empty, so the first row
    // does not leave a blank page behind.
    auto emitRow = [&] {
        if (band.StartNewPage && run.pageHasContent) {
            EndPage();
            StartPage(false);
        }
        EmitBand(band, true);
    };
    if (band.DataSetName.isEmpty()) {
        // A band without a data set prints RowCount times, or once when RowCount is zero or
        // negative.
        const int rows = band.RowCount > 0 ? band.RowCount : 1;
        for (int r = 0; r < rows; ++r)
            emitRow();
        return;
    }
    TDataSet* ds = dataSets.value(band.DataSetName.toUpper(), nullptr);
    if (!ds || !ds->Active())
        return; // an unbound or closed data set has no rows
    // Every row from First to Eof is emitted. The scope gives the cursor back even if a row
    // throws.
    TCursorScope scope(ds);
    for (ds->First(); !ds->Eof(); ds->Next())
        emitRow();
}

void TfrxReport::Impl::PreparePage(const TfrxReportPage& page) {
    // The first visible band of each kind is kept, except master bands, which are all kept in
    // template order. Output order is title, header, masters, summary, then the footer through
    // EndPage. The title and header never break; the summary may.
    run = Run{};
    run.page = &page;
    const TfrxBand *title = nullptr, *summary = nullptr;
    std::vector<const TfrxBand*> masters;
    for (const auto& band : page.Bands) {
        if (!band->Visible)
            continue;
        switch (band->Kind) {
        case TfrxBandKind::ReportTitle:
            title = title ? title : band.get();
            break;
        case TfrxBandKind::PageHeader:
            run.header = run.header ? run.header : band.get();
            break;
        case TfrxBandKind::MasterData:
            masters.push_back(band.get());
            break;
        case TfrxBandKind::PageFooter:
            run.footer = run.footer ? run.footer : band.get();
            break;
        case TfrxBandKind::ReportSummary:
            summary = summary ? summary : band.get();
            break;
        }
    }
    run.footerHeightMm = run.footer ? ToMm(run.footer->Height) : 0;
    StartPage(true);
    if (title)
        EmitBand(*title, false);
    if (run.header)
        EmitBand(*run.header, false);
    for (const TfrxBand* band : masters)
        PrepareMaster(*band);
    if (summary)
        EmitBand(*summary, true);
    EndPage();
}

TfrxReport::TfrxReport() : d_(std::make_unique<Impl>()) {}
TfrxReport::~TfrxReport() = default;

void TfrxReport::Clear() {
    // The data set bindings and the prepared pages are kept.
    d_->pages.clear();
    Name.clear();
}

void TfrxReport::LoadFromXml(const QByteArray& xml, const QString& templateName) {
    // The template is parsed before Clear, so a failed load throws while the old template is still
    // in place.
    TfrxTemplate t = LoadFrxTemplate(xml, templateName);
    Clear();
    d_->pages = std::move(t.pages);
    Name = t.name;
}

void TfrxReport::LoadFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EReportError(
            QStringLiteral("Cannot read the report template \"%1\": %2").arg(path, file.errorString()));
    // Only the file name, without its folder, names the template in errors.
    LoadFromXml(file.readAll(), QFileInfo(path).fileName());
}

TfrxComponent* TfrxReport::FindObject(const QString& name) const {
    // Case-insensitive search: each page first, then its bands, then the band's objects. The first
    // match wins.
    if (name.isEmpty())
        return nullptr;
    auto same = [&](const TfrxComponent& c) { return c.Name.compare(name, Qt::CaseInsensitive) == 0; };
    for (const auto& page : d_->pages) {
        if (same(*page))
            return page.get();
        for (const auto& band : page->Bands) {
            if (same(*band))
                return band.get();
            for (const auto& view : band->Objects)
                if (same(*view))
                    return view.get();
        }
    }
    return nullptr;
}

std::vector<TfrxReportPage*> TfrxReport::Pages() const {
    std::vector<TfrxReportPage*> pages;
    for (const auto& page : d_->pages)
        pages.push_back(page.get());
    return pages;
}

void TfrxReport::SetDataSet(const QString& userName, TDataSet* dataSet) {
    // Passing a null data set removes the binding. Keys are upper-cased so lookups ignore case.
    if (dataSet)
        d_->dataSets.insert(userName.toUpper(), dataSet);
    else
        d_->dataSets.remove(userName.toUpper());
}

bool TfrxReport::PrepareReport(bool clearLastReport) {
    TfrxPreparedPages& prepared = d_->prepared;
    // When appending, first marks where this run's pages begin.
    if (clearLastReport)
        prepared.Clear();
    if (d_->pages.empty())
        return false;
    const size_t first = prepared.pages.size();
    try {
        // Invisible template pages are skipped.
        for (const auto& page : d_->pages)
            if (page->Visible)
                d_->PreparePage(*page);
    } catch (...) {
        prepared.pages.resize(first); // a failed run leaves the pages prepared before it
        throw;
    }
    // Page numbers count the pages of this run.
    const int total = static_cast<int>(prepared.pages.size() - first);
    const QString totalText = QString::number(total);
    for (size_t p = first; p < prepared.pages.size(); ++p) {
        const QString pageText = QString::number(static_cast<int>(p - first) + 1);
        for (TfrxPreparedItem& item : prepared.pages[p].items)
            if (item.kind == TfrxPreparedItem::Kind::Text &&
                (item.text.contains(kPageMark) || item.text.contains(kTotalPagesMark))) {
                item.text.replace(kPageMark, pageText);
                item.text.replace(kTotalPagesMark, totalText);
            }
    }
    // False when the run produced no pages, even though earlier pages may remain.
    return total > 0;
}

const TfrxPreparedPages& TfrxReport::PreparedPages() const {
    return d_->prepared;
}

double TfrxReport::EnginePageHeight() const {
    if (d_->pages.empty())
        return 0;
    const TfrxReportPage& page = *d_->pages.front();
    // Margins and paper size are in millimetres, so the result is converted to template units.
    // Example: 297 - 10 - 10 = 277 mm times kFrxUnitsPerMm.
    return (page.PaperHeight - page.TopMargin - page.BottomMargin) * kFrxUnitsPerMm;
}

void TfrxReport::Print() {
    DefaultSpooler()->PrintJob(d_->prepared, Name, PrinterName);
}

void TfrxReport::ExportToPdf(const QString& path) const {
    const QByteArray pdf = PreparedPagesToPdf(d_->prepared, Name);
    // QSaveFile replaces the target only on commit, so a failure at any step throws and leaves the
    // existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        throw EReportError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
}

QImage TfrxReport::RenderPageToImage(int pageIndex, double dpi) const {
    // Indices run from 0 to Count()-1, but the message shows the page 1-based. The resolution must
    // be above 0 and at most 2400.
    if (pageIndex < 0 || pageIndex >= d_->prepared.Count())
        throw EReportError(QStringLiteral("There is no prepared page %1").arg(pageIndex + 1));
    if (dpi <= 0 || dpi > 2400)
        throw EReportError(QStringLiteral("Unsupported resolution %1").arg(dpi));
    const TfrxPreparedPage& page = d_->prepared.pages[pageIndex];
    // Example: at 96 dpi an A4 width of 210 mm is 210 × 96 / 25.4 ≈ 793.7, which rounds to 794
    // pixels; each side is at least 1.
    const double pxPerMm = dpi / 25.4;
    QImage image(std::max(1, qRound(page.widthMm * pxPerMm)), std::max(1, qRound(page.heightMm * pxPerMm)),
                 QImage::Format_ARGB32_Premultiplied);
    // Dots per metre is dpi / 0.0254, so 96 dpi stores 3780.
    const int dpm = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    QPainter painter(&image);
    RenderPreparedPage(painter, page, pxPerMm, QPointF(0, 0));
    painter.end();
    return image;
}

void TfrxReport::ShowPreparedReport(QWidget* parent) {
    // When a hook is set it replaces the modal preview window entirely.
    if (PreviewHook()) {
        PreviewHook()(*this);
        return;
    }
    TfrxPreviewWindow window(*this, parent);
    window.exec();
}

void TfrxReport::SetPreviewHook(std::function<void(TfrxReport&)> hook) {
    PreviewHook() = std::move(hook);
}

TfrxComponent::~TfrxComponent() = default;
