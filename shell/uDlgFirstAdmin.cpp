/*
 * Builds the modal dialog in which the first administrator's password is typed twice, and makes it
 * the first-administrator prompt through SetFirstAdminPrompt. Ask runs it on the stack and copies
 * both entries out only when it closed with OK. accept keeps the dialog open until
 * CheckFirstAdminPassword returns an empty text, and the destructor clears both edits.
 */
#include "uDlgFirstAdmin.h"

#include "CommonQV.h"
#include "uDataQVUsers.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfDlgFirstAdmin::TfDlgFirstAdmin(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fDlgFirstAdmin"));
    setWindowTitle(AppName);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* prompt =
        new QLabel(QString::fromUtf8("Программа запущена впервые. Задайте пароль администратора ") +
                       FirstAdminName + QStringLiteral("."),
                   this);
    prompt->setObjectName(QStringLiteral("LabelPrompt"));
    prompt->setWordWrap(true);

    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditRepeat = new QLineEdit(this);
    EditRepeat->setObjectName(QStringLiteral("EditRepeat"));
    // Both edits mask their text and have input methods off, so each key goes straight into the
    // field.
    for (QLineEdit* edit : {EditPassword, EditRepeat}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    }

    LabelProblem = new QLabel(this);
    LabelProblem->setObjectName(QStringLiteral("LabelProblem"));
    LabelProblem->setStyleSheet(QStringLiteral("color: #c00000;"));

    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QString::fromUtf8("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    connect(ButtonOk, &QPushButton::clicked, this, &TfDlgFirstAdmin::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &TfDlgFirstAdmin::reject);

    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("Пароль:"), EditPassword);
    form->addRow(QString::fromUtf8("Проверка:"), EditRepeat);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addLayout(form);
    layout->addWidget(LabelProblem);
    layout->addLayout(buttons);
}

TfDlgFirstAdmin::~TfDlgFirstAdmin() {
    // The entries do not outlive the dialog in its edits.
    EditPassword->clear();
    EditRepeat->clear();
}

void TfDlgFirstAdmin::accept() {
    // An empty text means the pair is accepted. Any other text is the reason, shown in red under
    // the edits. The repetition is then cleared and the password selected, so the next try types
    // both again.
    const QString problem = CheckFirstAdminPassword(EditPassword->text(), EditRepeat->text());
    if (!problem.isEmpty()) {
        LabelProblem->setText(problem);
        EditRepeat->clear();
        EditPassword->selectAll();
        EditPassword->setFocus();
        return;
    }
    QDialog::accept();
}

bool TfDlgFirstAdmin::Ask(QString& password, QString& repeat) {
    // Parentless and on the stack: the destructor clears the edits when Ask returns, after their
    // texts were copied out.
    TfDlgFirstAdmin dialog;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    password = dialog.EditPassword->text();
    repeat = dialog.EditRepeat->text();
    return true;
}

void TfDlgFirstAdmin::Register() {
    // From here on the start-up's first-administrator step shows this dialog.
    SetFirstAdminPrompt(&TfDlgFirstAdmin::Ask);
}
