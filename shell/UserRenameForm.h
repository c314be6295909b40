#pragma once
// The dialog in which an account gets a new name.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfUserRename : public QDialog {
    Q_OBJECT
public:
    explicit TfUserRename(QWidget* owner = nullptr);

    QLabel* ImageRename = nullptr; // the application icon
    QLabel* Label1 = nullptr;      // asks for surname, first name and patronymic
    QLineEdit* EditNewLogin = nullptr;
    QPushButton* ntBitBtnOk = nullptr;
    QPushButton* ntBitBtnCancel = nullptr;

    // The id of the account being renamed: its own name does not count as taken.
    int RenamedId = 0;

public slots:
    // Closes with OK only for a name that is not empty (blanks aside), is not "Администратор"
    // in any letter case, and no other account bears; otherwise tells why and stays open.
    void ntBitBtnOkClick();
};
