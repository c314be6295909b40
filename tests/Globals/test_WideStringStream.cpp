// The stream over UTF-16LE text: sizes, growth, seeking, reading and writing, refusals.

#include "LNVClasses.h"

#include "Exception.h"

#include "TestExceptions.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Tests a byte stream that holds its data as UTF-16 text, checking size, capacity, position and
// the bytes themselves after each operation. The cases cover creation from a string, growth of
// capacity on writes, zero padding of odd writes, overwriting, seeking, reading, resizing, refused
// calls and use through the TStream base. Each case builds a fresh stream, or works on one whose
// starting state it sets first, so the expected numbers can be traced by hand. Bytes copies the
// first Size() bytes of Memory() so that they can be compared as one QByteArray.
QByteArray Bytes(const TWideStringStream& s) {
    return QByteArray(s.Memory(), s.Size());
}

// Fills count bytes with one character and requires the whole count to be accepted. An ASSERT
// inside a void helper stops only the helper, so the test that called it keeps running.
void WriteBytes(TWideStringStream& s, int count, char fill = 'x') {
    const std::vector<char> buf(static_cast<size_t>(count), fill);
    ASSERT_EQ(s.Write(buf.data(), count), count);
}

using qvtest::MessageOf;

} // namespace

TEST(WideStringStream, CreateCopiesTheTextBytes) {
    struct Case {
        QString text;
    };
    const Case cases[] = {{QString()},
                          {QStringLiteral("a")},
                          {QStringLiteral("Заключения ЮЭ")},
                          {QString::fromUtf16(u"\U0001F600z")}};
    for (const Case& c : cases) {
        TWideStringStream s(c.text);
        // Each UTF-16 code unit takes two bytes, and a surrogate pair counts as two units: the
        // last case has 3 units, so 6 bytes. A capacity equal to the size shows that creation
        // reserves no spare room.
        const int32_t bytes = static_cast<int32_t>(c.text.size() * 2);
        EXPECT_EQ(s.Size(), bytes);
        EXPECT_EQ(s.Capacity(), bytes);
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(s.GetLength(), c.text.size());
        EXPECT_EQ(s.GetDataString(), c.text);
        // UTF-16LE, low byte first.
        QByteArray expected;
        // Builds the little-endian bytes by hand, unit by unit, so the check does not depend on
        // the host's byte order.
        for (QChar ch : c.text) {
            expected += static_cast<char>(ch.unicode() & 0xFF);
            expected += static_cast<char>(ch.unicode() >> 8);
        }
        EXPECT_EQ(Bytes(s), expected);
    }
}

TEST(WideStringStream, GrowthOfCapacity) {
    // Bytes written into an empty stream -> size and capacity afterwards.
    struct Case {
        int written;
        int32_t size;
        int32_t capacity;
    };
    // The needed size is rounded up to even. Spare room of 8 is added up to size 32, a quarter of
    // the size from 32 on, and the total is rounded up to a multiple of 4.
    const Case cases[] = {
        {1, 2, 12},     // 2 + 8 = 10, rounded up to 12
        {3, 4, 12},     // 4 + 8
        {24, 24, 32},   // 24 + 8
        {30, 30, 40},   // 30 + 8 = 38 -> 40
        {31, 32, 40},   // size 32 is above 31: 32 + 8 = 40
        {32, 32, 40},   // 32 + 32 div 4
        {40, 40, 52},   // 40 + 10 = 50 -> 52
        {100, 100, 128} // 100 + 25 = 125 -> 128
    };
    for (const Case& c : cases) {
        // A fresh empty stream for each case, so that no earlier capacity affects the growth.
        TWideStringStream s{QString()};
        WriteBytes(s, c.written);
        EXPECT_EQ(s.Size(), c.size) << "written " << c.written;
        EXPECT_EQ(s.Capacity(), c.capacity) << "written " << c.written;
        EXPECT_EQ(s.Position(), c.written);
    }
}

TEST(WideStringStream, OddWriteIsPaddedWithZero) {
    TWideStringStream s{QString()};
    const char abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(s.Write(abc, 3), 3);
    EXPECT_EQ(s.Size(), 4);
    EXPECT_EQ(s.Capacity(), 12);
    EXPECT_EQ(Bytes(s), QByteArray("abc\0", 4));
    // Bytes 'a' and 'b' form one unit, 0x6261 with the low byte first. 'c' plus the padding zero
    // gives 0x0063.
    EXPECT_EQ(s.GetDataString(), QString::fromUtf16(u"\u6261\u0063"));

    // A write from an odd position that passes the end pads as well.
    s.Seek(1, TStream::soBeginning);
    const char xyz[] = {'x', 'y', 'z', 'w'};
    // Four bytes from position 1 end at 5, which is odd, so byte 5 is zeroed and the size becomes
    // 6. The position stays at 5, after the last byte written.
    ASSERT_EQ(s.Write(xyz, 4), 4);
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(Bytes(s), QByteArray("axyzw\0", 6));

    // The padding byte is written even where the buffer still holds older bytes.
    TWideStringStream t{QString()};
    WriteBytes(t, 10, 'o');
    // Shrinking to 0 keeps the 'o' bytes in memory, so the zero at byte 3 shows that the padding
    // is written and not left over.
    t.SetSize(0);
    ASSERT_EQ(t.Write(abc, 3), 3);
    EXPECT_EQ(Bytes(t), QByteArray("abc\0", 4));
}

TEST(WideStringStream, WriteInsideTheDataOverwritesWithoutGrowing) {
    TWideStringStream s(QStringLiteral("abcd"));
    // Position 2 is the start of the second unit, so two bytes replace only 'b'.
    s.Seek(2, TStream::soBeginning);
    const char16_t z = u'Я';
    ASSERT_EQ(s.Write(&z, 2), 2);
    EXPECT_EQ(s.Size(), 8);
    EXPECT_EQ(s.Capacity(), 8);
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(s.GetDataString(), QStringLiteral("aЯcd"));

    // A write that runs past the end grows by the rule: 10 bytes needed -> 18 -> 20.
    s.Seek(6, TStream::soBeginning);
    const char16_t tail[] = {u'1', u'2'};
    ASSERT_EQ(s.Write(tail, 4), 4);
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Capacity(), 20);
    EXPECT_EQ(s.GetDataString(), QStringLiteral("aЯc12"));

    // A zero or negative count writes nothing and returns 0. The size stays 10.
    EXPECT_EQ(s.Write(tail, 0), 0);
    EXPECT_EQ(s.Write(tail, -4), 0);
    EXPECT_EQ(s.Size(), 10);
}

TEST(WideStringStream, Seek) {
    struct Case {
        int32_t start;
        int32_t offset;
        uint16_t origin;
        int32_t expected;
    };
    // From the cases, origin 0 counts from the start, 1 from the current position, and 2 back from
    // the end, where the offset is subtracted. Every result is clamped to the range 0..10: for
    // example 10 − (−2) = 12 gives 10, and 4 − 5 gives 0.
    const Case cases[] = {
        {0, 2, 2, 8},   {0, -2, 2, 10}, {4, -5, 0, 0}, {0, 4, 0, 4},    {0, 10, 0, 10},
        {0, 11, 0, 10}, {4, 3, 1, 7},   {4, -6, 1, 0}, {4, 100, 1, 10}, {4, 0, 2, 10},
        {4, 10, 2, 0},  {4, 11, 2, 0},  {4, 0, 1, 4},
    };
    for (const Case& c : cases) {
        TWideStringStream s(QStringLiteral("abcde")); // 10 bytes
        s.Seek(c.start, TStream::soBeginning);
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected)
            << "start " << c.start << " offset " << c.offset << " origin " << c.origin;
        EXPECT_EQ(s.Position(), c.expected);
    }
}

TEST(WideStringStream, Read) {
    TWideStringStream s(QStringLiteral("abcde"));
    char buf[16] = {};
    struct Case {
        int32_t position;
        int32_t count;
        int32_t got;
    };
    // Reads stop at the end: 4 bytes asked for at 8 give 2, and at 10 give 0. Zero and negative
    // counts read nothing.
    const Case cases[] = {{0, 4, 4}, {8, 4, 2}, {10, 4, 0}, {3, 0, 0}, {3, -1, 0}, {0, 16, 10}};
    for (const Case& c : cases) {
        s.Seek(c.position, TStream::soBeginning);
        // Prefilling with '#' shows whether Read touched any byte beyond the count it returned.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(s.Read(buf, c.count), c.got) << "position " << c.position << " count " << c.count;
        EXPECT_EQ(s.Position(), c.position + c.got);
        EXPECT_EQ(QByteArray(buf, c.got), QByteArray(s.Memory() + c.position, c.got));
        EXPECT_EQ(buf[c.got], '#');
    }
}

TEST(WideStringStream, SetSize) {
    TWideStringStream s{QString()};
    WriteBytes(s, 40); // capacity 52
    s.SetSize(20);
    EXPECT_EQ(s.Size(), 20);
    EXPECT_EQ(s.Capacity(), 52); // never shrinks
    // Shrinking pulls the position back to the new size.
    EXPECT_EQ(s.Position(), 20); // was 40, beyond the new size

    s.Seek(4, TStream::soBeginning);
    s.SetSize(60); // above the capacity: 60 + 15 = 75 -> 76
    EXPECT_EQ(s.Size(), 60);
    EXPECT_EQ(s.Capacity(), 76);
    EXPECT_EQ(s.Position(), 4);
    // The bytes gained read as zeros, the old ones are kept.
    EXPECT_EQ(QByteArray(s.Memory(), 20), QByteArray(20, 'x'));
    EXPECT_EQ(QByteArray(s.Memory() + 20, 40), QByteArray(40, '\0'));

    // Shrinking to 0 moves the position to 0 and leaves an empty string.
    s.SetSize(0);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.GetDataString(), QString());
}

TEST(WideStringStream, RefusalsLeaveTheStreamUnchanged) {
    TWideStringStream s(QStringLiteral("abcdef")); // 12 bytes
    // A position in the middle lets every case check that a refused call leaves the position
    // alone.
    s.Seek(6, TStream::soBeginning);

    struct Case {
        const char* what;
        std::function<void()> call;
        bool assertion; // else a stream error
        QString message;
    };
    // An odd size and a capacity below the size (10 < 12) raise stream errors. Negative values
    // raise assertion failures instead.
    const std::vector<Case> cases = {
        {"SetSize(5)", [&] { s.SetSize(5); }, false, QStringLiteral("Odd size not valid for WideString")},
        {"SetSize(-2)", [&] { s.SetSize(-2); }, true, QStringLiteral("Negative stream size invalid")},
        {"SetCapacity(-1)", [&] { s.SetCapacity(-1); }, true,
         QStringLiteral("Negative stream capacity invalid")},
        {"SetCapacity(10)", [&] { s.SetCapacity(10); }, false,
         QStringLiteral("Capacity cannot be less than size")},
    };
    for (const Case& c : cases) {
        // The exception type caught depends on the case, so a wrong type does not pass with the
        // right text.
        const QString got =
            c.assertion ? MessageOf<EAssertionFailed>(c.call) : MessageOf<EStreamError>(c.call);
        EXPECT_EQ(got, c.message) << c.what;
        EXPECT_EQ(s.Size(), 12) << c.what;
        EXPECT_EQ(s.Capacity(), 12) << c.what;
        EXPECT_EQ(s.Position(), 6) << c.what;
        EXPECT_EQ(s.GetDataString(), QStringLiteral("abcdef")) << c.what;
    }
}

TEST(WideStringStream, SetCapacityRoundsUpToFour) {
    struct Case {
        int32_t requested;
        int32_t capacity;
    };
    // Requests round up to a multiple of 4: 13 and 14 give 16, and 101 gives 104. A request of 12
    // is already a multiple and stays.
    const Case cases[] = {{12, 12}, {13, 16}, {14, 16}, {16, 16}, {17, 20}, {101, 104}};
    for (const Case& c : cases) {
        TWideStringStream s(QStringLiteral("abcdef"));
        s.SetCapacity(c.requested);
        EXPECT_EQ(s.Capacity(), c.capacity) << "requested " << c.requested;
        EXPECT_EQ(s.GetDataString(), QStringLiteral("abcdef"));
    }
    TWideStringStream empty{QString()};
    // A capacity of 0 leaves no buffer at all, so Memory() is null. The next write of 2 bytes
    // grows by the usual rule, 2 + 8 = 10 → 12.
    empty.SetCapacity(0);
    EXPECT_EQ(empty.Capacity(), 0);
    EXPECT_EQ(empty.Memory(), nullptr);
    WriteBytes(empty, 2);
    EXPECT_EQ(empty.Capacity(), 12);
}

TEST(WideStringStream, WorksThroughTheStreamBase) {
    const QString text = QStringLiteral("Вывозимых из Российской Федерации");
    TWideStringStream s{QString()};
    TStream& base = s;
    // The calls go through the base-class reference, so the test checks the stream through the
    // TStream interface rather than its own methods.
    base.WriteBuffer(text.utf16(), static_cast<int32_t>(text.size() * 2));
    EXPECT_EQ(s.GetDataString(), text);
    // This holds although the write left the position at the end, so ReadAll yields the whole
    // content.
    EXPECT_EQ(base.ReadAll(), QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    base.SetPosition(0);
    std::vector<char16_t> back(static_cast<size_t>(text.size()));
    base.ReadBuffer(back.data(), static_cast<int32_t>(text.size() * 2));
    EXPECT_EQ(QString::fromUtf16(back.data(), text.size()), text);
    // The buffer has been read to its end, and ReadBuffer throws when it cannot deliver the full
    // count, where Read would return a short count.
    EXPECT_THROW(base.ReadBuffer(back.data(), 2), EStreamError);
}
