#include "OfficeUno.h"

#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XToolkitExperimental.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/bridge/XBridgeFactory2.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <cppuhelper/bootstrap.hxx>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::office {

namespace {

const QString kProgramDir = QStringLiteral(CORVANE_OFFICE_PROGRAM_DIR);

// The local UNO runtime of this process, made once on first use and kept for the process's
// life (it must outlive every bridge to an office).
Reference<css::uno::XComponentContext> LocalContext() {
    static Reference<css::uno::XComponentContext>* context = [] {
        const QByteArray rc = "vnd.sun.star.pathname:" + kProgramDir.toLocal8Bit() + "/fundamentalrc";
        setenv("URE_BOOTSTRAP", rc.constData(), 0);
        return new Reference<css::uno::XComponentContext>(cppu::defaultBootstrap_InitialComponentContext());
    }();
    return *context;
}

// How many times an office that answers on the pipe is asked for its desktop before another
// office is started.
constexpr int kConnectAttempts = 5;

QString ConnectDescription(const QString& pipe) {
    return QStringLiteral("pipe,name=") + pipe;
}

QString AcceptArgument(const QString& pipe) {
    return QStringLiteral("--accept=pipe,name=") + pipe + QStringLiteral(";urp;StarOffice.ComponentContext");
}

} // namespace

// The one thread that makes UNO calls: tasks run in order, each caller waits for its own.
struct OfficeSession::Impl::Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;

    Worker() {
        thread = std::thread([this] { Loop(); });
    }
    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    void Loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
    void Run(const std::function<void()>& f) {
        if (std::this_thread::get_id() == thread.get_id()) {
            f();
            return;
        }
        std::mutex doneMutex;
        std::condition_variable doneWake;
        bool done = false;
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex);
            tasks.push_back([&] {
                try {
                    f();
                } catch (...) {
                    failure = std::current_exception();
                }
                std::lock_guard doneLock(doneMutex);
                done = true;
                doneWake.notify_all();
            });
        }
        wake.notify_all();
        std::unique_lock doneLock(doneMutex);
        doneWake.wait(doneLock, [&] { return done; });
        if (failure)
            std::rethrow_exception(failure);
    }
    void Post(std::function<void()> f) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(f));
        }
        wake.notify_all();
    }
};

OfficeSession::OfficeSession() : impl_(std::make_unique<Impl>()) {
    impl_->worker = std::make_unique<Impl::Worker>();
}

OfficeSession::~OfficeSession() {
    try {
        if (impl_->pid != 0)
            Terminate();
        Release();
    } catch (...) {
        // The office has gone; nothing is left to release.
    }
    impl_->worker.reset();
}

void OfficeSession::Release() {
    // On the worker, after the releases posted before: our references first, then the bridge
    // with its threads. The office itself goes on.
    Run([this] {
        impl_->basicModules.clear();
        impl_->desktop.clear();
        impl_->context.clear();
        const Reference<css::lang::XComponent> bridge(impl_->bridge, UNO_QUERY);
        impl_->bridge.clear();
        if (bridge.is()) {
            try {
                bridge->dispose();
            } catch (const css::uno::RuntimeException&) {
                // A bridge whose office has gone is disposed already.
            }
        }
    });
}

void OfficeSession::Run(const std::function<void()>& f) {
    impl_->worker->Run([&f] {
        try {
            f();
        } catch (const css::uno::Exception& e) {
            throw EOfficeError(Qs(e.Message));
        }
    });
}

void OfficeSession::Post(std::function<void()> f) {
    impl_->worker->Post([f = std::move(f)] {
        try {
            f();
        } catch (...) {
            // Nobody waits for the task: what it could not do is dropped.
        }
    });
}

const OfficeStart& OfficeSession::Start() const {
    return impl_->start;
}

long OfficeSession::ProcessId() const {
    return impl_->pid;
}

OfficeSession::Impl& OfficeSession::Internals() {
    return *impl_;
}

bool OfficeSession::Alive() {
    try {
        Run([this] {
            if (!impl_->desktop.is())
                throw EOfficeError(QStringLiteral("нет связи с офисом"));
            impl_->desktop->getCurrentFrame();
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void OfficeSession::WaitIdle() {
    Run([this] {
        if (!impl_->context.is())
            throw EOfficeError(QStringLiteral("нет связи с офисом"));
        Reference<css::awt::XToolkitExperimental> toolkit(css::awt::Toolkit::create(impl_->context),
                                                          UNO_QUERY_THROW);
        toolkit->processEventsToIdle();
    });
}

namespace {

// The bridge writes to the office's pipe, which an office that is ending may have closed while
// the last references are let go: that write must fail, not end the program with SIGPIPE. A
// handler the program set itself stays.
void IgnoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

} // namespace

std::shared_ptr<OfficeSession> OfficeSession::Open(const OfficeStart& start) {
    IgnoreBrokenPipes();
    std::shared_ptr<OfficeSession> session(new OfficeSession);
    Impl& impl = *session->impl_;
    impl.start = start;
    session->Run([] { LocalContext(); });
    QString lastError;
    bool answered = false; // an office took the connection on the pipe
    const auto tryConnect = [&]() -> bool {
        answered = false;
        try {
            session->Run([&] {
                const Reference<css::uno::XComponentContext> local = LocalContext();
                const Reference<css::connection::XConnection> connection =
                    css::connection::Connector::create(local)->connect(Ou(ConnectDescription(start.pipeName)));
                answered = true;
                const Reference<css::bridge::XBridge> bridge =
                    css::bridge::BridgeFactory::create(local)->createBridge("", "urp", connection, {});
                // Nothing is kept until the desktop is there; a bridge that gave none goes.
                try {
                    Reference<css::uno::XComponentContext> remote(
                        bridge->getInstance("StarOffice.ComponentContext"), UNO_QUERY_THROW);
                    impl.desktop = css::frame::Desktop::create(remote);
                    impl.context = remote;
                    impl.bridge = bridge;
                } catch (...) {
                    Reference<css::lang::XComponent>(bridge, UNO_QUERY_THROW)->dispose();
                    throw;
                }
            });
            return true;
        } catch (const std::exception& e) {
            lastError = QString::fromUtf8(e.what());
            return false;
        }
    };
    // An office that answers may still drop a new bridge during its first call ("disposed
    // during call"): it is asked again rather than another office started beside it.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (tryConnect())
            return session;
        if (!answered)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // No office answers on the pipe: start one with its own accept string. An office already
    // running for the same profile takes the accept string over and answers itself.
    QStringList args{AcceptArgument(start.pipeName), QStringLiteral("--norestore"),
                     QStringLiteral("--nologo"), QStringLiteral("--nodefault"),
                     QStringLiteral("--nolockcheck")};
    if (start.headless)
        args << QStringLiteral("--headless") << QStringLiteral("--invisible");
    if (!start.profileFolder.isEmpty())
        args << QStringLiteral("-env:UserInstallation=") + FileUrl(QDir(start.profileFolder).absolutePath());
    const QString program =
        start.program.isEmpty() ? kProgramDir + QStringLiteral("/soffice") : start.program;
    if (start.ownProcess) {
        std::vector<std::string> argv{program.toStdString()};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        std::vector<std::string> env;
        for (const QString& e : OfficeEnvironment(QProcess::systemEnvironment()))
            env.push_back(e.toLocal8Bit().toStdString());
        std::vector<char*> cenv;
        for (std::string& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        // Built before the fork: the child only calls what is safe between fork and exec.
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        const std::string log =
            start.logFile.isEmpty() ? std::string("/dev/null") : start.logFile.toStdString();
        const pid_t pid = fork();
        if (pid < 0)
            throw EOfficeError(QStringLiteral("Не удалось запустить офис: ") +
                               QString::fromLocal8Bit(strerror(errno)));
        if (pid == 0) {
            // The office and everything it starts form one process group, ended together.
            setpgid(0, 0);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const int in = open("/dev/null", O_RDONLY);
            if (in >= 0)
                dup2(in, 0);
            execve(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
        setpgid(pid, pid);
        impl.pid = pid;
    } else {
        QProcess office;
        office.setProgram(program);
        office.setArguments(args);
        office.setEnvironment(OfficeEnvironment(QProcess::systemEnvironment()));
        if (!office.startDetached())
            throw EOfficeError(QStringLiteral("Не удалось запустить офис: ") + program);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(start.startTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (impl.pid != 0) {
            int status = 0;
            if (waitpid(static_cast<pid_t>(impl.pid), &status, WNOHANG) == impl.pid) {
                impl.pid = 0;
                throw EOfficeError(QStringLiteral("Офис завершился при запуске (код ") +
                                   QString::number(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                   QStringLiteral(")"));
            }
        }
        if (tryConnect())
            return session;
    }
    session->Terminate();
    throw EOfficeError(QStringLiteral("Офис не ответил: ") + lastError);
}

void OfficeSession::Terminate() {
    try {
        Run([this] {
            if (impl_->desktop.is())
                impl_->desktop->terminate();
        });
    } catch (const std::exception&) {
        // The bridge goes down with the office.
    }
    try {
        Release();
    } catch (const std::exception&) {
    }
    if (impl_->pid == 0)
        return;
    const pid_t pid = static_cast<pid_t>(impl_->pid);
    impl_->pid = 0;
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Whatever of the office's group is still there ends now.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
}

OfficeStart UserOfficeStart() {
    OfficeStart start;
    // The environment may name another pipe (an office the user or a test keeps apart).
    const QString pipe = qEnvironmentVariable("CORVANE_OFFICE_PIPE");
    start.pipeName = pipe.isEmpty() ? QStringLiteral("corvane_office") : pipe;
    return start;
}

namespace {
std::mutex currentMutex;
std::shared_ptr<OfficeSession> current;
OfficeStart currentStart = UserOfficeStart();
} // namespace

std::shared_ptr<OfficeSession> CurrentSession() {
    std::lock_guard lock(currentMutex);
    if (current && current->Alive())
        return current;
    const OfficeStart start = current ? current->Start() : currentStart;
    current.reset();
    current = OfficeSession::Open(start);
    return current;
}

void SetCurrentSession(std::shared_ptr<OfficeSession> session) {
    std::lock_guard lock(currentMutex);
    current = std::move(session);
}

void ReleaseCurrentSession() {
    std::shared_ptr<OfficeSession> session;
    {
        std::lock_guard lock(currentMutex);
        session = std::move(current);
    }
    if (session)
        session->Release();
}

void SetCurrentStart(const OfficeStart& start) {
    std::lock_guard lock(currentMutex);
    currentStart = start;
}

QStringList OfficeEnvironment(const QStringList& userEnvironment) {
    const auto value = [](const QStringList& environment, const QString& name) {
        const QString prefix = name + QLatin1Char('=');
        for (const QString& entry : environment)
            if (entry.startsWith(prefix))
                return entry.mid(prefix.size());
        return QString();
    };
    // A locale category's value as the C library and the office see it: LC_ALL, else the
    // category's own variable, else LANG.
    const auto category = [&](const QStringList& environment, const QString& name) {
        for (const QString& variable : {QStringLiteral("LC_ALL"), name, QStringLiteral("LANG")})
            if (const QString v = value(environment, variable); !v.isEmpty())
                return v;
        return QString();
    };
    // The office takes its interface language from the messages category and the character set
    // of file names from the character category; without a character set (the C locale) it
    // refuses every path with Cyrillic letters, the templates' among them.
    const auto plainCharacters = [](const QString& locale) {
        if (locale.isEmpty())
            return true;
        const locale_t loaded = newlocale(LC_CTYPE_MASK, locale.toLocal8Bit().constData(), locale_t(nullptr));
        if (loaded == locale_t(nullptr))
            return true; // a locale this machine does not have: the C library falls back to C
        const bool ascii = qstrcmp(nl_langinfo_l(CODESET, loaded), "ANSI_X3.4-1968") == 0;
        freelocale(loaded);
        return ascii;
    };
    const bool russian = category(userEnvironment, QStringLiteral("LC_MESSAGES")).startsWith(QLatin1String("ru"));
    const bool characters = !plainCharacters(category(userEnvironment, QStringLiteral("LC_CTYPE")));
    if (russian && characters)
        return userEnvironment;

    // Single categories are set, never LC_ALL: a Russian LC_ALL would name a locale this machine
    // may not have, and the office would fall back to the C locale. A user's LC_ALL becomes LANG,
    // so that every other category keeps the value it had.
    const QString all = value(userEnvironment, QStringLiteral("LC_ALL"));
    QStringList environment;
    for (const QString& entry : userEnvironment) {
        const bool overridden =
            !all.isEmpty() && (entry.startsWith(QLatin1String("LC_")) || entry.startsWith(QLatin1String("LANG=")));
        const bool replaced = !russian && (entry.startsWith(QLatin1String("LC_MESSAGES=")) ||
                                           entry.startsWith(QLatin1String("LANGUAGE=")));
        if (!overridden && !replaced)
            environment << entry;
    }
    if (!all.isEmpty())
        environment << QStringLiteral("LANG=") + all;
    if (!russian)
        environment << QStringLiteral("LC_MESSAGES=ru_RU.UTF-8");
    if (!characters) {
        environment.removeIf([](const QString& entry) { return entry.startsWith(QLatin1String("LC_CTYPE=")); });
        environment << QStringLiteral("LC_CTYPE=C.UTF-8");
    }
    return environment;
}

QString FileUrl(const QString& path) {
    const auto refuse = [&] {
        throw EOfficeError(QStringLiteral("Путь к файлу нельзя передать офису: ") + path);
    };
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        refuse();
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar ch = path.at(i);
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            refuse();
        if (ch.isHighSurrogate() && (i + 1 >= path.size() || !path.at(i + 1).isLowSurrogate()))
            refuse();
        if (ch.isLowSurrogate() && (i == 0 || !path.at(i - 1).isHighSurrogate()))
            refuse();
    }
    const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(path));
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!url.isValid() || QUrl(text).toLocalFile() != QDir::cleanPath(path))
        refuse();
    return text;
}

WordObject::~WordObject() {
    if (!session)
        return;
    // Released on the worker after the tasks before, without the caller waiting for it.
    session->Post([a = std::move(a), doc = std::move(doc), c = std::move(c)]() mutable {
        a.clear();
        doc.clear();
        c.clear();
    });
}

std::shared_ptr<WordObject> MakeObject(const std::shared_ptr<OfficeSession>& session,
                                       Reference<css::uno::XInterface> a, Reference<css::uno::XInterface> doc,
                                       Reference<css::uno::XInterface> c, int i, int j) {
    auto o = std::make_shared<WordObject>();
    o->session = session;
    o->a = std::move(a);
    o->doc = std::move(doc);
    o->c = std::move(c);
    o->i = i;
    o->j = j;
    return o;
}

WordObject& Use(const std::shared_ptr<WordObject>& o) {
    if (!o || !o->session)
        throw EOfficeError(QStringLiteral("объект офиса не задан"));
    return *o;
}

} // namespace platform::office
