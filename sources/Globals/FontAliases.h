#pragma once
// Font names the printouts ask for that this system may not have: the program folder's
// fonts.conf gives each an installed stand-in through fontconfig. The rules are added to the
// process's own font configuration only; child processes and the system are not touched.

#include <QString>

// The rules file delivered in the program folder.
QString ProgramFontAliasesFile();
// Adds the rules of file to the process's font configuration. Call it before the first window
// or font is made. False when the file is missing or fontconfig refuses it (the fonts then
// match as they would without it).
bool LoadFontAliases(const QString& file);
