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
// The file name an update package is stored under in DownLoad, read from its update entry
// kind%URL*version: the URL (the entry before its first "*", then after its first "%") after
// its last "/", or the whole URL when it holds none. Empty when that is no plain file name
// (IsPlainFileNameW): a package that cannot be named is not fetched and not installed.
QString UpdatePackageFileNameW(const QString& Entry);
// True for a plain file name: not empty, not "." or "..", no "/" or "\", no control character,
// not beginning with "-".
bool IsPlainFileNameW(const QString& Name);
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

// The system's text of the error number err: the cause every failed file operation names (the
// Russian text of the program's translation where it has one, "Нет свободного места на
// устройстве" for a full disk).
QString FileErrorText(int err);
// Writes all size bytes of data to the open file descriptor fd, going on after a write that took
// only a part, so that a failure always comes with the system's own error number: 0, or that
// number (a full disk takes a part first and refuses the rest).
int WriteAllToDescriptor(int fd, const char* data, qsizetype size);

// Replaces FileName with Data so that the file holds either its old or its new content, never
// a part: writes a temporary file in the same folder, flushes it to disk and renames it over
// the old one (whose permissions it keeps). On failure the temporary file is removed and
// EInOutError is raised; the old file is untouched.
void WriteFileAtomicW(const QString& FileName, const QByteArray& Data);

// The same replacement for content written in portions: the temporary file is made in the
// folder of FileName at construction, filled by Write and renamed over FileName by Commit;
// an object destroyed without Commit removes it and leaves FileName untouched. Every
// failure raises EInOutError naming FileName.
class TAtomicFileWriter {
public:
    explicit TAtomicFileWriter(const QString& FileName);
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
    void Write(const char* data, qsizetype size);
    void Commit();

private:
    [[noreturn]] void Fail(int err);
    QString fileName_;
    QByteArray target_, dir_, tmp_;
    int fd_ = -1;
    bool committed_ = false;
};

// A work file written in portions: an old file of the name is removed first, and the new one is
// readable and writable by its owner only. Every failure raises EInOutError
// "Не удалось записать файл " + FileName + ": " + the system's cause (FileErrorText). What was
// written stays when the object is destroyed; the caller removes a file it gives up.
class TNewFileWriter {
public:
    explicit TNewFileWriter(const QString& FileName);
    // Closes the file when Close did not.
    ~TNewFileWriter();
    TNewFileWriter(const TNewFileWriter&) = delete;
    TNewFileWriter& operator=(const TNewFileWriter&) = delete;
    void Write(const char* data, qsizetype size);
    // Closes the file, failing when the system did not take all of it.
    void Close();

private:
    [[noreturn]] void Fail(int err);
    QString fileName_;
    int fd_ = -1;
};

// Replaces To with the content of the file From (as WriteFileAtomicW does, the content copied
// in portions), then removes From. On failure To is untouched and From stays.
void MoveFileReplacingW(const QString& From, const QString& To);

// ---------------------------------------------------------------------------------------------
// Layout store: the positions and sizes of a form and of the controls on it, and the order and
// widths of grid columns, kept in one XML file shared by all forms (root element ParamsOfForms,
// one element per form, tagged with the form's class name and keyed by its Name attribute).
//
// A control is a widget with an objectName; the name is its key in the file. A form owns every
// control on it, however deep its widgets lie, and their elements are all children of the
// form's element; an unnamed widget (or one of Qt's own parts, named "qt_...") stands for no
// control. Windows (dialogs, menus) are forms of their own and are not stored inside another
// form. A form embedded in another one (kLayoutFormProperty) is a control of that form and owns
// the controls on it: their elements are the children of its element. Toolbars and tool
// buttons are never stored, nor anything on them.

class QWidget;

// The name of the dynamic property (true) that makes a widget embedded in a form a form of its
// own, such as a page of the main window.
inline constexpr char kLayoutFormProperty[] = "LayoutForm";

// The name of the dynamic property that gives the class name a control is stored under, for a
// plain Qt widget that stands for a component of another class (a QFrame as "TPanel"). Without
// it the widget's own class name is written, without its namespace.
inline constexpr char kLayoutClassNameProperty[] = "ClassName";

// What the layout store needs of a grid whose columns are bound to fields (the wide data-aware
// grid). Positions are the 0-based places of the columns as the grid shows them.
class ILayoutDBGrid {
public:
    virtual ~ILayoutDBGrid() = default;
    virtual int LayoutColumnCount() const = 0;
    virtual QString LayoutColumnFieldName(int position) const = 0;
    virtual int LayoutColumnWidth(int position) const = 0;
    virtual bool LayoutColumnVisible(int position) const = 0;
    virtual void SetLayoutColumnWidth(int position, int width) = 0;
    // Moves the column at position from to position to; the columns between shift by one.
    virtual void MoveLayoutColumn(int from, int to) = 0;
};

// What the layout store needs of a panel grid (one panel per record, ColCount x RowCount panels
// of one size).
class ILayoutPanelGrid {
public:
    virtual ~ILayoutPanelGrid() = default;
    virtual int LayoutColCount() const = 0;
    virtual int LayoutRowCount() const = 0;
    virtual int LayoutPanelWidth() const = 0;
    virtual int LayoutPanelHeight() const = 0;
    virtual void SetLayoutPanelWidth(int width) = 0;
    virtual void SetLayoutPanelHeight(int height) = 0;
};

// Other grids: a QTableView (string grid) stores the width of each column by position, a
// QTreeView (list view with columns) the width of each header section by position.

// The layout file of this user: <user configuration folder>/StorageCorvane.xml. Every form saves
// into it.
QString UserLayoutFileName();
// The layout file a form reads at its creation: the user's own when it exists (FileExistsW), else
// the default that the installer delivers, StorageCorvane.xml in the common application data
// folder (GetSpecialFolder(35)); empty when there is no common folder either.
QString LayoutFileNameToLoad();

// Applies the stored layout of Form from FileName (environment variables in percent signs are
// expanded first). Never fails: a missing or broken file is an empty layout, and an element or
// attribute that cannot be applied is skipped. Does nothing for a null form.
void LoadFormParams(QWidget* Form, const QString& FileName);
// Stores the layout of Form into FileName, replacing the form's previous element (the new one
// is placed last); a file that cannot be read is replaced by a new document. The file is
// written atomically (WriteFileAtomicW), its folder made when missing; a failure to write it
// raises EInOutError. Does nothing for a null form.
void SaveFormParams(QWidget* Form, const QString& FileName);
