/*
 * Builds and runs the user-account dialog and the name-uniqueness check behind it. Callers set
 * DialogUserName, call ShowAdd or ShowProperties, and read DialogUserName and NewPasswordHash
 * after a true result. Between them, the OK button runs ButtonOkClick, which checks the name, then
 * the passwords, then the new password's fitness. On success it stores the new password's stored
 * form and the name. FailedAttempts is reset by each showing and counts only password failures, so
 * the third one closes the dialog as cancelled.
 */
#include "AddUserForm.h"

#include "CommonQV.h"
#include "MD5Digest.h"
#include "ModalResult.h"
#include "ScreenFit.h"
#include "uDataQV.h"
#include "uDataQVUsers.h"
#include "uFormMain.h"
#include "zqFiles.h"

#include "Secret.h"
#include "Cp1251.h"
#include "Prompter.h"

#include <QAction>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <string.h>

QString DialogUserName;
QString NewPasswordHash;
int FailedAttempts = 0;

namespace {

// Prefix of the place names passed to LogError.
const QString kPlace = QStringLiteral("AddUserForm.");
// The longest name the users dataset keeps.
constexpr int kNameLength = 64;
// The wrong password that closes the dialog.
constexpr int kMaxFailedAttempts = 3;

using platform::Wipe;

// The stored form of the password in an edit; the copies of the password are wiped.
QString StoredFormOf(const QLineEdit* edit) {
    QString password = edit->text();
    QByteArray ansi = platform::cp1251::FromUnicode(password);
    const QString stored = QString::fromLatin1(PasswordHash(ansi));
    Wipe(ansi);
    Wipe(password);
    return stored;
}

// Equal stored forms, compared in time that does not depend on where they differ.
bool SameStoredForm(const QString& a, const QString& b) {
    // Only a length difference gives an early return. Past it, every character pair is XORed into
    // diff, which stays 0 only when all pairs match, so the loop runs the full length wherever the
    // first difference lies.
    if (a.size() != b.size())
        return false;
    char16_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= char16_t(a[i].unicode() ^ b[i].unicode());
    return diff == 0;
}

void ErrorBox(const QString& text) {
    platform::CurrentPrompter().MessageBox(text, AppName, platform::MB_OK | platform::MB_ICONERROR);
}

} // namespace

bool UserNameTaken(const QString& UserName, int exceptId) {
    // With no data module or a closed users dataset, no name counts as taken.
    if (DM == nullptr || !DM->cdsK.Active())
        return false;
    const TClientDataSet& users = DM->cdsK;
    const int idIndex = users.FieldByName(QStringLiteral("id"))->Index();
    const int nameIndex = users.FieldByName(QStringLiteral("UserName"))->Index();
    // Both sides are trimmed and upper-cased, so " admin" and "Admin" match.
    const QString wanted = UserName.trimmed().toUpper();
    // Scans every record by position through ValueAt. A record whose id equals exceptId is
    // skipped, so CheckDupUser's 0 leaves out only an account with id 0.
    for (int i = 0; i < users.RecordCount(); ++i) {
        if (users.ValueAt(i, idIndex).ToVariant().toInt() == exceptId)
            continue;
        if (users.ValueAt(i, nameIndex).ToVariant().toString().trimmed().toUpper() == wanted)
            return true;
    }
    return false;
}

TfAddUser::TfAddUser(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fAddUser"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(340);

    pProg = new QFrame(this);
    pProg->setObjectName(QStringLiteral("pProg"));
    pProg->setProperty(kLayoutClassNameProperty, QStringLiteral("TPanel"));
    pProg->setFrameShape(QFrame::StyledPanel);

    ntStaticTextName = new QLabel(QStringLiteral("Имя"), pProg);
    ntStaticTextName->setObjectName(QStringLiteral("ntStaticTextName"));
    ntEditName = new QLineEdit(pProg);
    ntEditName->setObjectName(QStringLiteral("ntEditName"));
    ntEditName->setMaxLength(kNameLength);
    connect(ntEditName, &QLineEdit::editingFinished, this,
            [this] { ntEditName->setText(ntEditName->text().trimmed()); });

    ntStaticTextOldPassword = new QLabel(pProg);
    ntStaticTextOldPassword->setObjectName(QStringLiteral("ntStaticTextOldPassword"));
    ntStaticTextNewPassword = new QLabel(pProg);
    ntStaticTextNewPassword->setObjectName(QStringLiteral("ntStaticTextNewPassword"));
    ntEditOldPassword = new QLineEdit(pProg);
    ntEditOldPassword->setObjectName(QStringLiteral("ntEditOldPassword"));
    ntEditNewPassword = new QLineEdit(pProg);
    ntEditNewPassword->setObjectName(QStringLiteral("ntEditNewPassword"));
    for (QLineEdit* edit : {ntEditOldPassword, ntEditNewPassword}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
    }
    ntStaticTextOldPassword->setBuddy(ntEditOldPassword);
    ntStaticTextNewPassword->setBuddy(ntEditNewPassword);

    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setToolTip(QStringLiteral("Подтвердить изменение пароля"));
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setToolTip(QStringLiteral("Отказаться от изменения пароля"));
    // result_ is set to OK before the check, so a passing ButtonOkClick leaves it there. done runs
    // only when the check did not set it back to none. For example, the third wrong password sets
    // Cancel and the dialog closes.
    connect(ButtonOk, &QPushButton::clicked, this, [this] {
        result_ = mrOk;
        ButtonOkClick();
        if (result_ != mrNone)
            done(result_);
    });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    aHelpContext = new QAction(this);
    aHelpContext->setObjectName(QStringLiteral("aHelpContext"));
    aHelpContext->setShortcut(QKeySequence(Qt::Key_F1));
    aHelpContext->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(aHelpContext);
    // F1 opens the help index at the fragment named by the dialog's object name, fAddUser. A
    // missing help file is only logged.
    connect(aHelpContext, &QAction::triggered, this, [this] {
        try {
            const QString path = HelpIndexPath();
            if (!QFileInfo(path).isFile()) {
                LogError(kPlace + QStringLiteral("TfAddUser.aHelpContextExecute"),
                         QStringLiteral("Не найден файл справки ") + path);
                return;
            }
            QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
            url.setFragment(objectName());
            platform::CurrentPrompter().OpenUrl(url.toString(QUrl::FullyEncoded));
        } catch (const std::exception& e) {
            LogError(kPlace + QStringLiteral("TfAddUser.aHelpContextExecute"), e);
        }
    });

    auto* grid = new QGridLayout(pProg);
    grid->addWidget(ntStaticTextName, 0, 0);
    grid->addWidget(ntEditName, 0, 1);
    grid->addWidget(ntStaticTextOldPassword, 1, 0);
    grid->addWidget(ntEditOldPassword, 1, 1);
    grid->addWidget(ntStaticTextNewPassword, 2, 0);
    grid->addWidget(ntEditNewPassword, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pProg);
    layout->addLayout(buttons);

    LoadFormParams(this, LayoutFileNameToLoad());
    KeepOnScreen(this);
}

TfAddUser::~TfAddUser() {
    // Passwords are cleared first. A failure to save the layout is logged and does not leave the
    // destructor.
    ClearPasswords();
    try {
        SaveFormParams(this, UserLayoutFileName());
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TfAddUser.FormDestroy"), e);
    }
}

void TfAddUser::ClearPasswords() {
    ntEditOldPassword->clear();
    ntEditNewPassword->clear();
}

void TfAddUser::Prepare(const QString& caption, const QString& oldLabel, const QString& newLabel) {
    // Resets the state of one showing: the attempt count, any earlier accepted hash and the typed
    // passwords. A cancelled showing therefore leaves NewPasswordHash empty.
    FailedAttempts = 0;
    NewPasswordHash.clear();
    ClearPasswords();
    ntStaticTextOldPassword->setText(oldLabel);
    ntStaticTextNewPassword->setText(newLabel);
    setWindowTitle(caption);
    result_ = mrNone;
}

bool TfAddUser::ShowAdd() {
    Prepare(QStringLiteral("Добавить пользователя"), QStringLiteral("Пароль:"), QStringLiteral("Проверка:"));
    ntEditName->clear();
    ntEditName->setEnabled(true);
    ntEditName->setFocus();
    const int result = exec();
    // Passwords are cleared whatever the outcome; an accepted hash is already in NewPasswordHash.
    ClearPasswords();
    return result == mrOk;
}

bool TfAddUser::ShowProperties(const QString& UserName) {
    Prepare(QStringLiteral("Свойства пользователя"), QStringLiteral("Старый пароль:"),
            QStringLiteral("Новый пароль:"));
    ntEditName->setText(UserName);
    // The name is shown but locked, and ButtonOkClick neither trims nor checks it in this mode.
    ntEditName->setEnabled(false);
    ntEditOldPassword->setFocus();
    const int result = exec();
    ClearPasswords();
    return result == mrOk;
}

bool TfAddUser::CheckDupUser(const QString& UserName) {
    try {
        // Any exception from reading the dataset is logged and treated as not taken, so the name
        // passes this check.
        return UserNameTaken(UserName, 0);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("CheckDupUser"), e);
        return false;
    }
}

void TfAddUser::ButtonOkClick() {
    // The mode comes from the shared DialogUserName, not from which Show method ran, so the caller
    // must set it before showing.
    const bool adding = DialogUserName.isEmpty();
    if (adding)
        ntEditName->setText(ntEditName->text().trimmed());
    const QString name = ntEditName->text();
    if (name.isEmpty()) {
        // The dialog stays open with what was typed.
        ErrorBox(QStringLiteral("Имя пользователя обязательно для заполнения!"));
        ntEditName->setFocus();
        result_ = mrNone;
        return;
    }
    // Character rules apply only to a new name; an existing account keeps the name it had.
    const QString unfit = adding ? CheckUserNameCharacters(name) : QString();
    if (!unfit.isEmpty()) {
        ErrorBox(unfit);
        ntEditName->setFocus();
        result_ = mrNone;
        return;
    }
    if (adding && CheckDupUser(name)) {
        ErrorBox(QStringLiteral("Пользователь с таким именем уже существует!"));
        ntEditName->setFocus();
        result_ = mrNone;
        return;
    }

    QString failure;
    // In change mode DialogUserName holds the account's stored form, which is compared with the
    // stored form of the typed old password. In add mode the two edits must hold the same text.
    if (!adding) {
        if (!SameStoredForm(StoredFormOf(ntEditOldPassword), DialogUserName))
            failure = QStringLiteral("Необходимо правильно указать старый пароль!");
    } else if (ntEditOldPassword->text() != ntEditNewPassword->text()) {
        failure = QStringLiteral("Пароли не совпадают!");
    }
    // Only these password failures count toward FailedAttempts; the name failures above leave it
    // unchanged. With two failures already, a third makes it 3, result_ becomes Cancel and the OK
    // handler closes the dialog.
    if (!failure.isEmpty()) {
        ErrorBox(failure);
        ntEditOldPassword->setFocus();
        ++FailedAttempts;
        result_ = FailedAttempts >= kMaxFailedAttempts ? mrCancel : mrNone;
        return;
    }

    // An empty password, or one with a character that has no Windows-1251 byte (its stored
    // form would be shared with other passwords), is not accepted.
    QString password = ntEditNewPassword->text();
    const QString problem = CheckFirstAdminPassword(password, password);
    // The copy is wiped as soon as the check is done.
    Wipe(password);
    if (!problem.isEmpty()) {
        ErrorBox(problem);
        ntEditNewPassword->setFocus();
        result_ = mrNone;
        return;
    }

    // Success leaves result_ at OK. DialogUserName now holds the name instead of the stored form,
    // and the caller reads the name from it.
    NewPasswordHash = StoredFormOf(ntEditNewPassword);
    DialogUserName = name;
}
