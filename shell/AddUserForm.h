#pragma once
// The dialog of a user account in two modes: adding a user (name, password and its repetition)
// and changing a password (old and new). Passwords never leave the dialog: what it hands back
// is the stored form of the accepted new password (NewPasswordHash).

#include <QDialog>
#include <QString>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// State shared by the dialog and the users page:
//   DialogUserName   before the dialog: empty for adding, the account's stored password form
//                    for a password change; after a successful confirmation: the name
//   NewPasswordHash  the stored form of the accepted new password, empty while none was accepted
//   FailedAttempts   wrong passwords given in this showing of the dialog
extern QString DialogUserName;
extern QString NewPasswordHash;
extern int FailedAttempts;

// True when the open users dataset holds an account other than exceptId whose name equals
// UserName without regard to letter case or outer blanks. The dataset's cursor does not move.
// Throws when the dataset cannot be read.
bool UserNameTaken(const QString& UserName, int exceptId);

class TfAddUser : public QDialog {
    Q_OBJECT
public:
    explicit TfAddUser(QWidget* owner = nullptr);
    ~TfAddUser() override;

    QFrame* pProg = nullptr;
    QLabel* ntStaticTextName = nullptr;
    QLineEdit* ntEditName = nullptr; // trimmed when it loses the focus
    QLabel* ntStaticTextOldPassword = nullptr;
    QLabel* ntStaticTextNewPassword = nullptr;
    QLineEdit* ntEditOldPassword = nullptr; // adding: the password
    QLineEdit* ntEditNewPassword = nullptr; // adding: its repetition
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QAction* aHelpContext = nullptr; // F1: the help of this dialog

    // Adding a user (the caller empties DialogUserName first): true when it closed with OK.
    bool ShowAdd();
    // Changing the password of UserName (the caller sets DialogUserName to the account's stored
    // form first): true when it closed with OK.
    bool ShowProperties(const QString& UserName);
    // True when the users dataset is open and holds that name (any letter case); a failure is
    // logged and gives false.
    bool CheckDupUser(const QString& UserName);

public slots:
    // The confirmation: see the messages in the source. Leaves the result at OK (close), sets
    // it back to none (stay open) or to Cancel (the third wrong password).
    void ButtonOkClick();

private:
    void Prepare(const QString& caption, const QString& oldLabel, const QString& newLabel);
    void ClearPasswords();
    int result_ = 0;
};
