#pragma once
// The statistics page "Статистический отчёт" of the administrator: the conclusions issued in a
// period (optionally only those of given applicants and goods) counted by status and in total,
// and the result put out onto paper or into a spreadsheet.
//
// The count runs on the main thread in windows of 200 ids with the wait window showing its
// progress and the message loop served between rows; the page may be closed meanwhile, and a
// closed page is not written to.

#include "Excel.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class TDateEdit;
class QGroupBox;
class QPainter;
class QPrinter;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QToolButton;

// What the spreadsheet of the statistics shows: the moment it was made, the counted period's
// bounds (absent while their picker is hidden), the non-empty condition rows and the result.
struct TStatisticSheet {
    QDateTime Made;
    std::optional<QDate> Begin, End;
    QStringList Goods, Applicants;
    std::array<QString, 4> Texts, Counts;
};

class TfFormStatistic : public QWidget {
    Q_OBJECT
public:
    explicit TfFormStatistic(QWidget* parent = nullptr);
    ~TfFormStatistic() override;

    // ---- components ----
    QGroupBox* GroupBoxPeriod = nullptr;         // "Период"
    TDateEdit* DateTimePickerBegin = nullptr;    // counts only while shown
    TDateEdit* DateTimePickerEnd = nullptr;      // counts only while shown
    QToolButton* SpeedButtonBegin = nullptr;     // hides DateTimePickerBegin
    QToolButton* SpeedButtonBeginShow = nullptr; // shows it
    QToolButton* SpeedButtonEnd = nullptr;
    QToolButton* SpeedButtonEndShow = nullptr;
    QGroupBox* GroupBoxGoods = nullptr;      // "Товар"
    QTableWidget* StringGridGoods = nullptr; // ten rows, one goods condition a row
    QToolButton* SpeedButtonGoodsSelect = nullptr;
    QToolButton* SpeedButtonGoodsClear = nullptr;
    QRadioButton* RadioButtonGoodsAnd = nullptr; // "И": every goods condition
    QRadioButton* RadioButtonGoodsOr = nullptr;  // "Или": one of them
    QGroupBox* GroupBoxExporter = nullptr;       // "Заявитель и адрес"
    QTableWidget* StringGridExporter = nullptr;  // ten rows: "name", "name#", "#address", "name#address"
    QToolButton* SpeedButtonGCFSelect = nullptr;
    QToolButton* SpeedButtonGCFClear = nullptr;
    QPushButton* BitBtnOk = nullptr;
    QPushButton* BitBtnExcel = nullptr;  // shown once a count has run
    QPushButton* BitBtnPrint = nullptr;  // shown once a count has run
    QTableWidget* StringGrid1 = nullptr; // the result: status texts and "ВСЕГО", their counts

    // The system print dialog; true when the user confirmed it (tests set their own).
    std::function<bool(QPrinter& printer, QWidget* owner)> PrintDialog1;

    // ---- handlers ----
    void FormCreate();
    // The list query back to the whole list, the work query unfiltered; the page is closed from
    // then on (a count under way writes nothing).
    void FormClose();
    void SpeedButtonBeginClick();
    void SpeedButtonBeginShowClick();
    void SpeedButtonEndClick();
    void SpeedButtonEndShowClick();
    void SpeedButtonGoodsSelectClick();
    void SpeedButtonGoodsClearClick();
    void SpeedButtonGCFSelectClick();
    void SpeedButtonGCFClearClick();
    void BitBtnOkClick();
    void BitBtnExcelClick();
    void BitBtnPrintClick();

    // The page's conditions and its last result, as the spreadsheet shows them.
    TStatisticSheet Sheet() const;

    // True while a count runs.
    bool Counting() const { return counting_; }
    bool Closed() const { return closed_; }

    // Draws the report onto pages of 280 × 195 mm at printer's resolution and prints each page
    // as its own job. A printer writing to a file writes the second and later pages into files
    // of their own beside it ("name-2.pdf", ...).
    void PrintReport(QPrinter& printer);

private slots:
    void MainWindowClosed();

private:
    void BuildForm();

    bool counting_ = false;
    bool closed_ = false;
};

// The result table's cells as the print lays them out: (column index, width in dots) pairs.
using TPrintColumns = std::vector<std::pair<int, int32_t>>;

// Prints the rows of grid from FirstRow on, each listed column's cell word-wrapped into its
// width less 10 dots, at most MaxLines lines in all; stops before a row whose cell needs more
// lines than are left. Returns the rows printed; LinesUsed the lines they took.
int StringGridPrint(QPainter& Canvas, const QTableWidget& Grid, int32_t Top, const TPrintColumns& Columns,
                    int FirstRow, int32_t MaxLines, int32_t Left, int32_t LineStep, int32_t& LinesUsed);

// The template of the statistics workbook: data/количество заключений формы QV.xls.
QString StatisticTemplatePath();
// A workbook made from templatePath with sheet's contents on its first sheet, in the looks its
// second sheet keeps (A1:A2 a result column, A3 a signature row); left open.
platform::office::ExcelWorkbook WriteStatisticToExcel(platform::office::ExcelApplication& excel,
                                                      const QString& templatePath,
                                                      const TStatisticSheet& sheet);

// Registers the page with the main window (MainFormParts().fFormStatistic).
void RegisterFormStatistic();
// The page of the program (nullptr while none is made).
extern TfFormStatistic* fFormStatistic;
