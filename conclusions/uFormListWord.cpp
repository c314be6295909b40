// The list page's word-processor exports: the found conclusions, and the current one.

#include "uFormList.h"

#include "CommonQV.h"
#include "SearchSertificate.h"

void TFormList::aWinWordCertsExecute() {
    SendCertsToWord();
}

void TFormList::aExportToWordExecute() {
    try {
        ExportCurrentCertToWord();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormList.TFormList.aExportToWordExecute"), e);
    }
}
