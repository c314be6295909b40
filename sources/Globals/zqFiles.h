#pragma once
// File and path routines over wide (UTF-16) names, a numeric comparison of dotted version
// texts, and the one routine that replaces files that must not be lost.

#include "Exception.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// Attribute bits of directory search entries.
enum : int {
    faReadOnly = 0x01, // no write permission for anyone
    faHidden = 0x02,   // the name starts with '.'
    faSysFile = 0x04,  // neither a regular file nor a folder (device, pipe, socket)
    faVolumeID = 0x08, // never set here
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,
};

// One entry found by a directory search.
struct TSearchRecW {
    int Time = 0;     // last-write time as a local DOS date-time
    int64_t Size = 0; // bytes; the full size, also of files of 2 GiB and more
    int Attr = 0;
    QString Name;
    int ExcludeAttr = 0;
    // The search in progress (an opaque handle); null when closed.
    void* FindHandle = nullptr;
};

// Error codes of the directory search (0 is success).
constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_PATH_NOT_FOUND = 3;
constexpr int ERROR_NO_MORE_FILES = 18;

// Starts a search for Name (the last part may hold the wildcards * and ?): entries with the
// hidden, system, volume or directory bits that Attr does not include are skipped. Returns 0
// with F filled from the first entry, else an error code (the search is then closed).
int FindFirstW(const QString& Name, int Attr, TSearchRecW& F);
// Fills F from the next entry that has no excluded attribute; 0, or ERROR_NO_MORE_FILES.
int FindMatchingFileW(TSearchRecW& F);
// Closes an open search once and marks it closed.
void FindCloseW(TSearchRecW& F);

// Name alone when Dir is empty; Dir + Name when Dir ends with "/"; else Dir + "/" + Name.
QString PathJoinW(const QString& Dir, const QString& Name);
// The text before the last "/" of Path; empty when Path holds no "/".
QString ExtractFileDirW(const QString& Path);
// The private temporary folder of this user, with a trailing "/"; empty when there is none.
QString GetTempPathStrW();
// Compares the first four "."-separated decimal fields of two version texts: -1, 0 or 1.
// Raises EConvertError for a field that is missing or not a decimal integer when it is read.
int CompareVersions(const QByteArray& V1, const QByteArray& V2);
// True when FileName (wildcards allowed in its last part) names a regular file that is not
// hidden.
bool FileExistsW(const QString& FileName);
// True when Path names a folder; false on any failure.
bool DirectoryExistsW(const QString& Path);
// Creates the folder Path (not its parents); true on success.
bool CreateDirW(const QString& Path);
// Replaces the file with the bytes of Data (through WriteFileAtomicW); raises EInOutError.
void SaveStringToFileW(const QByteArray& Data, const QString& FileName);
// The folder of a shell folder number, as 8-bit text: 35 gives the common application data
// folder; others, and any failure, give the empty string.
QByteArray GetSpecialFolder(int CSIDL);
// The size of a regular file; 0 when it cannot be opened or sized.
int64_t GetFileSize64(const QByteArray& FileName);

// Replaces FileName with Data so that the file holds either its old or its new content, never
// a part: writes a temporary file in the same folder, flushes it to disk and renames it over
// the old one (whose permissions it keeps). On failure the temporary file is removed and
// EInOutError is raised; the old file is untouched.
void WriteFileAtomicW(const QString& FileName, const QByteArray& Data);
