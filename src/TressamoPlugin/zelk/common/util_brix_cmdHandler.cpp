/*
 * CCmdProtocol keeps one line of text: the builder appends tokens joined by the separator, and the
 * parser walks the same line with a read position, handing each token to a callback that copies it
 * into a string or a fixed buffer. The free functions name a reply pipe and run one exchange: a
 * local CPipeServer opens the reply pipe, the request goes to the TRESSA command pipe, and
 * FetchCmd reads the answer.
 */
#include "zelk/common/util_brix_cmdHandler.h"

#include <cstring>

#include "platform/CodePages.h"
#include "platform/CRuntime.h"
#include "platform/Threads.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/pipe_Util.h"

using namespace ZorPlatform;

namespace brix {

namespace {

constexpr std::uint32_t INITIAL_RESERVE = 1024;
// A numeric token is read from a 20-character buffer.
constexpr int NUMBER_BUFFER = 20;

} // namespace

CCmdProtocol::CCmdProtocol() : m_separator(u"\t")
{
    m_line.reserve(INITIAL_RESERVE);
}

CCmdProtocol::CCmdProtocol(const char16_t* text, std::uint32_t byteCount) : m_separator(u"\t")
{
    // The byte count is halved into UTF-16 units, so an odd last byte is dropped.
    if (text)
        m_line.assign(text, byteCount == NUL_TERMINATED ? Utf16Length(text) : byteCount / 2);
    // Parsed text that is not empty counts as already holding a first token, so a token appended
    // to it is preceded by the separator.
    m_firstToken = m_line.empty();
}

CCmdProtocol::~CCmdProtocol() = default;

CCmdProtocol& CCmdProtocol::AppendToken(const char16_t* token, std::uint32_t length)
{
    size_t count = !token ? 0 : length == NUL_TERMINATED ? Utf16Length(token) : length;
    size_t room = m_line.capacity() - m_line.size();
    if (room < count + m_separator.size() && m_line.capacity() != 0)
        m_line.reserve(m_line.capacity() * 2);
    // A null token still costs a separator and leaves an empty field: Scan, null and 5 build Scan,
    // TAB, TAB, 5.
    if (m_firstToken)
        m_firstToken = false;
    else
        m_line += m_separator;
    if (token)
        m_line.append(token, count);
    return *this;
}

CCmdProtocol& CCmdProtocol::operator<<(std::int32_t value)
{
    return AppendToken(FormatText(u"%d", value).c_str());
}

CCmdProtocol& CCmdProtocol::operator<<(std::uint32_t value)
{
    return AppendToken(FormatText(u"%u", value).c_str());
}

CCmdProtocol& CCmdProtocol::operator<<(const char* text)
{
    if (!text)
        return AppendToken(nullptr);
    // The first call measures the units including the NUL; when conversion fails the token is one
    // NUL, which AppendToken reads as empty.
    int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::u16string token(static_cast<size_t>(units > 0 ? units : 1), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, token.data(), units);
    return AppendToken(token.c_str());
}

CCmdProtocol& CCmdProtocol::NextToken(TokenCallback callback, void* target)
{
    if (m_readPos >= m_line.size()) {
        callback(target, m_line, -1, -1);
        return *this;
    }
    // Any single character of the separator ends a token, not only the separator as a whole.
    size_t end = m_line.find_first_of(m_separator, m_readPos);
    size_t stop = end == std::u16string::npos ? m_line.size() : end;
    callback(target, m_line, static_cast<int>(m_readPos), static_cast<int>(stop - m_readPos));
    // The position moves past the separator, so a trailing TAB yields no empty last token, while
    // two TABs in a row yield one of length 0.
    m_readPos = static_cast<std::uint32_t>(end == std::u16string::npos ? m_line.size() : end + 1);
    return *this;
}

void CCmdProtocol::AssignToken(void* string, const std::u16string& line, int start, int length)
{
    auto& target = *static_cast<std::u16string*>(string);
    if (start < 0)
        target.clear();
    else
        target.assign(line, static_cast<size_t>(start), static_cast<size_t>(length));
}

void CCmdProtocol::CopyToken(void* tokenBuffer, const std::u16string& line, int start, int length)
{
    auto& target = *static_cast<CTokenBuffer*>(tokenBuffer);
    if (target.capacity <= 0)
        return;
    // At most capacity - 1 units are copied so the NUL fits: a 25-unit token in the 20-unit number
    // buffer keeps 19.
    int count = start < 0 ? 0 : std::min(length, target.capacity - 1);
    if (count > 0)
        memcpy(target.buffer, line.data() + start, static_cast<size_t>(count) * sizeof(char16_t));
    target.buffer[count] = 0;
}

CCmdProtocol& CCmdProtocol::operator>>(std::int32_t& value)
{
    char16_t digits[NUMBER_BUFFER];
    CTokenBuffer target{digits, NUMBER_BUFFER};
    NextToken(CopyToken, &target);
    value = _wtoi(digits);
    return *this;
}

CCmdProtocol& CCmdProtocol::operator>>(std::int16_t& value)
{
    std::int32_t wide = 0;
    *this >> wide;
    // The value is cut to 16 bits: 70000 becomes 4464.
    value = static_cast<std::int16_t>(wide);
    return *this;
}

CCmdProtocol& CCmdProtocol::operator>>(std::uint32_t& value)
{
    char16_t digits[NUMBER_BUFFER];
    CTokenBuffer target{digits, NUMBER_BUFFER};
    NextToken(CopyToken, &target);
    value = ZorPlatform::wcstoul(digits, nullptr, 10);
    return *this;
}

CCmdProtocol& CCmdProtocol::ReadNarrow(char* out, std::int32_t size)
{
    std::u16string token;
    // The token is consumed even when out is null or size is not positive.
    NextToken(AssignToken, &token);
    if (!out || size <= 0)
        return *this;
    // Zero-filling and converting into size - 1 bytes keep the last byte a NUL.
    memset(out, 0, static_cast<size_t>(size));
    // A token too long for the buffer is cut at a whole character.
    if (!token.empty())
        WideCharToMultiByte(CP_ACP, 0, token.data(), static_cast<int>(token.size()), out, size - 1, nullptr, nullptr);
    return *this;
}

CCmdProtocol& CCmdProtocol::Skip(std::int32_t count)
{
    // Skipping stops at the end of the line, so a count past the last token leaves the reader
    // exhausted.
    for (std::int32_t i = 0; i < count && m_readPos < m_line.size(); ++i) {
        size_t end = m_line.find_first_of(m_separator, m_readPos);
        m_readPos = static_cast<std::uint32_t>(end == std::u16string::npos ? m_line.size() : end + 1);
    }
    return *this;
}

} // namespace brix

namespace {

const char16_t* const SOURCE = u"util_brix_cmdHandler";

} // namespace

std::u16string MakeReplyPipeName(const char16_t* tag, const char16_t* command)
{
    // Example: tag 0203, command Scan, tick count 123456 and thread 4321 give 0203Scan1234564321;
    // a tick count above INT32_MAX prints with a minus sign.
    return FormatText(u"%s%s%d%d", tag, command, static_cast<std::int32_t>(GetTickCount()),
                      static_cast<std::int32_t>(GetCurrentThreadId()));
}

std::u16string BRIXCmdMgr_MakeReplyPipeName(const char16_t* command)
{
    return MakeReplyPipeName(u"0203", command);
}

bool SendToCommandHandler(const char16_t* request, DWORD byteCount, const char16_t* replyPipe, std::u16string& reply)
{
    CPipeServer server;
    // FetchCmd runs only after the request was delivered, so a failed send leaves reply untouched;
    // the null user object makes the server use the thread's own event.
    return PipeSendAndRecvW(request, byteCount, replyPipe, TRESSA_COMMAND_PIPE, server, nullptr) && server.FetchCmd(reply);
}

bool BRIXCmdMgr_SendCommandToTRESSA(const brix::CCmdProtocol& request, const std::u16string& replyPipe, std::u16string& reply)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[BRIX Util] ==> BRIXCmdMgr_SendCommandToTRESSA(%s)", replyPipe.c_str());
    const std::u16string& line = request.Line();
    WriteDebugLog(8, SOURCE, __LINE__, u"[BRIX Util] Send pipe command: %s", line.c_str());
    // The byte count is the line's length times two, with no NUL sent.
    bool done = SendToCommandHandler(line.c_str(), static_cast<DWORD>(line.size() * sizeof(char16_t)), replyPipe.c_str(), reply);
    WriteDebugLog(8, SOURCE, __LINE__, u"[BRIX Util] <== BRIXCmdMgr_SendCommandToTRESSA(%s), %d", replyPipe.c_str(), done ? 1 : 0);
    return done;
}
