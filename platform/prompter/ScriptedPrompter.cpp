/*
 * Records every prompter call as a PromptCall in calls_, in the order they arrive, and answers it
 * from the queue of its kind. A MessageBox with a choice, or a file or folder dialog, that finds
 * its queue empty is also copied to unexpected_ with a warning and gets the cancelling answer or
 * an empty path. Each queue is first in, first out and the kinds do not share one, so answers only
 * have to be queued in the order of questions of the same kind. The query methods read this state
 * afterwards and Clear empties all of it.
 */
#include "ScriptedPrompter.h"

#include "AppLocale.h"

#include <QtGlobal>

namespace platform {

namespace {

// Names the prompter method in the warnings; "?" is only for a value outside the enum.
const char* KindName(PromptKind kind) {
    switch (kind) {
    case PromptKind::MessageBox:
        return "MessageBox";
    case PromptKind::ShowMessage:
        return "ShowMessage";
    case PromptKind::OpenFile:
        return "GetOpenFileName";
    case PromptKind::SaveFile:
        return "GetSaveFileName";
    case PromptKind::SelectFolder:
        return "SelectFolder";
    case PromptKind::OpenUrl:
        return "OpenUrl";
    }
    return "?";
}

} // namespace

QList<PromptCall> ScriptedPrompter::CallsOf(PromptKind kind) const {
    QList<PromptCall> out;
    for (const PromptCall& c : calls_) {
        if (c.kind == kind) {
            out.append(c);
        }
    }
    return out;
}

// File and folder dialogs never fill text, so for those kinds the list holds one empty string per
// call.
QStringList ScriptedPrompter::TextsOf(PromptKind kind) const {
    QStringList out;
    for (const PromptCall& c : calls_) {
        if (c.kind == kind) {
            out.append(c.text);
        }
    }
    return out;
}

// Sums the five answer queues only; recorded calls are not counted.
int ScriptedPrompter::PendingAnswers() const {
    return int(boxes_.size() + openFiles_.size() + saveFiles_.size() + folders_.size() + urls_.size());
}

void ScriptedPrompter::Clear() {
    boxes_.clear();
    openFiles_.clear();
    saveFiles_.clear();
    folders_.clear();
    urls_.clear();
    calls_.clear();
    unexpected_.clear();
}

int ScriptedPrompter::MessageBox(const QString& text, const QString& caption, int flags) {
    PromptCall call;
    call.kind = PromptKind::MessageBox;
    call.text = text;
    call.caption = caption;
    call.flags = flags;
    const QList<int> answers = AnswersOf(flags);
    // A one-button box takes nothing from the queue, so a queued answer waits for the next box
    // with a choice: MB_OK answers IDOK and MB_NOONLY answers IDNO.
    if (answers.size() == 1) {
        call.answer = answers.front();
    } else if (boxes_.isEmpty()) {
        call.answer = CancelAnswerOf(flags);
        qWarning("ScriptedPrompter: unexpected %s \"%s\"", KindName(call.kind), qUtf8Printable(text));
        unexpected_.append(call);
    } else {
        // The queued value is returned as it is, without checking that the box offers that button.
        call.answer = boxes_.dequeue();
    }
    calls_.append(call);
    return call.answer;
}

void ScriptedPrompter::ShowMessage(const QString& text) {
    PromptCall call;
    call.kind = PromptKind::ShowMessage;
    call.text = text;
    // No queue is read; the call is recorded with the caption, flags and answer that an
    // information box has.
    call.caption = ApplicationTitle();
    call.flags = MB_OK | MB_ICONINFORMATION;
    call.answer = IDOK;
    calls_.append(call);
}

// The call is added to calls_ either way; with an empty queue chosen stays empty, the cancelled
// result, and the warning shows the caption because these dialogs carry no text.
QString ScriptedPrompter::TakePath(QQueue<QString>& queue, PromptCall& call) {
    if (queue.isEmpty()) {
        qWarning("ScriptedPrompter: unexpected %s \"%s\"", KindName(call.kind), qUtf8Printable(call.caption));
        unexpected_.append(call);
    } else {
        call.chosen = queue.dequeue();
    }
    calls_.append(call);
    return call.chosen;
}

QString ScriptedPrompter::GetOpenFileName(const QString& caption, const QString& folder,
                                          const QString& filter, const QString& defaultExt) {
    PromptCall call;
    call.kind = PromptKind::OpenFile;
    call.caption = caption;
    call.folder = folder;
    call.filter = filter;
    call.defaultExt = defaultExt;
    return TakePath(openFiles_, call);
}

QString ScriptedPrompter::GetSaveFileName(const QString& caption, const QString& folder,
                                          const QString& proposedName, const QString& filter,
                                          const QString& defaultExt) {
    PromptCall call;
    call.kind = PromptKind::SaveFile;
    call.caption = caption;
    call.folder = folder;
    call.proposedName = proposedName;
    call.filter = filter;
    call.defaultExt = defaultExt;
    return TakePath(saveFiles_, call);
}

QString ScriptedPrompter::SelectFolder(const QString& caption, const QString& start) {
    PromptCall call;
    call.kind = PromptKind::SelectFolder;
    call.caption = caption;
    call.folder = start;
    return TakePath(folders_, call);
}

bool ScriptedPrompter::OpenUrl(const QString& url) {
    PromptCall call;
    call.kind = PromptKind::OpenUrl;
    call.text = url;
    // An empty queue means the address opened and is not reported as unexpected; answer keeps 1 or
    // 0 so the result can be read from the record.
    const bool opened = urls_.isEmpty() ? true : urls_.dequeue();
    call.answer = opened ? 1 : 0;
    calls_.append(call);
    return opened;
}

} // namespace platform
