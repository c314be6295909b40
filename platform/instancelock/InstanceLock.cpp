#include "InstanceLock.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform::instancelock {

namespace {

constexpr char kPrefix[] = "Corvane.InstanceLock/";

// The sockets of the locks taken; they stay open until the process ends.
struct Held {
    std::mutex mutex;
    std::vector<int> fds;
};

Held& HeldLocks() {
    static Held* held = new Held; // never destroyed: the locks outlive every static object
    return *held;
}

std::uint32_t CodeOfErrno(int e) {
    switch (e) {
    case EADDRINUSE:
        return kTaken;
    case EACCES:
    case EPERM:
        return 5; // ERROR_ACCESS_DENIED
    case EMFILE:
    case ENFILE:
        return 4; // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM:
    case ENOBUFS:
        return 8; // ERROR_NOT_ENOUGH_MEMORY
    case EINVAL:
        return 87; // ERROR_INVALID_PARAMETER
    default:
        return 0x20000000u | static_cast<std::uint32_t>(e);
    }
}

// The abstract socket address of the lock address (AddressOf): a leading zero byte, then the
// address without a terminator; returns its length.
socklen_t AbstractAddress(const QByteArray& address, sockaddr_un& sa) {
    sa = sockaddr_un{};
    sa.sun_family = AF_UNIX;
    sa.sun_path[0] = '\0';
    std::memcpy(sa.sun_path + 1, address.constData(), static_cast<size_t>(address.size()));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
}

} // namespace

QByteArray AddressOf(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    QByteArray address = QByteArray(kPrefix) + utf8;
    constexpr qsizetype kMax = sizeof(sockaddr_un::sun_path) - 1; // one byte for the leading zero
    if (address.size() > kMax)
        address = QByteArray(kPrefix) +
                  "sha256:" + QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
    return address;
}

bool IsTaken(const QString& name) noexcept {
    try {
        if (name.isEmpty())
            return false;
        sockaddr_un sa;
        const socklen_t len = AbstractAddress(AddressOf(name), sa);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool taken =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), len) != 0 && errno == EADDRINUSE;
        ::close(fd);
        return taken;
    } catch (...) {
        return false;
    }
}

std::uint32_t Acquire(const QString& name) noexcept {
    try {
        if (name.isEmpty())
            return kCreated;
        const QByteArray address = AddressOf(name);
        Held& held = HeldLocks();
        std::lock_guard lock(held.mutex);
        held.fds.reserve(held.fds.size() + 1); // so that keeping the socket below cannot fail

        sockaddr_un sa;
        const socklen_t len = AbstractAddress(address, sa);

        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return CodeOfErrno(errno);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), len) != 0) {
            const int e = errno;
            ::close(fd);
            return CodeOfErrno(e);
        }
        held.fds.push_back(fd);
        return kCreated;
    } catch (...) {
        return 8; // only an allocation can fail here
    }
}

} // namespace platform::instancelock
