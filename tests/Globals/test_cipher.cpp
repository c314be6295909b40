// The data-file cipher, checked against NIST SP 800-38A, the openssl command-line tool
// and its own inverse.

#include "pvDCPcrypt.h"
#include "TestFiles.h"

#include "Paths.h"
#include "InstallSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <type_traits>

namespace {

using qvtest::TestRoot;

// The tests hand these texts' bytes to openssl as hex, so the routines must use the text bytes
// themselves as the AES key and IV.
const QByteArray kDefaultKey = "B7E29A4C0D5F18E6A3C94B07F2D6815E";
const QByteArray kIv = "9051836274610583";
// One byte longer than an AES-256 key, so the tests can show that the 33rd byte is ignored and
// that left(32) gives the same cipher text.
const QByteArray kWorkstationKey = "k3Y-of_the/WORKSTATION=0123456789"; // 33 characters

// Lets the settings tests below catch cipher errors and settings errors alike through the common
// Exception type.
static_assert(std::is_base_of_v<Exception, ECipherError>);

// Bytes of every value, zero included, in a fixed order.
QByteArray Pattern(int size, unsigned seed = 1) {
    QByteArray out(size, Qt::Uninitialized);
    // Mixes the seed so that consecutive seeds, one per size in AgreesWithOpensslEnc, start from
    // unrelated states; unsigned arithmetic wraps modulo 2^32.
    uint32_t x = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of a congruential step modulo a power of two
        // repeat with short periods (the lowest bit alternates).
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// The output of `openssl enc -aes-256-cfb8` over input with the key and IV texts as they are.
QByteArray OpensslCfb8(bool encrypt, const QByteArray& keyText, const QByteArray& ivText,
                       const QByteArray& input) {
    QProcess process;
    // The key text is cut to 32 bytes and both texts are hex-encoded for -K and -iv, so openssl
    // receives the raw bytes the routines are expected to use.
    QStringList args{"enc",
                     "-aes-256-cfb8",
                     "-nosalt",
                     "-K",
                     QString::fromLatin1(keyText.left(32).toHex()),
                     "-iv",
                     QString::fromLatin1(ivText.toHex())};
    if (!encrypt)
        args << "-d";
    process.start("openssl", args);
    // A failure is recorded without aborting the test and an empty array is returned; callers then
    // fail on their size or content comparison.
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "openssl could not be started";
        return {};
    }
    process.write(input);
    // Closing stdin tells openssl the input has ended; without it openssl would keep waiting and
    // waitForFinished would time out.
    process.closeWriteChannel();
    // A timeout, a crash or a nonzero exit all count as failure, with openssl's stderr in the
    // message.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "openssl failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

// Enciphers in place in a memory stream built from the input and returns the stream's whole data.
QByteArray Encrypted(const QByteArray& plain, const QByteArray& key) {
    TMemoryStream stream(plain);
    EncryptStream(stream, key);
    return stream.Data();
}

QByteArray Decrypted(const QByteArray& cipher, const QByteArray& key) {
    TMemoryStream stream(cipher);
    DecryptStream(stream, key);
    return stream.Data();
}

class CipherTest : public ::testing::Test {
protected:
    // Every fixture test starts with a settings file holding the default key and IV; a test that
    // needs other settings rewrites it with WriteIni.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        WriteIni("; test installation\n[Cipher]\nDefaultKey=" + kDefaultKey + "\nIV=" + kIv + "\n");
    }

    // Clears the program folder and reloads, so later tests do not read settings from this
    // temporary folder, which the member deletes.
    void TearDown() override {
        platform::paths::SetProgramFolder(QString());
        platform::InstallSettings::Reload();
    }

    // Makes the temporary folder the program folder with this Corvane.ini (none when null).
    void WriteIni(const QByteArray& content) {
        const QString path = dir_.path() + "/Corvane.ini";
        // Removing the file first means null content leaves no file at all, which the "no file"
        // case relies on; an empty but non-null array writes an empty file instead.
        QFile::remove(path);
        if (!content.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Reload follows the folder change so that the next cipher call uses this file's contents.
        platform::paths::SetProgramFolder(dir_.path());
        platform::InstallSettings::Reload();
    }

    // Created under the test root with a unique suffix; SetUp asserts it exists before writing.
    QTemporaryDir dir_{TestRoot() + "/cipher-XXXXXX"};
};

// Checks the bare primitive with raw key and IV bytes and no settings, so it needs no fixture.
TEST(CipherCore, NistSp800_38aCfb8Aes256) {
    // F.3.17 / F.3.18: CFB8-AES256.Encrypt and .Decrypt.
    const QByteArray key =
        QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d");
    const QByteArray cipher = QByteArray::fromHex("dc1f1a8520a64db55fcc8ac554844e889700");

    EXPECT_EQ(AesCfb8(TCipherDirection::Encrypt, plain, key, iv).toHex(), cipher.toHex());
    EXPECT_EQ(AesCfb8(TCipherDirection::Decrypt, cipher, key, iv).toHex(), plain.toHex());
    // A prefix enciphers to the prefix of the cipher text: one byte in, one byte out.
    EXPECT_EQ(AesCfb8(TCipherDirection::Encrypt, plain.left(5), key, iv).toHex(), cipher.left(5).toHex());
    // Empty input gives empty output, not an error.
    EXPECT_TRUE(AesCfb8(TCipherDirection::Encrypt, QByteArray(), key, iv).isEmpty());
}

// The raw primitive wants exactly 32 key bytes and 16 IV bytes in both directions, so one byte
// short or over is refused, unlike the stream routines, which drop extra key bytes.
TEST(CipherCore, RefusesRawKeyOrIvOfWrongSize) {
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    EXPECT_THROW(AesCfb8(TCipherDirection::Encrypt, "x", key.left(31), iv), ECipherError);
    EXPECT_THROW(AesCfb8(TCipherDirection::Encrypt, "x", key + "k", iv), ECipherError);
    EXPECT_THROW(AesCfb8(TCipherDirection::Decrypt, "x", key, iv.left(15)), ECipherError);
    EXPECT_THROW(AesCfb8(TCipherDirection::Decrypt, "x", key, iv + "i"), ECipherError);
}

// An empty key argument falls back to the settings' DefaultKey, so it gives the same single byte
// as the explicit default key.
TEST_F(CipherTest, DefaultKeyFixedVector) {
    // Checked with: printf A | openssl enc -aes-256-cfb8 -K <hex of the key text> -iv <hex of the IV text>
    EXPECT_EQ(Encrypted("A", QByteArray()).toHex(), "44");
    EXPECT_EQ(Encrypted("A", kDefaultKey).toHex(), "44");
    EXPECT_EQ(Decrypted(QByteArray::fromHex("44"), QByteArray()), "A");
}

TEST_F(CipherTest, AgreesWithOpensslEnc) {
    struct Case {
        QByteArray key;     // as passed to the routines
        QByteArray keyText; // as given to openssl
    };
    // The empty key is checked against openssl given the default key text, which proves the
    // fallback; the 33-byte key is cut to 32 by OpensslCfb8.
    const Case cases[] = {{QByteArray(), kDefaultKey}, {kWorkstationKey, kWorkstationKey}};
    for (const Case& c : cases) {
        // Sizes straddle the 16-byte AES block and include a large odd size; CFB8 has no padding,
        // hence the size assertion below.
        for (int size : {1, 2, 15, 16, 17, 31, 33, 255, 4096, 100003}) {
            SCOPED_TRACE(c.keyText.toStdString() + " size " + std::to_string(size));
            const QByteArray plain = Pattern(size, static_cast<unsigned>(size));
            const QByteArray ours = Encrypted(plain, c.key);
            const QByteArray theirs = OpensslCfb8(true, c.keyText, kIv, plain);
            ASSERT_EQ(theirs.size(), size);
            // Checked both ways: our cipher text equals openssl's, we decipher openssl's, and
            // openssl deciphers ours.
            EXPECT_EQ(ours, theirs);
            EXPECT_EQ(Decrypted(theirs, c.key), plain);
            EXPECT_EQ(OpensslCfb8(false, c.keyText, kIv, ours), plain);
        }
    }
}

TEST_F(CipherTest, RoundTripKeepsLengthAndLeavesPositionAtEnd) {
    for (int size : {0, 1, 15, 16, 17, 3 * 1024 * 1024 + 5}) {
        SCOPED_TRACE(size);
        const QByteArray plain = Pattern(size);
        TMemoryStream stream(plain);
        // Starting mid-stream shows that the whole stream is transformed from its first byte
        // whatever the position, and that the position ends at the end.
        stream.SetPosition(size / 2);

        EncryptStream(stream, kWorkstationKey);
        const QByteArray cipher = stream.Data();
        EXPECT_EQ(cipher.size(), size);
        EXPECT_EQ(stream.Position(), size);
        // Size 0 gives two equal empty arrays, so inequality is expected only from a full block
        // on.
        if (size >= 16) {
            EXPECT_NE(cipher, plain);
        }
        // The IV is fixed: the same plain text enciphers the same way every time.
        EXPECT_EQ(Encrypted(plain, kWorkstationKey), cipher);
        // The byte-string pair is the same transform.
        EXPECT_EQ(EncryptBytes(plain, kWorkstationKey), cipher);

        stream.SetPosition(0);
        DecryptStream(stream, kWorkstationKey);
        EXPECT_EQ(stream.Position(), size);
        EXPECT_EQ(stream.Data(), plain);
        EXPECT_EQ(DecryptBytes(cipher, kWorkstationKey), plain);
    }
}

TEST_F(CipherTest, KeyTextChoosesTheKey) {
    const QByteArray plain = Pattern(1000);
    // An empty key is the default key written out.
    EXPECT_EQ(Encrypted(plain, QByteArray()), Encrypted(plain, kDefaultKey));
    EXPECT_EQ(Decrypted(Encrypted(plain, QByteArray()), kDefaultKey), plain);
    // Only the first 32 bytes of a longer key text count.
    EXPECT_EQ(Encrypted(plain, kWorkstationKey), Encrypted(plain, kWorkstationKey.left(32)));
    EXPECT_EQ(Encrypted(plain, kDefaultKey), Encrypted(plain, kDefaultKey + "tail"));
    // Another key gives another cipher text, and deciphering with the wrong key gives garbage.
    EXPECT_NE(Encrypted(plain, kWorkstationKey), Encrypted(plain, kDefaultKey));
    EXPECT_NE(Decrypted(Encrypted(plain, kWorkstationKey), kDefaultKey), plain);
}

// For a key text under 32 bytes the error comes before any byte or the position changes, as the
// checks after each throw show.
TEST_F(CipherTest, ShortKeyIsRefusedAndStreamUntouched) {
    const QByteArray plain = Pattern(100);
    for (const QByteArray& key : {QByteArray("x"), kDefaultKey.left(31)}) {
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(key.toStdString() + (encrypt ? " encrypt" : " decrypt"));
            TMemoryStream stream(plain);
            stream.SetPosition(7);
            if (encrypt)
                EXPECT_THROW(EncryptStream(stream, key), ECipherError);
            else
                EXPECT_THROW(DecryptStream(stream, key), ECipherError);
            EXPECT_EQ(stream.Data(), plain);
            EXPECT_EQ(stream.Position(), 7);
            EXPECT_THROW(encrypt ? EncryptBytes(plain, key) : DecryptBytes(plain, key), ECipherError);
        }
    }
}

// With no settings file, and even with an empty or short key, an empty stream is expected to raise
// nothing and stay empty.
TEST_F(CipherTest, EmptyStreamIsLeftUntouchedWithoutSettings) {
    WriteIni(QByteArray()); // no Corvane.ini at all
    for (const QByteArray& key : {QByteArray(), kWorkstationKey, QByteArray("short")}) {
        TMemoryStream stream;
        EXPECT_NO_THROW(EncryptStream(stream, key));
        EXPECT_NO_THROW(DecryptStream(stream, key));
        EXPECT_EQ(stream.Size(), 0);
        EXPECT_EQ(stream.Position(), 0);
        EXPECT_TRUE(EncryptBytes(QByteArray(), key).isEmpty());
    }
}

TEST_F(CipherTest, MissingOrBadSettingsRaise) {
    struct Case {
        const char* name;
        QByteArray ini;        // null: no file
        bool explicitKeyWorks; // with a 32-character key argument
    };
    // explicitKeyWorks is true only where the IV line is intact, since a key argument replaces
    // DefaultKey but not the IV; the non-ASCII case is fifteen ASCII digits followed by two
    // non-ASCII bytes.
    const Case cases[] = {
        {"no file", QByteArray(), false},
        {"no section", "[Paths]\nMakersFolder=Palvaro\n", false},
        {"no default key", "[Cipher]\nIV=" + kIv + "\n", true},
        {"empty default key", "[Cipher]\nDefaultKey=\nIV=" + kIv + "\n", true},
        {"short default key", "[Cipher]\nDefaultKey=" + kDefaultKey.left(31) + "\nIV=" + kIv + "\n", true},
        {"no IV", "[Cipher]\nDefaultKey=" + kDefaultKey + "\n", false},
        {"short IV", "[Cipher]\nDefaultKey=" + kDefaultKey + "\nIV=" + kIv.left(15) + "\n", false},
        {"long IV", "[Cipher]\nDefaultKey=" + kDefaultKey + "\nIV=" + kIv + "0\n", false},
        {"non-ASCII IV", "[Cipher]\nDefaultKey=" + kDefaultKey + "\nIV=905183627461058\xD0\x96\n", false},
    };
    const QByteArray plain = Pattern(40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.ini);
        TMemoryStream stream(plain);
        // With an empty key every case throws, and the stream's data must be unchanged afterwards.
        EXPECT_THROW(EncryptStream(stream, QByteArray()), Exception);
        EXPECT_THROW(DecryptStream(stream, QByteArray()), Exception);
        EXPECT_EQ(stream.Data(), plain);
        if (c.explicitKeyWorks) {
            // Only DefaultKey is bad here, so the explicit key with the intact IV still agrees
            // with openssl.
            EXPECT_EQ(Encrypted(plain, kWorkstationKey), OpensslCfb8(true, kWorkstationKey, kIv, plain));
        } else {
            // Without a usable IV or file even an explicit key fails, again leaving the data as it
            // was.
            EXPECT_THROW(EncryptStream(stream, kWorkstationKey), Exception);
            EXPECT_EQ(stream.Data(), plain);
        }
    }
}

} // namespace
