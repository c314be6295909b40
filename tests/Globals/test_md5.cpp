// MD5 digests against the RFC 1321 test suite and Python's hashlib; hexadecimal text.

#include "HexUtils.h"
#include "MD5Digest.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <cstring>

namespace {

// BytesToHex writes to an output argument. This wrapper returns its text so that digests compare
// directly with the uppercase hex strings in the cases.
QByteArray Hex(const TMD5Digest& digest) {
    QByteArray text;
    BytesToHex(digest.data(), static_cast<int>(digest.size()), text);
    return text;
}

QByteArray DigestText(const QByteArray& text) {
    TMD5Digest digest;
    MD5String(digest, text);
    return Hex(digest);
}

// Bytes of length size in the order that the Python side below computes too.
QByteArray Pattern(int size) {
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return out;
}

// The digest of text fed to the context in pieces of the given size.
QByteArray DigestInPieces(const QByteArray& text, int piece) {
    TMD5Context context;
    std::memset(&context, 0xA5, sizeof context); // MD5Init must not depend on the prior content
    MD5Init(context);
    // The last piece is shortened to whatever remains, so 10 bytes in pieces of 3 are fed as 3, 3,
    // 3 and 1.
    for (int at = 0; at < text.size(); at += piece)
        MD5Update(context, text.constData() + at,
                  static_cast<uint32_t>(std::min<qsizetype>(piece, text.size() - at)));
    TMD5Digest digest;
    MD5Final(digest, context);
    return Hex(digest);
}

// Each text goes through three entry points that must agree: MD5String, PasswordHash (which
// returns uppercase hex directly) and MD5Buffer with an explicit length. The empty text covers a
// length of zero.
TEST(MD5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D495655882F9D46F63A4F23FEACB0C09"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DigestText(c.text), c.digest);
        EXPECT_EQ(PasswordHash(c.text), c.digest);
        TMD5Digest digest;
        // strlen leaves out the terminating zero, so MD5Buffer hashes the same bytes as the other
        // two calls.
        MD5Buffer(digest, c.text, static_cast<uint32_t>(std::strlen(c.text)));
        EXPECT_EQ(Hex(digest), c.digest);
    }
}

// MD5 padding adds one 0x80 byte and an 8-byte length. So 55 bytes is the longest input that fits
// in one 64-byte block, and lengths from 56 up need a second block.
TEST(MD5, LengthsAroundTheBlockEnd) {
    // Computed with python3: hashlib.md5(b'a' * n).hexdigest().upper()
    struct Case {
        int size;
        const char* digest;
    };
    const Case cases[] = {
        {55, "EF1772B6DFF9A122358552954AD0DF65"},
        {56, "3B0C8AC703F828B04C6C197006D17218"}, // the padding needs a second block
        {63, "B06521F39153D618550606BE297466D5"},
        {64, "014842D480B571495A4A0363793F7367"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(DigestText(QByteArray(c.size, 'a')), c.digest);
    }
}

TEST(MD5, AgreesWithPythonHashlibOverManyLengthsAndPieces) {
    constexpr int kMaxSize = 300;
    QProcess python;
    // python3 prints one uppercase digest per line for lengths 0 to 299, with the bytes built by
    // the same formula as Pattern. If python3 cannot start, the test is skipped rather than
    // failed.
    python.start("python3", {"-c", QStringLiteral("import hashlib\n"
                                                  "for n in range(%1):\n"
                                                  "    d = bytes((i * 31 + 7) & 0xFF for i in range(n))\n"
                                                  "    print(hashlib.md5(d).hexdigest().upper())\n")
                                       .arg(kMaxSize)});
    if (!python.waitForStarted(30000))
        GTEST_SKIP() << "python3 is not available";
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // trimmed drops the final newline, so split yields exactly kMaxSize lines.
    const QList<QByteArray> expected = python.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(expected.size(), kMaxSize);

    for (int size = 0; size < kMaxSize; ++size) {
        SCOPED_TRACE(size);
        const QByteArray text = Pattern(size);
        EXPECT_EQ(DigestText(text), expected[size]);
        // These piece sizes make MD5Update carry partial blocks across calls, fill a block
        // exactly, and straddle a block boundary.
        for (int piece : {1, 3, 55, 63, 64, 65})
            EXPECT_EQ(DigestInPieces(text, piece), expected[size]) << "pieces of " << piece;
    }
}

TEST(MD5, PasswordFormOfAnsiBytes) {
    // "пароль" in Windows-1251; python3: hashlib.md5('пароль'.encode('cp1251')).hexdigest().upper()
    const QByteArray password = QByteArray::fromHex("EFE0F0EEEBFC");
    // PasswordHash hashes the given bytes without re-encoding them. The empty array gives the same
    // digest as the empty RFC case.
    EXPECT_EQ(PasswordHash(password), "744E0434EAABF4ABF0A49FF1AA7EFC02");
    EXPECT_EQ(PasswordHash(QByteArray()), "D495655882F9D46F63A4F23FEACB0C09");
}

// BytesToHex replaces the output instead of appending to it. Earlier content disappears, and a
// zero or negative count leaves the output empty.
TEST(HexUtils, BytesToHex) {
    QByteArray text = "left over";
    const unsigned char two[] = {0x0A, 0xFF};
    BytesToHex(two, 2, text);
    EXPECT_EQ(text, "0AFF");

    BytesToHex(two, 0, text);
    EXPECT_TRUE(text.isEmpty());
    text = "left over";
    BytesToHex(two, -1, text);
    EXPECT_TRUE(text.isEmpty());

    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    BytesToHex(all.constData(), static_cast<int>(all.size()), text);
    // Over all 256 byte values the result equals Qt's toHex in uppercase, with two digits per byte
    // and leading zeros kept.
    EXPECT_EQ(text, all.toHex().toUpper());
}

} // namespace
