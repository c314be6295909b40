// The users file data/k.cod: the users dataset saved as its XML data packet, enciphered with the
// default key; and the first administrator that start-up creates on a fresh workstation.

#include "uDataQVUsers.h"

#include "CommonQV.h"
#include "uDataQV.h"

#include "Exception.h"
#include "MD5Digest.h"
#include "pvDCPcrypt.h"
#include "zqFiles.h"

#include "Secret.h"
#include "Cp1251.h"
#include "DataSetError.h"
#include "Paths.h"
#include "Prompter.h"
#include "XmlChars.h"

#include <QFile>

#include <algorithm>
#include <string.h>

namespace {

// A users file larger than this is not a users file.
constexpr qint64 kMaxUsersFileSize = 16 * 1024 * 1024;

TFirstAdminPrompt& RegisteredPrompt() {
    static TFirstAdminPrompt prompt;
    return prompt;
}

using platform::Wipe;

// The loaded packet must describe the users dataset: its three fields with their types.
void CheckUsersFields(const TClientDataSet& users) {
    struct Expected {
        const char* name;
        TFieldType type;
    };
    const Expected expected[] = {{"id", ftAutoInc}, {"UserName", ftWideString}, {"Password", ftBlob}};
    for (const Expected& e : expected) {
        const TField* field = users.FindField(QLatin1String(e.name));
        if (!field || field->DataType() != e.type)
            throw EDatabaseError(QStringLiteral("the users file lacks the field ") + QLatin1String(e.name) +
                                 QStringLiteral(" of type ") + FieldTypeName(e.type));
    }
}

} // namespace

QString UsersFilePath() {
    return platform::paths::DataFolder() + QStringLiteral("/k.cod");
}

void SetFirstAdminPrompt(TFirstAdminPrompt prompt) {
    RegisteredPrompt() = std::move(prompt);
}

QString CheckFirstAdminPassword(const QString& password, const QString& repeat) {
    if (password.isEmpty())
        return QString::fromUtf8("Пароль не может быть пустым!");
    if (password != repeat)
        return QString::fromUtf8("Пароли не совпадают!");
    // A character without a byte of its own would be stored as '?', so that different passwords
    // would share one stored form.
    QByteArray ansi = platform::cp1251::FromUnicode(password);
    const bool lossless = platform::cp1251::ToUnicode(ansi) == password;
    Wipe(ansi);
    if (!lossless)
        return QString::fromUtf8("Пароль содержит недопустимые символы!");
    return QString();
}

QString CheckUserNameCharacters(const QString& name) {
    if (platform::FirstNonXmlChar(name) >= 0)
        return QString::fromUtf8("Имя пользователя содержит недопустимые символы!");
    return QString();
}

void TDM::SaveCdsToDisc() {
    if (BlockedMode)
        return;
    try {
        TMemoryStream stream;
        cdsK.SaveToStream(stream);
        EncryptStream(stream, QByteArray());
        WriteFileAtomicW(UsersFilePath(), stream.Data());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uDataQV.TDM.SaveCdsToDisc()"), e);
    }
}

void TDM::LoadCdsFromDisc() {
    const QString path = UsersFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("cannot open the users file ") + path + QStringLiteral(": ") +
                          file.errorString());
    if (file.size() > kMaxUsersFileSize)
        throw EInOutError(QStringLiteral("the users file is too large: ") + path);
    const QByteArray enciphered = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("cannot read the users file ") + path + QStringLiteral(": ") +
                          file.errorString());
    file.close();

    TMemoryStream stream(enciphered);
    DecryptStream(stream, QByteArray());
    const QByteArray packet = stream.Data();

    // The packet is checked on a data set of its own, so that cdsK keeps its field definitions
    // (start-up makes it afresh from them) when the file is not a users file.
    {
        TClientDataSet probe;
        probe.SetXMLData(packet);
        CheckUsersFields(probe);
    }
    cdsK.SetXMLData(packet);
}

bool CreateFirstAdmin() {
    QString password;
    QString repeat;
    QByteArray ansi;
    try {
        if (!DM)
            throw Exception(QStringLiteral("there is no data module"));
        TClientDataSet& users = DM->cdsK;
        if (!users.Active())
            throw EDatabaseError(QStringLiteral("the users dataset is closed"));
        if (!users.IsEmpty())
            throw EDatabaseError(QStringLiteral("the users dataset holds accounts already"));

        // A copy: the prompt may register another one while it runs.
        const TFirstAdminPrompt ask = RegisteredPrompt();
        if (!ask)
            throw Exception(QStringLiteral("no prompt for the first administrator's password is registered"));
        for (;;) {
            if (!ask(password, repeat)) {
                Wipe(password);
                Wipe(repeat);
                return false;
            }
            const QString problem = CheckFirstAdminPassword(password, repeat);
            if (problem.isEmpty())
                break;
            platform::CurrentPrompter().MessageBox(problem, AppName,
                                                   platform::MB_OK | platform::MB_ICONERROR);
        }
        ansi = platform::cp1251::FromUnicode(password);
        const QByteArray stored = PasswordHash(ansi);
        Wipe(ansi);
        Wipe(password);
        Wipe(repeat);

        // The administrator is id 1: an empty dataset read from a file may count on from an
        // account deleted long ago, so its numbering starts afresh.
        if (users.AutoIncValue() != 1)
            users.CreateDataSet();

        users.Append();
        users.FieldByName(QStringLiteral("UserName"))->SetAsString(FirstAdminName);
        users.FieldByName(QStringLiteral("Password"))->SetAsBytes(stored);
        users.Post();
        DM->Save(&users);
        users.First();
        const int id = users.FieldByName(QStringLiteral("id"))->AsInteger();
        LogEvent(EventType::Information, EventCategory::Program, EventId::UserCreated,
                 {CurrentUserName, FirstAdminName, QString::number(id)});
        LoginRequired = false;
        return true;
    } catch (const std::exception& e) {
        Wipe(ansi);
        Wipe(password);
        Wipe(repeat);
        LogError(QStringLiteral("uDataQV.CreateFirstAdmin"), e);
        return false;
    }
}
