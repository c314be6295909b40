#pragma once
// The dialog in which the first administrator's password is set on a fresh workstation: the
// password and its repetition. OK closes it only when the two entries are a usable password
// (CheckFirstAdminPassword); the reason of a refusal is shown in the dialog itself.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfDlgFirstAdmin : public QDialog {
    Q_OBJECT

public:
    explicit TfDlgFirstAdmin(QWidget* parent = nullptr);
    ~TfDlgFirstAdmin() override;

    // Shows the dialog modally; true with the two entries when it closed with OK.
    static bool Ask(QString& password, QString& repeat);
    // Makes the dialog the prompt of CreateFirstAdmin (start-up of the workstation).
    static void Register();

    QLineEdit* EditPassword = nullptr;
    QLineEdit* EditRepeat = nullptr;
    QLabel* LabelProblem = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;

public slots:
    void accept() override;
};
