// The makers' dialog library: the log-on, comment, project-server log-on and about dialogs,
// exported by name for the programs that load the library at run time.

#include "pvDialogsApi.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <type_traits>

// extern "C" keeps the routine names unmangled, so QLibrary::resolve finds them under the plain
// names of pvDialogsApi.h. Default visibility exports them even when the library is built with
// hidden symbols.
#define PVDIALOGS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- texts across the C interface ----

QString FromText(const char16_t* text) {
    // A null pointer gives an empty text, as the interface promises; otherwise the text is read up
    // to its terminating zero.
    return text ? QString::fromUtf16(text) : QString();
}

// Reads at most capacity units, so a buffer the caller left without a zero is never read past its
// end. For example, capacity 4 holding a, b, c, d gives "abcd". A null buffer or a capacity below
// 1 gives an empty text.
QString FromBuffer(const char16_t* buffer, int32_t capacity) {
    if (!buffer || capacity < 1) {
        return QString();
    }
    qsizetype n = 0;
    while (n < capacity && buffer[n] != 0) {
        ++n;
    }
    return QString::fromUtf16(buffer, n);
}

// Writes at most capacity - 1 units plus the zero. With capacity 4 and a text of a, b and one
// surrogate pair (4 units), n starts at 3. Unit 2 is the pair's high half, so n drops to 2 and the
// buffer gets "ab" and a zero rather than half a character.
void ToBuffer(const QString& text, char16_t* buffer, int32_t capacity) {
    if (!buffer || capacity < 1) {
        return;
    }
    qsizetype n = std::min<qsizetype>(text.size(), capacity - 1);
    // The check runs only when the text is cut; a text that fits whole is copied as it is.
    if (n > 0 && n < text.size() && text[n - 1].isHighSurrogate()) {
        --n;
    }
    std::memcpy(buffer, text.utf16(), size_t(n) * sizeof(char16_t));
    buffer[n] = 0;
}

// Longest text an input field accepts for a buffer of this capacity.
int MaxLength(int32_t capacity) {
    // capacity - 1 leaves room for the zero, and the result is held between 0 and 32767. So
    // capacity 0 gives 0, while capacity 32768 and capacity 1 << 20 both give 32767.
    return std::clamp<int32_t>(capacity - 1, 0, 32767);
}

// CRLF becomes LF first, then any remaining lone CR is dropped, so labels break lines the same
// whatever line ends the caller used.
QString PlainLines(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.remove(QLatin1Char('\r'));
    return out;
}

// A zero mask is recorded as an empty text, matching the plain echo that a zero mask gives in the
// dialog.
QString MaskText(char16_t mask) {
    return mask ? QString(QChar(mask)) : QString();
}

// A text the dialog may change: where it lives and under which name the script gives it.
struct Changed {
    // Name of the field in a scripted answer whose string is written into buffer.
    const char* key;
    char16_t* buffer;
    int32_t capacity;
};

// ---- scripted answers and the record of calls ----

void AppendRecord(const QJsonObject& record) {
    // Recording is off when the variable is unset or empty. The file is opened in append mode on
    // every call, so earlier lines stay, and each call adds one compact JSON object and a newline.
    // A file that cannot be opened drops the record silently.
    const QString path = qEnvironmentVariable(PVDIALOGS_RECORD_VARIABLE);
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
    }
}

// Script mode needs only a non-empty variable; whether the file exists is found out in TakeAnswer,
// where a missing file makes the call unexpected.
bool ScriptMode() {
    return !qEnvironmentVariable(PVDIALOGS_SCRIPT_VARIABLE).isEmpty();
}

// The next scripted answer when it is for routine; it is then removed from the script.
std::optional<QJsonObject> TakeAnswer(const char* routine) {
    // QSaveFile writes the shortened script to a temporary file and replaces the script only on
    // commit, so a failed write leaves the old script whole. The same path is first read through a
    // plain QFile.
    QSaveFile out(qEnvironmentVariable(PVDIALOGS_SCRIPT_VARIABLE));
    QFile in(out.fileName());
    if (!in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = in.readAll().split('\n');
    in.close();
    // Blank lines at the top are skipped, and they are dropped together with the taken line when
    // the script is rewritten.
    qsizetype first = 0;
    while (first < lines.size() && lines[first].trimmed().isEmpty()) {
        ++first;
    }
    if (first == lines.size()) {
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(lines[first]);
    // A line that is not a JSON object, or that names another routine, is left in place. The
    // script therefore stays at that answer and this call is treated as unexpected.
    if (!doc.isObject() ||
        doc.object().value(QStringLiteral("routine")).toString() != QLatin1String(routine)) {
        return std::nullopt;
    }
    if (!out.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    // The remaining lines are joined with the same newlines as before. For "A\nB\n" the split
    // gives A, B and an empty last piece, and taking A writes "B\n".
    for (qsizetype i = first + 1; i < lines.size(); ++i) {
        out.write(lines[i]);
        if (i + 1 < lines.size()) {
            out.write("\n");
        }
    }
    // The answer is handed out only after the file without it is committed, so a failed rewrite
    // neither consumes the line nor answers the call.
    if (!out.commit()) {
        return std::nullopt;
    }
    return doc.object();
}

// Runs one call: from the script when one is set, else through the real dialog. The record
// gets the result; the texts to change are written only by a confirmed real dialog, or as far as
// the scripted answer gives them.
template <typename ShowDialog>
int32_t Run(const char* routine, QJsonObject record, std::initializer_list<Changed> changed,
            ShowDialog show) {
    // Stays 0 for an unexpected scripted call, for a real dialog that cannot be shown and for a
    // cancelled one.
    int32_t result = 0;
    if (ScriptMode()) {
        const std::optional<QJsonObject> answer = TakeAnswer(routine);
        if (answer) {
            // A missing or non-integer result reads as 0. Only string fields whose key matches a
            // Changed entry are written, cut by ToBuffer, and this happens whatever the result is.
            // Buffers whose key is absent or not a string keep the offered text.
            result = answer->value(QStringLiteral("result")).toInt(0);
            for (const Changed& c : changed) {
                const QJsonValue v = answer->value(QLatin1String(c.key));
                if (v.isString()) {
                    ToBuffer(v.toString(), c.buffer, c.capacity);
                }
            }
        } else {
            record.insert(QStringLiteral("unexpected"), true);
        }
    } else {
        // No dialog is shown without a QApplication or off its thread; the call then returns 0 and
        // still leaves a record.
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app && QThread::currentThread() == app->thread()) {
            result = show() ? 1 : 0;
        }
    }
    // record is this call's own copy, taken by value, so the unexpected flag and the result are
    // added just before the line is appended.
    record.insert(QStringLiteral("result"), result);
    AppendRecord(record);
    return result;
}

// ---- the dialogs ----

QLabel* TextLabel(const QString& text, const QString& objectName, QWidget* parent) {
    // Plain-text format keeps markup in a caller's text from being rendered. Word wrap lets long
    // prompts grow downward instead of widening the dialog.
    auto* label = new QLabel(PlainLines(text), parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLineEdit* TextEdit(const QString& objectName, const QString& text, int32_t capacity, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    // The limit is set before the text, so an offered text longer than the buffer can take back is
    // cut to that limit on entry.
    edit->setMaxLength(MaxLength(capacity));
    edit->setText(text);
    return edit;
}

QLineEdit* PasswordEdit(const QString& text, int32_t capacity, char16_t mask, QWidget* parent) {
    QLineEdit* edit = TextEdit(QStringLiteral("edPassword"), text, capacity, parent);
    if (mask) {
        // Qt style sheets take the password character as its Unicode number, hence int(mask). With
        // mask 0 the field keeps normal echo.
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(int(mask)));
    }
    return edit;
}

// A dialog with a prompt above, a form in the middle and the buttons below.
struct Frame {
    QDialog dialog;
    QFormLayout* form = nullptr;

    Frame(const QString& caption, const QString& prompt, const QString& ok, const QString& cancel,
          bool withCancel = true)
        : dialog(QApplication::activeWindow()) {
        dialog.setObjectName(QStringLiteral("pvDialog"));
        dialog.setWindowTitle(caption);
        // Wide enough for the whole caption in the title bar, with room for its buttons.
        QFont titleFont = dialog.font();
        titleFont.setBold(true);
        // For example, a caption measuring 300 pixels in bold gives a minimum width of 440, and
        // one measuring 800 is held to 900.
        dialog.setMinimumWidth(std::min(QFontMetrics(titleFont).horizontalAdvance(caption) + 140, 900));
        auto* layout = new QVBoxLayout(&dialog);
        if (!prompt.isEmpty()) {
            layout->addWidget(TextLabel(prompt, QStringLiteral("lbPrompt"), &dialog));
        }
        form = new QFormLayout;
        layout->addLayout(form);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        auto* okButton = new QPushButton(ok, &dialog);
        okButton->setObjectName(QStringLiteral("btnOk"));
        // As the default button, OK is pressed by Enter.
        okButton->setDefault(true);
        QObject::connect(okButton, &QPushButton::clicked, &dialog, &QDialog::accept);
        buttons->addWidget(okButton);
        // The about box passes false and so gets only OK.
        if (withCancel) {
            auto* cancelButton = new QPushButton(cancel, &dialog);
            cancelButton->setObjectName(QStringLiteral("btnCancel"));
            QObject::connect(cancelButton, &QPushButton::clicked, &dialog, &QDialog::reject);
            buttons->addWidget(cancelButton);
        }
        layout->addLayout(buttons);
    }

    void AddRow(const QString& label, const QString& objectName, QWidget* field) {
        form->addRow(TextLabel(label, objectName, &dialog), field);
    }

    // Blocks in the dialog's own event loop until it is accepted or rejected; only OK accepts.
    bool Exec() { return dialog.exec() == QDialog::Accepted; }
};

QJsonValue Text(const char16_t* text) {
    return FromText(text);
}

} // namespace

#ifndef PVDIALOGS_WITHOUT_LOGIN
// Built only when PVDIALOGS_WITHOUT_LOGIN is not defined. A library built with it lacks this
// routine, which callers see through HasRoutine or ERoutineMissing.
PVDIALOGS_EXPORT int32_t ShowDlgLogin(void* application, const char16_t* const* userNames, int32_t userCount,
                                      char16_t* name, int32_t nameCapacity, char16_t* password,
                                      int32_t passwordCapacity, const char16_t* title, const char16_t* prompt,
                                      const char16_t* nameLabel, const char16_t* passwordLabel,
                                      const char16_t* okCaption, const char16_t* cancelCaption,
                                      char16_t passwordMask) {
    QStringList users;
    // A null list reads as no names, and a userCount of 0 or below adds none; a null entry becomes
    // an empty name.
    for (int32_t i = 0; userNames && i < userCount; ++i) {
        users.append(FromText(userNames[i]));
    }
    // The record holds the offered name but never the password.
    QJsonObject record{{QStringLiteral("routine"), QStringLiteral(PVDIALOGS_SHOW_DLG_LOGIN)},
                       {QStringLiteral("hasApplication"), application != nullptr},
                       {QStringLiteral("users"), QJsonArray::fromStringList(users)},
                       {QStringLiteral("name"), FromBuffer(name, nameCapacity)},
                       {QStringLiteral("title"), Text(title)},
                       {QStringLiteral("prompt"), Text(prompt)},
                       {QStringLiteral("nameLabel"), Text(nameLabel)},
                       {QStringLiteral("passwordLabel"), Text(passwordLabel)},
                       {QStringLiteral("okCaption"), Text(okCaption)},
                       {QStringLiteral("cancelCaption"), Text(cancelCaption)},
                       {QStringLiteral("passwordMask"), MaskText(passwordMask)}};
    // The lambda writes both buffers only after a confirmed Exec, while the Frame and its widgets
    // still live; on cancel both keep their offered texts.
    return Run(PVDIALOGS_SHOW_DLG_LOGIN, record,
               {{"name", name, nameCapacity}, {"password", password, passwordCapacity}}, [&] {
                   Frame f(FromText(title), FromText(prompt), FromText(okCaption), FromText(cancelCaption));
                   auto* names = new QComboBox(&f.dialog);
                   names->setObjectName(QStringLiteral("cbName"));
                   names->setEditable(true);
                   // Typed names are not added to the list, and completion from the list matches
                   // case exactly.
                   names->setInsertPolicy(QComboBox::NoInsert);
                   names->addItems(users);
                   names->completer()->setCaseSensitivity(Qt::CaseSensitive);
                   names->lineEdit()->setMaxLength(MaxLength(nameCapacity));
                   // Set after addItems, which makes the first listed name current, so that the
                   // offered name is shown rather than that first name.
                   names->setEditText(FromBuffer(name, nameCapacity));
                   QLineEdit* pass = PasswordEdit(FromBuffer(password, passwordCapacity), passwordCapacity,
                                                  passwordMask, &f.dialog);
                   f.AddRow(FromText(nameLabel), QStringLiteral("lbName"), names);
                   f.AddRow(FromText(passwordLabel), QStringLiteral("lbPassword"), pass);
                   (names->currentText().isEmpty() ? static_cast<QWidget*>(names) : pass)->setFocus();
                   if (!f.Exec()) {
                       return false;
                   }
                   ToBuffer(names->currentText(), name, nameCapacity);
                   ToBuffer(pass->text(), password, passwordCapacity);
                   return true;
               });
}
// Fails the build if the exported signature differs from the typedef that callers cast the
// resolved pointer to.
static_assert(std::is_same_v<decltype(&ShowDlgLogin), ShowDlgLoginProc>);
#endif

PVDIALOGS_EXPORT int32_t ShowDlgComment(char16_t* comment, int32_t commentCapacity, const char16_t* caption,
                                        const char16_t* prompt, const char16_t* okCaption,
                                        const char16_t* cancelCaption, int32_t mode) {
    // mode goes only into the record; the dialog is built the same way for every mode.
    QJsonObject record{{QStringLiteral("routine"), QStringLiteral(PVDIALOGS_SHOW_DLG_COMMENT)},
                       {QStringLiteral("comment"), FromBuffer(comment, commentCapacity)},
                       {QStringLiteral("caption"), Text(caption)},
                       {QStringLiteral("prompt"), Text(prompt)},
                       {QStringLiteral("okCaption"), Text(okCaption)},
                       {QStringLiteral("cancelCaption"), Text(cancelCaption)},
                       {QStringLiteral("mode"), int(mode)}};
    return Run(PVDIALOGS_SHOW_DLG_COMMENT, record, {{"comment", comment, commentCapacity}}, [&] {
        Frame f(FromText(caption), FromText(prompt), FromText(okCaption), FromText(cancelCaption));
        // QPlainTextEdit has no length limit, so on confirmation a longer comment is cut by
        // ToBuffer to commentCapacity - 1 units.
        auto* edit = new QPlainTextEdit(&f.dialog);
        edit->setObjectName(QStringLiteral("edComment"));
        edit->setPlainText(FromBuffer(comment, commentCapacity));
        // A row without a label spans the full width of the form.
        f.form->addRow(edit);
        edit->setFocus();
        if (!f.Exec()) {
            return false;
        }
        ToBuffer(edit->toPlainText(), comment, commentCapacity);
        return true;
    });
}
static_assert(std::is_same_v<decltype(&ShowDlgComment), ShowDlgCommentProc>);

PVDIALOGS_EXPORT int32_t ShowDlgKelLogin(char16_t* login, int32_t loginCapacity, char16_t* password,
                                         int32_t passwordCapacity, char16_t* ownerLogin,
                                         int32_t ownerCapacity, char16_t* projectNumber,
                                         int32_t numberCapacity, const char16_t* caption,
                                         const char16_t* prompt, const char16_t* loginLabel,
                                         const char16_t* passwordLabel, const char16_t* okCaption,
                                         const char16_t* cancelCaption, char16_t passwordMask,
                                         const char16_t* ownerLabel, const char16_t* numberLabel) {
    // As in the log-on record, the password is left out, while the other three offered texts are
    // kept.
    QJsonObject record{{QStringLiteral("routine"), QStringLiteral(PVDIALOGS_SHOW_DLG_KEL_LOGIN)},
                       {QStringLiteral("login"), FromBuffer(login, loginCapacity)},
                       {QStringLiteral("owner"), FromBuffer(ownerLogin, ownerCapacity)},
                       {QStringLiteral("number"), FromBuffer(projectNumber, numberCapacity)},
                       {QStringLiteral("caption"), Text(caption)},
                       {QStringLiteral("prompt"), Text(prompt)},
                       {QStringLiteral("loginLabel"), Text(loginLabel)},
                       {QStringLiteral("passwordLabel"), Text(passwordLabel)},
                       {QStringLiteral("okCaption"), Text(okCaption)},
                       {QStringLiteral("cancelCaption"), Text(cancelCaption)},
                       {QStringLiteral("passwordMask"), MaskText(passwordMask)},
                       {QStringLiteral("ownerLabel"), Text(ownerLabel)},
                       {QStringLiteral("numberLabel"), Text(numberLabel)}};
    return Run(PVDIALOGS_SHOW_DLG_KEL_LOGIN, record,
               {{"login", login, loginCapacity},
                {"password", password, passwordCapacity},
                {"owner", ownerLogin, ownerCapacity},
                {"number", projectNumber, numberCapacity}},
               [&] {
                   Frame f(FromText(caption), FromText(prompt), FromText(okCaption), FromText(cancelCaption));
                   QLineEdit* user = TextEdit(QStringLiteral("edLogin"), FromBuffer(login, loginCapacity),
                                              loginCapacity, &f.dialog);
                   QLineEdit* pass = PasswordEdit(FromBuffer(password, passwordCapacity), passwordCapacity,
                                                  passwordMask, &f.dialog);
                   QLineEdit* owner =
                       TextEdit(QStringLiteral("edOwner"), FromBuffer(ownerLogin, ownerCapacity),
                                ownerCapacity, &f.dialog);
                   QLineEdit* number =
                       TextEdit(QStringLiteral("edNumber"), FromBuffer(projectNumber, numberCapacity),
                                numberCapacity, &f.dialog);
                   f.AddRow(FromText(loginLabel), QStringLiteral("lbLogin"), user);
                   f.AddRow(FromText(passwordLabel), QStringLiteral("lbPassword"), pass);
                   f.AddRow(FromText(ownerLabel), QStringLiteral("lbOwner"), owner);
                   f.AddRow(FromText(numberLabel), QStringLiteral("lbNumber"), number);
                   // Focus always starts on the login, whatever texts are offered.
                   user->setFocus();
                   if (!f.Exec()) {
                       return false;
                   }
                   ToBuffer(user->text(), login, loginCapacity);
                   ToBuffer(pass->text(), password, passwordCapacity);
                   ToBuffer(owner->text(), ownerLogin, ownerCapacity);
                   ToBuffer(number->text(), projectNumber, numberCapacity);
                   return true;
               });
}
static_assert(std::is_same_v<decltype(&ShowDlgKelLogin), ShowDlgKelLoginProc>);

PVDIALOGS_EXPORT int32_t ShowDlgAbout(void* application, const char16_t* caption, const char16_t* description,
                                      const char16_t* version, const char16_t* support,
                                      const char16_t* okCaption) {
    QJsonObject record{{QStringLiteral("routine"), QStringLiteral(PVDIALOGS_SHOW_DLG_ABOUT)},
                       {QStringLiteral("hasApplication"), application != nullptr},
                       {QStringLiteral("caption"), Text(caption)},
                       {QStringLiteral("description"), Text(description)},
                       {QStringLiteral("version"), Text(version)},
                       {QStringLiteral("support"), Text(support)},
                       {QStringLiteral("okCaption"), Text(okCaption)}};
    // No texts to change, so a scripted answer supplies only the result.
    return Run(PVDIALOGS_SHOW_DLG_ABOUT, record, {}, [&] {
        // The description serves as the prompt and no Cancel button is made; the routine returns 1
        // only when OK accepts.
        Frame f(FromText(caption), FromText(description), FromText(okCaption), QString(), false);
        f.form->addRow(TextLabel(FromText(version), QStringLiteral("lbVersion"), &f.dialog));
        f.form->addRow(TextLabel(FromText(support), QStringLiteral("lbSupport"), &f.dialog));
        return f.Exec();
    });
}
static_assert(std::is_same_v<decltype(&ShowDlgAbout), ShowDlgAboutProc>);
