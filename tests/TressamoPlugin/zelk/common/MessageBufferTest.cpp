// The IPC message buffer's items and bytes, its growth, views and copies, and
// the exceptions of the add-on libraries.
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WideText.h"
#include "support/HexBytes.h"
#include "zelk/common/util_ipc_msg_buffer.h"

using ZorPlatform::BYTE;
using ZorPlatform::DWORD;

namespace {

// Copies exactly Size() bytes from Data(), so embedded zero bytes stay in the string and whole
// buffers compare with one EXPECT_EQ.
std::string Bytes(const CIPCMsgBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

// The code of the buffer exception that action throws, -1 when none.
int ThrownCode(const std::function<void()>& action)
{
    // Only CIPCMsgBufferException is caught. Its error type must be the library type before its
    // code is returned; any other exception escapes and fails the calling test.
    try {
        action();
    } catch (const CIPCMsgBufferException& e) {
        EXPECT_EQ(e.GetType(), OS::ERROR_TYPE_LIBRARY);
        return e.GetCode();
    }
    return -1;
}

} // namespace

TEST(MessageBuffer, ItemsHaveTheirWireBytes)
{
    // Each case writes into a fresh buffer and must leave exactly the bytes spelled by hex,
    // grouped here one item per group.
    struct Case {
        const char* name;
        std::function<void(CIPCMsgBuffer&)> write;
        const char* hex;
    };
    const std::vector<BYTE> block = {0xDE, 0xAD, 0x00};
    // Strings go out as a little-endian 32-bit byte count, then UTF-16 units with a closing NUL:
    // "AB" is 3 units, count 6. A null pointer writes as the empty string (count 2), an embedded
    // NUL ends the string so u"A\0B" writes only "A" (count 4), and a surrogate pair is two units.
    // Each bool takes 4 bytes, and the byte block is a plain count followed by the raw bytes with
    // no padding.
    const Case cases[] = {
        {"string AB", [](CIPCMsgBuffer& b) { b << u"AB"; }, "06000000 4100 4200 0000"},
        {"null string", [](CIPCMsgBuffer& b) { b << static_cast<const char16_t*>(nullptr); }, "02000000 0000"},
        {"string up to its NUL", [](CIPCMsgBuffer& b) { b << std::u16string(u"A\0B", 3); }, "04000000 4100 0000"},
        {"non-BMP string", [](CIPCMsgBuffer& b) { b << u"\U0001F600"; }, "06000000 3DD8 00DE 0000"},
        {"true, false", [](CIPCMsgBuffer& b) { b << true << false; }, "01000000 00000000"},
        {"integers", [](CIPCMsgBuffer& b) { b << static_cast<std::int32_t>(-2) << 0x01020304u; },
         "FEFFFFFF 04030201"},
        {"16-bit", [](CIPCMsgBuffer& b) { const BYTE v[2] = {0x34, 0x12}; b.Append(v, 2); }, "3412"},
        {"byte block",
         [&](CIPCMsgBuffer& b) { b << static_cast<std::int32_t>(block.size()); b.Append(block.data(), 3); },
         "03000000 DEAD00"},
    };
    for (const Case& c : cases) {
        CIPCMsgBuffer buffer;
        c.write(buffer);
        EXPECT_EQ(Bytes(buffer), HvaTest::FromHex(c.hex)) << c.name;
    }
}

TEST(MessageBuffer, ReadsReturnWhatWasWritten)
{
    CIPCMsgBuffer buffer;
    const BYTE word[2] = {0xFE, 0xFF};
    const BYTE block[3] = {7, 8, 9};
    // The items carry no type tags, so the reads below must follow this exact order of writes.
    buffer << u"h\u00e9llo" << true << static_cast<std::int32_t>(-7) << 4000000000u;
    // The two 2-byte words are read back as a signed and an unsigned 16-bit number: FE FF is
    // 0xFFFE, so -2 and 65534.
    buffer.Append(word, 2);
    buffer.Append(word, 2);
    buffer << static_cast<std::int32_t>(3);
    buffer.Append(block, 3);
    const BYTE five[4] = {5, 0, 0, 0};
    buffer.Append(five, 4);

    const char16_t* text;
    bool flag;
    std::int32_t number;
    std::uint32_t unsignedNumber;
    std::int16_t shortNumber;
    std::uint16_t unsignedShort;
    buffer >> text >> flag >> number >> unsignedNumber >> shortNumber >> unsignedShort;
    EXPECT_EQ(std::u16string(text), u"h\u00e9llo");
    EXPECT_TRUE(flag);
    EXPECT_EQ(number, -7);
    EXPECT_EQ(unsignedNumber, 4000000000u);
    EXPECT_EQ(shortNumber, -2);
    EXPECT_EQ(unsignedShort, 0xFFFE);
    std::int32_t count;
    buffer >> count;
    // The block was written as an int32 count followed by raw bytes, so the count read first tells
    // ReadBytes how many bytes to take.
    EXPECT_EQ(buffer.ReadBytes(static_cast<DWORD>(count)), (std::vector<BYTE>{7, 8, 9}));
    // A stored 5 reads as true.
    buffer >> flag;
    EXPECT_TRUE(flag);
    EXPECT_EQ(buffer.ReadPos(), buffer.Size());
}

// ReadBufferInto reads an int32 count and appends that many following bytes after the target's
// existing contents. A count of 3 consumes 7 bytes, while 0 and -1 append nothing.
TEST(MessageBuffer, NestedBlocksAreAppendedToTheTarget)
{
    struct Case {
        std::int32_t count;
        std::string appended;
    };
    const Case cases[] = {{3, "xyz"}, {0, ""}, {-1, ""}};
    for (const Case& c : cases) {
        CIPCMsgBuffer buffer;
        buffer << c.count;
        buffer.Append("xyz", 3);
        CIPCMsgBuffer target;
        target.Append("ab", 2);
        buffer.ReadBufferInto(target);
        EXPECT_EQ(Bytes(target), "ab" + c.appended) << c.count;
        // Only the count is consumed when nothing is appended.
        EXPECT_EQ(buffer.ReadPos(), 4 + c.appended.size()) << c.count;
    }
    // A block nested in the buffer that reads it.
    CIPCMsgBuffer buffer;
    buffer << static_cast<std::int32_t>(2);
    buffer.Append("hi", 2);
    // The read starts at offset 4 and the two bytes are appended at offset 6, after the 4-byte
    // count and "hi".
    buffer.ReadBufferInto(buffer);
    EXPECT_EQ(Bytes(buffer).substr(6), "hi");
}

TEST(MessageBuffer, GrowsByItsUnitFromTheCapacity)
{
    // A new buffer holds no storage at all; the first 4-byte write allocates one whole unit of
    // 1024 bytes.
    CIPCMsgBuffer buffer;
    EXPECT_EQ(buffer.Capacity(), 0u);
    EXPECT_EQ(buffer.Data(), nullptr);
    buffer << static_cast<std::int32_t>(1);
    EXPECT_EQ(buffer.Capacity(), 1024u);

    const std::vector<BYTE> bytes(3000, 0x5A);
    CIPCMsgBuffer large;
    // 3000 bytes round up to three units, 3072.
    large.Append(bytes.data(), 3000);
    EXPECT_EQ(large.Capacity(), 3072u);

    CIPCMsgBuffer full;
    full.Append(bytes.data(), 1020);
    // Exactly filling 1024 bytes does not grow the store; the 1025th byte adds one unit, giving
    // 2048, and the bytes already held are kept.
    full.Append(bytes.data(), 4);
    EXPECT_EQ(full.Capacity(), 1024u);
    full.Append(bytes.data(), 1);
    EXPECT_EQ(full.Capacity(), 2048u);
    EXPECT_EQ(full.Size(), 1025u);
    EXPECT_EQ(Bytes(full), std::string(1025, 'Z'));

    // A store past 4 GiB is refused before a byte is copied (its size in
    // 32 bits would wrap to one unit).
    EXPECT_THROW(full.Append(bytes.data(), 0xFFFFFF00u), std::bad_alloc);
    // After the refused append the size and capacity are those from before it.
    EXPECT_EQ(full.Size(), 1025u);
    EXPECT_EQ(full.Capacity(), 2048u);
}

TEST(MessageBuffer, FailedReadsThrowTheirCodeAndStayInPlace)
{
    // An empty buffer has no storage, which is reported as INVALID_BUFFER rather than
    // OUT_OF_RANGE.
    CIPCMsgBuffer empty;
    std::int32_t number;
    EXPECT_EQ(ThrownCode([&] { empty >> number; }), CIPCMsgBufferException::INVALID_BUFFER);

    CIPCMsgBuffer one;
    one << static_cast<std::int32_t>(1);
    one >> number;
    // Reading a second int32 from 4 bytes fails as out of range and leaves the position at 4.
    EXPECT_EQ(ThrownCode([&] { one >> number; }), CIPCMsgBufferException::OUT_OF_RANGE);
    EXPECT_EQ(one.ReadPos(), 4u);

    const BYTE bytes[] = {1, 2, 3, 4};
    // A buffer built over outside bytes only reads them: writing throws NOT_OWNER without changing
    // its size, and an overlong read leaves the position at 0.
    CIPCMsgBuffer view(bytes, sizeof bytes);
    EXPECT_EQ(ThrownCode([&] { view << true; }), CIPCMsgBufferException::NOT_OWNER);
    EXPECT_EQ(view.Size(), 4u);
    EXPECT_EQ(ThrownCode([&] { view.ReadBytes(5); }), CIPCMsgBufferException::OUT_OF_RANGE);
    EXPECT_EQ(view.ReadPos(), 0u);
}

TEST(MessageBuffer, BadStringItemsAreRefusedWithoutMoving)
{
    struct Case {
        const char* name;
        const char* hex;
        // The count that a following integer read finds; none for a cut count.
        std::int64_t count;
    };
    // Counts 8 and 0xFFFFFFFF run past the bytes, and "0600" is too short to hold a count. 3 is
    // not a whole number of UTF-16 units, "no NUL" ends in the unit 0x0042, and a zero count
    // leaves no room for the NUL.
    const Case cases[] = {
        {"count past the end", "08000000 4100 0000", 8},
        {"count beyond any size", "FFFFFFFF 4100 0000", 0xFFFFFFFF},
        {"count cut short", "0600", -1},
        {"odd count", "03000000 410000", 3},
        {"no NUL", "04000000 4100 4200", 4},
        {"empty item", "00000000", 0},
    };
    for (const Case& c : cases) {
        const std::string bytes = HvaTest::FromHex(c.hex);
        // The view reads the string's bytes in place; bytes lives to the end of the loop body,
        // past every use of the view.
        CIPCMsgBuffer view(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
        const char16_t* text = nullptr;
        EXPECT_EQ(ThrownCode([&] { view >> text; }), CIPCMsgBufferException::OUT_OF_RANGE) << c.name;
        // The failed string read must not move the position, which the following read of the same
        // count as a uint32 checks.
        EXPECT_EQ(view.ReadPos(), 0u) << c.name;
        if (c.count < 0)
            continue;
        std::uint32_t count;
        view >> count;
        EXPECT_EQ(count, c.count) << c.name;
    }
}

TEST(MessageBuffer, StringsAtOddOffsetsAreReadAligned)
{
    // One byte ahead puts the characters at an odd offset of the store.
    CIPCMsgBuffer buffer;
    // After the one byte, the string's count sits at offset 1 and its characters at offset 5.
    buffer.Append("!", 1);
    buffer << u"odd" << u"two";
    // view reads the same bytes without owning them, so both an owning and a non-owning reader are
    // checked.
    CIPCMsgBuffer view(buffer.Data(), buffer.Size());
    for (CIPCMsgBuffer* reader : {&buffer, &view}) {
        reader->ReadBytes(1);
        const char16_t* first;
        const char16_t* second;
        *reader >> first >> second;
        // Characters at an odd offset of the store could not give a char16_t-aligned pointer, so
        // the aligned pointer shows the text was placed elsewhere.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % alignof(char16_t), 0u);
        EXPECT_EQ(std::u16string(first), u"odd");
        EXPECT_EQ(std::u16string(second), u"two");
    }
    // At an even offset the characters are read where they are.
    CIPCMsgBuffer even;
    even << u"in place";
    const char16_t* text;
    even >> text;
    // At an even offset the returned pointer points into the buffer's own store, right after the
    // 4-byte count.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(text), even.Data() + 4);
}

TEST(MessageBuffer, ACopyOfAHalfReadBufferReadsOn)
{
    CIPCMsgBuffer source;
    source << static_cast<std::int32_t>(11) << u"next";
    std::int32_t number;
    source >> number;
    // The copy keeps the read position 4 but has its own store, so it reads on from the string and
    // may be written to.
    CIPCMsgBuffer copy(source);
    EXPECT_EQ(copy.ReadPos(), 4u);
    EXPECT_TRUE(copy.OwnsData());
    EXPECT_NE(copy.Data(), source.Data());
    const char16_t* text;
    copy >> text;
    EXPECT_EQ(std::u16string(text), u"next");
    copy << true;  // a copy owns its bytes, even of a view

    const BYTE bytes[] = {9, 0, 0, 0};
    CIPCMsgBuffer view(bytes, sizeof bytes);
    CIPCMsgBuffer owned;
    owned << u"gone";
    // Assigning a view gives an owning buffer with the grow unit 1024, so the write after it
    // succeeds and the first read still finds the view's 9.
    owned = view;
    EXPECT_EQ(owned.GrowUnit(), 1024u);
    owned << static_cast<std::int32_t>(1);
    owned >> number;
    EXPECT_EQ(number, 9);
    const CIPCMsgBuffer& itself = owned;
    // Self-assignment keeps all 8 bytes: the view's 4 plus the int32 written after them.
    owned = itself;
    EXPECT_EQ(owned.Size(), 8u);

    // The braces keep this from being parsed as a function declaration. The buffer holds no
    // storage, so a read reports INVALID_BUFFER.
    CIPCMsgBuffer emptyCopy{CIPCMsgBuffer()};
    EXPECT_EQ(ThrownCode([&] { emptyCopy >> number; }), CIPCMsgBufferException::INVALID_BUFFER);
}

TEST(AddonExceptions, DescriptionsAndCodeTexts)
{
    CIPCMsgBuffer buffer;
    buffer << static_cast<std::int32_t>(1);
    std::int32_t number;
    buffer >> number;
    // The second read runs past the 4 written bytes; the exception is caught through its base
    // class OS::CException.
    try {
        buffer >> number;
        FAIL() << "no exception";
    } catch (const OS::CException& e) {
        const std::u16string description = e.GetDescription();
        // The description is the message text, empty here, then ", (error code)" and "[file|line]"
        // with the file name stripped of its folder. The error code is 0, not the buffer code.
        const std::u16string prefix = u", (0), [util_ipc_msg_buffer.cpp|";
        EXPECT_EQ(description.substr(0, prefix.size()), prefix) << ZorPlatform::Utf16ToUtf8(description);
        EXPECT_EQ(description.substr(prefix.size()), ZorPlatform::Utf8ToUtf16(std::to_string(e.Line())) + u"]");
        EXPECT_GT(e.Line(), 0);
        EXPECT_EQ(e.GetErrorCode(), 0);
        EXPECT_EQ(dynamic_cast<const CIPCMsgBufferException&>(e).GetCodeText(), u"Out of range");
    }

    struct Case {
        std::int32_t code;
        const char16_t* text;
    };
    // Codes 1 and 2 have texts; an unknown code such as 3 gives an empty text.
    const Case bufferTexts[] = {{1, u"Invalid buffer"}, {2, u"Not owner"}, {3, u""}};
    for (const Case& c : bufferTexts)
        EXPECT_EQ(CIPCMsgBufferException(c.code, "x.cpp", 1).GetCodeText(), c.text);
    // The field ID passed as 42 is printed as 0x0000002a, eight lowercase hex digits; the unknown
    // code 7 gives no text.
    const Case cfgTexts[] = {
        {0, u"Subject id configuration is invalid formula."},
        {1, u"Field type is incorrect."},
        {2, u"Field ID 0x0000002a is not exist."},
        {3, u"Data of Field ID 0x0000002a is not valid format."},
        {7, u""},
    };
    for (const Case& c : cfgTexts)
        EXPECT_EQ(CCfgException(c.code, "C:\\src\\cfg.cpp", 5, 42).GetCodeText(), c.text);

    // The file name is kept without its folder, of either kind.
    EXPECT_EQ(CCfgException(3, "C:\\src\\util_cfg.cpp", 5, 42).File(), u"util_cfg.cpp");
    // With a null file the description is the message text alone, without the code or location.
    OS::CException bare(5, nullptr, 9, OS::ERROR_TYPE_LIBRARY);
    bare.SetMessageText(u"words");
    EXPECT_EQ(bare.GetDescription(), u"words");
    // A null message text reads back as empty.
    bare.SetMessageText(nullptr);
    EXPECT_EQ(bare.GetMessageText(), u"");
    OS::CException located(-3, "/a/b/file.cpp", 12, OS::ERROR_TYPE_LIBRARY);
    located.SetMessageText(u"failed");
    // Here the code -3 and the file name without "/a/b/" follow the message.
    EXPECT_EQ(located.GetDescription(), u"failed, (-3), [file.cpp|12]");
}
