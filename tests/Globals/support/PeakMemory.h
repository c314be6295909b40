#pragma once
// The peak resident memory of this process since the last reset (Linux: VmHWM of
// /proc/self/status, reset through /proc/self/clear_refs). Header only.

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace peakmemory {

// Starts a new peak at the memory resident now; false when the system does not allow it.
inline bool Reset() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The write may be interrupted by a signal (a child process that ended).
    bool ok = false;
    for (int attempt = 0; attempt < 20 && !ok; ++attempt)
        ok = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return ok;
}

// The memory resident now (VmRSS) or the peak since the last reset (VmHWM), in KiB; -1 when
// it cannot be read.
inline qint64 Kib(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// False in a build with AddressSanitizer: it keeps freed blocks in quarantine and its shadow
// memory grows with every allocation, so the peak says nothing of the buffers under test.
inline constexpr bool Meaningful() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

inline qint64 CurrentKib() {
    return Kib("VmRSS:");
}
inline qint64 PeakKib() {
    return Kib("VmHWM:");
}

} // namespace peakmemory
