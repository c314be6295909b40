#pragma once
// The data-file cipher: AES with a 256-bit key in 8-bit cipher-feedback mode (CFB-8), with a
// fixed initialisation vector. An enciphered file has exactly the plain file's length and
// carries no header, padding or checksum; a wrong key gives garbage.
//
// The key is the first 32 bytes of a key text taken as they are (not hex-decoded); the IV is
// the 16 bytes of the IV text. The default key and the IV text are installation settings:
// [Cipher] DefaultKey and [Cipher] IV of Corvane.ini in the program folder.

#include "Exception.h"
#include "Stream.h"

#include <QByteArray>

#include <memory>

// The cipher refused a key, an IV or its input, or the cipher library failed.
class ECipherError : public Exception {
public:
    using Exception::Exception;
};

enum class TCipherDirection { Encrypt, Decrypt };

inline constexpr int kCipherKeySize = 32; // bytes of the AES-256 key
inline constexpr int kCipherIvSize = 16;  // bytes of the IV (one AES block)

// The cipher core: data enciphered or deciphered with exactly kCipherKeySize raw key bytes
// and kCipherIvSize raw IV bytes. The result has the length of data.
QByteArray AesCfb8(TCipherDirection direction, QByteArray data, const QByteArray& rawKey,
                   const QByteArray& rawIv);

// data enciphered (deciphered) with the key text key, or with the default key when key is
// empty. A key text shorter than 32 characters is refused with ECipherError. Empty data is
// returned as it is without reading the settings.
QByteArray EncryptBytes(QByteArray data, const QByteArray& key);
QByteArray DecryptBytes(QByteArray data, const QByteArray& key);

// The cipher of EncryptBytes (DecryptBytes) over data that comes in portions: the portions
// transformed in turn, in place, give the bytes the whole data would give. Raises as
// EncryptBytes for a refused key; an empty key text is the default key.
class TCipherPortions {
public:
    TCipherPortions(TCipherDirection direction, const QByteArray& key);
    ~TCipherPortions();
    TCipherPortions(const TCipherPortions&) = delete;
    TCipherPortions& operator=(const TCipherPortions&) = delete;
    void Transform(char* data, qsizetype size);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// Enciphers (deciphers) the whole content of stream in place, as EncryptBytes (DecryptBytes)
// does. The stream keeps its length and is left positioned at its end; an empty stream is
// left untouched. On any failure before the rewrite the stream is left as it was.
void EncryptStream(TStream& stream, const QByteArray& key);
void DecryptStream(TStream& stream, const QByteArray& key);
