// What the SDK's tests share: the antivirus server stand-in with the add-on
// manager, the lines it received, and the debug-log lines its log server
// recorded.
#pragma once

#include <string>
#include <vector>

#include "../../../zelk/common/AddonTestSupport.h"
#include "support/TressamoServer.h"
#include "support/WaitUntil.h"
#include "zelk/common/DebugLog.h"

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

// Every line the log server has recorded so far, once a marker line written
// now has arrived after the lines written before it.
inline std::vector<std::u16string> AllLoggedLines(const CTressamoServer& server)
{
    static int markers = 0;
    std::u16string marker = u"[test marker " + ZorPlatform::Utf8ToUtf16(std::to_string(++markers)) + u"]";
    WriteDebugLog('D', u"test", 1, u"%s", marker.c_str());
    Logged(server, marker);
    return ReceivedLines(server, CTressamoServer::LOG_SERVER);
}

} // namespace VantorTest
