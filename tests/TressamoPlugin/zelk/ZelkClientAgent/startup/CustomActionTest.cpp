// FwAddException as a custom action of the installer's custom-action server:
// the names from its CustomActionData, every line of the action in the
// installer's log as "ZelkClientAgent [hh:mm:ss:mmm]: <text>".
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "platform/ObjectBroker.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "platform/WindowsFirewall.h"
#include "support/ChildProcess.h"
#include "support/ComRegistration.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

// The log as UTF-8 lines (it is UTF-16LE with a byte-order mark and CR LF).
std::vector<std::string> LogLines(const std::string& path)
{
    std::string bytes;
    EXPECT_EQ(ReadTextFile(path, bytes), 0);
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += char16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8));
    std::vector<std::string> lines;
    std::string line;
    for (char c : Utf16ToUtf8(text)) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    return lines;
}

TEST(CustomAction, AddsTheNamedEntryAndLogsEveryLineIntoTheInstallerLog)
{
    HvaTest::CTempPlatformRoot root;
    ASSERT_EQ(HvaTest::CallLibraryEntry(HVA_NETFW_LIBRARY, "DllRegisterServer"), S_OK);
    std::filesystem::create_directories(root.Directory().Path() + "/drives/c/Windows");
    const std::string log = root.Directory().Path() + "/install.log";
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({HVA_CUSTOM_ACTION_SERVER, log, HVA_ZELK_CLIENT_AGENT, "FwAddException",
                                   "CustomActionData=Agent X;C:\\Agents\\hv_agent.exe"},
                                  output),
              0);
    EXPECT_EQ(output, "0\n");

    CFirewallState state;
    ASSERT_EQ(ReadFirewallState(state), S_OK);
    ASSERT_EQ(state.rules.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(state.rules[0].name), "Agent X");
    EXPECT_EQ(Utf16ToUtf8(state.rules[0].applicationName), "C:\\Agents\\hv_agent.exe");

    const std::regex actionLine(R"(ZelkClientAgent \[\d\d:\d\d:\d\d:\d\d\d\]: (.*))");
    // Every line between the installer's own two lines is one of the action's.
    std::vector<std::string> lines = LogLines(log);
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> texts;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, actionLine)) << lines[i];
        texts.push_back(match[1]);
    }
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "OS is Vista or greater - no need to start the SharedAccess service.");
    EXPECT_EQ(texts.back(), "[WindowsFirewallAddApp] Authorized application C:\\Agents\\hv_agent.exe is now enabled "
                            "in the firewall.");
}

} // namespace
