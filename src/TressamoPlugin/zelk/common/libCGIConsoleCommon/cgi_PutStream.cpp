/*
 * Writes the page to standard output. CPutStream turns text into bytes, UTF-8 by default or the
 * ANSI code page, and hands them to CPutStreamImpl, which writes them with _write. Byte blocks go
 * through the same implementation, with standard output in binary mode for the call. Narrow text
 * and numbers are first converted to UTF-16, so all three operator<< overloads end in WriteText.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_PutStream.h"

#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/CodePages.h"
#include "platform/TextMode.h"
#include "zelk/common/mbwc_MBWC.h"

using namespace ZorPlatform;

namespace brix {

void CPutStreamImpl::WriteBinary(const void* data, size_t size)
{
    // _setmode returns the previous mode, or -1 on failure; only a known previous mode is
    // restored.
    const int previous = _setmode(STDOUT_FILENO, _O_BINARY);
    _write(STDOUT_FILENO, data, size);
    if (previous != -1)
        _setmode(STDOUT_FILENO, previous);
}

void CPutStreamImpl::WriteText(const char* bytes, size_t size)
{
    _write(STDOUT_FILENO, bytes, size);
}

CPutStream::CPutStream(bool writeHeader) : m_impl(std::make_unique<CPutStreamImpl>())
{
    // The header goes through the same UTF-8 text path as the page.
    if (writeHeader)
        *this << "Pragma: no-cache\nContent-type: text/html;charset=utf-8\n\n";
}

// The implementation has no state, so a copy gets a fresh one and assignment keeps its own.
CPutStream::CPutStream(const CPutStream&) : m_impl(std::make_unique<CPutStreamImpl>()) {}

CPutStream& CPutStream::operator=(const CPutStream&)
{
    return *this;
}

CPutStream::~CPutStream() = default;

CPutStream& CPutStream::operator<<(const char16_t* text)
{
    WriteText(text, true);
    return *this;
}

CPutStream& CPutStream::operator<<(const char* text)
{
    if (!text)
        return *this;
    std::u16string wide;
    // A zero result means the conversion failed; with MB_ERR_INVALID_CHARS an invalid byte fails
    // it, and any partial output is dropped.
    if (MBWC::MBToWC(text, wide, CP_ACP, MB_ERR_INVALID_CHARS, nullptr) == 0)
        wide.clear();
    WriteText(wide.c_str(), true);
    return *this;
}

CPutStream& CPutStream::operator<<(std::int32_t value)
{
    // Decimal digits are the same in the ANSI code page, so this path leaves them unchanged.
    return *this << std::to_string(value).c_str();
}

void CPutStream::WriteText(const char16_t* text, bool utf8)
{
    if (!text)
        return;
    if (utf8) {
        const std::unique_ptr<char[]> bytes = EncodeUtf8Alloc(text);
        m_impl->WriteText(bytes.get(), std::strlen(bytes.get()));
        return;
    }
    std::string ansi;
    MBWC::WCToMB(text, ansi, CP_ACP, WC_COMPOSITECHECK, nullptr);
    m_impl->WriteText(ansi.data(), ansi.size());
}

void CPutStream::WriteBinary(const void* data, size_t size)
{
    m_impl->WriteBinary(data, size);
}

} // namespace brix
