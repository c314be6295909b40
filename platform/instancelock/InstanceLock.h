#pragma once
// A machine-wide lock by name that keeps a program to one running instance.
//
// The lock is a Unix socket bound to an address in the abstract namespace: the kernel lets one
// socket at a time hold an address, whatever user owns it, and frees it the moment the holder
// ends, however it ends. The address is "Corvane.InstanceLock/" followed by the name in UTF-8,
// or by "sha256:" and the hexadecimal SHA-256 of that UTF-8 when the name would not fit into a
// socket address. The socket is close-on-exec, so programs the holder starts do not hold it.
// Abstract addresses belong to a network namespace: processes in different containers do not
// see each other's locks.

#include <QString>
#include <cstdint>

namespace platform::instancelock {

inline constexpr std::uint32_t kCreated = 0; // the lock is now held by this process
inline constexpr std::uint32_t kTaken = 183; // another holder has the name (ERROR_ALREADY_EXISTS)

// Takes the lock of name for the rest of the process's life. Returns kCreated, kTaken, or the
// system error code of the failure (errno mapped to the nearest Windows code: 5 access denied,
// 4 too many open files, 8 not enough memory, 87 invalid parameter; any other errno e is
// returned as 0x20000000 | e). An empty name names no lock: the result is kCreated and nothing
// is held. Taking a name this process already holds gives kTaken. Never throws.
std::uint32_t Acquire(const QString& name) noexcept;

// True while another process holds the lock of name (this process's own locks count too).
// The lock is not taken by looking; a name that cannot be looked at counts as free.
bool IsTaken(const QString& name) noexcept;

// The abstract socket address of name (without the leading zero byte).
QByteArray AddressOf(const QString& name);

} // namespace platform::instancelock
