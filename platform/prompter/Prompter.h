#pragma once
// Message boxes, file and folder dialogs and the shell's "open" behind one interface, so that
// every page asks its questions the same way and tests can script the answers and read the
// texts that were asked.
//
// The flags and answers of MessageBox are plain integers with the values the pages were
// written against (MB_YESNO | MB_ICONWARNING, IDYES, ...), so a call maps one to one.

#include <QList>
#include <QString>

namespace platform {

// Buttons (the low four bits of the flags).
constexpr int MB_OK = 0x0000;
constexpr int MB_OKCANCEL = 0x0001;
constexpr int MB_ABORTRETRYIGNORE = 0x0002;
constexpr int MB_YESNOCANCEL = 0x0003;
constexpr int MB_YESNO = 0x0004;
constexpr int MB_RETRYCANCEL = 0x0005;
// A single No button: refusals that offer no way on (no Windows counterpart).
constexpr int MB_NOONLY = 0x0007;
// Yes and Cancel (no Windows counterpart).
constexpr int MB_YESCANCEL = 0x0008;
constexpr int MB_TYPEMASK = 0x000F;
// Icons.
constexpr int MB_ICONERROR = 0x0010;
constexpr int MB_ICONQUESTION = 0x0020;
constexpr int MB_ICONWARNING = 0x0030;
constexpr int MB_ICONINFORMATION = 0x0040;
constexpr int MB_ICONMASK = 0x00F0;
// Default button (the first button when none is given).
constexpr int MB_DEFBUTTON2 = 0x0100;
constexpr int MB_DEFBUTTON3 = 0x0200;
constexpr int MB_DEFMASK = 0x0F00;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The answers a box with these flags can give, in the order of its buttons.
QList<int> AnswersOf(int flags);
// The answer of a box that is closed without a choice: Cancel where there is one, else No, Abort
// or OK.
int CancelAnswerOf(int flags);

class Prompter {
public:
    virtual ~Prompter() = default;

    // A modal message box; returns the answer (IDOK, IDYES, ...). An empty caption shows the
    // application title.
    virtual int MessageBox(const QString& text, const QString& caption, int flags) = 0;
    // An information box with one OK button and the application title as its caption.
    virtual void ShowMessage(const QString& text) = 0;
    // The chosen existing file, or empty when cancelled. The filter is given in the pages' form,
    // pairs of description and patterns separated by "|" ("Проекты|*.rtf;*.doc"), or a bare
    // pattern list ("*.cod"); defaultExt ("cod", ".cod" or "*.cod") is added to a typed name
    // that has no extension.
    virtual QString GetOpenFileName(const QString& caption, const QString& folder, const QString& filter,
                                    const QString& defaultExt = QString()) = 0;
    // The chosen file to write, or empty when cancelled; proposedName is the name offered.
    virtual QString GetSaveFileName(const QString& caption, const QString& folder,
                                    const QString& proposedName, const QString& filter,
                                    const QString& defaultExt = QString()) = 0;
    // The chosen folder, or empty when cancelled.
    virtual QString SelectFolder(const QString& caption, const QString& start) = 0;
    // Opens a mail link, a web address or a document with the desktop's program for it; false
    // when the desktop could not open it.
    virtual bool OpenUrl(const QString& url) = 0;
};

// The prompter every page uses: the one set by SetPrompter, else the program's default.
Prompter& CurrentPrompter();
// Makes prompter the current one (not owned; it must outlive its use); nullptr restores the
// program's default.
void SetPrompter(Prompter* prompter);
// Makes prompter the program's default (not owned; it must live as long as the program): the
// programs with windows register Qt's dialogs at start-up (RegisterQtPrompter). nullptr, and a
// program that registers none, have the console prompter.
void SetDefaultPrompter(Prompter* prompter);

// The prompter of a program without windows: every message goes to the standard error after the
// program's name, no question is answered (a box gets the answer of one closed without a choice,
// a file or folder dialog is cancelled) and no address is opened.
class ConsolePrompter : public Prompter {
public:
    int MessageBox(const QString& text, const QString& caption, int flags) override;
    void ShowMessage(const QString& text) override;
    QString GetOpenFileName(const QString& caption, const QString& folder, const QString& filter,
                            const QString& defaultExt = QString()) override;
    QString GetSaveFileName(const QString& caption, const QString& folder, const QString& proposedName,
                            const QString& filter, const QString& defaultExt = QString()) override;
    QString SelectFolder(const QString& caption, const QString& start) override;
    bool OpenUrl(const QString& url) override;
};

// Sets a prompter for the life of a scope and puts the previous one back.
class ScopedPrompter {
public:
    explicit ScopedPrompter(Prompter& prompter);
    ~ScopedPrompter();
    ScopedPrompter(const ScopedPrompter&) = delete;
    ScopedPrompter& operator=(const ScopedPrompter&) = delete;

private:
    Prompter* previous_;
};

} // namespace platform
