// What the add-on library's tests share: UTF-16 records of the stand-in,
// message-buffer items, a clean debug-log state, and a reply time-out set for
// one test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/pipe_Server.h"

namespace AddonTest {

// The UTF-16LE units of a record.
inline std::u16string Units(const std::string& bytes)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return units;
}

// The first count - 1 TAB-separated tokens, and the rest as the last one.
inline std::vector<std::u16string> Tokens(const std::u16string& line, size_t count)
{
    std::vector<std::u16string> tokens;
    size_t start = 0;
    while (tokens.size() + 1 < count) {
        size_t tab = line.find(u'\t', start);
        if (tab == std::u16string::npos)
            break;
        tokens.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    tokens.push_back(line.substr(start));
    return tokens;
}

// Items of an IPC message buffer, written here without the add-on's code.
inline std::string Integer(std::int32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i) & 0xFF);
    return bytes;
}

inline std::string Text(const std::u16string& text)
{
    return Integer(static_cast<std::int32_t>(2 * (text.size() + 1))) + ZorPlatform::Utf16LeBytes(text + u'\0');
}

// The debug log as a fresh process has it: sending on, nothing counted.
inline void ResetDebugLog()
{
    CDebugLogState& state = DebugLogState();
    state.sendEnabled = true;
    state.retryCounter = 0;
    state.lastFailureTick = 0;
    state.logServerMissingReported = false;
}

// The pipe exchange's reply time-out while the object lives.
class CReplyTimeout {
public:
    explicit CReplyTimeout(unsigned milliseconds) { setenv(PIPE_REPLY_TIMEOUT_VARIABLE, std::to_string(milliseconds).c_str(), 1); }
    ~CReplyTimeout() { unsetenv(PIPE_REPLY_TIMEOUT_VARIABLE); }
};

} // namespace AddonTest
