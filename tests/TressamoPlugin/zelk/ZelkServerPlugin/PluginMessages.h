// The plug-in's messages as the add-on manager hands them over: messages
// written here without the add-on's code, the plug-in loaded into the test
// program and fed through VantorPlugin_SetData, and the add-on's account in
// the registry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ServerPluginTestSupport.h"
#include "platform/DynamicLibraries.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "zelk/common/ProtectedValue.h"

namespace ServerPluginTest {

constexpr const char16_t* ACCOUNT_KEY = u"SOFTWARE\\Quellmark\\Tressamo\\Addon\\ZELK";

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

inline std::string PairItems(const Pairs& pairs)
{
    std::string bytes = Integer(static_cast<std::int32_t>(pairs.size()));
    for (const auto& [name, value] : pairs)
        bytes += Text(name) + Text(value);
    return bytes;
}

// A console UI request (1603).
inline std::string UIRequest(const Pairs& parameters, const Pairs& environment)
{
    return Integer(1603) + Text(ADDON_ID) + PairItems(parameters) + PairItems(environment);
}

// A client's result (1605) and a report of the client.
inline std::string ClientResult(const std::u16string& guid, const std::string& report)
{
    return Integer(1605) + Text(guid) + Integer(static_cast<std::int32_t>(report.size())) + report;
}

inline std::string Report(std::int32_t id, std::int32_t status, std::int32_t error, const std::u16string& text)
{
    return Integer(id) + Integer(status) + Integer(error) + Text(text);
}

// A REG_SZ value in the 32-bit view.
inline void SetRegistryText(const std::u16string& key, const std::u16string& name, const std::u16string& text)
{
    ZorPlatform::CRegistryKey opened;
    ASSERT_EQ(opened.Create(ZorPlatform::HKEY_LOCAL_MACHINE, key, ZorPlatform::KEY_ALL_ACCESS | ZorPlatform::KEY_WOW64_32KEY),
              ZorPlatform::ERROR_SUCCESS);
    ASSERT_EQ(opened.SetValue(name, ZorPlatform::REG_SZ, ZorPlatform::RegStringData(text)), ZorPlatform::ERROR_SUCCESS);
}

inline void DeleteRegistryValue(const std::u16string& key, const std::u16string& name)
{
    ZorPlatform::CRegistryKey opened;
    if (opened.Open(ZorPlatform::HKEY_LOCAL_MACHINE, key, ZorPlatform::KEY_ALL_ACCESS | ZorPlatform::KEY_WOW64_32KEY) ==
        ZorPlatform::ERROR_SUCCESS)
        opened.DeleteValue(name);
}

// The account as the deployment agent stores it, the password protected.
inline void SetAccount(const std::u16string& user, const std::u16string& password)
{
    SetRegistryText(ACCOUNT_KEY, u"ZELKUSER", user);
    ASSERT_EQ(WriteProtectedValue(ACCOUNT_KEY, u"ZELKPASS", ZorPlatform::CWipingU16String(password.begin(), password.end())),
              ZorPlatform::ERROR_SUCCESS);
}

// The plug-in of the add-on folder, loaded into the test program.
class CLoadedPlugin {
public:
    CLoadedPlugin() : m_plugin(ZorPlatform::LoadLibraryA(CHostInstallation::LinuxPath(PluginPath()).c_str()))
    {
        m_setData = reinterpret_cast<SetData>(ZorPlatform::GetProcAddress(m_plugin, "VantorPlugin_SetData"));
        m_free = reinterpret_cast<Free>(ZorPlatform::GetProcAddress(m_plugin, "VantorPlugin_Free"));
    }
    ~CLoadedPlugin()
    {
        if (m_plugin)
            ZorPlatform::FreeLibrary(m_plugin);
    }
    CLoadedPlugin(const CLoadedPlugin&) = delete;
    CLoadedPlugin& operator=(const CLoadedPlugin&) = delete;

    bool Loaded() const { return m_setData && m_free; }

    // The reply's bytes; the block is checked to exist, also for no bytes.
    std::string Send(const std::string& message) const
    {
        std::int32_t size = -1;
        void* block = nullptr;
        EXPECT_EQ(m_setData(nullptr, static_cast<std::int32_t>(message.size()), message.data(), &size, &block), 0);
        EXPECT_NE(block, nullptr);
        std::string reply(static_cast<const char*>(block), block && size > 0 ? static_cast<size_t>(size) : 0);
        EXPECT_EQ(m_free(block), 0);
        return reply;
    }

private:
    using SetData = std::int32_t (*)(void*, std::int32_t, const void*, std::int32_t*, void**);
    using Free = std::int32_t (*)(void*);

    ZorPlatform::HMODULE m_plugin;
    SetData m_setData = nullptr;
    Free m_free = nullptr;
};

} // namespace ServerPluginTest
