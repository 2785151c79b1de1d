#include "platform/DebugOutput.h"

#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/Environment.h"
#include "platform/LocalSockets.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// One unbound socket per process sends every line.
int SenderSocket()
{
    static const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return sender;
}

void SendLines(std::string_view text)
{
    if (text.empty())
        return;
    // A folder that another account made could hold anybody's socket.
    sockaddr_un address{};
    if (!IsPrivateDirectory(DebugOutputFolder()) || !LocalSocketAddress(DebugOutputSocketPath(), address))
        return;
    const int sender = SenderSocket();
    if (sender < 0)
        return;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        // Nobody listening (ENOENT, ECONNREFUSED) or a full queue: the line is dropped.
        ::sendto(sender, text.data() + start, end - start, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address);
        start = end + 1;
    }
}

} // namespace

std::string DebugOutputFolder()
{
    return PlatformPath("debug-output");
}

std::string DebugOutputSocketPath()
{
    return DebugOutputFolder() + "/viewer";
}

void OutputDebugStringA(const char* text)
{
    if (text)
        SendLines(text);
}

void OutputDebugStringW(const char16_t* text)
{
    if (text)
        SendLines(Utf16ToUtf8(text));
}

} // namespace ZorPlatform
