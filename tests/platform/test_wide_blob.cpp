// The stored form of wide text, checked against Qt's own UTF-16LE codec and bytes written out
// by hand.

#include "WideBlob.h"

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>

using platform::Utf16LeToWide;
using platform::WideToUtf16Le;

namespace {

// A fresh encoder for each call, so no state carries over from one text to the next.
QByteArray QtUtf16Le(const QString& text) {
    QStringEncoder encoder(QStringConverter::Utf16LE);
    return encoder(text);
}

TEST(WideBlob, EncodesAndDecodesAsQtsUtf16LeCodec) {
    const QString texts[] = {
        QString(),
        QStringLiteral("A"),
        QString::fromUtf8("Заключение № 4005000001"),
        QString::fromUtf8("\xF0\x9F\x93\x84 и \xE2\x82\xAC"), // a surrogate pair and a BMP sign
        QString(QChar(0)) + QStringLiteral("x"),              // an embedded zero is kept
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QByteArray bytes = WideToUtf16Le(text);
        EXPECT_EQ(bytes, QtUtf16Le(text));
        EXPECT_EQ(Utf16LeToWide(bytes), text);
        QStringDecoder decoder(QStringConverter::Utf16LE);
        // The Qt decoder is a second reference, alongside the round trip above.
        EXPECT_EQ(Utf16LeToWide(bytes), QString(decoder(bytes)));
    }
}

// Each 16-bit unit is written low byte first, as 2F 04 for U+042F, whatever the machine's own byte
// order.
TEST(WideBlob, ByteOrderIsLittleEndianWhateverTheMachine) {
    EXPECT_EQ(WideToUtf16Le(QString::fromUtf8("Я1")), QByteArray("\x2F\x04\x31\x00", 4));
    EXPECT_EQ(Utf16LeToWide(QByteArray("\x2F\x04\x31\x00", 4)), QString::fromUtf8("Я1"));
}

// A trailing odd byte cannot form a unit and is dropped: three bytes give only "A", and a single
// byte gives an empty string.
TEST(WideBlob, OddLastByteAndNullBytesAreDropped) {
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"one byte", QByteArray("\x41", 1), QString()},
        {"three bytes", QByteArray("\x41\x00\x42", 3), QStringLiteral("A")},
        {"empty", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16LeToWide(c.bytes), c.text);
    }
    // A null pointer with a length of 8 gives an empty string.
    EXPECT_EQ(Utf16LeToWide(nullptr, 8), QString());
}

} // namespace
