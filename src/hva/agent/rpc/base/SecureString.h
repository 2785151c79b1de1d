// Secrets in memory: wxSecureString holds bytes masked while they rest and
// wipes them whenever they are released or replaced; wxSecureTextOutputStream
// writes text without leaving plain copies behind.
#pragma once

#include <cstdint>

#include <wx/string.h>
#include <wx/txtstrm.h>

#include "rpc/base/Export.h"

class ZORRPC_API wxSecureString {
public:
    wxSecureString() = default;
    wxSecureString(const wxSecureString& other);
    wxSecureString& operator=(const wxSecureString& other);
    ~wxSecureString();

    // Stores the UTF-8 form of the text; null or empty leaves the string empty.
    wxSecureString& assign(const wchar_t* text);
    // Stores the bytes as they are.
    wxSecureString& assign(const char* text);
    wxSecureString& assign(const wxString& text);

    bool IsEmpty() const { return m_length == 0; }
    std::uint64_t Len() const { return m_length; }

    // Wipes and frees the storage.
    void Scrub();

    // An unmasked, NUL-terminated copy (malloc). The caller wipes it over the
    // length (OPENSSL_cleanse) and frees it. Null when empty or out of memory.
    void getContentsUtf8(char** contents, std::uint64_t* length, bool unused = false) const;

    // Decodes the contents as one line of Base64 into a new block (malloc) that
    // the caller wipes and frees. False when empty, out of memory or not Base64.
    bool getContentsBase64(unsigned char** contents, std::uint64_t* length) const;

private:
    void TakeOver(unsigned char* block, std::uint64_t length);

    unsigned char* m_data = nullptr;
    std::uint64_t m_length = 0;
};

class ZORRPC_API wxSecureTextOutputStream : public wxTextOutputStream {
public:
    explicit wxSecureTextOutputStream(wxOutputStream& stream, wxEOL mode = wxEOL_NATIVE,
                                      const wxMBConv& conv = wxConvUTF8);
    ~wxSecureTextOutputStream() override;

    void WriteString(const wxString& text) override;
    // Writes the bytes to the underlying stream unchanged.
    void Write(const void* bytes, size_t count);
};
