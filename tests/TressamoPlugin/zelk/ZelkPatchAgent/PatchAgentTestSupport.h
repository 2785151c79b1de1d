// What the deployment agent's step tests share: the antivirus server
// installed in the test's platform root with the add-on's component record,
// the test program itself as the module whose message table the texts come
// from, the stand-in's log server, and the recorded error report.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "support/HostInstallation.h"
#include "zelk/ZelkPatchAgent/PatchAgentState.h"
#include "zelk/common/CommonUtility.h"

namespace PatchAgentTest {

using HvaTest::CHostInstallation;

constexpr const char16_t* PLUGIN_VERSION = u"1.5.2373";
// As the add-on manager names it: "<platform>_<language>_<version>".
constexpr const char16_t* COMPONENT_VARIANT = u"1_1033_1.5.2373";

inline std::u16string SetupProgramPath()
{
    return std::u16string(CHostInstallation::SERVER_FOLDER) + u"Admin\\Utility\\SQL\\sql.exe";
}

// The component record's value as the registry holds it; "" when missing.
inline std::u16string ComponentValue(const std::u16string& name)
{
    ZorPlatform::CRegistryKey key;
    const std::u16string path = std::u16string(CHostInstallation::COMPONENT_ROOT) + u"\\TRESSA_ADDON_ZELK\\" + COMPONENT_VARIANT;
    if (key.Open(ZorPlatform::HKEY_LOCAL_MACHINE, path, ZorPlatform::KEY_QUERY_VALUE | ZorPlatform::KEY_WOW64_32KEY) != 0)
        return std::u16string();
    ZorPlatform::DWORD type = 0;
    std::string data;
    if (key.QueryValue(name, type, data) != 0)
        return std::u16string();
    return ZorPlatform::RegStringFromData(data);
}

class CPatchAgentFixture : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
        CHostInstallation::AddComponent(u"TRESSA_ADDON_ZELK", COMPONENT_VARIANT,
                                        {{u"ID", u"TRESSA_ADDON_ZELK"}, {u"Platform", u"1"}, {u"Language", u"1033"},
                                         {u"Version", PLUGIN_VERSION}, {u"Status", u"7"}});
        CPatchAgentState& state = PatchAgentState();
        state = CPatchAgentState();
        state.moduleFile = ZorPlatform::GetModuleFileName();
        state.pluginVersion = PLUGIN_VERSION;
        state.databaseType = SqlSetupType::Sql2008R2;
        SetSQLSetupProgramPath(SetupProgramPath());
    }

    // The stand-in "sql.exe" of the release as the server's setup program.
    static void InstallSetupProgram(const std::string& version)
    {
        const std::string target = CHostInstallation::LinuxPath(SetupProgramPath());
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::filesystem::copy_file(std::string(HVA_STANDINS_DIR) + "/sql-" + version + "/sql.exe", target,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    CHostInstallation m_host;
    VantorTest::CTressamoServer m_server;
};

} // namespace PatchAgentTest
