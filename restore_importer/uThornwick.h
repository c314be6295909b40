#pragma once
// The run of the restore importer: its command line, the import, and its reply to the
// workstation.
//
// Command line (the program's one argument): the workstation's window id, the message number
// of the replies, the start index and the path of the XML file, joined by ",".
// Reply: one line "<message number>,<wParam>,<lParam>" on the standard output:
//   -1,2   every child of the XML root has been processed
//   n,2    the row at child index n failed and was rolled back; the rows before it are in
//   0,1    the run failed outside the rows (command line, XML file or work copy)
// A failure's message follows on the standard error as one line "Thornwick: <message>".

#include <QString>
#include <cstdint>

struct TThornwickReply {
    int64_t Window = 0;  // the window id of the command line (0 when it could not be read)
    int32_t Message = 0; // the message number of the command line (0 when it could not be read)
    int64_t WParam = 0;
    int64_t LParam = 1;
    QString Failure; // the failure's message; empty after a whole run
};

// Reads the command line, imports and gives the reply; never throws.
TThornwickReply RunThornwick(const QString& commandLine);

// The reply line (without its line end) and the failure line of the standard error (empty when
// there was no failure).
QByteArray ReplyLine(const TThornwickReply& reply);
QByteArray FailureLine(const TThornwickReply& reply);
