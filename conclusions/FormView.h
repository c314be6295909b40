#pragma once
// The preview page: the current conclusion laid out on its blank through the template
// data/QV.fr3, the font sizes of the blank's fields, the blank offsets, and the print of a
// conclusion as a copy, onto its numbered blank, or as an imprint into a filled blank.
//
// Print modes: 0 copy on plain paper with the blank's background (also the preview), 1 the
// original onto the pre-printed blank, 2 the imprint of the reference number, the expertise
// dates and the declarator into a filled blank.

#include "ZQCollect.h"

#include "Report.h"

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QToolBar;
class QToolButton;
class TMainServices;
class TfrxMemoView;

class TfView : public QWidget {
    Q_OBJECT
public:
    // Owner and parent: the page box of the main window (or none in tests).
    explicit TfView(QWidget* parent = nullptr);
    ~TfView() override;

    // ---- components ----
    TfrxReport frxReport;
    TfrxPreview* frxPreview = nullptr;
    QToolBar* ToolBar = nullptr;
    QAction* aZoomMinus = nullptr;
    QAction* aZoomPlus = nullptr;
    QAction* aSaveFont = nullptr;
    QAction* aClose = nullptr;
    QAction* aFormShow = nullptr;
    QAction* aAutoFontSize = nullptr; // the check item mfAuto of MenuFont
    QMenu* SubbmZoom = nullptr;       // "Масштаб"
    QMenu* MenuFont = nullptr;        // "Шрифт": "Поле 01" … "Поле 10" and mfAuto
    // The size sub-items of field 1..10 ("6" … "10", "Автоматически" for fields 1, 2, 3, 9, 10).
    std::array<std::vector<QAction*>, 10> FieldItems;
    std::vector<QAction*> ZoomItems;
    // The ten sizes last applied from the conclusion's columns fSize1..fSize10.
    TmhListNumeric SizeList;

    // ---- handlers ----
    void TntFormCreate();
    void TntFormDestroy();
    // Loads the template, applies the offsets and shows the current conclusion; up to six tries.
    // After the last failure the error box shows "не можем сместить объекты".
    void aFormShowExecute();
    // Back to the page shown before the preview.
    void aCloseExecute();
    // The wheel anywhere over the page: without a modifier the preview scrolls by wheelDelta / 3
    // pixels, with Shift by wheelDelta / 2 (towards the first page for a turn away from the
    // user); with other modifiers nothing happens.
    void TntFormMouseWheel(Qt::KeyboardModifiers modifiers, int wheelDelta);

    // Loads and prepares the report for printing: template, offsets, binding, copy mode and the
    // stored field sizes. Raises when a step fails (after a pause of 600 ms).
    void aPrintShowExecute();
    // The template's page margins plus the stored offsets; the footer band from the page height;
    // the expertise texts. Raises "не работает frxReport.Engine".
    void aSetSpaceExecute();
    // The data memos get their call texts ("[GetTextOfObj(15);]").
    void aSetDataExecute();
    void aSetDataForPrintExecute();
    void aPrepareExecute();
    void aRestoreZoomExecute();

    void SetCertForPrint(int mode);
    // Sets the mode and the report name and prepares the report, appending to the pages
    // prepared before unless clearLastReport.
    void PrepareView(int mode, const QString& reportName, bool clearLastReport);
    // Prepares the report in mode and sends it copies times, each time as its own job titled
    // title. Raises "пропал размер шрифта (PrintReport)" when the applied sizes were lost.
    void PrintReport(int mode, const QString& title, int copies);

    // The print job of the printing page: up to seven attempts of loading, preparing and
    // printing the current conclusion. Raises "сбой шрифта при печати" after the seventh
    // failure. A job already accepted in original or imprint mode is never sent again.
    void PrintJob(int mode, int copies);

    // ---- field sizes ----
    // A size sub-item was clicked.
    void UpdateFont(QAction* item);
    void UpdateFont(int field, const QString& caption);
    void SetFontObject(TfrxMemoView* memo, const QString& caption);
    void ApplyFieldFonts(bool ForPrint);
    void AutoFitFonts();
    void aAutoFontSizeExecute();
    void aSaveFontExecute();
    // The checked sub-item's caption of field 1..10 (empty when none).
    QString CheckedSize(int field) const;

    // ---- zoom ----
    void aZoomPlusExecute();
    void aZoomMinusExecute();
    void SetZoomClick(QAction* item);

    // Run at the end of every print attempt, once its jobs were handed to the spooler (tests
    // make a later step fail here).
    std::function<void()> AfterPrintStep;

    // The template's file: data/QV.fr3 of the program folder.
    static QString TemplatePath();

protected:
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Reads the template into the report and chooses its printer (PrinterName, else "Default").
    void LoadTemplate();
    // The stored offsets added to the template's own margins (never to margins already moved).
    void ApplyOffsets();
    // The footer band from the page height less obj_5 and obj_7.
    void PlaceFooter();

private:
    TfrxMemoView* Memo(const QString& name) const;
    void CheckSize(int field, int size);
    void Prepared(); // shows the prepared pages and restores the zoom
    void SetPreviewEnabled(bool enabled);

    double templateLeftMargin_ = 0;
    double templateTopMargin_ = 0;
    // A job of the print job in original or imprint mode was handed to the spooler.
    bool jobAccepted_ = false;
};

// The zoom of the last preview of the run: a factor above 0, −1 the page width, −2 the whole
// page; 0 at start.
extern double SavedZoom;

// The preview page of the program (nullptr until it is made).
extern TfView* fView;
// Makes the preview page with the main window's page box as parent when it does not exist yet.
TfView* EnsureFormView(TMainServices& main);

// The page factories of the preview and the printing page, for the main window.
void RegisterFormView();

// Reads the option of COMMON_USER as an integer; 0 when it cannot be read or converted.
int ReadOffsetOption(const QString& name);
