#pragma once
// The fixture of the start-up tests: the data module's fixture (temporary program folder,
// Corvane.ini, identity, fixed clock, scripted prompter, event-log file) plus what a whole run
// of the workstation needs: the application, the dialog library answering from its script, a
// single-instance lock of the test's own, users files, a prepared database and an answer for
// each start-up dialog.

#include "DataFixture.h"

#include "uStartup.h"

#include "DialogScript.h"

#include <QApplication>
#include <QDialog>
#include <QPair>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <memory>

namespace shelltest {

// The application of the test program (offscreen unless a platform is set).
QApplication& App();

// Shows dialog, presses button and gives the result the dialog closed with.
int Press(QDialog& dialog, QPushButton* button);

// The process ids of the running processes whose program file is path.
QList<qint64> ProcessesOf(const QString& path);

// The one user of a users file: name and password.
using User = QPair<QString, QString>;

class StartupFixture : public qvtest::DataFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the workstation with the hooks below; report tells how it ended.
    int Run();

    // data/k.cod holding these users, ids 1, 2, ... in order.
    void WriteUsers(const QList<User>& users);
    // The names and password forms of data/k.cod, deciphered and read by a data set of its own.
    QList<QPair<QString, QByteArray>> ReadUsers();
    // Creates data/Corvane.sqb as the workstation does at its first start (with the delivered
    // packing kinds), then forgets the events and questions of that.
    void PrepareDatabase();
    // The program folder's Corvane.ini trusts the CA of caFile (a loopback server's test CA).
    void TrustCa(const QString& caFile);
    // A setting of the database, read and written directly.
    void SetOption(const QString& user, const QString& param, const QString& value);
    QString Option(const QString& user, const QString& param);
    QString NetGuid() { return Option(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid")); }
    // A conclusion row with the columns that matter here.
    void AddConclusion(int id, int status, const QString& expert, int lastDate);
    // The next answer of the logon dialog of the dialog library.
    void AnswerLogon(const QString& name, const QString& password, int result = 1);
    // The ids of the events written so far, in order.
    QList<uint32_t> EventIds() const;

    TStartupHooks hooks;
    TStartupReport report;
    // Answers each start-up dialog; the default refuses every dialog as unexpected.
    std::function<int(QDialog&)> onDialog;
    // Class names of the start-up dialogs shown, in order.
    QStringList dialogsShown;
    // Runs inside the message loop; the default closes the main window.
    std::function<void(TfMainForm&)> inLoop;
    std::unique_ptr<platform::pvdialogs::DialogScript> script;
};

} // namespace shelltest
