#pragma once
// The word-processor export of conclusions: page by page from the templates QVMain.doc (first
// page of a conclusion) and QVNext.doc (continuation pages for goods that no longer fit), into a
// new document left open and unsaved in a visible office window.

#include "Word.h"

// Every conclusion of the list query after a header table of the chamber, the workstation, the
// date and the search conditions. Failures are logged under "SearchSertificate.SendCertsToWord".
void SendCertsToWord();

// The export itself: all (the header table and every conclusion of the list query) or the
// current conclusion alone; the document written, left open. Failures reach the caller;
// `written`, when given, gets the document as soon as it exists (also when the export fails).
platform::office::WordDocument WriteCertsToWord(bool all, platform::office::WordDocument* written = nullptr);

// Hands a written document to the user: our office modules taken out of it (a failure to take
// them out is logged under `place`), the selection at its start, its window shown.
void ShowFinishedDocument(platform::office::WordDocument& doc, const QString& place);

// The current conclusion of the list query alone (the list page's "Экспорт"). Failures reach the
// caller.
void ExportCurrentCertToWord();
