#pragma once
// A prompter for tests: answers come from queues the test fills, one queue per kind of call,
// and every call is recorded with its texts. A question asked with no answer queued is
// recorded as unexpected and gets the cancelling answer, so a test that forgot it fails on
// Unexpected() instead of hanging on a dialog.
//
// Boxes that offer no choice (ShowMessage, MessageBox with MB_OK) and OpenUrl need no answer
// and take none from the queues; OpenUrl takes a queued result when one is there, else true.

#include "Prompter.h"

#include <QList>
#include <QQueue>
#include <QStringList>
#include <QString>

namespace platform {

enum class PromptKind { MessageBox, ShowMessage, OpenFile, SaveFile, SelectFolder, OpenUrl };

struct PromptCall {
    PromptKind kind = PromptKind::MessageBox;
    QString text;         // message text; the address for OpenUrl
    QString caption;      // caption or dialog title (the application title for ShowMessage)
    int flags = 0;        // MessageBox flags
    QString folder;       // starting folder of file and folder dialogs
    QString filter;       // file dialog filter, as passed
    QString proposedName; // offered name of the save dialog
    QString defaultExt;   // default extension of file dialogs, as passed
    int answer = 0;       // MessageBox answer given
    QString chosen;       // path given to a file or folder dialog
};

class ScriptedPrompter : public Prompter {
public:
    // Queue answers, in the order the questions will come.
    void AnswerMessageBox(int answer) { boxes_.enqueue(answer); }
    void AnswerOpenFile(const QString& path) { openFiles_.enqueue(path); }   // empty: cancelled
    void AnswerSaveFile(const QString& path) { saveFiles_.enqueue(path); }   // empty: cancelled
    void AnswerSelectFolder(const QString& path) { folders_.enqueue(path); } // empty: cancelled
    void AnswerOpenUrl(bool opened) { urls_.enqueue(opened); }

    const QList<PromptCall>& Calls() const { return calls_; }
    QList<PromptCall> CallsOf(PromptKind kind) const;
    // The texts of the calls of one kind, in order.
    QStringList TextsOf(PromptKind kind) const;
    // Questions that found no answer queued.
    const QList<PromptCall>& Unexpected() const { return unexpected_; }
    // Answers queued but not asked for.
    int PendingAnswers() const;
    // Forgets calls and queued answers.
    void Clear();

    int MessageBox(const QString& text, const QString& caption, int flags) override;
    void ShowMessage(const QString& text) override;
    QString GetOpenFileName(const QString& caption, const QString& folder, const QString& filter,
                            const QString& defaultExt = QString()) override;
    QString GetSaveFileName(const QString& caption, const QString& folder, const QString& proposedName,
                            const QString& filter, const QString& defaultExt = QString()) override;
    QString SelectFolder(const QString& caption, const QString& start) override;
    bool OpenUrl(const QString& url) override;

private:
    QString TakePath(QQueue<QString>& queue, PromptCall& call);

    QQueue<int> boxes_;
    QQueue<QString> openFiles_;
    QQueue<QString> saveFiles_;
    QQueue<QString> folders_;
    QQueue<bool> urls_;
    QList<PromptCall> calls_;
    QList<PromptCall> unexpected_;
};

} // namespace platform
