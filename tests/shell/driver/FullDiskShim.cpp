// Preloaded into a program by the tests that run it on a disk that fills up: the file named by
// CORVANE_FULL_DISK_FILE (its absolute path) finds only CORVANE_FULL_DISK_ROOM bytes of room, as
// on a disk with that much left. A write that would go beyond it takes what still fits and
// returns that count; the next one fails with ENOSPC, as the system answers on a full disk.
// Every other file is written as it is.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

WriteFunction RealWrite() {
    static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return real;
}

// The bytes that still fit; the room of the settings at the first write.
std::atomic<long long>& Room() {
    static std::atomic<long long> room{[] {
        const char* text = std::getenv("CORVANE_FULL_DISK_ROOM");
        return text != nullptr ? std::atoll(text) : 0LL;
    }()};
    return room;
}

// True when fd is open on the file of the settings.
bool OnTheFullFile(int fd) {
    const char* target = std::getenv("CORVANE_FULL_DISK_FILE");
    if (target == nullptr || *target == '\0')
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strcmp(path, target) == 0;
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    const WriteFunction real = RealWrite();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (size == 0 || !OnTheFullFile(fd))
        return real(fd, data, size);
    std::atomic<long long>& room = Room();
    long long left = room.load();
    if (left <= 0) {
        errno = ENOSPC;
        return -1;
    }
    const size_t part = static_cast<unsigned long long>(left) < size ? static_cast<size_t>(left) : size;
    const ssize_t written = real(fd, data, part);
    if (written > 0)
        room.fetch_sub(written);
    return written;
}
