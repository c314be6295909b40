#pragma once
// Runs the test program itself again as a helper process. The child finds its job in the
// environment variable CORVANE_TEST_CHILD; a test file handles it in a static initializer
// (before GoogleTest starts) with RunChildModeIfAsked.
//
//   static const bool childHandled = selfexec::RunChildModeIfAsked(&MyChildMain);
//
// The child reads its input from the pipe StdIn and answers with lines on its standard output.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace selfexec {

inline constexpr const char* kModeVariable = "CORVANE_TEST_CHILD";

// When this process was started as a helper, runs childMain(mode) and ends the process with
// its result, without running GoogleTest or any destructor.
inline bool RunChildModeIfAsked(int (*childMain)(const std::string& mode)) {
    const char* mode = std::getenv(kModeVariable);
    if (mode == nullptr || *mode == '\0')
        return false;
    const int rc = childMain(mode);
    std::_Exit(rc);
}

// Writes one line to the standard output at once.
inline void Say(const std::string& line) {
    const std::string s = line + "\n";
    (void)!::write(STDOUT_FILENO, s.data(), s.size());
}

// Blocks until the standard input reaches its end.
inline void WaitForEndOfInput() {
    char buf[64];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

inline std::string SelfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

struct Child {
    pid_t pid = -1;
    int in = -1;  // write end of the child's standard input
    int out = -1; // read end of the child's standard output
    std::string pending;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept : pid(o.pid), in(o.in), out(o.out), pending(std::move(o.pending)) {
        o.pid = -1;
        o.in = o.out = -1;
    }
    ~Child() {
        CloseInput();
        if (out >= 0)
            ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void CloseInput() {
        if (in >= 0)
            ::close(in);
        in = -1;
    }

    // The next line of the child's output without its line feed; empty at the end of the
    // output or after timeoutMs.
    std::string ReadLine(int timeoutMs = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{out, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return {};
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                return {};
            pending.append(buf, static_cast<size_t>(n));
        }
    }

    // Waits for the child to end; its exit status, or -1 when it did not end normally.
    int Wait() {
        if (pid <= 0)
            return -1;
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        pid = -1;
        return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Starts this program again in the given mode, with extra environment variables.
inline Child Spawn(const std::string& mode, const std::map<std::string, std::string>& env = {}) {
    Child c;
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0)
        return c;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return c;
    }

    std::map<std::string, std::string> vars = env;
    vars[kModeVariable] = mode;
    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string s = *e;
        const size_t eq = s.find('=');
        if (vars.count(s.substr(0, eq)) == 0)
            strings.push_back(s);
    }
    for (const auto& [k, v] : vars)
        strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string path = SelfPath();
    std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        return c;
    }
    c.pid = pid;
    c.in = inPipe[1];
    c.out = outPipe[0];
    return c;
}

} // namespace selfexec
