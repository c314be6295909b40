// The logon of the workstation's user: the name and password asked through the makers' dialog
// library and checked against the users dataset.

#include "CommonQV.h"
#include "uDataQV.h"

#include "MD5Digest.h"

#include "AppLocale.h"
#include "Secret.h"
#include "Cp1251.h"
#include "Prompter.h"
#include "PvDialogs.h"

#include <QCoreApplication>

#include <openssl/crypto.h>

#include <algorithm>
#include <string.h>

namespace {

// The dialog library's path is expanded into a buffer of this many characters.
constexpr qsizetype kPathBufferSize = 32768;

using platform::Wipe;

// Equal stored forms, compared in time that does not depend on where they differ.
bool SameStoredForm(const QByteArray& stored, const QByteArray& expected) {
    // The sizes are compared first because CRYPTO_memcmp needs equal lengths; only the length
    // difference returns early.
    return stored.size() == expected.size() &&
           CRYPTO_memcmp(stored.constData(), expected.constData(), size_t(expected.size())) == 0;
}

} // namespace

// Walks cdsK from its first row and stops at the first row where the exact, case-sensitive name
// and the stored hash both match. The dataset is left on that row. An empty dataset gives false,
// and any exception is logged and gives false.
bool TestUserLogon(const QString& name, const QByteArray& ansiPassword) {
    try {
        TClientDataSet& users = DM->cdsK;
        // Hashed once, outside the walk, from the cp1251 bytes the caller passes.
        const QByteArray expected = PasswordHash(ansiPassword);
        TField* userName = users.FieldByName(QStringLiteral("UserName"));
        TField* password = users.FieldByName(QStringLiteral("Password"));
        users.First();
        while (!users.Eof()) {
            if (userName->AsString() == name && SameStoredForm(password->AsBytes(), expected))
                return true;
            users.Next();
        }
        return false;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("CommonQV.TestUserLogon"), e);
        return false;
    }
}

bool PaperLogOn() {
    QString password;
    QByteArray ansiPassword;
    try {
        const QString path = platform::pvdialogs::LibraryPath();
        // A path too long for the dialog library's buffer blocks the program with no message and
        // no log.
        if (path.size() >= kPathBufferSize) {
            BlockedMode = true;
            return false;
        }

        platform::pvdialogs::Library library(path);
        if (!library.IsLoaded()) {
            BlockedMode = true;
            LogEvent(EventType::Error, EventCategory::Program, EventId::DialogLibrary, {path});
            platform::CurrentPrompter().ShowMessage(QString::fromUtf8("Не удалось загрузить библиотеку: ") +
                                                    path);
            return false;
        }
        if (!library.HasRoutine(PVDIALOGS_SHOW_DLG_LOGIN)) {
            BlockedMode = true;
            LogEvent(EventType::Error, EventCategory::Program, EventId::DialogLibrary,
                     {QStringLiteral(PVDIALOGS_SHOW_DLG_LOGIN), path});
            platform::CurrentPrompter().ShowMessage(
                QString::fromUtf8("В библиотеке ") + path + QString::fromUtf8(" функция ") +
                QStringLiteral("ShowDlgLogin ") + QString::fromUtf8("не обнаружена"));
            // The library is unloaded here because the path that shows the dialog unloads it only
            // after the call.
            library.Unload();
            return false;
        }

        TClientDataSet& users = DM->cdsK;
        QStringList names;
        // The list of names is only filled while the dataset is active. Otherwise the dialog
        // starts on CurrentUserName; otherwise it starts on the first user's name.
        if (users.Active()) {
            const int nameIndex = users.FieldByName(QStringLiteral("UserName"))->Index();
            for (int i = 0; i < users.RecordCount(); ++i)
                names.append(users.ValueAt(i, nameIndex).ToVariant().toString());
        }
        QString name = names.isEmpty() ? CurrentUserName : names.first();

        // After the call, name and password are read as the user's entry; they are what the user
        // confirmed, not the preset values.
        const int result = library.ShowDlgLogin(
            QCoreApplication::instance(), names, name, password,
            platform::ApplicationTitle() + QStringLiteral(":Logon"),
            QString::fromUtf8("Для входа в систему укажите своё имя и пароль!"), QString::fromUtf8("Имя"),
            QString::fromUtf8("Пароль"), QStringLiteral("Ok"), QString::fromUtf8("Отмена"), QChar(u'*'));
        library.Unload();

        // Any result other than 1 blocks the program, including a cancel.
        if (result != 1) {
            Wipe(password);
            BlockedMode = true;
            return false;
        }

        // The password is converted to cp1251 because that is the form PasswordHash is given. Each
        // copy is wiped right after its last use.
        ansiPassword = platform::cp1251::FromUnicode(password);
        Wipe(password);
        const bool accepted = TestUserLogon(name, ansiPassword);
        Wipe(ansiPassword);
        if (accepted) {
            // TestUserLogon left the dataset on the row whose name and password matched.
            LogEvent(EventType::AuditSuccess, EventCategory::Program, EventId::LogonAccepted,
                     {CurrentUserName, name});
            CurrentUserId = users.FieldByName(QStringLiteral("id"))->AsInteger();
            CurrentUserName = name;
            return true;
        }
        LogEvent(EventType::AuditFailure, EventCategory::Program, EventId::LogonRefused,
                 {CurrentUserName, name});
        platform::CurrentPrompter().ShowMessage(
            QString::fromUtf8("Пароль не угадали. Программа будет закрыта"));
        BlockedMode = true;
        return false;
    } catch (const std::exception& e) {
        // Both copies are wiped because the exception may come before or after either one was
        // filled.
        Wipe(password);
        Wipe(ansiPassword);
        // A logon that failed half way is a refused one.
        BlockedMode = true;
        LogError(QStringLiteral("CommonQV.PaperLogOn"), e);
        return false;
    }
}
