// What the SDK's tests share: the antivirus server stand-in with the add-on
// manager, the lines it received, and the debug-log lines its log server
// recorded.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "../../../zelk/common/AddonTestSupport.h"
#include "standins/tressamo_server/ServedPipe.h"
#include "support/TressamoServer.h"
#include "support/WaitUntil.h"
#include "zelk/common/logcl_Command.h"
#include "zelk/common/pipe_Util.h"

namespace VantorTest {

using HvaTest::CTressamoServer;

constexpr const char* VANTOR_MANAGER = "vantor_manager";

// The lines a pipe of the stand-in received, in order.
inline std::vector<std::u16string> ReceivedLines(const CTressamoServer& server, const char* label)
{
    std::vector<std::u16string> lines;
    for (const std::string& record : server.Records(label))
        lines.push_back(AddonTest::Units(record));
    return lines;
}

// Whether the log server recorded a line that holds the text (waiting for it).
inline bool Logged(const CTressamoServer& server, const std::u16string& text)
{
    return HvaTest::WaitUntil([&] {
        for (const std::u16string& line : ReceivedLines(server, CTressamoServer::LOG_SERVER)) {
            if (line.find(text) != std::u16string::npos)
                return true;
        }
        return false;
    });
}

// Every line the log server has recorded so far. Each instance of its pipe
// records what it holds before it reads the next client, while two instances
// may record in either order; so a marker line goes to every instance at once,
// and once each has recorded its marker, every line written before has arrived.
inline std::vector<std::u16string> AllLoggedLines(const CTressamoServer& server)
{
    static int markers = 0;
    const std::u16string marker = u"[test marker " + ZorPlatform::Utf8ToUtf16(std::to_string(++markers)) + u"]";
    std::vector<CPipeClient> instances(ZorPlatform::Standins::SERVED_PIPE_INSTANCES);
    for (CPipeClient& instance : instances)
        instance.Open(LOG_SERVER_PIPE_NAME);
    for (CPipeClient& instance : instances) {
        ZorPlatform::DWORD count = static_cast<ZorPlatform::DWORD>(2 * (marker.size() + 1));
        instance.Write(marker.c_str(), count);
        instance.Close();
    }
    HvaTest::WaitUntil([&] {
        const std::vector<std::u16string> lines = ReceivedLines(server, CTressamoServer::LOG_SERVER);
        const auto markerLines = std::count_if(lines.begin(), lines.end(), [&](const std::u16string& line) {
            return line.find(marker) != std::u16string::npos;
        });
        return markerLines == static_cast<long>(instances.size());
    });
    return ReceivedLines(server, CTressamoServer::LOG_SERVER);
}

} // namespace VantorTest
