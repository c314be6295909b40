// The batch printing of the conclusions the list shows: the caption report and every
// conclusion as a copy with the blank's background, all in one print job.

#include "uFormList.h"

#include "CommonQV.h"
#include "CommonReportQV.h"
#include "FormView.h"
#include "uDataQV.h"
#include "uFormPrint.h"

#include "MainServices.h"

#include "Paths.h"

#include <QStatusBar>

void TFormList::aReportCertsExecute() {
    try {
        if (TMainServices* main = MainServices()) {
            EnsureFormPrint(*main);
            EnsureFormView(*main);
        }
        if (fView == nullptr)
            throw Exception(QStringLiteral("нет страницы просмотра"));
        TfView& view = *fView;
        TfrxReport& report = view.frxReport;
        try {
            // The preview shows nothing while the job is built.
            view.frxPreview->SetPreparedPages(nullptr);
            const QString printer =
                PrinterName.isEmpty() ? QStringLiteral("Default") : QString::fromUtf8(PrinterName);
            report.LoadFromFile(platform::paths::FindCaseInsensitive(platform::paths::DataFolder(),
                                                                     QStringLiteral("CertsCaption.fr3")));
            report.PrinterName = printer;
            report.PrepareReport(true);
            // The job is titled by the caption report (every conclusion is prepared without a name).
            const QString title = report.Name;
            TDataSet& list = DM->ASQM;
            list.Last();
            while (!list.Bof()) {
                view.LoadTemplate();
                view.ApplyOffsets();
                view.PlaceFooter();
                // The expertise acts of this conclusion, not those of the last preview.
                if (DM->ASQE.Active())
                    RebuildExpertiseTexts(DM->ASQE);
                view.aSetDataExecute();
                view.SetCertForPrint(0);
                view.ApplyFieldFonts(true);
                SetEnableActions();
                // Loading a template keeps the pages prepared so far; this run is appended.
                view.PrepareView(0, QString(), false);
                list.Prior();
            }
            report.Name = title;
            report.Print();
            view.frxPreview->SetPreparedPages(&report.PreparedPages());
        } catch (const std::exception& e) {
            view.frxPreview->SetPreparedPages(&report.PreparedPages());
            ShowStatusLine(QStringLiteral("Произошла ошибка при добавлении задания в очередь"));
            LogApplicationException(this, ExceptionMessage(e));
            if (fFormPrint != nullptr)
                fFormPrint->UpdatePrintRights();
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormList.TFormList.aReportCertsExecute"), e);
    }
}
