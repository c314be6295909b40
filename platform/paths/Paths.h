#pragma once
// Where things live: the program folder (the folder of the running executable), its data
// folder, the user's configuration folder, the makers' folder, the common application data
// folder and a private temporary folder. Folders are returned without a trailing separator.

#include <QString>

namespace platform::paths {

// The folder of the running executable (/proc/self/exe), or the one set for tests.
QString ProgramFolder();
// Lets a test (or a tool) run as if its executable lived in folder; an empty folder undoes it.
// The installation settings are read again from the new folder on their next use.
void SetProgramFolder(const QString& folder);

// ProgramFolder()/data
QString DataFolder();
// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), in place of %APPDATA%.
QString UserConfigFolder();
// The makers' folder (in place of %CommonProgramFiles%\Palvaro).
QString MakersFolder();
// The common application data folder (in place of shell folder 35).
QString CommonAppDataFolder();
// A temporary folder of this user only (mode 0700), made on first use; empty when it cannot be made.
// It is $XDG_RUNTIME_DIR/corvane, else <system temp>/corvane-<uid>, when that folder is a real
// folder (no symbolic link) owned by this user with mode 0700; otherwise a fresh folder of a
// unique name beside it.
QString PrivateTempFolder();
// Forgets the folder PrivateTempFolder() chose, so that the next call chooses again (tests).
void ResetPrivateTempFolder();

// The entry of folder whose name equals name without regard to letter case; the exact
// match first. Returns the full path, or folder/name when no entry matches.
QString FindCaseInsensitive(const QString& folder, const QString& name);

} // namespace platform::paths
