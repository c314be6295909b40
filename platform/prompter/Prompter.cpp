/*
 * Keeps two atomic pointers, a current prompter and a registered program default, and
 * CurrentPrompter takes the current one, else the registered one, else a console prompter built on
 * first use. The console prompter writes each message to standard error and answers a box with
 * CancelAnswerOf, which gets its button set from AnswersOf. ScopedPrompter swaps the current
 * pointer in its constructor and stores the old one back in its destructor, so nested scopes have
 * to end in reverse order or a finished prompter is left current.
 */
#include "Prompter.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>

namespace platform {

// Only the MB_TYPEMASK bits choose the buttons, so icon and default-button bits make no
// difference; MB_OK and any value not listed give a single OK.
QList<int> AnswersOf(int flags) {
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_NOONLY:
        return {IDNO};
    case MB_YESCANCEL:
        return {IDYES, IDCANCEL};
    default:
        return {IDOK};
    }
}

int CancelAnswerOf(int flags) {
    const QList<int> answers = AnswersOf(flags);
    // Cancel is preferred over No, and No over Abort: MB_YESNOCANCEL gives IDCANCEL, MB_YESNO
    // gives IDNO and MB_ABORTRETRYIGNORE gives IDABORT.
    for (int a : {IDCANCEL, IDNO, IDABORT}) {
        if (answers.contains(a)) {
            return a;
        }
    }
    // Reached only for the single-OK box, since every other button set holds Cancel, No or Abort;
    // the list is never empty.
    return answers.front();
}

namespace {

std::atomic<Prompter*> current{nullptr};
std::atomic<Prompter*> registered{nullptr};

Prompter& DefaultPrompter() {
    Prompter* p = registered.load();
    if (p) {
        return *p;
    }
    // Used only while nothing is registered; registered is read on every call, so a later
    // registration takes over at once.
    static ConsolePrompter console;
    return console;
}

void WriteToConsole(const QString& text) {
    // The name prefix is added only when an application object exists and its name is not empty.
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    if (program.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    } else {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(program), qUtf8Printable(text));
    }
}

} // namespace

Prompter& CurrentPrompter() {
    Prompter* p = current.load();
    return p ? *p : DefaultPrompter();
}

void SetPrompter(Prompter* prompter) {
    current.store(prompter);
}

void SetDefaultPrompter(Prompter* prompter) {
    registered.store(prompter);
}

int ConsolePrompter::MessageBox(const QString& text, const QString&, int flags) {
    WriteToConsole(text);
    return CancelAnswerOf(flags);
}

void ConsolePrompter::ShowMessage(const QString& text) {
    WriteToConsole(text);
}

QString ConsolePrompter::GetOpenFileName(const QString&, const QString&, const QString&, const QString&) {
    return QString();
}

QString ConsolePrompter::GetSaveFileName(const QString&, const QString&, const QString&, const QString&,
                                         const QString&) {
    return QString();
}

QString ConsolePrompter::SelectFolder(const QString&, const QString&) {
    return QString();
}

bool ConsolePrompter::OpenUrl(const QString&) {
    return false;
}

// exchange installs the new prompter and returns the old one in one atomic step.
ScopedPrompter::ScopedPrompter(Prompter& prompter) : previous_(current.exchange(&prompter)) {}

ScopedPrompter::~ScopedPrompter() {
    current.store(previous_);
}

} // namespace platform
