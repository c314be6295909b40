/*
 * Loads the dialog library through QLibrary and turns each of its four C routines into a call on
 * Qt strings. LibraryPath picks the file, with a test override read and written under a mutex.
 * Library loads the file once in its constructor and unloads it in Unload or the destructor. Each
 * Show method first resolves its routine, which throws when the library is not loaded or lacks
 * that routine. It then builds UTF-16 buffers pre-filled with the offered texts, calls the routine
 * and copies what the buffers hold back into the caller's strings.
 */
#include "PvDialogs.h"

#include "Paths.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <string.h>
#include <vector>

namespace platform::pvdialogs {

namespace {

// Guards pathForTests, so SetLibraryPathForTests and LibraryPath may run on different threads.
QMutex pathMutex;
QString pathForTests;

// The pointer stays valid only while the QString lives unchanged; the Show methods use it only for
// the length of one routine call.
const char16_t* Utf16(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// A caller's buffer for a text the dialog may change, pre-filled with the offered text.
class TextBuffer {
public:
    // The buffer takes the larger of capacity and the offered text plus its zero. With capacity
    // 32768 and a 40000-unit text it gets 40001 units, so the offered text always fits with its
    // terminating zero.
    TextBuffer(const QString& text, int32_t capacity, bool secret = false)
        : data_(size_t(std::max<qsizetype>(capacity, text.size() + 1)), u'\0'), secret_(secret) {
        std::copy(text.utf16(), text.utf16() + text.size(), data_.begin());
    }
    // A secret buffer is zeroed before the vector frees it; explicit_bzero is not dropped by the
    // optimiser the way a plain memset before release can be.
    ~TextBuffer() {
        if (secret_) {
            explicit_bzero(data_.data(), data_.size() * sizeof(char16_t));
        }
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    char16_t* Data() { return data_.data(); }
    int32_t Capacity() const { return int32_t(data_.size()); }
    // The text in the buffer, never read beyond its end.
    QString Text() const {
        // Stops at the first zero, or at the end of the buffer when the routine filled it without
        // one.
        const auto end = std::find(data_.begin(), data_.end(), u'\0');
        return QString::fromUtf16(data_.data(), qsizetype(end - data_.begin()));
    }

private:
    std::vector<char16_t> data_;
    bool secret_;
};

} // namespace

// The lock is released before MakersFolder is called, so only the read of the override is
// serialised.
QString LibraryPath() {
    {
        QMutexLocker lock(&pathMutex);
        if (!pathForTests.isEmpty()) {
            return pathForTests;
        }
    }
    return platform::paths::MakersFolder() + QStringLiteral("/libpvDialogs.so");
}

void SetLibraryPathForTests(const QString& path) {
    QMutexLocker lock(&pathMutex);
    pathForTests = path;
}

// Constructing QLibrary with a path does not load it; load() does, and on failure the system's
// reason is kept for ErrorString.
Library::Library(const QString& path) : path_(path), library_(path) {
    loaded_ = library_.load();
    if (!loaded_) {
        error_ = library_.errorString();
    }
}

Library::~Library() {
    Unload();
}

void Library::Unload() {
    if (loaded_) {
        library_.unload();
        loaded_ = false;
    }
}

// Resolves on every call rather than caching, and answers false instead of throwing when nothing
// is loaded.
bool Library::HasRoutine(const char* routine) {
    return loaded_ && library_.resolve(routine) != nullptr;
}

QFunctionPointer Library::Resolve(const char* routine) {
    if (!loaded_) {
        throw ELibraryNotLoadable(QStringLiteral("library not loaded: ") + path_);
    }
    QFunctionPointer f = library_.resolve(routine);
    if (!f) {
        throw ERoutineMissing(QStringLiteral("routine ") + QLatin1String(routine) +
                              QStringLiteral(" missing in ") + path_);
    }
    return f;
}

int Library::ShowDlgLogin(void* application, const QStringList& userNames, QString& name, QString& password,
                          const QString& title, const QString& prompt, const QString& nameLabel,
                          const QString& passwordLabel, const QString& okCaption,
                          const QString& cancelCaption, QChar passwordMask) {
    // Resolve throws before any buffer is built, so a failed lookup leaves name and password
    // untouched.
    auto show = reinterpret_cast<ShowDlgLoginProc>(Resolve(PVDIALOGS_SHOW_DLG_LOGIN));
    // These pointers refer into the caller's userNames strings, which stay alive and unchanged for
    // the whole call.
    std::vector<const char16_t*> names;
    names.reserve(size_t(userNames.size()));
    for (const QString& n : userNames) {
        names.push_back(Utf16(n));
    }
    TextBuffer nameBuf(name, kTextCapacity);
    TextBuffer passBuf(password, kTextCapacity, true);
    // The routine writes the buffers only on confirmation. On cancel they still hold the
    // pre-filled texts, so the read-back below returns the offered values unchanged.
    const int result =
        show(application, names.data(), int32_t(names.size()), nameBuf.Data(), nameBuf.Capacity(),
             passBuf.Data(), passBuf.Capacity(), Utf16(title), Utf16(prompt), Utf16(nameLabel),
             Utf16(passwordLabel), Utf16(okCaption), Utf16(cancelCaption), passwordMask.unicode());
    // Read back whatever the result is; Text() stops at the buffer's first zero.
    name = nameBuf.Text();
    password = passBuf.Text();
    return result;
}

int Library::ShowDlgComment(QString& comment, const QString& caption, const QString& prompt,
                            const QString& okCaption, const QString& cancelCaption, int mode) {
    auto show = reinterpret_cast<ShowDlgCommentProc>(Resolve(PVDIALOGS_SHOW_DLG_COMMENT));
    TextBuffer buf(comment, kCommentCapacity);
    const int result = show(buf.Data(), buf.Capacity(), Utf16(caption), Utf16(prompt), Utf16(okCaption),
                            Utf16(cancelCaption), mode);
    comment = buf.Text();
    return result;
}

int Library::ShowDlgKelLogin(QString& login, QString& password, QString& ownerLogin, QString& projectNumber,
                             const QString& caption, const QString& prompt, const QString& loginLabel,
                             const QString& passwordLabel, const QString& okCaption,
                             const QString& cancelCaption, QChar passwordMask, const QString& ownerLabel,
                             const QString& numberLabel) {
    auto show = reinterpret_cast<ShowDlgKelLoginProc>(Resolve(PVDIALOGS_SHOW_DLG_KEL_LOGIN));
    TextBuffer loginBuf(login, kTextCapacity);
    TextBuffer passBuf(password, kTextCapacity, true);
    TextBuffer ownerBuf(ownerLogin, kTextCapacity);
    TextBuffer numberBuf(projectNumber, kTextCapacity);
    const int result =
        show(loginBuf.Data(), loginBuf.Capacity(), passBuf.Data(), passBuf.Capacity(), ownerBuf.Data(),
             ownerBuf.Capacity(), numberBuf.Data(), numberBuf.Capacity(), Utf16(caption), Utf16(prompt),
             Utf16(loginLabel), Utf16(passwordLabel), Utf16(okCaption), Utf16(cancelCaption),
             passwordMask.unicode(), Utf16(ownerLabel), Utf16(numberLabel));
    login = loginBuf.Text();
    password = passBuf.Text();
    ownerLogin = ownerBuf.Text();
    projectNumber = numberBuf.Text();
    return result;
}

int Library::ShowDlgAbout(void* application, const QString& caption, const QString& description,
                          const QString& version, const QString& support, const QString& okCaption) {
    // The about box has no texts to change, so its result is passed straight through.
    auto show = reinterpret_cast<ShowDlgAboutProc>(Resolve(PVDIALOGS_SHOW_DLG_ABOUT));
    return show(application, Utf16(caption), Utf16(description), Utf16(version), Utf16(support),
                Utf16(okCaption));
}

} // namespace platform::pvdialogs
