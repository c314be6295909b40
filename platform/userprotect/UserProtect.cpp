// GLib's headers come before Qt's: Qt's keyword macros ("signals") would break them.
#include <libsecret/secret.h>

#include "UserProtect.h"

#include "Exception.h"
#include "Secret.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace userprotect {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr char kPrefix[] = "uprot1:";

// How long one Protect or Unprotect may wait for the Secret Service in all.
constexpr std::chrono::milliseconds kServiceWait{3000};
// How long a cancelled request may take to report its end.
constexpr std::chrono::milliseconds kCancelGrace{200};

// Set once the Secret Service has let a request run out of time: the session bus is then
// stuck for this process, and later calls go to the key file at once.
std::atomic<bool> serviceStuck{false};

// ---- cipher ---------------------------------------------------------------------------------

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

QByteArray TextBytes(const QString& text) {
    // UTF-16LE keeps every code unit as it is, unpaired surrogates included.
    QByteArray bytes(text.size() * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        bytes[2 * i] = char(u & 0xFF);
        bytes[2 * i + 1] = char(u >> 8);
    }
    return bytes;
}

QString BytesText(const QByteArray& bytes) {
    QString text(bytes.size() / 2, QChar(u'\0'));
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uchar(bytes[2 * i]) | (uchar(bytes[2 * i + 1]) << 8)));
    return text;
}

QString Encipher(const QByteArray& key, const QString& plain) {
    QByteArray data = TextBytes(plain);
    QByteArray packed(kNonceSize + data.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(packed.data());
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && RAND_bytes(out, kNonceSize) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), out) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kPrefix),
                          int(sizeof kPrefix - 1)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(data.constData()), int(data.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + data.size()) == 1;
    platform::Wipe(data);
    if (!ok)
        throw EInOutError(QStringLiteral("Не удалось зашифровать пароль"));
    return QLatin1String(kPrefix) + QString::fromLatin1(packed.toBase64());
}

// The bytes after the prefix, or empty when stored does not have the protected form's shape.
QByteArray Unpack(const QString& stored) {
    if (!stored.startsWith(QLatin1String(kPrefix)))
        return {};
    const QString body = stored.mid(qsizetype(sizeof kPrefix - 1));
    for (const QChar c : body)
        if (c.unicode() > 0x7F)
            return {};
    auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize ||
        (decoded.decoded.size() - kNonceSize) % 2 != 0)
        return {};
    return decoded.decoded;
}

bool Decipher(const QByteArray& key, const QByteArray& packed, QString& plain) {
    const qsizetype size = packed.size() - kNonceSize - kTagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(packed.constData());
    QByteArray data(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(data.data());
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), in) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kPrefix),
                          int(sizeof kPrefix - 1)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceSize, int(size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<unsigned char*>(in + kNonceSize + size)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (ok)
        plain = BytesText(data);
    platform::Wipe(data);
    return ok;
}

QByteArray NewKey() {
    QByteArray key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1)
        throw EInOutError(QStringLiteral("Не удалось создать ключ защиты паролей"));
    return key;
}

// A key in its stored text form (base64), or empty when the text is not one.
QByteArray KeyFromText(const QByteArray& text) {
    QByteArray trimmed = text.trimmed();
    auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    platform::Wipe(trimmed);
    if (!decoded || decoded.decoded.size() != kKeySize) {
        platform::Wipe(decoded.decoded);
        return {};
    }
    return decoded.decoded;
}

// ---- Secret Service -------------------------------------------------------------------------

const SecretSchema* Schema() {
    static SecretSchema* schema =
        secret_schema_new("ru.corvane.UserProtect", SECRET_SCHEMA_NONE, "application",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}
constexpr char kApplication[] = "Corvane";
constexpr char kPurpose[] = "userprotect";
constexpr char kLabel[] = "Заключения ЮЭ: ключ защиты сохранённых паролей";

// One asynchronous request of libsecret. The request and the waiter each hold a reference:
// a request abandoned on time-out frees it whenever (if ever) it reports its end.
struct PendingRequest {
    std::atomic<int> refs{2};
    std::atomic<bool> done{false};
    GAsyncResult* result = nullptr;
};

void Release(PendingRequest* request) {
    if (request->refs.fetch_sub(1) == 1) {
        if (request->result != nullptr)
            g_object_unref(request->result);
        delete request;
    }
}

void OnRequestReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<PendingRequest*>(data);
    request->result = G_ASYNC_RESULT(g_object_ref(result));
    request->done = true;
    Release(request);
}

gboolean OnTimer(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Runs the context until the request reports its end or the time runs out.
void RunUntil(GMainContext* context, const PendingRequest& request, std::chrono::milliseconds wait) {
    if (wait.count() <= 0)
        return;
    bool expired = false;
    GSource* timer = g_timeout_source_new(guint(wait.count()));
    g_source_set_callback(timer, &OnTimer, &expired, nullptr);
    g_source_attach(timer, context);
    while (!request.done && !expired)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
}

// The Secret Service requests of one Protect or Unprotect, all within one time limit, on a
// main context of their own (so that the caller's event loop is not run meanwhile).
class ServiceSession {
public:
    ServiceSession()
        : context_(g_main_context_new()), cancellable_(g_cancellable_new()),
          deadline_(SteadyClock::now() + kServiceWait) {
        g_main_context_push_thread_default(context_);
    }
    ~ServiceSession() {
        g_main_context_pop_thread_default(context_);
        g_object_unref(cancellable_);
        g_main_context_unref(context_);
    }
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    bool Usable() const { return !serviceStuck && !failed_; }

    // The key that the service keeps; empty when it keeps none or does not answer.
    QByteArray LookupKey() {
        PendingRequest* request = Start();
        secret_password_lookup(Schema(), cancellable_, &OnRequestReady, request, "application", kApplication,
                               "purpose", kPurpose, nullptr);
        if (!Finish(request))
            return {};
        GError* error = nullptr;
        gchar* text = secret_password_lookup_finish(request->result, &error);
        Release(request);
        if (error != nullptr) {
            failed_ = true;
            g_error_free(error);
        }
        if (text == nullptr)
            return {};
        QByteArray copy(text);
        secret_password_free(text);
        QByteArray key = KeyFromText(copy);
        platform::Wipe(copy);
        return key;
    }

    bool StoreKey(const QByteArray& key) {
        QByteArray text = key.toBase64();
        PendingRequest* request = Start();
        secret_password_store(Schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.constData(), cancellable_,
                              &OnRequestReady, request, "application", kApplication, "purpose", kPurpose,
                              nullptr);
        platform::Wipe(text);
        if (!Finish(request))
            return false;
        GError* error = nullptr;
        const gboolean stored = secret_password_store_finish(request->result, &error);
        Release(request);
        if (error != nullptr) {
            failed_ = true;
            g_error_free(error);
        }
        return stored && error == nullptr;
    }

private:
    static PendingRequest* Start() { return new PendingRequest(); }

    // True when the request ended in time; otherwise it is cancelled and abandoned.
    bool Finish(PendingRequest* request) {
        RunUntil(context_, *request,
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now()));
        if (!request->done) {
            g_cancellable_cancel(cancellable_);
            RunUntil(context_, *request, kCancelGrace);
            // A request still running keeps its own references to the context and the
            // cancellable, and frees itself if it ever ends.
            Release(request);
            serviceStuck = true;
            failed_ = true;
            return false;
        }
        return true;
    }

    GMainContext* context_;
    GCancellable* cancellable_;
    SteadyClock::time_point deadline_;
    bool failed_ = false;
};

// ---- key file -------------------------------------------------------------------------------

QString KeyFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Corvane");
}

QString KeyFilePath() {
    const QString folder = KeyFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/userprotect.key");
}

enum class FileKey { Found, Missing, Unusable };

FileKey ReadKeyFile(const QString& path, QByteArray& key) {
    if (path.isEmpty())
        return FileKey::Unusable;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileKey::Missing : FileKey::Unusable;
    QByteArray text(4 * kKeySize, '\0');
    qsizetype size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(fd, text.data() + size, size_t(text.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += n;
    }
    ::close(fd);
    text.truncate(size);
    key = KeyFromText(text);
    platform::Wipe(text);
    return key.isEmpty() ? FileKey::Unusable : FileKey::Found;
}

[[noreturn]] void KeyFileFailure(const QString& path) {
    throw EInOutError(QStringLiteral("Не удалось сохранить ключ защиты паролей в файле ") + path);
}

// Makes the key file readable by the user only, in a folder of the user only. The file
// appears whole or not at all; when another process made it first, its key is the one used.
QByteArray CreateKeyFile(const QString& path) {
    const QString folder = KeyFolder();
    const QByteArray folderName = QFile::encodeName(folder);
    if (!QDir().mkpath(QFileInfo(folder).path()) ||
        (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST))
        KeyFileFailure(path);

    QByteArray key = NewKey();
    QByteArray text = key.toBase64() + '\n';
    QByteArray temp = folderName + "/.userprotect.key.XXXXXX";
    const int fd = ::mkstemp(temp.data()); // made with mode 0600
    if (fd < 0) {
        platform::Wipe(text);
        KeyFileFailure(path);
    }
    bool written = ::fchmod(fd, 0600) == 0;
    for (qsizetype done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    platform::Wipe(text);
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    const bool linked = written && ::link(temp.constData(), QFile::encodeName(path).constData()) == 0;
    const int linkError = errno;
    ::unlink(temp.constData());
    if (!written)
        KeyFileFailure(path);
    if (!linked) {
        platform::Wipe(key);
        if (linkError == EEXIST && ReadKeyFile(path, key) == FileKey::Found)
            return key;
        KeyFileFailure(path);
    }
    const int dir = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return key;
}

QByteArray FileKeyForProtect() {
    const QString path = KeyFilePath();
    if (path.isEmpty())
        throw EInOutError(QStringLiteral("Не найдена папка данных пользователя для ключа защиты паролей"));
    QByteArray key;
    switch (ReadKeyFile(path, key)) {
    case FileKey::Found:
        return key;
    case FileKey::Missing:
        return CreateKeyFile(path);
    case FileKey::Unusable:
        break;
    }
    throw EInOutError(QStringLiteral("Не удалось прочитать ключ защиты паролей из файла ") + path);
}

} // namespace

QString Protect(const QString& plain) {
    QByteArray key;
    {
        ServiceSession service;
        if (service.Usable()) {
            key = service.LookupKey();
            if (key.isEmpty() && service.Usable()) {
                QByteArray made = NewKey();
                // Read back what the service keeps: a key stored at the same moment by
                // another process replaces ours there.
                if (service.StoreKey(made))
                    key = service.LookupKey();
                platform::Wipe(made);
            }
        }
    }
    if (key.isEmpty())
        key = FileKeyForProtect();
    const QString stored = Encipher(key, plain);
    platform::Wipe(key);
    return stored;
}

bool Unprotect(const QString& stored, QString& plain) {
    const QByteArray packed = Unpack(stored);
    if (packed.isEmpty())
        return false;
    QByteArray key;
    bool done = ReadKeyFile(KeyFilePath(), key) == FileKey::Found && Decipher(key, packed, plain);
    platform::Wipe(key);
    if (!done) {
        ServiceSession service;
        if (service.Usable()) {
            key = service.LookupKey();
            done = !key.isEmpty() && Decipher(key, packed, plain);
            platform::Wipe(key);
        }
    }
    return done;
}

bool IsProtectedForm(const QString& stored) {
    return stored.startsWith(QLatin1String(kPrefix));
}

} // namespace userprotect
