#pragma once
// A session with a LibreOffice office over a UNO pipe: attached to an office that already
// listens on the pipe, or to one started for it. Every UNO call of the layer runs on the
// session's one worker thread; an office failure reaches the caller as EOfficeError with the
// office's message.

#include "Exception.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform::office {

class EOfficeError : public Exception {
public:
    using Exception::Exception;
};

// How to reach the office, and how to start it when none answers on the pipe.
struct OfficeStart {
    QString pipeName;        // the pipe the office accepts on
    QString profileFolder;   // a private profile folder; empty: the user's own profile
    bool headless = false;   // no windows at all (tests, benchmarks)
    bool ownProcess = false; // the office is a child of this process, ended with the session
    QString logFile;         // where the office's standard streams go; empty: nowhere
    QString program;         // the office's program; empty: soffice of the office's program folder
    int startTimeoutMs = 90000;
};

// The start settings of the workstation: the user's office, visible, on the user's pipe
// ("corvane_office", or the one the environment variable CORVANE_OFFICE_PIPE names).
OfficeStart UserOfficeStart();

class OfficeSession {
public:
    // Attaches to the office on start.pipeName, or starts one and waits until it answers.
    static std::shared_ptr<OfficeSession> Open(const OfficeStart& start);
    ~OfficeSession();
    OfficeSession(const OfficeSession&) = delete;
    OfficeSession& operator=(const OfficeSession&) = delete;

    // Runs f on the worker thread and waits for it; UNO exceptions become EOfficeError.
    void Run(const std::function<void()>& f);
    // Runs f on the worker thread after the tasks before it, without waiting for it: the tasks
    // after it wait for it (WaitIdle too). A failure of f is dropped.
    void Post(std::function<void()> f);

    // True while the office answers.
    bool Alive();

    // Waits until the office has handled the events still pending in it (windows shown and
    // activated, repaints).
    void WaitIdle();

    // Ends the office (only an office this session started as its own process); waits for it.
    void Terminate();

    // Lets go of the office without ending it: every reference this session holds and the
    // bridge to the office are released on the worker, after the tasks before. Calls to the
    // office fail afterwards; the objects still held release nothing more.
    void Release();

    const OfficeStart& Start() const;

    // The office process (and process group) this session started as its own, else 0.
    long ProcessId() const;

    struct Impl;
    Impl& Internals();

private:
    OfficeSession();
    std::unique_ptr<Impl> impl_;
};

// The session the workstation's office operations use: the one installed with
// SetCurrentSession, else one opened with UserOfficeStart() on first use (and again when the
// office has gone away since).
std::shared_ptr<OfficeSession> CurrentSession();
void SetCurrentSession(std::shared_ptr<OfficeSession> session);
// Lets go of the current session's office without ending it (see OfficeSession::Release) and
// forgets the session: at the program's end, before the process ends.
void ReleaseCurrentSession();
// What CurrentSession opens with while no session is installed (UserOfficeStart() until set).
void SetCurrentStart(const OfficeStart& start);

// The file URL of a local path for the office; refuses with EOfficeError a path that the URL
// form cannot carry unchanged (control characters, unpaired surrogates) or that is not absolute.
QString FileUrl(const QString& path);

// The environment every office we start runs in: the user's own, with the office's interface
// language Russian where the user's locale variables name another language, and a character set
// that carries Cyrillic file names where they name none (the C locale).
QStringList OfficeEnvironment(const QStringList& userEnvironment);

} // namespace platform::office
