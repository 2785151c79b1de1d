// The rule writers of the filter driver's engines. After every change of the
// security configuration the configuration store thread has each writer put
// its engine's part into the rule document that the payload compiler reads, in
// three passes per document (PreUpdate, Update, PostUpdateCleanup), always
// with the configuration lock held. The base holds what both writers share:
// the "SystemSetting" element, the expansion of a filter assignment into
// installed filters, the driver's interface bit mask, the schedule check, the
// parsers of IP and port lists and the decoded rule code.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

#include "rpc/base/SecureString.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {
class CFilterBase;
class CInterface;
class CInterfaces;
class CIP;
class CIPList;
class CSchedule;
class CSecurityConfiguration;
class XMLObject;
class XMLObjectList;
} // namespace ZorRpc

namespace ZorAgent {

class CConfigUpdateThread;

// An item of an IP list: an address with its mask, or a range of addresses;
// both addresses in network byte order.
struct CIpRange {
    enum Kind { ADDRESS_AND_MASK = 0, RANGE = 1 };
    int kind = ADDRESS_AND_MASK;
    std::uint32_t first = 0;
    std::uint32_t second = 0;  // the mask, or the last address of the range

    bool operator==(const CIpRange& other) const
    {
        return kind == other.kind && first == other.first && second == other.second;
    }
};

// An item of a port text; low is never above high.
struct CPortRange {
    std::uint16_t low = 0;
    std::uint16_t high = 0;

    bool operator==(const CPortRange& other) const { return low == other.low && high == other.high; }
};

// One row of an engine's settings table: the attribute's XML name, which is
// also the setting's, and what its value is divided by (times in 100 ns to
// milliseconds).
struct CEngineSetting {
    const wchar_t* name;
    std::int64_t divisor;
};

class CDriverInterface {
public:
    virtual ~CDriverInterface();

    // The engine's name, the filter word of its events and its number.
    virtual wxString GetName() const = 0;
    virtual wxString GetFilterType() const = 0;
    virtual int GetEngineId() const = 0;
    // Starts a document: the settings of the engine. Writes nothing here.
    virtual bool PreUpdate(const ZorRpc::CSecurityConfiguration& configuration, wxSecureTextOutputStream& stream);
    // Forgets what the document installed.
    virtual bool PostUpdateCleanup();
    // Installs the engine's filters for the host's interfaces and writes its
    // elements; true counts as a change of the rules, false fails the document.
    virtual bool Update(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterfaces& interfaces,
                        wxSecureTextOutputStream& stream) = 0;
    // Records a filter for an interface (none: all) or one of its addresses.
    virtual bool InstallFilter(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CFilterBase& filter,
                               const ZorRpc::CInterface* interface, const ZorRpc::CIP* address) = 0;

    // Turns one assignment into InstallFilter calls for the interfaces of the
    // list that it names; false when one failed or when it names an interface
    // that the configuration has, available, and the host lacks (event 2022).
    bool InstallFilterFromAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                     const ZorRpc::CInterfaces& interfaces, const ZorRpc::CFilterBase& filter,
                                     bool all, int interfaceId, int interfaceTypeId, int ipId);

    // InstallFilterFromAssignment for each assignment of a list that is not
    // disabled and names a filter that findFilter finds; a missing filter is
    // the warning 2020 and does not fail the result.
    bool InstallAssignedFilters(const ZorRpc::CSecurityConfiguration& configuration,
                                const ZorRpc::CInterfaces& interfaces, const ZorRpc::XMLObjectList& assignments,
                                const std::function<const ZorRpc::CFilterBase*(int id)>& findFilter);

    // One " <SystemSetting name=... value=... />" line; a text value is escaped.
    static void WriteSystemSetting(wxSecureTextOutputStream& stream, const wxString& name, const wxString& value);
    static void WriteSystemSetting(wxSecureTextOutputStream& stream, const wxString& name, std::int64_t value);
    static void WriteSystemSetting(wxSecureTextOutputStream& stream, const wxString& name, int value);
    static void WriteSystemSetting(wxSecureTextOutputStream& stream, const wxString& name, bool value);

    // The bits of the driver's indexes of the configuration's interfaces with
    // these ids (index n sets bit n modulo 32; unknown interfaces set none).
    std::uint32_t GetDriverInterfaceMask(const ZorRpc::CSecurityConfiguration& configuration,
                                         const std::set<int>& interfaceIds) const;
    // A valid hour-of-week text is 168 characters of "0" and "1"; otherwise
    // the event 2017 or 2018. alwaysActive: every hour is "1".
    static bool CheckSchedule(const ZorRpc::CSchedule& schedule, bool& alwaysActive);
    // An IP list's items (separated by commas and blanks) as ranges; an item
    // that does not parse is the event 2019, is skipped and makes the result
    // false.
    static bool ParseIPList(const wxString& text, const ZorRpc::CIPList& list, std::vector<CIpRange>& items);
    // A mask: a prefix length of 1 to 32, or a dotted mask.
    static bool ParseNetmask(const wxString& maskText, const wxString& item, const ZorRpc::CIPList& list,
                             std::uint32_t& mask);
    // A port text's items; those out of range are skipped without a word.
    static bool ParsePortList(const wxString& text, std::vector<CPortRange>& ranges);

protected:
    // traceMask: the writer's trace category; store: the configuration store
    // thread that knows the driver's interface indexes (none: every index is 0).
    CDriverInterface(const wchar_t* traceMask, CConfigUpdateThread* store);

    template <typename... Args>
    void Trace(const wchar_t* format, const Args&... args) const
    {
        if (m_trace)
            ZorRpc::LogTrace(m_traceMask, format, args...);
    }

    // The driver's index of an interface by its MAC bytes; 0 when unknown.
    std::uint32_t GetDriverInterfaceIndex(const std::string& mac) const;
    static std::uint32_t InterfaceBit(std::uint32_t index);
    // An element assigned to interfaces, none of which the driver knows,
    // would apply to every interface without its "interfaces" attribute: it
    // is left out instead, with a warning naming it. True when it may be written.
    static bool KeepsItsInterfaces(std::uint32_t mask, const wchar_t* kind, const wxString& name);

    // The settings of an engine, attribute by attribute from the settings
    // file's key when it has the attribute, else from the manager's element
    // when it had it, else not at all. The key holds attributes in XML form.
    template <size_t Count>
    static void WriteEngineSettings(wxSecureTextOutputStream& stream, const ZorRpc::XMLObject& configured,
                                    ZorRpc::XMLObject& fromSettingsFile, const wchar_t* key,
                                    const CEngineSetting (&settings)[Count])
    {
        WriteEngineSettings(stream, configured, fromSettingsFile, key, settings, Count);
    }

private:
    static void WriteEngineSettings(wxSecureTextOutputStream& stream, const ZorRpc::XMLObject& configured,
                                    ZorRpc::XMLObject& fromSettingsFile, const wchar_t* key,
                                    const CEngineSetting* settings, size_t count);

    const wchar_t* const m_traceMask;
    const bool m_trace;
    CConfigUpdateThread* const m_store;
};

// Rule code that the manager sends as a secure string, decoded from Base64
// for the moment it is written; wiped and freed with the object.
class CRuleCode {
public:
    explicit CRuleCode(const wxSecureString& code);
    ~CRuleCode();
    CRuleCode(const CRuleCode&) = delete;
    CRuleCode& operator=(const CRuleCode&) = delete;

    bool IsEmpty() const { return m_length == 0; }
    bool StartsWith(const char* prefix) const;
    // The bytes from the offset on, unchanged.
    void Write(wxSecureTextOutputStream& stream, size_t offset = 0) const;

private:
    unsigned char* m_bytes = nullptr;
    std::uint64_t m_length = 0;
};

} // namespace ZorAgent
