#pragma once
// The fixture of the tests that run the workstation program itself as a child process against
// the loopback central server: the start-up fixture, the server with its test CA, and a program
// folder with the identity naming the server, a new database, one administrator, the program and
// its makers' library. Header only: the test program gives the files to copy (ARDMOOR_PROGRAM,
// PVDIALOGS_LIBRARY).

#include "LoopbackServer.h"
#include "StartupFixture.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace shelltest {

class LoopbackProgramFixture : public StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        if (HasFatalFailure())
            return;
        serverDir = std::make_unique<QTemporaryDir>(qvtest::TestRoot() + QStringLiteral("/program-XXXXXX"));
        ASSERT_TRUE(serverDir->isValid());
        server = std::make_unique<LoopbackServer>(serverDir->path() + "/server", serverDir->path() + "/ca");
        QString error;
        ASSERT_TRUE(server->Start({}, &error)) << error.toStdString();
    }
    void TearDown() override {
        server.reset();
        serverDir.reset();
        StartupFixture::TearDown();
    }

    // The program folder: the identity naming the server, a new database, the administrator
    // "Админ" (password "1") answering the logon, the server's CA trusted, the program and its
    // makers' library.
    void PrepareProgramFolder() {
        identity.url = QStringLiteral("https://127.0.0.1:%1/srv/").arg(server->Port());
        WriteIdentity(identity);
        PrepareDatabase();
        WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
        AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
        ASSERT_NO_FATAL_FAILURE(TrustCa(server->CaFile()));
        program = ProgramDir() + "/Ardmoor";
        QFile::remove(program);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ARDMOOR_PROGRAM), program));
        ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
        ASSERT_TRUE(QDir().mkpath(ProgramDir() + "/Palvaro"));
        QFile::remove(ProgramDir() + "/Palvaro/libpvDialogs.so");
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(PVDIALOGS_LIBRARY), ProgramDir() + "/Palvaro/libpvDialogs.so"));
    }

    std::unique_ptr<QTemporaryDir> serverDir;
    std::unique_ptr<LoopbackServer> server;
    qvtest::Identity identity;
    QString program;
};

} // namespace shelltest
