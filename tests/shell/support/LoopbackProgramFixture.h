#pragma once
// The fixture of the tests that run the workstation program itself as a child process against
// the loopback central server: the start-up fixture, the server with its test CA, and a program
// folder with the identity naming the server, a new database, one administrator, the program and
// its makers' library, started under the test driver. Header only: the test program gives the
// files to copy and preload (ARDMOOR_PROGRAM, PVDIALOGS_LIBRARY, ARDMOOR_DRIVER).

#include "ArdmoorChild.h"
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
        ardmoor.reset();
        server.reset();
        serverDir.reset();
        StartupFixture::TearDown();
    }

    // The program folder: the identity naming the server, a new database, the administrator
    // "Админ" (password "1") answering the logon, the server's CA trusted, the program and its
    // makers' library installed.
    void PrepareProgramFolder() {
        identity.url = QStringLiteral("https://127.0.0.1:%1/srv/").arg(server->Port());
        WriteIdentity(identity);
        PrepareDatabase();
        WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
        AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
        ASSERT_NO_FATAL_FAILURE(TrustCa(server->CaFile()));
        ardmoor = std::make_unique<qvtest::ArdmoorChild>(
            qvtest::ArdmoorChild::Files{QStringLiteral(ARDMOOR_PROGRAM), QStringLiteral(PVDIALOGS_LIBRARY),
                                        QStringLiteral(ARDMOOR_DRIVER)},
            ProgramDir());
        ASSERT_TRUE(ardmoor->Install());
    }

    std::unique_ptr<QTemporaryDir> serverDir;
    std::unique_ptr<LoopbackServer> server;
    qvtest::Identity identity;
    std::unique_ptr<qvtest::ArdmoorChild> ardmoor;
};

} // namespace shelltest
