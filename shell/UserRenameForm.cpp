/*
 * Builds the rename dialog in code and checks the typed name when OK is pressed. The caller sets
 * RenamedId and the current name before exec. The dialog closes with mrOk only after every check
 * passes, and the caller then reads the name from EditNewLogin. Each failed check shows an error
 * box and leaves the dialog open.
 */
#include "UserRenameForm.h"

#include "AddUserForm.h"
#include "CommonQV.h"
#include "ModalResult.h"
#include "uDataQVUsers.h"
#include "uFormMain.h"

#include "Cp1251.h"
#include "Prompter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The longest name the users dataset keeps.
constexpr int kNameLength = 64;

void ErrorBox(const QString& text) {
    platform::CurrentPrompter().MessageBox(text, AppName, platform::MB_OK | platform::MB_ICONERROR);
}

// Both sides go through code page 1251 upper-casing, so the comparison ignores Cyrillic letter
// case, and "администратор" matches too.
QByteArray AnsiUpper(const QString& text) {
    return platform::cp1251::UpperA(platform::cp1251::FromUnicode(text));
}

} // namespace

TfUserRename::TfUserRename(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fUserRename"));
    setWindowTitle(ApplicationTitle() + QStringLiteral(": ") + QStringLiteral("Переименование пользователя"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Wide enough for the whole title in a window manager's bold title font, beside its buttons.
    QFont titleFont = font();
    titleFont.setBold(true);
    // For a title 320 pixels wide in bold, the minimum width is 470; a short title keeps 400.
    setMinimumWidth(std::max(400, QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 150));

    ImageRename = new QLabel(this);
    ImageRename->setObjectName(QStringLiteral("ImageRename"));
    const QIcon icon = QApplication::windowIcon();
    // Without an application icon the label stays empty.
    if (!icon.isNull())
        ImageRename->setPixmap(icon.pixmap(32, 32));
    Label1 = new QLabel(QStringLiteral("Вы должны ввести фамилию имя и отчество, например: ") +
                            QStringLiteral("Иванов Иван Иванович"),
                        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    EditNewLogin = new QLineEdit(this);
    EditNewLogin->setObjectName(QStringLiteral("EditNewLogin"));
    // Typing and pasting stop at kNameLength characters.
    EditNewLogin->setMaxLength(kNameLength);
    ntBitBtnOk = new QPushButton(QStringLiteral("Ok"), this);
    ntBitBtnOk->setObjectName(QStringLiteral("ntBitBtnOk"));
    // Enter in the line edit presses OK, which runs the checks.
    ntBitBtnOk->setDefault(true);
    // The toolkit's own cancel button, in the language of the program.
    ntBitBtnCancel = new QPushButton(QCoreApplication::translate("QPlatformTheme", "Cancel"), this);
    ntBitBtnCancel->setObjectName(QStringLiteral("ntBitBtnCancel"));
    connect(ntBitBtnOk, &QPushButton::clicked, this, &TfUserRename::ntBitBtnOkClick);
    connect(ntBitBtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto* top = new QHBoxLayout;
    top->addWidget(ImageRename);
    top->addWidget(Label1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ntBitBtnOk);
    buttons->addWidget(ntBitBtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(EditNewLogin);
    layout->addLayout(buttons);
}

void TfUserRename::ntBitBtnOkClick() {
    const QString name = EditNewLogin->text().trimmed();
    // Trimmed only for this test, so a name made only of blanks counts as empty.
    if (name.isEmpty()) {
        ErrorBox(QStringLiteral("Имя пользователя обязательно для заполнения!"));
        return;
    }
    // The name is stored as typed, blanks around it included.
    const QString unfit = CheckUserNameCharacters(EditNewLogin->text());
    if (!unfit.isEmpty()) {
        ErrorBox(unfit);
        EditNewLogin->setFocus();
        return;
    }
    // The reserved name is refused whatever its case; blanks around it are trimmed before the
    // test.
    if (AnsiUpper(name) == AnsiUpper(QStringLiteral("Администратор"))) {
        ErrorBox(QStringLiteral("Имя Администратор использовать запрещено"));
        return;
    }
    try {
        // Two accounts of one name could not be told apart at the logon.
        if (UserNameTaken(name, RenamedId)) {
            ErrorBox(QStringLiteral("Пользователь с таким именем уже существует!"));
            EditNewLogin->setFocus();
            return;
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("UserRenameForm.TfUserRename.ntBitBtnOkClick"), e);
        return;
    }
    done(mrOk);
}
