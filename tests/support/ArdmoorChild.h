#pragma once
// The workstation program run by a test as a child process, with the test driver
// (tests/shell/driver) preloaded into it to work the program as a user would: the program and the
// makers' dialog library are copied into the test's program folder (the program folder is the
// folder of the running program), the program is started there under the offscreen platform, and
// a program still running when the object goes is killed.
//
// The driver is worked in either of its two ways: by its variables (CORVANE_DRIVER_ACTION and the
// rest, given to Start), or by a script of steps (StartScript), whose record is read back here.
// The driver's done file is DoneFile() in both.

#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qvtest {

// Copies the workstation program and the makers' dialog library into the program folder, as the
// program expects them there; a failure fails the running test and gives false.
bool InstallArdmoor(const QString& programFolder, const QString& program, const QString& dialogs);

class ArdmoorChild {
public:
    struct Files {
        QString program; // the built workstation program
        QString dialogs; // the built makers' dialog library
        QString driver;  // the built test driver
    };
    ArdmoorChild(Files files, QString programFolder);
    ~ArdmoorChild();
    ArdmoorChild(const ArdmoorChild&) = delete;
    ArdmoorChild& operator=(const ArdmoorChild&) = delete;

    // Copies the program and the dialog library into the program folder; a failure fails the
    // running test and gives false.
    bool Install();
    // Starts the installed program with the driver; variables are added to the environment of the
    // test (the driver's and any other). A program that does not start fails the running test and
    // gives false.
    bool Start(const QHash<QString, QString>& variables = {});
    // The same with the driver's script: steps one a line, a step's fields separated by tabs.
    bool StartScript(const QStringList& steps, const QHash<QString, QString>& variables = {});
    // Writes the driver's script anew: a program started again from the folder (by the
    // installer) inherits the driver and reads the script as it stands then.
    void WriteScript(const QStringList& steps);

    // True once path exists, waiting at most ms while the program runs.
    bool WaitForFile(const QString& path, int ms);
    // True once the program has ended by itself within ms.
    bool WaitForEnd(int ms);
    // The termination signal to the program.
    void Terminate();
    QProcess& Process() { return process_; }

    // The file the driver writes when it is done.
    QString DoneFile() const;
    // The script's record: one line per thing shown or seen, its fields.
    QList<QStringList> Record() const;
    // The texts of the message boxes of the record, answered, held or not.
    QStringList Boxes() const;
    // The record as text, one line each, for a failure's message.
    std::string RecordText() const;

private:
    QString Path(const char* name) const;

    Files files_;
    QString folder_;
    QProcess process_;
};

} // namespace qvtest
