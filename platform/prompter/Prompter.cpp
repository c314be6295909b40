#include "Prompter.h"

#include "QtPrompter.h"

#include <atomic>

namespace platform {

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
    for (int a : {IDCANCEL, IDNO, IDABORT}) {
        if (answers.contains(a)) {
            return a;
        }
    }
    return answers.front();
}

namespace {

std::atomic<Prompter*> current{nullptr};

Prompter& DefaultPrompter() {
    static QtPrompter prompter;
    return prompter;
}

} // namespace

Prompter& CurrentPrompter() {
    Prompter* p = current.load();
    return p ? *p : DefaultPrompter();
}

void SetPrompter(Prompter* prompter) {
    current.store(prompter);
}

ScopedPrompter::ScopedPrompter(Prompter& prompter) : previous_(current.exchange(&prompter)) {}

ScopedPrompter::~ScopedPrompter() {
    current.store(previous_);
}

} // namespace platform
