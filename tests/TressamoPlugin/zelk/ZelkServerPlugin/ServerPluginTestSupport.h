// The server plug-in installed in the add-on folder of a host installation in
// the test's platform root, beside the antivirus server stand-in, and run as
// its hosts run it: by the rundll-style runner, by the stand-in's plug-in
// host, or loaded into the test program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/Environment.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/HostInstallation.h"

namespace ServerPluginTest {

using HvaTest::CHostInstallation;
using HvaTest::CTressamoServer;

constexpr const char16_t* PLUGIN_FOLDER = u"C:\\Program Files\\Quellmark\\Tressamo\\Addon\\Zelkora";
constexpr const char16_t* ADDON_ID = u"TRESSA_ADDON_ZELK";
constexpr const char* REGISTER = "vantormgr_VANTOR_PLUGIN_REGISTER";
constexpr const char* UNREGISTER = "vantormgr_VANTOR_PLUGIN_UNREGISTER";

inline std::u16string PluginPath()
{
    return std::u16string(PLUGIN_FOLDER) + u"\\zelk_plugin.dll";
}

using AddonTest::Integer;
using AddonTest::Text;

// The registration the add-on manager keeps; empty when there is none.
inline std::string KeptRecord()
{
    std::ifstream file(ZorPlatform::PlatformPath("tressamo/vantor/TRESSA_ADDON_ZELK/record"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class CServerPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        m_server = std::make_unique<CTressamoServer>(InitialState());
        ASSERT_TRUE(m_server->Started()) << m_server->Output();
        const std::string plugin = CHostInstallation::LinuxPath(PluginPath());
        std::filesystem::create_directories(std::filesystem::path(plugin).parent_path());
        std::filesystem::copy_file(HVA_ZELK_PLUGIN, plugin);
    }

    virtual CTressamoServer::State InitialState() const { return {}; }

    // The runner on the plug-in's entry: its exit status.
    static int RunEntry(const std::string& entry, const std::string& arguments, std::string& output)
    {
        return HvaTest::RunProgram({HVA_RUNDLL, ZorPlatform::Utf16ToUtf8(PluginPath()) + "," + entry, arguments}, output);
    }

    // Each request of the add-on manager: the command, the reply pipe, the
    // byte count and the message bytes.
    std::vector<std::vector<std::u16string>> ManagerRequests() const
    {
        std::vector<std::vector<std::u16string>> requests;
        for (const std::string& record : m_server->Records(VantorTest::VANTOR_MANAGER))
            requests.push_back(AddonTest::Tokens(AddonTest::Units(record), 4));
        return requests;
    }

    bool Logged(const std::u16string& text) const { return VantorTest::Logged(*m_server, text); }

    CHostInstallation m_host;
    std::unique_ptr<CTressamoServer> m_server;
};

} // namespace ServerPluginTest
