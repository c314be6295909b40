// The workstation program itself, run as a child process against the loopback central server:
// "Данные из ЦБД" fetches the restore file, then "Импорт данных ЦБД" unpacks it into DownLoad on a
// disk that has no room for its XML. The failure written to the event log names the system's
// cause, and nothing of the import is left behind.
//
// A driver preloaded into the program works its windows as the user would; a second preloaded
// library gives the XML file only a few kilobytes of room, as a full disk does: the write that
// reaches the end takes what still fits, the next one is refused with ENOSPC.

#include "LoopbackProgramFixture.h"
#include "SyncFixture.h"

#include "pvDCPcrypt.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace shelltest;

namespace {

// The room left on the disk for the XML: less than the packet, more than nothing.
constexpr int kRoom = 5000;

// A packet of the central database with count conclusions, put into a ZIP archive by Python.
QByteArray RestoreArchive(int count) {
    QProcess python;
    python.start("python3", {"-c",
                             "import io, sys, zipfile\n"
                             "rows = ''.join('<row status=\"7\" referenceNo=\"4005%06d\" blankNo=\"%d\" "
                             "issued=\"01.03.2024\" sender=\"Отправитель %d\"/>' % (i, i, i) "
                             "for i in range(1, int(sys.argv[1]) + 1))\n"
                             "xml = '<?xml version=\"1.0\" encoding=\"UTF-8\"?><dataPacket>"
                             "<arm lastKnownChange=\"5\"/>' + rows + '</dataPacket>'\n"
                             "b = io.BytesIO()\n"
                             "with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    z.writestr('Export.xml', xml.encode('utf-8'))\n"
                             "sys.stdout.buffer.write(b.getvalue())\n",
                             QString::number(count)});
    python.waitForFinished(60000);
    return python.readAllStandardOutput();
}

class RestoreProgram : public LoopbackProgramFixture {
protected:
    // The program folder with an empty database and the folder DownLoad; the server sends the
    // restore file.
    void PrepareFolder() {
        ASSERT_NO_FATAL_FAILURE(PrepareProgramFolder());
        ASSERT_TRUE(QDir().mkpath(ProgramDir() + "/DownLoad"));
        downLoad = QDir(ProgramDir() + "/DownLoad").canonicalPath();
        server->WriteScript(QJsonObject{
            {"/sync/hello", qvtest::XmlAnswer(qvtest::HelloXml(server->Port()))},
            {"/icod", qvtest::BytesAnswer(EncryptBytes(qvtest::IdentityXml(identity), QByteArray()))},
            {"/version",
             qvtest::XmlAnswer("<answer><certificate><lastdate></lastdate></certificate></answer>")},
            {"/restore", qvtest::BytesAnswer(RestoreArchive(2000))}});
    }

    // Runs the program through the steps of the driver's script, with room bytes of room for
    // the file full; gives what the driver recorded.
    QStringList Run(const QStringList& steps, const QString& full, int room) {
        EXPECT_TRUE(ardmoor->StartScript(steps, {{"LD_PRELOAD", QStringLiteral(ARDMOOR_DRIVER ":" FULL_DISK_SHIM)},
                                                 {"CORVANE_FULL_DISK_FILE", full},
                                                 {"CORVANE_FULL_DISK_ROOM", QString::number(room)}}));
        EXPECT_TRUE(ardmoor->WaitForEnd(240000)) << "the program did not end";
        EXPECT_EQ(ardmoor->Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ardmoor->Process().exitCode(), 0);
        QStringList lines;
        for (const QStringList& line : ardmoor->Record())
            lines << line.join('\t');
        return lines;
    }

    QString downLoad;
};

// The XML of the restore does not fit DownLoad: the import stops before the database is handed
// over, the error entry names the file and the system's cause, and neither the XML nor the
// deciphered archive is left; the restore file itself stays.
TEST_F(RestoreProgram, AFullDiskWhileTheXmlIsWrittenNamesTheSystemsCause) {
    ASSERT_NO_FATAL_FAILURE(PrepareFolder());
    const QString restoreFile = downLoad + "/DataFromServer.cod";
    const QString xml = downLoad + "/DataFromServer";
    const QStringList record =
        Run({"trigger\taSync", "trigger\taLoadFromFile", "file\t" + restoreFile,
             "wait\tmLog\tФАЙЛ ВОССТАНОВЛЕНИЯ ПОЛУЧЕН.", "trigger\taRollback", "file\t" + restoreFile,
             "wait\tStaticTextHelp\tпроизошла ошибка", "show\tStaticTextHelp", "close"},
            xml, kRoom);
    ASSERT_FALSE(HasFailure()) << record.join(" | ").toStdString();

    EXPECT_TRUE(record.contains("show\tStaticTextHelp\tпроизошла ошибка"))
        << record.join(" | ").toStdString();
    for (const QString& line : record)
        EXPECT_FALSE(line.startsWith("unexpected")) << line.toStdString();
    QStringList errors;
    for (const auto& event : EventsWithId(0x40000103))
        errors << event.strings.value(0) + '|' + event.strings.value(1);
    EXPECT_EQ(errors, QStringList({"[Админ]fMainForm.TfMainForm.aRollbackExecute|Не удалось записать файл " +
                                   xml + ": Нет свободного места на устройстве"}));
    EXPECT_EQ(QDir(downLoad).entryList(QDir::Files | QDir::Hidden), QStringList({"DataFromServer.cod"}));
    EXPECT_FALSE(QFile::exists(DataDir() + "/temp.sqb"));
    EXPECT_EQ(NetGuid(), QString());
}

} // namespace
