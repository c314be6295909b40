// The printed list of the conclusions the list query holds (after a search: the found ones),
// with the search conditions, through the template data/SearchReport.fr3 and the report object
// of the preview page, shown in the report's own preview window from which the user prints.

#include "uFormList.h"

#include "CommonQV.h"
#include "CommonReportQV.h"
#include "FormView.h"
#include "uDataQV.h"

#include "MainServices.h"

#include "Paths.h"
#include "Report.h"

#include <QFile>
#include <QFileInfo>

void TFormList::aReportListSearchExecute() {
    try {
        if (DM == nullptr)
            return;
        // 1. The preview page lends its report object; it is made (not shown) when it is not
        // there yet.
        if (TMainServices* main = MainServices())
            EnsureFormView(*main);
        if (fView == nullptr)
            throw Exception(QStringLiteral("нет страницы просмотра"));
        TfView& view = *fView;
        TfrxReport& report = view.frxReport;
        try {
            // 4. The page's embedded preview lets go of the report while the list is shown in
            // the report's own window.
            if (view.frxPreview != nullptr)
                view.frxPreview->SetPreparedPages(nullptr);
            RegisterReportFunctions();
            // 2. The template, read whole and loaded from memory.
            const QString path = platform::paths::FindCaseInsensitive(platform::paths::DataFolder(),
                                                                      QStringLiteral("SearchReport.fr3"));
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw EReportError(QStringLiteral("Не удалось прочитать шаблон отчёта ") + path +
                                   QStringLiteral(": ") + file.errorString());
            const QByteArray xml = file.readAll();
            file.close();
            report.LoadFromXml(xml, QFileInfo(path).fileName());
            report.SetDataSet(QStringLiteral("frxDBDatasetM"), &DM->ASQM);
            report.SetDataSet(QStringLiteral("frxDBDatasetD"), &DM->ASQD);
            report.SetDataSet(QStringLiteral("frxDBDatasetSO"), &DM->cdsSearchOptions);
            // 3.
            report.PrinterName =
                PrinterName.isEmpty() ? QStringLiteral("Default") : QString::fromUtf8(PrinterName);
            // 5.
            report.PrepareReport(true);
            report.ShowPreparedReport(MainWindowWidget() != nullptr ? MainWindowWidget() : this);
        } catch (...) {
            // 6.
            if (view.frxPreview != nullptr)
                view.frxPreview->SetPreparedPages(&report.PreparedPages());
            throw;
        }
        if (view.frxPreview != nullptr)
            view.frxPreview->SetPreparedPages(&report.PreparedPages());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormList.TFormList.aReportListSearchExecute"), e);
    }
}
