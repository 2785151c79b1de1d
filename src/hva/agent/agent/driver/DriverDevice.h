// The filter driver's control device as the configuration store thread uses
// it. Every request returns a Win32 error code (0 = success).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <wx/string.h>

namespace ZorAgent {

class CDriverDevice {
public:
    virtual ~CDriverDevice() = default;

    // The driver's interface table: driver index by MAC (the raw bytes).
    virtual std::uint32_t GetInterfaces(std::map<std::string, std::uint32_t>& indexByMac) = 0;
    // Has the rule file compiled and loads the compiled configuration.
    virtual std::uint32_t SendCompiledConfig(const wxString& ruleFile) = 0;
    virtual std::uint32_t ClearBlacklist() = 0;
    virtual std::uint32_t Close() = 0;
};

// Test mode: stands for an open driver; every request succeeds without I/O.
class CTestModeDriverDevice : public CDriverDevice {
public:
    std::uint32_t GetInterfaces(std::map<std::string, std::uint32_t>& indexByMac) override
    {
        indexByMac.clear();
        return 0;
    }
    std::uint32_t SendCompiledConfig(const wxString&) override { return 0; }
    std::uint32_t ClearBlacklist() override { return 0; }
    std::uint32_t Close() override { return 0; }
};

} // namespace ZorAgent
