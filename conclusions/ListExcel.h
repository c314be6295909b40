#pragma once
// The spreadsheet export of the list: the conclusions of the list query, one sheet row per goods
// row, written into a new workbook made from data/список заключений.xls, with the title block
// and the search conditions below the list; left open and unsaved in a visible office window.

#include "Excel.h"

// The export, its failures written to the event log under "SearchSertificate.SendListCertsToExcel"
// (the workbook keeps what was written until then).
void SendListCertsToExcel();

// The export itself into book, which holds the new workbook as soon as it is made (a failure
// leaves what was written with the caller); failures reach the caller.
void WriteListCertsToExcel(platform::office::ExcelWorkbook& book);
