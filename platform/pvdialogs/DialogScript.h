#pragma once
// For tests: makes the dialog library answer from a script instead of showing its dialogs, and
// reads back what it was asked. While an object lives, the environment variables of
// pvDialogsApi.h name its two files in folder.
//
//     platform::pvdialogs::DialogScript script(tmp.path());
//     script.Answer({{"routine", "ShowDlgLogin"}, {"result", 1}, {"name", "Иванов"}, {"password", "x"}});
//     ... code under test calls the library ...
//     EXPECT_EQ(script.Record().at(0)["title"].toString(), ...);

#include <QJsonObject>
#include <QList>
#include <QString>

namespace platform::pvdialogs {

class DialogScript {
public:
    explicit DialogScript(const QString& folder);
    // Clears both variables; the files stay.
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Appends one answer ({"routine": ..., "result": ..., texts ...}).
    void Answer(const QJsonObject& answer);
    // The answers not yet taken.
    int PendingAnswers() const;
    // One object per call, in order.
    QList<QJsonObject> Record() const;

    const QString& ScriptPath() const { return script_; }
    const QString& RecordPath() const { return record_; }

private:
    QString script_;
    QString record_;
};

} // namespace platform::pvdialogs
