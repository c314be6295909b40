// The integer list, the wide string list, the string list class and the byte routines.

#include "ByteUtils.h"
#include "ZQCollect.h"
#include "ZQStringList.h"
#include "zqWideStrings.h"

#include <gtest/gtest.h>

#include <array>
#include <type_traits>

// Add returns the new item's zero-based index and keeps duplicates, so the second 7 goes to index
// 4 instead of being merged. The int32 maximum checks that Items returns the full value that was
// stored.
TEST(TmhListNumeric, AddReturnsIndexAndKeepsValues) {
    TmhListNumeric list;
    const std::array<int32_t, 5> values{7, 0, -3, 2147483647, 7};
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(list.Add(values[i]), static_cast<int>(i));
    ASSERT_EQ(list.Count(), 5);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(list.Items(static_cast<int>(i)), values[i]);
}

// IndexOf returns the first match, so 20, stored at indexes 1 and 3, must give 1. Any value that
// is not present gives -1, including 0 and negatives, and so does any lookup in an empty list.
TEST(TmhListNumeric, IndexOf) {
    TmhListNumeric empty;
    EXPECT_EQ(empty.IndexOf(0), -1);
    EXPECT_EQ(empty.IndexOf(5), -1);

    TmhListNumeric list;
    for (int32_t v : {10, 20, 30, 20})
        list.Add(v);
    struct Case {
        int32_t value;
        int index;
    };
    const Case cases[] = {{10, 0}, {20, 1}, {30, 2}, {40, -1}, {0, -1}, {-10, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(list.IndexOf(c.value), c.index) << "value " << c.value;
}

// Deleting index 1 of {1,2,3,4} moves the later items down and leaves {1,3,4}. Index 3 now equals
// Count, so it and -1 make both Delete and Items throw EListError. The count stays 3, so a call
// that fails leaves the list unchanged.
TEST(TmhListNumeric, DeleteAndClear) {
    TmhListNumeric list;
    for (int32_t v : {1, 2, 3, 4})
        list.Add(v);
    list.Delete(1);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0), 1);
    EXPECT_EQ(list.Items(1), 3);
    EXPECT_EQ(list.IndexOf(2), -1);

    EXPECT_THROW(list.Delete(3), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    EXPECT_THROW(list.Items(3), EListError);
    EXPECT_EQ(list.Count(), 3);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf(1), -1);
    // The list is usable again after Clear.
    EXPECT_EQ(list.Add(9), 0);
    EXPECT_EQ(list.Items(0), 9);
}

// Get on the TZQCollect base returns an untyped pointer to the cell that Add created. Casting it
// back to int32_t* reads the stored 42.
TEST(TmhListNumeric, IsAPointerListWhoseCellsHoldTheValues) {
    static_assert(std::is_base_of_v<TZQCollect, TmhListNumeric>);
    TmhListNumeric list;
    list.Add(42);
    TZQCollect& base = list;
    ASSERT_EQ(base.Count(), 1);
    EXPECT_EQ(*static_cast<int32_t*>(base.Get(0)), 42);
    // Clearing through the base frees the cells of the numeric list.
    base.Clear();
    // The derived list sees the Clear made through the base reference, because both names refer to
    // one object.
    EXPECT_EQ(list.Count(), 0);
}

// Add stores its own copy of the string, so changing the first character of s afterwards must not
// change item 0.
TEST(TzqWideStrings, AddGetAndCount) {
    TzqWideStrings list;
    QString s = QStringLiteral("Заключение №1");
    EXPECT_EQ(list.Add(s), 0);
    EXPECT_EQ(list.Add(QString()), 1);
    EXPECT_EQ(list.Add(QStringLiteral("b")), 2);
    s[0] = QLatin1Char('X'); // the list holds its own copy
    EXPECT_EQ(list.Count(), 3);

    struct Case {
        int index;
        QString expected;
    };
    // Get does not throw on a bad index. An index equal to Count, -1 and 1000 all return a null
    // QString, which is the same value as the empty string stored at index 1, so Get alone cannot
    // tell an empty item from a miss.
    const Case cases[] = {
        {0, QStringLiteral("Заключение №1")},
        {1, QString()},
        {2, QStringLiteral("b")},
        {3, QString()}, // Count
        {-1, QString()},
        {1000, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.Get(c.index), c.expected) << "index " << c.index;
}

// Delete checks the bounds before it removes anything and throws the base Exception with its own
// message. The EListError handler comes before the Exception handler, so a list error is reported
// as a failure instead of passing as an Exception.
TEST(TzqWideStrings, DeleteChecksTheIndexFirst) {
    TzqWideStrings list;
    for (const char* s : {"a", "b", "c"})
        list.Add(QString::fromLatin1(s));

    for (int bad : {3, -1, 100}) {
        try {
            list.Delete(bad);
            ADD_FAILURE() << "no exception for index " << bad;
        } catch (const EListError&) {
            ADD_FAILURE() << "a list error instead of the base exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("WideString index out of bounds"));
        }
        // After each rejected index the count is still 3, so a Delete that throws removes nothing.
        EXPECT_EQ(list.Count(), 3);
    }

    list.Delete(1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0), QStringLiteral("a"));
    EXPECT_EQ(list.Get(1), QStringLiteral("c"));

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // After Clear, Get(0) quietly returns a null string while Delete(0) throws, so the two methods
    // handle an out-of-range index differently.
    EXPECT_EQ(list.Get(0), QString());
    EXPECT_THROW(list.Delete(0), Exception);
}

TEST(TZQStringList, IsTheStringList) {
    // Because TZQStringList derives from QStringList, brace initialisation, operator<< and join
    // all come from QStringList, and the strings containing % and * are joined verbatim.
    static_assert(std::is_base_of_v<QStringList, TZQStringList>);
    TZQStringList list{QStringLiteral("program%https://x/a.zip*1.1.1.8"), QStringLiteral("b")};
    list << QStringLiteral("c");
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.join(QLatin1Char(',')), QStringLiteral("program%https://x/a.zip*1.1.1.8,b,c"));
}

// BytesToStrA copies exactly count bytes, including zero and high bytes, so a count of 2 gives "A"
// followed by a zero byte, with size 2. A zero or negative count, or a null source, gives an empty
// array.
TEST(ByteUtils, BytesToStrA) {
    const unsigned char bytes[] = {0x41, 0x00, 0xFF, 0xE0, 0x0D, 0x0A};
    struct Case {
        int count;
        QByteArray expected;
    };
    const Case cases[] = {
        {6, QByteArray("\x41\x00\xFF\xE0\x0D\x0A", 6)},
        {1, QByteArray("A")},
        {2, QByteArray("A\0", 2)},
        {0, QByteArray()},
        {-5, QByteArray()},
    };
    for (const Case& c : cases) {
        const QByteArray got = BytesToStrA(bytes, c.count);
        EXPECT_EQ(got, c.expected) << "count " << c.count;
        // The size is checked on its own. A count of -5 must give size 0, and a count of 6 must
        // keep the bytes after the embedded zero.
        EXPECT_EQ(got.size(), c.count > 0 ? c.count : 0);
    }
    EXPECT_EQ(BytesToStrA(nullptr, 4), QByteArray());
}

TEST(ByteUtils, FillBytesTouchesExactlyCountBytes) {
    struct Case {
        int count;
        int filled;
    };
    const Case cases[] = {{4, 4}, {1, 1}, {0, 0}, {-3, 0}};
    for (const Case& c : cases) {
        // The buffer is prefilled with 0x11 and written from offset 1, so any byte outside the
        // count must keep 0x11. A count of 4 turns buf[1..4] into 0xAB and leaves buf[5..7] alone,
        // and counts of zero or below write nothing.
        std::array<unsigned char, 8> buf;
        buf.fill(0x11);
        FillBytes(buf.data() + 1, c.count, 0xAB);
        EXPECT_EQ(buf[0], 0x11) << "count " << c.count;
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(buf[1 + i], i < c.filled ? 0xAB : 0x11) << "count " << c.count << " byte " << i;
    }
}
