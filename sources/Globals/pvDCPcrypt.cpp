/*
 * Implements the data-file cipher on OpenSSL's AES-256-CFB8. The byte and stream entry points take
 * key material from the caller's key text or from the installation settings, copy it into a
 * self-wiping KeyMaterial, and transform the whole buffer through a context that CipherContext
 * frees. TCipherPortions keeps one initialised context alive, so successive Transform calls
 * continue a single feedback chain. AesCfb8 skips the settings and takes raw key and IV bytes.
 * WipeOnExit wipes temporary setting texts, and every failure surfaces as ECipherError.
 */
#include "pvDCPcrypt.h"

#include "InstallSettings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The raw key and IV bytes of one call, wiped when the call ends whatever its outcome.
struct KeyMaterial {
    unsigned char key[kCipherKeySize];
    unsigned char iv[kCipherIvSize];

    KeyMaterial() = default;
    // Copying is deleted so no second, unwiped copy of the key bytes can exist.
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;
    ~KeyMaterial() {
        // OPENSSL_cleanse is used because it is not optimised away as a plain memset before
        // destruction can be.
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }
};

// Wipes a byte string of our own when the scope ends.
class WipeOnExit {
public:
    explicit WipeOnExit(QByteArray& bytes) : bytes_(bytes) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() {
        if (!bytes_.isEmpty())
            OPENSSL_cleanse(bytes_.data(), static_cast<size_t>(bytes_.size()));
    }

private:
    // A reference: the wiped array must outlive the guard, which is why each guard is declared
    // right after its array.
    QByteArray& bytes_;
};

// Transforms data in place; the context is freed in every case.
void TransformInPlace(TCipherDirection direction, QByteArray& bytes, const unsigned char* key,
                      const unsigned char* iv) {
    // Empty data creates no context at all.
    if (bytes.isEmpty())
        return;
    // EVP_CipherUpdate takes an int length, so anything larger is refused rather than truncated.
    if (bytes.size() > INT32_MAX)
        throw ECipherError(QStringLiteral("The data is too large for the cipher"));
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw ECipherError(QStringLiteral("The cipher context could not be created"));
    const int encrypt = direction == TCipherDirection::Encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cfb8(), nullptr, key, iv, encrypt) != 1)
        throw ECipherError(QStringLiteral("The cipher could not be initialised"));
    int written = 0;
    // CFB-8 is a stream mode, so output length equals input length, and any other written count
    // counts as failure. In-place use passes the same pointer as input and output.
    if (EVP_CipherUpdate(context.get(), data, &written, data, size) != 1 || written != size)
        throw ECipherError(QStringLiteral("The cipher failed to transform the data"));
    int tail = 0;
    // Finishing a CFB stream must emit no bytes, so a non-zero tail is a failure.
    if (EVP_CipherFinal_ex(context.get(), data + written, &tail) != 1 || tail != 0)
        throw ECipherError(QStringLiteral("The cipher failed to finish the data"));
}

// The 8-bit bytes of an installation setting of the cipher; raises when it is missing or
// holds anything but ASCII characters (the key texts are 8-bit strings).
QByteArray CipherSetting(const QString& key) {
    const platform::InstallSettings& settings = platform::InstallSettings::Instance();
    const QString value = settings.Required(QStringLiteral("Cipher"), key);
    for (const QChar c : value) {
        // Only printable ASCII 0x20 to 0x7E passes, so tabs and control characters are refused.
        // toLatin1 then maps each character to exactly one byte.
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            throw ECipherError(
                QStringLiteral("The setting [Cipher] %1 of %2 must consist of ASCII characters")
                    .arg(key, settings.FilePath()));
    }
    return value.toLatin1();
}

// The first size bytes of text into out; the caller has checked that text holds them.
void CopyBytes(unsigned char* out, const QByteArray& text, int size) {
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(text.at(i));
}

// Fills material from the key text (the default key when it is empty) and the IV setting.
void ResolveKeyMaterial(const QByteArray& keyText, KeyMaterial& material) {
    // Only the first kCipherKeySize bytes are used, so two key texts that differ only after byte
    // 32 give the same key. The key is checked before the IV setting is read, so a bad key fails
    // first.
    if (keyText.isEmpty()) {
        QByteArray defaultKey = CipherSetting(QStringLiteral("DefaultKey"));
        WipeOnExit wipe(defaultKey);
        if (defaultKey.size() < kCipherKeySize)
            throw ECipherError(
                QStringLiteral("The setting [Cipher] DefaultKey of %1 must have at least %2 characters")
                    .arg(platform::InstallSettings::Instance().FilePath())
                    .arg(kCipherKeySize));
        CopyBytes(material.key, defaultKey, kCipherKeySize);
    } else {
        if (keyText.size() < kCipherKeySize)
            throw ECipherError(
                QStringLiteral("The cipher key must have at least %1 characters").arg(kCipherKeySize));
        CopyBytes(material.key, keyText, kCipherKeySize);
    }

    QByteArray ivText = CipherSetting(QStringLiteral("IV"));
    WipeOnExit wipe(ivText);
    // Unlike the key, the IV must have exact length: longer is refused, not cut.
    if (ivText.size() != kCipherIvSize)
        throw ECipherError(QStringLiteral("The setting [Cipher] IV of %1 must have exactly %2 characters")
                               .arg(platform::InstallSettings::Instance().FilePath())
                               .arg(kCipherIvSize));
    CopyBytes(material.iv, ivText, kCipherIvSize);
}

// data is taken by value, so the caller's array is not changed. material lives until the return,
// so the key is wiped only after the transform has finished.
QByteArray CipherBytes(TCipherDirection direction, QByteArray data, const QByteArray& key) {
    if (data.isEmpty())
        return data;
    KeyMaterial material;
    ResolveKeyMaterial(key, material);
    TransformInPlace(direction, data, material.key, material.iv);
    return data;
}

void CipherStream(TCipherDirection direction, TStream& stream, const QByteArray& key) {
    if (stream.Size() == 0)
        return;
    // The whole result is computed before SetSize(0), so a failure in CipherBytes leaves the
    // stream unchanged.
    QByteArray buffer = CipherBytes(direction, stream.ReadAll(), key);
    stream.SetSize(0);
    stream.Seek(0, TStream::soBeginning);
    stream.WriteBuffer(buffer.constData(), static_cast<int32_t>(buffer.size()));
}

} // namespace

QByteArray AesCfb8(TCipherDirection direction, QByteArray data, const QByteArray& rawKey,
                   const QByteArray& rawIv) {
    // Raw sizes must be exact here, unlike the key texts, which may be longer.
    if (rawKey.size() != kCipherKeySize)
        throw ECipherError(
            QStringLiteral("The raw cipher key must have exactly %1 bytes").arg(kCipherKeySize));
    if (rawIv.size() != kCipherIvSize)
        throw ECipherError(QStringLiteral("The raw cipher IV must have exactly %1 bytes").arg(kCipherIvSize));
    TransformInPlace(direction, data, reinterpret_cast<const unsigned char*>(rawKey.constData()),
                     reinterpret_cast<const unsigned char*>(rawIv.constData()));
    return data;
}

QByteArray EncryptBytes(QByteArray data, const QByteArray& key) {
    return CipherBytes(TCipherDirection::Encrypt, std::move(data), key);
}

QByteArray DecryptBytes(QByteArray data, const QByteArray& key) {
    return CipherBytes(TCipherDirection::Decrypt, std::move(data), key);
}

void EncryptStream(TStream& stream, const QByteArray& key) {
    CipherStream(TCipherDirection::Encrypt, stream, key);
}

void DecryptStream(TStream& stream, const QByteArray& key) {
    CipherStream(TCipherDirection::Decrypt, stream, key);
}

struct TCipherPortions::TImpl {
    // Only the context is kept. The key bytes are wiped when the constructor's KeyMaterial goes
    // out of scope, after initialisation has copied them into the context.
    CipherContext context;
};

TCipherPortions::TCipherPortions(TCipherDirection direction, const QByteArray& key)
    : impl_(std::make_unique<TImpl>()) {
    KeyMaterial material;
    ResolveKeyMaterial(key, material);
    impl_->context.reset(EVP_CIPHER_CTX_new());
    if (!impl_->context)
        throw ECipherError(QStringLiteral("The cipher context could not be created"));
    const int encrypt = direction == TCipherDirection::Encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(impl_->context.get(), EVP_aes_256_cfb8(), nullptr, material.key, material.iv,
                          encrypt) != 1)
        throw ECipherError(QStringLiteral("The cipher could not be initialised"));
}

TCipherPortions::~TCipherPortions() = default;

// No final step is ever called, so the feedback state carries across calls. A size of zero or less
// does nothing.
void TCipherPortions::Transform(char* data, qsizetype size) {
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    while (size > 0) {
        // Chunks of 1 MiB keep the count within int range. For example, a size of 2,500,000 runs
        // as 1,048,576, then 1,048,576, then 402,848.
        const int n = static_cast<int>(std::min<qsizetype>(size, 1 << 20));
        int written = 0;
        if (EVP_CipherUpdate(impl_->context.get(), bytes, &written, bytes, n) != 1 || written != n)
            throw ECipherError(QStringLiteral("The cipher failed to transform the data"));
        bytes += n;
        size -= n;
    }
}
