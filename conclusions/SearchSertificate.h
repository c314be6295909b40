#pragma once
// The word-processor export of conclusions: page by page from the templates QVMain.doc (first
// page of a conclusion) and QVNext.doc (continuation pages for goods that no longer fit), into a
// new document left open and unsaved in a visible office window.

#include "Word.h"

// Every conclusion of the list query after a header table of the chamber, the workstation, the
// date and the search conditions. Failures are logged under "SearchSertificate.SendCertsToWord".
void SendCertsToWord();

// The export itself: all (the header table and every conclusion of the list query) or the
// current conclusion alone; the document written, left open. Failures reach the caller.
platform::office::WordDocument WriteCertsToWord(bool all);

// The current conclusion of the list query alone (the list page's "Экспорт"). Failures reach the
// caller.
void ExportCurrentCertToWord();
