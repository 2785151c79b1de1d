// Host command lines: the antivirus server's command handlers take one line
// of UTF-16 text of TAB-separated tokens (the command name, the name of a
// reply pipe the caller has opened, then the command's arguments; numbers as
// decimal text; no terminating NUL on the wire), connect to the reply pipe,
// write their answer and close it. brix::CCmdProtocol builds and parses such
// lines; the SDK's requests go through BRIXCmdMgr_SendCommandToTRESSA.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace brix {

class CCmdProtocol {
public:
    // A length that stands for "up to the NUL".
    static constexpr std::uint32_t NUL_TERMINATED = 0xFFFFFFFFu;

    // Hands a token to a target: (target, line, start index, length), or
    // (target, line, -1, -1) when none is left.
    using TokenCallback = void (*)(void* target, const std::u16string& line, int start, int length);
    // Targets of the two callbacks this class provides.
    static void AssignToken(void* string, const std::u16string& line, int start, int length);
    struct CTokenBuffer {
        char16_t* buffer;
        int capacity;
    };
    static void CopyToken(void* tokenBuffer, const std::u16string& line, int start, int length);

    // A builder.
    CCmdProtocol();
    // A parser of byteCount / 2 characters of text (up to its NUL for NUL_TERMINATED).
    CCmdProtocol(const char16_t* text, std::uint32_t byteCount);
    virtual ~CCmdProtocol();

    CCmdProtocol& AppendToken(const char16_t* token, std::uint32_t length = NUL_TERMINATED);
    CCmdProtocol& operator<<(std::int32_t value);
    CCmdProtocol& operator<<(std::uint32_t value);
    // Text of the ANSI code page, as one token.
    CCmdProtocol& operator<<(const char* text);

    CCmdProtocol& NextToken(TokenCallback callback, void* target);
    // Numbers from at most the first 19 characters of the next token; a
    // missing, empty or junk token gives 0.
    CCmdProtocol& operator>>(std::int32_t& value);
    CCmdProtocol& operator>>(std::int16_t& value);
    CCmdProtocol& operator>>(std::uint32_t& value);
    // The next token in the ANSI code page, cut at a whole character to fit size bytes with its NUL.
    CCmdProtocol& ReadNarrow(char* out, std::int32_t size);
    CCmdProtocol& Skip(std::int32_t count);

    const std::u16string& Line() const { return m_line; }
    // The characters that end a token (a TAB unless changed).
    void SetSeparator(const std::u16string& separator) { m_separator = separator; }

private:
    std::u16string m_separator;
    std::u16string m_line;
    std::uint32_t m_readPos = 0;
    bool m_firstToken = true;
};

} // namespace brix

// Receives the bytes of a complete reply.
class COutputBufferCallback {
public:
    virtual ~COutputBufferCallback() = default;
    virtual void OnOutput(const std::string& bytes) = 0;
};

// The antivirus server's command handler manager, and its add-on manager's.
constexpr const char16_t* TRESSA_COMMAND_PIPE = u"Quellmark TRESSA Command Handler Manager";
constexpr const char16_t* VANTOR_MANAGER_PIPE = u"Quellmark PlovVantorMgr Command Handler Manager";

// A reply-pipe name: the tag, the command, the tick count and the thread id,
// each number as a signed 32-bit decimal, run together. Tag "0203" is the
// SDK's (BRIXCmdMgr_), "0202" the console CGI library's (cmdao_).
std::u16string MakeReplyPipeName(const char16_t* tag, const char16_t* command);
std::u16string BRIXCmdMgr_MakeReplyPipeName(const char16_t* command);

// One exchange with the command handler manager: the reply pipe opened, the
// request (byteCount bytes of UTF-16) written, the reply read. True when the
// request was delivered and the reply pipe read until the handler closed it;
// reply is left untouched when the request was not delivered.
bool SendToCommandHandler(const char16_t* request, ZorPlatform::DWORD byteCount, const char16_t* replyPipe, std::u16string& reply);
bool BRIXCmdMgr_SendCommandToTRESSA(const brix::CCmdProtocol& request, const std::u16string& replyPipe, std::u16string& reply);
