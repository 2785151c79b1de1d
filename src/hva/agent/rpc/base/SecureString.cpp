/*
 * Keeps secrets in malloc'd blocks XOR-masked by position, and wipes every block with
 * OPENSSL_cleanse before freeing it. wxSecureString owns one block and its length. Each assign
 * first scrubs the old block, and the getters hand out a fresh unmasked copy that the caller must
 * wipe and free. wxSecureTextOutputStream converts text to bytes, writes them, and wipes its own
 * buffers after the write.
 */
#include "rpc/base/SecureString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include <openssl/crypto.h>
#include <wx/strconv.h>

#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace {

// Any value serves, as long as it is the same throughout.
constexpr unsigned char MASK_BASE = 0xA7;

// XOR with a key that grows by one per position, so applying it twice restores the bytes: byte 0
// is XORed with 0xA7, byte 1 with 0xA8, and the key wraps to 0x00 at byte 89.
void Mask(unsigned char* bytes, std::uint64_t length)
{
    for (std::uint64_t i = 0; i < length; ++i)
        bytes[i] ^= static_cast<unsigned char>(MASK_BASE + i);
}

void WipeAndFree(void* block, size_t length)
{
    if (block) {
        OPENSSL_cleanse(block, length);
        free(block);
    }
}

} // namespace

wxSecureString::wxSecureString(const wxSecureString& other)
{
    // The masked bytes are copied as they are, since the mask depends only on position; an empty
    // source or a failed allocation leaves this string empty.
    if (other.m_length == 0)
        return;
    auto* block = static_cast<unsigned char*>(malloc(other.m_length));
    if (!block)
        return;
    memcpy(block, other.m_data, other.m_length);
    TakeOver(block, other.m_length);
}

wxSecureString& wxSecureString::operator=(const wxSecureString& other)
{
    if (this != &other) {
        Scrub();
        // The copy owns the new block. Its fields are cleared after the hand-over so its
        // destructor does not wipe the block now held here.
        wxSecureString copy(other);
        TakeOver(copy.m_data, copy.m_length);
        copy.m_data = nullptr;
        copy.m_length = 0;
    }
    return *this;
}

wxSecureString::~wxSecureString()
{
    Scrub();
}

void wxSecureString::TakeOver(unsigned char* block, std::uint64_t length)
{
    m_data = block;
    m_length = length;
}

wxSecureString& wxSecureString::assign(const wchar_t* text)
{
    Scrub();
    if (!text || !*text)
        return *this;
    size_t length = 0;
    wxCharBuffer utf8 = wxConvUTF8.cWC2MB(text, wxNO_LEN, &length);
    if (!utf8.data() || length == 0)
        return *this;
    // The converted block becomes the storage; no second plain copy is made.
    auto* block = reinterpret_cast<unsigned char*>(utf8.release());
    Mask(block, length);
    TakeOver(block, length);
    return *this;
}

wxSecureString& wxSecureString::assign(const char* text)
{
    Scrub();
    if (!text || !*text)
        return *this;
    char* block = strdup(text);
    if (!block)
        return *this;
    size_t length = strlen(block);
    Mask(reinterpret_cast<unsigned char*>(block), length);
    TakeOver(reinterpret_cast<unsigned char*>(block), length);
    return *this;
}

wxSecureString& wxSecureString::assign(const wxString& text)
{
    return assign(text.wc_str());
}

void wxSecureString::Scrub()
{
    WipeAndFree(m_data, m_length);
    m_data = nullptr;
    m_length = 0;
}

void wxSecureString::getContentsUtf8(char** contents, std::uint64_t* length, bool) const
{
    *contents = nullptr;
    *length = m_length;
    if (m_length == 0)
        return;
    // One byte more for the terminator, which the stored block does not have.
    auto* copy = static_cast<unsigned char*>(malloc(m_length + 1));
    if (!copy)
        return;
    memcpy(copy, m_data, m_length);
    // Masking the copy again removes the mask.
    Mask(copy, m_length);
    copy[m_length] = 0;
    *contents = reinterpret_cast<char*>(copy);
}

bool wxSecureString::getContentsBase64(unsigned char** contents, std::uint64_t* length) const
{
    *contents = nullptr;
    *length = 0;
    char* text = nullptr;
    std::uint64_t textLength = 0;
    getContentsUtf8(&text, &textLength);
    if (!text)
        return false;
    std::string bytes;
    bool valid = ZorRpc::DecodeBase64(text, textLength, bytes);
    // The plain text is wiped as soon as it is decoded, whether or not it was valid.
    WipeAndFree(text, textLength);
    if (!valid) {
        OPENSSL_cleanse(&bytes[0], bytes.size());
        return false;
    }
    // A Base64 text never decodes to more bytes than its length.
    auto* block = static_cast<unsigned char*>(malloc(textLength));
    if (!block) {
        OPENSSL_cleanse(&bytes[0], bytes.size());
        return false;
    }
    memcpy(block, bytes.data(), bytes.size());
    *length = bytes.size();
    OPENSSL_cleanse(&bytes[0], bytes.size());
    *contents = block;
    return true;
}

wxSecureTextOutputStream::wxSecureTextOutputStream(wxOutputStream& stream, wxEOL mode, const wxMBConv& conv)
    : wxTextOutputStream(stream, mode, conv)
{
}

wxSecureTextOutputStream::~wxSecureTextOutputStream() = default;

namespace {

// wxWidgets makes its UTF-8 converter at its first use, without a lock: made
// while the library loads, before two threads can race to make it.
[[maybe_unused]] const wxMBConv& s_utf8MadeAtLoad = wxConvUTF8;

// The UTF-8 converter's bytes for the text, each line feed replaced by the
// line end of the mode, cut at the first NUL as the converted block is;
// false, and nothing to write, when a character has no UTF-8 form. The output
// has room for four bytes a character.
bool EncodeUtf8Lines(const wxString& text, wxEOL mode, char* out, size_t& written)
{
    const wchar_t* characters = text.wc_str();
    size_t length = text.length();
    char* next = out;
    char* nul = nullptr;
    // For example, 'é' (U+00E9) gives 0xC3 0xA9, and a line feed in wxEOL_DOS mode gives 0x0D
    // 0x0A. A NUL is still written but marks where the result ends, and the bytes after it are
    // wiped.
    for (size_t i = 0; i < length; ++i) {
        auto code = static_cast<std::uint32_t>(characters[i]);
        if (code < 0x80) {
            if (code == '\n' && mode == wxEOL_DOS)
                *next++ = '\r';
            else if (code == '\n' && mode == wxEOL_MAC)
                code = '\r';
            else if (code == 0 && !nul)
                nul = next;
            *next++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *next++ = static_cast<char>(0xC0 | (code >> 6));
            *next++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *next++ = static_cast<char>(0xE0 | (code >> 12));
            *next++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *next++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code <= 0x10FFFF) {
            *next++ = static_cast<char>(0xF0 | (code >> 18));
            *next++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *next++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *next++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // A code above U+10FFFF makes the whole text fail; what was already encoded is wiped.
            OPENSSL_cleanse(out, static_cast<size_t>(next - out));
            return false;
        }
    }
    // For "ab\0cd", written is 2 and the last three bytes are wiped.
    written = static_cast<size_t>((nul ? nul : next) - out);
    if (next != out + written)
        OPENSSL_cleanse(out + written, static_cast<size_t>(next - out) - written);
    return true;
}

} // namespace

void wxSecureTextOutputStream::WriteString(const wxString& text)
{
    // The UTF-8 converter's work is done here in one pass, without a wide copy.
    if (typeid(*m_conv) == typeid(wxMBConvStrictUTF8)) {
        // Only a converter whose exact type is wxMBConvStrictUTF8 takes this path; others go
        // through the general conversion below.
        char stack[1024];
        // Four bytes a character is the most EncodeUtf8Lines writes, counting a DOS line end as
        // two. The heap is used only above 1024 bytes, that is, for texts of over 256 characters.
        size_t room = text.length() * 4;
        std::unique_ptr<char[]> heap(room > sizeof stack ? new char[room] : nullptr);
        char* bytes = heap ? heap.get() : stack;
        size_t length = 0;
        if (EncodeUtf8Lines(text, m_mode, bytes, length)) {
            m_output.Write(bytes, length);
            OPENSSL_cleanse(bytes, length);
        }
        return;
    }
    wxString copy;
    // An eighth more room covers the carriage returns that DOS line ends add.
    copy.reserve(text.length() + text.length() / 8);
    for (wxUniChar c : text) {
        if (c != '\n')
            copy += c;
        else if (m_mode == wxEOL_DOS)
            copy += wxS("\r\n");
        else if (m_mode == wxEOL_MAC)
            copy += wxS('\r');
        else
            copy += c;
    }
    size_t length = 0;
    wxCharBuffer bytes = m_conv->cWC2MB(copy.wc_str(), copy.length(), &length);
    if (bytes.data()) {
        // Cut at the first NUL, as the UTF-8 path does.
        length = strnlen(bytes.data(), length);
        m_output.Write(bytes.data(), length);
        OPENSSL_cleanse(bytes.data(), length);
    }
    // The line-converted copy is handed to ZorRpc::Scrub before it goes out of scope.
    ZorRpc::Scrub(copy);
}

void wxSecureTextOutputStream::Write(const void* bytes, size_t count)
{
    // No conversion and no wiping: the caller owns these bytes.
    m_output.Write(bytes, count);
}
