#pragma once
// The update installer Kessly: started by the workstation after a synchronisation run has
// downloaded update packages into DownLoad, it waits until the workstation has ended, puts
// the fixed members of each package in their places, starts the workstation again and ends.
//
// Its command line is the list of update entries kind%URL*version separated by ","; an entry
// may stand in double quotes (inner quotes doubled). Of an entry the installer reads the kind
// (before the first "%", letter case counting) and the file name the package was stored under.

#include "ProgramFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kessly {

// The entries of the command line in order: split at the commas outside double quotes, runs
// of commas counting as one, then as many empty entries appended as make the number of
// entries one more than the number of separating commas. Quotes around an entry are removed
// and inner doubled quotes become one.
QStringList ReadEntries(const QString& commandLine);

// The kind of an entry: the text before its first "%" (empty when there is none).
QString KindOf(const QString& entry);
// The package file of an entry, named as the workstation named it when it stored the package
// (UpdatePackageFileNameW); empty when the entry gives no plain file name.
QString FileNameOf(const QString& entry);

// Where a member of a package goes.
enum class TTargetFolder {
    Skip,          // no counterpart on this system: accepted and not written
    Program,       // the program folder
    Data,          // the program folder's data folder
    Makers,        // the makers' folder
    CommonAppData, // the common application data folder
};

// What a member becomes.
enum class TFileKind {
    Data,    // a file of data
    Program, // a program: an ELF executable of this system, written with its run bits
    Library, // a library: an ELF shared object of this system, written with its run bits
};

struct TMember {
    QString member; // the name inside the archive
    TTargetFolder folder;
    QString target; // the file name in that folder
    TFileKind kind;
};

// The members of a package kind ("program", "restorator", "support") in the order they are
// taken; empty for any other kind.
QList<TMember> MembersOf(const QString& kind);
// The programs and libraries among them, which must be files of this system.
QList<programfile::TProgramMember> ProgramMembersOf(const QString& kind);

// What the installer uses of the system; the defaults are the real ones.
struct TEnvironment {
    QString programFolder; // the folder of the installer's own executable
    QString makersFolder;
    QString commonAppDataFolder;
    // True while the workstation runs (its single-instance lock is held).
    std::function<bool()> workstationRunning;
    // Starts the workstation program detached with folder as its current folder.
    std::function<void(const QString& program, const QString& folder)> startWorkstation;
};
TEnvironment SystemEnvironment();

// How long the installer waits for the workstation to end, and how often it looks.
inline constexpr int kWaitForWorkstationMs = 60000;
inline constexpr int kWaitStepMs = 100;

inline const QString kWorkstationStillRuns =
    QStringLiteral("Программа «Заключения ЮЭ» ещё работает. Обновление не установлено.");
inline const QString kMemberMissing = QStringLiteral("В архиве не обнаружен файл ");
inline const QString kInstallFailed = QStringLiteral("Обновление не установлено: ");

// Makes the termination signals (SIGTERM, SIGINT, SIGHUP) remove the files staged beside their
// targets before the installer ends: nothing staged outlives an ended install.
void RemoveStagedFilesOnTermination();

// Runs the installer over the command line; messages go to the current prompter, pauses to the
// current pauser. First the staged copies that earlier runs left beside their targets (runs
// ended before they put them in place, by SIGKILL for one) are removed; those of an installer
// still running are not. Before anything is installed, every program and library of every package
// must be this system's: otherwise nothing is installed, one message names the package and the
// member, and the workstation is started again as it was. A member missing from a package is
// reported once the members found are in place.
// Returns the exit code: 0 after the workstation was started again, 1 when nothing or not
// everything was installed (the workstation is then not started, unless a package was refused
// as one for another system).
int KesslyMain(const QString& commandLine, const TEnvironment& env);

} // namespace kessly
