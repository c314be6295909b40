#pragma once
// The workstation a benchmark measures, set up the same way by each: the application, pauses
// recorded instead of waited, questions answered by script, a program folder with the files the
// benchmark needs in its data folder, the database made by the data module and filled with the
// benchmark's conclusions, the data module opened on it, and the administrator logged on where
// the benchmark works as a user.

#include "BenchDatabase.h"

#include "Clock.h"
#include "ScriptedPrompter.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TClientDataSet;
class TDM;

namespace bench {

// How the conclusions reach the new database.
enum class Fill {
    // Made, filled over a connection of its own, then the data module opened on the conclusions.
    BeforeOpening,
    // The data module opened on the new empty database, then filled over its connection.
    ThroughDataModule,
};

struct WorkstationSetup {
    const char* program = "bench";                     // the application's name
    QStringList dataFiles = {};                        // copied into the program folder's data/
    int conclusions = 0;                               // conclusions 1 to conclusions
    std::function<Conclusion(int id)> conclusion = {}; // describes conclusion id
    Fill fill = Fill::BeforeOpening;
    bool logOnAsAdministrator = false; // CurrentUserName "Админ", CurrentUserId 1
};

// The set-up's parts; a benchmark derives its own workstation from it for what it adds.
struct Workstation {
    platform::RecordingPauser pauser;
    platform::ScriptedPrompter prompter;
    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<TDM> dm;

    Workstation();
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;
    // The data module closed; the pauser and the prompter no longer in force.
    virtual ~Workstation();
};

// Sets the workstation up as setup says; ends the program when a step fails.
void SetUp(Workstation& w, const WorkstationSetup& setup);

// The conclusions of the export and print benchmarks: all issued today by Иванов for one
// machine works, goodsLines equal lines of lathes and acts expertise acts each.
std::function<Conclusion(int id)> IssuedConclusions(int goodsLines, int acts);

// The archive of count conclusions of the list, search and statistics benchmarks, three goods
// lines each: statuses 6 to 12 in turn, fifty a day up to yesterday, all the administrator's;
// one in ten declared by ООО «Альфа-Север», one in twenty with steel in its last goods line.
std::function<Conclusion(int id)> ArchiveConclusions(int count);

// One row of the conditions of a search: its name, and its value when it has one.
struct SearchCondition {
    QString name;
    std::optional<QString> value = {};
};

// The conditions data set made afresh with these rows, as a search leaves it.
void WriteSearchConditions(TClientDataSet& options, const std::vector<SearchCondition>& rows);

} // namespace bench
