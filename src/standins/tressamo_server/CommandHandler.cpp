/*
 * Handles one request of a served pipe. It records the bytes under the handler's label and splits
 * the UTF-16LE line at TABs. It reads the knobs for the command named by the first token, then
 * sends the reply to the pipe named by the second. The reply is either a cached block of letters,
 * when reply.bytes or reply.mode=empty fixes a size, or the command table's answer as UTF-16LE
 * bytes.
 */
#include "CommandHandler.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "ServedPipe.h"
#include "platform/WideText.h"

namespace ZorPlatform::Standins {

namespace {

constexpr size_t REPLY_PIECE = 1024;

// Low byte first, so u'A' (0x0041) becomes the bytes 0x41, 0x00.
std::string BytesOf(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// n bytes: the UTF-16LE letters a to z over and over, made once for each
// size, so that a reply of megabytes is not made again for every request.
CCommandHandler::Reply Letters(size_t n)
{
    static std::mutex lock;
    static std::map<size_t, CCommandHandler::Reply> made;
    std::lock_guard<std::mutex> guard(lock);
    CCommandHandler::Reply& letters = made[n];
    if (!letters) {
        std::string bytes(n, '\0');
        // Only even offsets are set and odd ones stay zero, so each letter is one UTF-16LE unit;
        // n=5 gives 'a',0,'b',0,'c', ending on a lone low byte.
        for (size_t i = 0; i < n; i += 2)
            bytes[i] = static_cast<char>('a' + (i / 2) % 26);
        letters = std::make_shared<const std::string>(std::move(bytes));
    }
    return letters;
}

} // namespace

std::vector<std::u16string> SplitCommandLine(const std::string& bytes)
{
    // Starts with one empty token, so "a\tb" gives two tokens, a line without TAB gives one, and
    // an odd trailing byte is dropped.
    std::vector<std::u16string> tokens(1);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit == u'\t')
            tokens.emplace_back();
        else
            tokens.back() += unit;
    }
    return tokens;
}

CCommandHandler::Reply CCommandHandler::ReplyOf(const std::vector<std::u16string>& tokens, const CStateView& state) const
{
    // -1 stands for unset; reply.mode=empty overrides any reply.bytes with zero.
    long size = state.KnobNumber("reply.bytes", -1);
    if (state.Knob("reply.mode") == "empty")
        size = 0;
    if (size >= 0)
        return Letters(static_cast<size_t>(size));
    // A command the table does not know is answered with no bytes.
    return std::make_shared<const std::string>(BytesOf(m_table.Answer(tokens, state).value_or(std::u16string())));
}

void CCommandHandler::Handle(const CRequest& request) const
{
    m_records.Keep(m_label, request);
    std::vector<std::u16string> tokens = SplitCommandLine(request.bytes);
    // A line without a reply-pipe token is kept in the records but never answered.
    if (tokens.size() < 2)
        return;
    CStateView state(m_state.Read(), Utf16ToUtf8(tokens[0]));
    if (state.Knob("reply.mode") == "silent")
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(state.KnobNumber("reply.delayMs", 0)));
    size_t piece = state.KnobNumber("reply.oneMessage", 0) ? 0 : REPLY_PIECE;
    DWORD error = state.Knob("reply.mode") == "cut" ? SendCutToPipe(tokens[1], *ReplyOf(tokens, state))
                                                    : SendToPipe(tokens[1], *ReplyOf(tokens, state), piece);
    if (error)
        std::fprintf(stderr, "tressamo_server: reply to %s failed: %u\n", Utf16ToUtf8(tokens[1]).c_str(), error);
}

} // namespace ZorPlatform::Standins
