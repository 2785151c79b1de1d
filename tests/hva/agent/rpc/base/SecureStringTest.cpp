/*
 * Tests wxSecureString, which holds text as UTF-8 bytes that are stored differently from their
 * plain form, and wxSecureTextOutputStream. Contents reads the plain copy from getContentsUtf8,
 * checks its terminating NUL, then wipes and frees it. Stored copies the object's raw pointer and
 * length to see the stored bytes. The tests cover empty and null assignments, byte length,
 * independent copies, Base64 decoding with its failure cases, and the stream's line ends and
 * converter output.
 */
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <wx/mstream.h>

#include "rpc/base/SecureString.h"

namespace {

std::string Contents(const wxSecureString& s)
{
    char* text = nullptr;
    std::uint64_t length = 0;
    s.getContentsUtf8(&text, &length);
    if (!text)
        return std::string();
    std::string out(text, length);
    // getContentsUtf8 puts a NUL after the length bytes. The copy is cleansed before free so no
    // plain text stays in freed memory.
    EXPECT_EQ(text[length], '\0');
    OPENSSL_cleanse(text, length);
    free(text);
    return out;
}

// Reads the stored (masked) bytes through the copy constructor's raw copy.
std::string Stored(const wxSecureString& s)
{
    struct Layout {
        unsigned char* data;
        std::uint64_t length;
    };
    // Fails the build if the object is no longer exactly a pointer plus a 64-bit length, instead
    // of reading garbage.
    static_assert(sizeof(Layout) == sizeof(wxSecureString), "layout");
    Layout raw;
    memcpy(&raw, &s, sizeof raw);
    return std::string(reinterpret_cast<char*>(raw.data), raw.length);
}

} // namespace

TEST(SecureString, EmptyAssignmentsLeaveItEmpty)
{
    wxSecureString s;
    s.assign(L"");
    EXPECT_TRUE(s.IsEmpty());
    s.assign(static_cast<const wchar_t*>(nullptr));
    s.assign(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
    // Both outputs are preset to non-empty values to show that an empty string resets them to null
    // and zero.
    char* text = reinterpret_cast<char*>(1);
    std::uint64_t length = 7;
    s.getContentsUtf8(&text, &length);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(SecureString, StoresMaskedUtf8Bytes)
{
    wxSecureString s;
    s.assign(L"p\u00e4ss");
    EXPECT_EQ(s.Len(), 5u);  // bytes, not characters
    EXPECT_EQ(Contents(s), "p\xc3\xa4ss");
    // The bytes held in memory differ from the plain UTF-8 text.
    EXPECT_NE(Stored(s), "p\xc3\xa4ss");

    // A narrow string is kept byte for byte, including 0xff, which is not valid UTF-8.
    s.assign("raw\xff");
    EXPECT_EQ(Contents(s), "raw\xff");
    s.assign(wxString("abc"));
    EXPECT_EQ(Contents(s), "abc");

    s.Scrub();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(Contents(s), "");
}

TEST(SecureString, CopiesOwnSeparateBlocks)
{
    wxSecureString a;
    a.assign("secret");
    wxSecureString b(a);
    wxSecureString c;
    c = a;
    const wxSecureString& itself = c;
    c = itself;  // assigning itself keeps the contents
    EXPECT_EQ(Contents(b), "secret");
    EXPECT_EQ(Contents(c), "secret");
    // The copy has its own buffer, so scrubbing the original below leaves the copy intact.
    EXPECT_NE(Stored(a).data(), Stored(b).data());
    a.Scrub();
    EXPECT_EQ(Contents(b), "secret");
}

TEST(SecureString, Base64Contents)
{
    wxSecureString s;
    // Decodes to the three bytes abc, as the next check expects.
    s.assign("YWJj");
    unsigned char* bytes = nullptr;
    std::uint64_t length = 0;
    ASSERT_TRUE(s.getContentsBase64(&bytes, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "abc");
    OPENSSL_cleanse(bytes, length);
    free(bytes);

    wxSecureString empty;
    // Empty contents fail and leave the output pointer null.
    EXPECT_FALSE(empty.getContentsBase64(&bytes, &length));
    EXPECT_EQ(bytes, nullptr);

    wxSecureString notBase64;
    notBase64.assign("not base64!");
    EXPECT_FALSE(notBase64.getContentsBase64(&bytes, &length));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(SecureString, TextStreamWritesLineEndsOfItsMode)
{
    struct Case {
        wxEOL mode;
        const char* want;
    };
    // Each mode turns the newline into its own line end, and é is written as its two UTF-8 bytes.
    for (const Case& c : {Case{wxEOL_DOS, "a\r\nb\xc3\xa9"}, Case{wxEOL_UNIX, "a\nb\xc3\xa9"}, Case{wxEOL_MAC, "a\rb\xc3\xa9"}}) {
        wxMemoryOutputStream bytes;
        {
            // Scoped so that the stream is destroyed, and its output written, before the bytes are
            // read.
            wxSecureTextOutputStream text(bytes, c.mode);
            text << wxString(L"a\nb\u00e9");
            text.Write("", 0);
        }
        std::string written(bytes.GetSize(), '\0');
        bytes.CopyTo(&written[0], written.size());
        EXPECT_EQ(written, c.want);
    }
}

namespace {

// The bytes that a secure text stream writes for the text.
std::string WrittenBytes(const wxString& text, wxEOL mode, const wxMBConv& conv = wxConvUTF8)
{
    wxMemoryOutputStream bytes;
    {
        wxSecureTextOutputStream stream(bytes, mode, conv);
        stream.WriteString(text);
    }
    std::string written(bytes.GetSize(), '\0');
    bytes.CopyTo(&written[0], written.size());
    return written;
}

} // namespace

TEST(SecureString, TextStreamWritesTheConvertersBytesUpToTheFirstNul)
{
    struct Case {
        const wchar_t* text;
        size_t length;
        const char* want;
    };
    const Case cases[] = {
        {L"\u00e9\u20ac\U0001F600", 3, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {L"a\nb\n", 4, "a\r\nb\r\n"},
        {L"\xd800!", 2, "\xed\xa0\x80!"},  // a lone surrogate as the UTF-8 converter writes it
        {L"ab\0cd\n", 6, "ab"},             // the block ends at its first NUL
        {L"a\x110000", 2, ""},              // no UTF-8 form: the converter gives nothing
    };
    // The explicit length keeps characters after an embedded NUL in the wxString, so the cut at
    // the NUL comes from the stream itself.
    for (const Case& c : cases)
        EXPECT_EQ(WrittenBytes(wxString(c.text, c.length), wxEOL_DOS), c.want) << c.length;
    // Another converter is used as it is.
    EXPECT_EQ(WrittenBytes(L"\u00e9\n", wxEOL_UNIX, wxConvISO8859_1), "\xe9\n");
}
