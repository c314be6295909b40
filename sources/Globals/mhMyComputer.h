#pragma once
// A few facts about the workstation as texts, for the central server to see on what kind of
// machine each workstation runs. Every routine returns one text, holds no state and raises
// nothing: a fact that cannot be read is empty (or an empty part of its text).
//
// Where each fact comes from:
//
// | routine               | source                                                              |
// |-----------------------|---------------------------------------------------------------------|
// | GetDotNetVersion      | the highest runtime version folder of the .NET installation:        |
// |                       | <root>/shared/Microsoft.NETCore.App/<version>, root being           |
// |                       | $DOTNET_ROOT when set, else /usr/share/dotnet, /usr/lib/dotnet,     |
// |                       | /usr/lib64/dotnet and /opt/dotnet (all looked at); names that are   |
// |                       | not dotted decimal numbers (previews) are skipped                   |
// | GetWindowsVersion     | product name, edition and build, joined by single blanks:           |
// |                       | PRETTY_NAME (else NAME) and VARIANT of /etc/os-release (else        |
// |                       | /usr/lib/os-release), and the kernel release                        |
// |                       | (/proc/sys/kernel/osrelease, else uname); a missing part is empty   |
// |                       | and its blanks stay                                                 |
// | GetPhysicalMemoryMB   | MemTotal of /proc/meminfo                                           |
// | GetDriveCapacityMB    | statvfs of the program folder: f_blocks x f_frsize                  |
// | GetDriveFreeSpaceMB   | statvfs of the program folder: f_bavail x f_frsize (free to users   |
// |                       | that are not the superuser)                                         |
// | GetDefaultBrowser     | the Name of the desktop entry that opens text/html files: the first |
// |                       | installed entry named under [Default Applications] in the           |
// |                       | mimeapps.list files (and the older defaults.list files) in the      |
// |                       | order of the XDG MIME applications rules; desktop entries carry no  |
// |                       | product version, so none follows the name                           |
// | GetCpuDescription     | /proc/cpuinfo: the first processor's model name (else Processor,    |
// |                       | cpu model, cpu, else the machine name of uname), CR LF, the number  |
// |                       | of processors listed, CR LF, the integer part of the first          |
// |                       | processor's "cpu MHz" (else cpufreq's cpuinfo_max_freq of cpu0, in  |
// |                       | kHz, div 1000; else empty) and the text "~MHz"                      |
//
// Sizes are whole MiB: bytes div 1024 div 1024.

#include <QByteArray>
#include <QString>
#include <cstdint>

QByteArray GetDotNetVersion();
QString GetWindowsVersion();
QByteArray GetPhysicalMemoryMB();
QString GetDriveCapacityMB();
QString GetDriveFreeSpaceMB();
QString GetDefaultBrowser();
QString GetCpuDescription();

namespace mhMyComputer {

// Bytes div 1024 div 1024 as a decimal text.
QByteArray WholeMiB(std::uint64_t Bytes);

// Reads the system files (/proc, /sys, /etc, /usr, /opt) below Root instead of "/"; an empty
// Root puts the real ones back. Folders named by environment variables are taken as they are.
void SetSystemRootForTests(const QString& Root);

} // namespace mhMyComputer
