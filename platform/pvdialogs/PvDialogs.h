#pragma once
// The programs' side of the makers' dialog library: where it lives, and a handle that loads it
// for one use, looks routines up by name, calls them with Qt texts and unloads it again.
//
//     platform::pvdialogs::Library lib;
//     if (!lib.IsLoaded()) { ... the caller's own message for a library that cannot be loaded ... }
//     if (!lib.HasRoutine(PVDIALOGS_SHOW_DLG_LOGIN)) { ... the caller's message for a missing routine ... }
//     int r = lib.ShowDlgLogin(qApp, names, name, password, title, ...);
//
// Messages and events belong to the callers; this handle only tells the two failures apart.

#include "Exception.h"
#include "pvDialogsApi.h"

#include <QChar>
#include <QLibrary>
#include <QString>
#include <QStringList>

namespace platform::pvdialogs {

// The makers' folder + "/libpvDialogs.so", or the path set for tests.
QString LibraryPath();
// Makes LibraryPath() return path; an empty path undoes it.
void SetLibraryPathForTests(const QString& path);

// Room given to a text the dialog may change (UTF-16 units, with the terminating zero); an offered
// text that is longer gets room for itself.
constexpr int32_t kTextCapacity = 32768;
// Room given to a comment.
constexpr int32_t kCommentCapacity = 1 << 20;

class EPvDialogs : public Exception {
public:
    using Exception::Exception;
};
// The library file could not be loaded.
class ELibraryNotLoadable : public EPvDialogs {
public:
    using EPvDialogs::EPvDialogs;
};
// The library holds no routine of that name.
class ERoutineMissing : public EPvDialogs {
public:
    using EPvDialogs::EPvDialogs;
};

class Library {
public:
    // Loads the library at path; IsLoaded() tells whether that worked. Never throws.
    explicit Library(const QString& path = LibraryPath());
    // Unloads the library.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool IsLoaded() const { return loaded_; }
    const QString& Path() const { return path_; }
    // The system's reason when loading failed (for logs).
    QString ErrorString() const { return error_; }
    // True when the library is loaded and exports routine.
    bool HasRoutine(const char* routine);
    // Unloads now; the calls below then throw ELibraryNotLoadable.
    void Unload();

    // The four dialogs. Each returns the routine's result (1 = confirmed) and puts the texts the
    // dialog left into the changed arguments. They throw ELibraryNotLoadable when the library is
    // not loaded and ERoutineMissing when it lacks the routine.
    int ShowDlgLogin(void* application, const QStringList& userNames, QString& name, QString& password,
                     const QString& title, const QString& prompt, const QString& nameLabel,
                     const QString& passwordLabel, const QString& okCaption, const QString& cancelCaption,
                     QChar passwordMask);
    int ShowDlgComment(QString& comment, const QString& caption, const QString& prompt,
                       const QString& okCaption, const QString& cancelCaption, int mode);
    int ShowDlgKelLogin(QString& login, QString& password, QString& ownerLogin, QString& projectNumber,
                        const QString& caption, const QString& prompt, const QString& loginLabel,
                        const QString& passwordLabel, const QString& okCaption, const QString& cancelCaption,
                        QChar passwordMask, const QString& ownerLabel, const QString& numberLabel);
    int ShowDlgAbout(void* application, const QString& caption, const QString& description,
                     const QString& version, const QString& support, const QString& okCaption);

private:
    QFunctionPointer Resolve(const char* routine);

    QString path_;
    QLibrary library_;
    bool loaded_ = false;
    QString error_;
};

} // namespace platform::pvdialogs
