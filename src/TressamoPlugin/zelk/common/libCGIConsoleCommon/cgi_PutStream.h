// The console CGI page's output: text in UTF-8 (or the ANSI code page) to
// standard output in text mode, where a line feed goes out as CR LF, and byte
// blocks unchanged, for downloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zelk/common/libCGIConsoleCommon/cgi_Export.h"

namespace brix {

class CPutStreamImpl {
public:
    // The block unchanged: standard output in binary mode for the write, its
    // previous mode afterwards.
    void WriteBinary(const void* data, size_t size);
    void WriteText(const char* bytes, size_t size);
};

class CGI_CONSOLE_EXPORT CPutStream {
public:
    // With writeHeader, the minimal header: no caching, HTML in UTF-8.
    explicit CPutStream(bool writeHeader = false);
    // A copy writes through an implementation of its own.
    CPutStream(const CPutStream& other);
    CPutStream& operator=(const CPutStream& other);
    ~CPutStream();

    CPutStream& operator<<(const char16_t* text);
    // ANSI text; null writes nothing, text that does not convert writes "".
    CPutStream& operator<<(const char* text);
    CPutStream& operator<<(std::int32_t value);
    // utf8 false: in the ANSI code page.
    void WriteText(const char16_t* text, bool utf8);
    void WriteBinary(const void* data, size_t size);

private:
    std::unique_ptr<CPutStreamImpl> m_impl;
};

} // namespace brix
