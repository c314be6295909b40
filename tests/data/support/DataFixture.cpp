/*
 * Gives each test a temporary program folder with a copied Corvane.ini, its own config home and an
 * event log file chosen through an environment variable, and installs the test clock, pauser and
 * prompter. TearDown undoes these steps in reverse before the folder is removed. OpenedDataFixture
 * adds the identity file i.cod and Package.cod to the data folder, then builds and loads a TDM. Db
 * opens a direct connection to Corvane.sqb on first use and keeps it until CloseDb or TearDown.
 */
#include "DataFixture.h"

#include "CommonQV.h"
#include "TestFiles.h"

#include "Paths.h"
#include "Prompter.h"
#include "InstallSettings.h"
#include "Statement.h"
#include "pvDCPcrypt.h"

#include <QDir>
#include <QFile>

namespace qvtest {

namespace {

// toHtmlEscaped also escapes the double quote, which the quoted attributes below need; "A&B"
// becomes "A&amp;B".
QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

QByteArray IdentityXml(const Identity& id) {
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<icod Name=\"%1\" Ver=\"%2\" ARM=\"%3\">")
            .arg(Escaped(id.Name), Escaped(id.Ver), Escaped(id.ARM));
    const QList<QPair<QString, QString>> children = {
        {QStringLiteral("vrkNumber"), id.vrkNumber}, {QStringLiteral("NumLocale"), id.NumLocale},
        {QStringLiteral("vrkKey"), id.vrkKey},       {QStringLiteral("url"), id.url},
        {QStringLiteral("vrkName"), id.vrkName},     {QStringLiteral("usersOld"), id.usersOld},
    };
    // A child named in omit is left out entirely instead of being written empty.
    for (const auto& [name, value] : children)
        if (!id.omit.contains(name))
            xml += QStringLiteral("<%1>%2</%1>").arg(name, Escaped(value));
    xml += QStringLiteral("</icod>\n");
    return xml.toUtf8();
}

// Reads little-endian byte pairs: 41 00 gives 'A'; an odd last byte is ignored.
QString WideOf(const QByteArray& bytes) {
    QString text;
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8))));
    return text;
}

QString GetBlobText(const TField* field) {
    return WideOf(field->AsBytes());
}

// The inverse of WideOf, as upper-case hex: "A" gives "4100".
QString WideHex(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QDateTime FixedNow() {
    return QDateTime(QDate(2024, 3, 15), QTime(10, 0));
}

void DataFixture::SetUp() {
    // dir_ comes first because ProgramDir and DataDir are built from its path.
    dir_ = std::make_unique<QTemporaryDir>(TestRoot() + QStringLiteral("/qvdata-XXXXXX"));
    ASSERT_TRUE(dir_->isValid());
    // mkpath of DataDir also creates ProgramDir, which the copy of Corvane.ini needs.
    ASSERT_TRUE(QDir().mkpath(DataDir()));
    ASSERT_TRUE(QDir().mkpath(dir_->path() + QStringLiteral("/config")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"),
                            ProgramDir() + QStringLiteral("/Corvane.ini")));
    // The environment is set before Reload and the rest below, so those steps see the test
    // folders.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path() + QStringLiteral("/config")));
    eventFile_ = dir_->path() + QStringLiteral("/events.jsonl");
    qputenv(platform::eventlog::kFileSinkVariable, QFile::encodeName(eventFile_));

    platform::paths::SetProgramFolder(ProgramDir());
    platform::InstallSettings::Reload();
    platform::SetClock(&clock);
    platform::SetPauser(&pauser);
    platform::SetPrompter(&prompter);
    ResetProgramState();
}

void DataFixture::TearDown() {
    // The connection is closed before dir_ is removed, so its database file is no longer open.
    db_.reset();
    platform::SetPrompter(nullptr);
    platform::SetPauser(nullptr);
    platform::SetClock(nullptr);
    platform::paths::SetProgramFolder(QString());
    platform::InstallSettings::Reload();
    qunsetenv(platform::eventlog::kFileSinkVariable);
    ResetProgramState();
    dir_.reset();
}

QString DataFixture::ProgramDir() const {
    return dir_->path() + QStringLiteral("/Corvane");
}

QString DataFixture::DataDir() const {
    return ProgramDir() + QStringLiteral("/data");
}

void DataFixture::WriteDataFile(const QString& name, const QByteArray& bytes) const {
    QFile file(DataDir() + QLatin1Char('/') + name);
    // An ASSERT here only returns from this helper; the caller goes on unless it checks for
    // failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void DataFixture::WriteIdentity(const Identity& identity) {
    WriteIdentityXml(IdentityXml(identity));
}

void DataFixture::WriteIdentityXml(const QByteArray& xml) {
    WriteDataFile(QStringLiteral("i.cod"), EncryptBytes(xml, QByteArray()));
}

// An empty argument writes a default package with two ROW entries.
void DataFixture::WritePackage(const QByteArray& xml) {
    WriteDataFile(QStringLiteral("Package.cod"),
                  xml.isEmpty() ? QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                                 "<DATAPACKET Version=\"2.0\"><METADATA/><ROWDATA>"
                                                 "<ROW name=\"коробка\"/><ROW name=\"мешок\"/>"
                                                 "</ROWDATA></DATAPACKET>")
                                      .toUtf8()
                                : xml);
}

std::unique_ptr<TDM> DataFixture::MakeDM() {
    return std::make_unique<TDM>();
}

std::unique_ptr<TDM> DataFixture::OpenDM() {
    // LoadAll runs on the object from MakeDM, so OpenDM loads whatever MakeDM builds.
    auto dm = MakeDM();
    dm->LoadAll();
    return dm;
}

void OpenedDataFixture::SetUp() {
    DataFixture::SetUp();
    if (HasFatalFailure())
        return;
    // Both files are written before OpenDM, so they are in the data folder when LoadAll runs.
    WriteIdentity();
    WritePackage();
    dm = OpenDM();
    ASSERT_FALSE(BlockedMode);
    ClearEvents();
}

void OpenedDataFixture::TearDown() {
    // The data module is destroyed first, while the prompter, clock and folder installed by the
    // base SetUp still exist.
    dm.reset();
    DataFixture::TearDown();
}

QList<platform::eventlog::Record> DataFixture::Events() const {
    return platform::eventlog::ReadFile(eventFile_);
}

QList<platform::eventlog::Record> DataFixture::EventsWithId(uint32_t id) const {
    QList<platform::eventlog::Record> result;
    for (const auto& record : Events())
        if (record.eventId == id)
            result << record;
    return result;
}

void DataFixture::ClearEvents() const {
    QFile::remove(eventFile_);
}

platform::sqlite::Connection& DataFixture::Db() {
    // A single connection is created on demand and reused until CloseDb or TearDown resets it.
    if (!db_) {
        db_ = std::make_unique<platform::sqlite::Connection>();
        db_->Open(DataDir() + QStringLiteral("/Corvane.sqb"),
                  platform::sqlite::Connection::OpenMode::ReadWrite);
    }
    return *db_;
}

void DataFixture::CloseDb() {
    db_.reset();
}

QString DataFixture::ScalarText(const QString& sql) {
    platform::sqlite::Statement statement(Db(), sql);
    // With no row, an empty QString comes back; otherwise column 0 of the first row only.
    if (!statement.Step())
        return QString();
    return statement.ColumnText(0);
}

} // namespace qvtest
