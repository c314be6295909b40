#pragma once
// The import of a restore file of the central database into an empty workstation, the main
// window's action "Импорт данных ЦБД" and its handler of the message 1025:
//   aRollbackExecute    deciphers the chosen restore file into DownLoad/DataFromServer.zip in the
//                       program folder and unpacks its first member as the XML file
//                       RollbackFile, DownLoad/DataFromServer (both a portion at a time, never
//                       held whole in memory; both readable by this user only), removes the
//                       archive, hands the database over (closed, and kept from reopening: every
//                       action that would reach it is off, and the data module refuses to
//                       connect), copies it to the work copy data/temp.sqb, keeps the digest of
//                       the bytes copied, and posts 1025 (0, 2) to the main window;
//   WMRollbackCommand   (n, 2) starts Thornwick from child index n of the XML root, (-1, 2) puts
//                       the checked work copy in place of the database, (0, 1) abandons.
// The swap is refused (the database kept as it is, the import undone) when the database file
// is no longer byte for byte what the work copy was made from.
// Thornwick runs as a child process with its command line as its one argument and writes its
// reply on its standard output as "1025,<wParam>,<lParam>"; the reply is posted to the main
// window as the message 1025 once the child has ended. A child that ends without a reply counts
// as the reply (0, 1). The third failure at one index abandons the import.
// The archive, the XML file and the work copy are removed at every end of the import, a failed
// preparation included; nothing else is. The chosen file is never one of them: their names
// hold no ".cod".

#include <QString>
#include <cstdint>

class TMainServices;
class TWindowMessageEvent;
struct TMainFormParts;

// Puts the action's handler and the message handler into the main window's parts.
void RegisterRollbackImport(TMainFormParts& parts);

void aRollbackExecute(TMainServices& mainForm);
void WMRollbackCommand(TMainServices& mainForm, const TWindowMessageEvent& message);
// Asked before the main window closes: while an import runs, the user is asked whether to stop
// it; Yes ends Thornwick and undoes the import (the database stays as it was) and lets the
// window close, No keeps it open. A close by the termination signal (ClosingWithoutQuestions)
// asks nothing and stops the import as Yes does.
bool RollbackCloseQuery(TMainServices& mainForm);

// Thornwick's command line: the window id, the message number, the start index and the XML
// file, joined by ",".
QString RollbackCommandLine(uint64_t window, int message, int64_t startIndex, const QString& xmlFile);
// Reads a reply line "<message>,<wParam>,<lParam>"; false when the line is no reply.
bool ParseRollbackReply(const QByteArray& line, int& message, int64_t& wParam, int64_t& lParam);
