/*
 * Turns parts of the agent's security configuration into what the driver is given. Filter
 * assignments are resolved to interfaces and addresses and passed to InstallFilter. Configured
 * interface IDs become a 32-bit mask from indexes kept by the config update thread. Engine
 * settings are written as SystemSetting elements, and the settings file can override them.
 * Schedules, IP lists and port lists are checked and parsed into ranges. Rule code is decoded from
 * base64 and wiped from memory when released. Problems are reported as numbered warning events
 * rather than thrown, and the IP list parser keeps going after a bad item.
 */
#include "driver/DriverInterface.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include <wx/arrstr.h>
#include <wx/confbase.h>

#include "core/ConfigUpdateThread.h"
#include "core/Tokenize.h"
#include "platform/Sockets.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/config/SecurityConfiguration.h"

namespace ZorAgent {

using ZorRpc::LogWarning;

namespace {

// Items of IP and port texts stand between commas and blanks.
const wxString ITEM_SEPARATORS = wxS(", \t");
// 7 days times 24 hours: a schedule holds one character per hour.
constexpr size_t HOURS_OF_WEEK = 168;

wxArrayString SplitItems(const wxString& text)
{
    wxArrayString items;
    TokenizeToArray(text, ITEM_SEPARATORS, items);
    return items;
}

// The leading decimal number of a text, as _wtoi reads it: 0 without digits.
long LeadingNumber(const wxString& text) { return std::wcstol(text.wc_str(), nullptr, 10); }

bool ToAddress(const wxString& text, std::uint32_t& networkOrder)
{
    // False when InetAddr rejects the text; the text is converted to UTF-8 first.
    return ZorPlatform::InetAddr(std::string(text.utf8_str()), networkOrder);
}

// Network byte order from a host-order number.
std::uint32_t NetworkOrder(std::uint32_t hostOrder)
{
    // Bytes are laid out most significant first, then copied as they are: 0xFFFFFF00 becomes the
    // bytes FF FF FF 00 in memory on any host.
    const unsigned char bytes[4] = {static_cast<unsigned char>(hostOrder >> 24),
                                    static_cast<unsigned char>(hostOrder >> 16),
                                    static_cast<unsigned char>(hostOrder >> 8), static_cast<unsigned char>(hostOrder)};
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void ReportItem(const wxString& item, const ZorRpc::CIPList& list)
{
    // Warning 2019 carries the item, cut to 64 characters, and the list's name with ReplaceBars
    // applied.
    LogWarning(L"2019|%.64s|%.128s|${%.64s}", item, ZorRpc::ReplaceBars(list.GetName()), L"ipList");
}

// "a.b.c.d-e.f.g.h"
bool ParseRange(const wxString& item, size_t dash, const ZorRpc::CIPList& list, CIpRange& range)
{
    const wxString first = item.substr(0, dash);
    const wxString last = item.substr(dash + 1);
    range.kind = CIpRange::RANGE;
    if (first.empty() || last.empty() || !ToAddress(first, range.first) || !ToAddress(last, range.second)) {
        ReportItem(item, list);
        return false;
    }
    return true;
}

// "a.b.c.d/n" or "a.b.c.d/m.m.m.m"
bool ParseMasked(const wxString& item, size_t slash, const ZorRpc::CIPList& list, CIpRange& range)
{
    const wxString address = item.substr(0, slash);
    const wxString mask = item.substr(slash + 1);
    range.kind = CIpRange::ADDRESS_AND_MASK;
    // The mask text is left to ParseNetmask, which reports its own failures.
    if (address.empty() || mask.empty() || !ToAddress(address, range.first)) {
        ReportItem(item, list);
        return false;
    }
    return CDriverInterface::ParseNetmask(mask, item, list, range.second);
}

// "10.1.*", "10.1" or a whole address: each given part counts in the mask.
bool ParseWildcard(const wxString& item, const ZorRpc::CIPList& list, CIpRange& range)
{
    wxArrayString parts = wxSplit(item, wxS('.'), wxS('\0'));
    wxString address;
    wxString mask;
    for (size_t i = 0; i < std::max<size_t>(parts.size(), 4); ++i) {
        const bool given = i < parts.size() && parts[i] != wxS("*");
        address << (i ? wxS(".") : wxS("")) << (given ? parts[i] : wxString(wxS("0")));
        mask << (i ? wxS(".") : wxS("")) << (given ? wxS("255") : wxS("0"));
    }
    range.kind = CIpRange::ADDRESS_AND_MASK;
    if (!ToAddress(address, range.first) || !ToAddress(mask, range.second)) {
        ReportItem(item, list);
        return false;
    }
    return true;
}

// The registered attribute of an object by its XML name.
struct CAttribute {
    const wchar_t* name = nullptr;
    ZorRpc::_PrimitiveType type = ZorRpc::ptBuffer;
    const void* field = nullptr;
};

// The callback returns true to go on and false to stop at the match. When no attribute has the
// name, field stays null and type stays ptBuffer.
CAttribute FindAttribute(const ZorRpc::XMLObject& object, const wchar_t* name)
{
    CAttribute found;
    found.name = name;
    object.EnumAttributes(
        [](const ZorRpc::XMLObject*, const wchar_t* attribute, ZorRpc::_PrimitiveType type, const void* field,
           void* user) {
            auto* wanted = static_cast<CAttribute*>(user);
            if (std::wcscmp(attribute, wanted->name) != 0)
                return true;
            wanted->type = type;
            wanted->field = field;
            return false;
        },
        &found);
    return found;
}

} // namespace

// Whether tracing is on is read once here; later changes to the trace mask are not seen.
CDriverInterface::CDriverInterface(const wchar_t* traceMask, CConfigUpdateThread* store)
    : m_traceMask(traceMask), m_trace(ZorRpc::LogTraceIsEnabled(traceMask)), m_store(store)
{
}

CDriverInterface::~CDriverInterface() = default;

bool CDriverInterface::PreUpdate(const ZorRpc::CSecurityConfiguration&, wxSecureTextOutputStream&) { return true; }

bool CDriverInterface::PostUpdateCleanup() { return true; }

std::uint32_t CDriverInterface::GetDriverInterfaceIndex(const std::string& mac) const
{
    // Without a store, every MAC gets index 0, which InterfaceBit turns into no bit.
    return m_store ? m_store->GetDriverInterfaceIndex(mac) : 0;
}

std::uint32_t CDriverInterface::InterfaceBit(std::uint32_t index)
{
    // Indexes 1 to 31 give bits 1 to 31, and 32 wraps to bit 0 (1u). 0 and anything above 32 set
    // no bit.
    return index >= 1 && index <= 32 ? 1u << (index % 32) : 0;
}

bool CDriverInterface::KeepsItsInterfaces(std::uint32_t mask, const wchar_t* kind, const wxString& name)
{
    // A mask of 0 means none of the assigned interfaces is known to the driver, so the item is
    // dropped with a warning.
    if (mask != 0)
        return true;
    LogWarning(L"CDriverInterface::KeepsItsInterfaces() - the %.32s '%.128s' is left out: the driver knows none of "
               L"the interfaces it is assigned to",
               kind, name);
    return false;
}

// ---- Assignments --------------------------------------------------------------

bool CDriverInterface::InstallFilterFromAssignment(const ZorRpc::CSecurityConfiguration& configuration,
                                                   const ZorRpc::CInterfaces& interfaces,
                                                   const ZorRpc::CFilterBase& filter, bool all, int interfaceId,
                                                   int interfaceTypeId, int ipId)
{
    if (m_trace)
        ZorRpc::LogTrace(L"Drvr", L"InstallFilterFromAssignment()");
    // An assignment to all interfaces is one install with no interface or address.
    if (all)
        return InstallFilter(configuration, filter, nullptr, nullptr);
    bool result = true;
    bool installed = false;
    // An interface matches by its own ID or by its type ID; a zero ID or type ID matches nothing.
    for (const ZorRpc::CInterface* interface : interfaces) {
        if ((interfaceId != 0 && interfaceId == interface->GetID()) ||
            (interfaceTypeId != 0 && interfaceTypeId == interface->GetTypeID())) {
            installed = true;
            // The call comes before "&& result", so every match is installed even after an earlier
            // failure.
            result = InstallFilter(configuration, filter, interface, nullptr) && result;
            continue;
        }
        if (ipId == 0)
            continue;
        for (const ZorRpc::CIP* address : interface->GetIPs()) {
            if (address->GetID() == ipId) {
                installed = true;
                result = InstallFilter(configuration, filter, interface, address) && result;
                // Only the first address with the ID is used on each interface; other interfaces
                // are still searched.
                break;
            }
        }
    }
    // Without an interface ID there is nothing to check against, so finding no match is not an
    // error.
    if (installed || interfaceId == 0)
        return result;
    const ZorRpc::CInterface* configured = configuration.FindInterface(interfaceId);
    // A configured interface marked not available is passed over quietly, and the assignment
    // counts as met.
    if (configured && configured->GetNotAvailable())
        return true;
    // An interface missing from the configuration is named by its number in warning 2022.
    const wxString interfaceName = configured ? configured->GetName() : ZorRpc::toString(interfaceId);
    LogWarning(L"2022|%.128s|${%.64s}|%.128s|%d|%d", ZorRpc::ReplaceBars(filter.GetName()), GetFilterType(),
               ZorRpc::ReplaceBars(interfaceName), interfaceTypeId, ipId);
    return false;
}

bool CDriverInterface::InstallAssignedFilters(const ZorRpc::CSecurityConfiguration& configuration,
                                              const ZorRpc::CInterfaces& interfaces,
                                              const ZorRpc::XMLObjectList& assignments,
                                              const std::function<const ZorRpc::CFilterBase*(int id)>& findFilter)
{
    bool result = true;
    for (const ZorRpc::XMLObject* item : assignments.Children()) {
        const auto* assignment = static_cast<const ZorRpc::CFilterAssignment*>(item);
        // Disabled assignments are skipped. A filter ID with no filter only raises warning 2020
        // and does not make the result false.
        if (assignment->GetDisabled())
            continue;
        const ZorRpc::CFilterBase* filter = findFilter(assignment->GetFilterID());
        if (!filter) {
            LogWarning(L"2020|%d|${%.64s}", assignment->GetFilterID(), GetFilterType());
            continue;
        }
        result = InstallFilterFromAssignment(configuration, interfaces, *filter, assignment->GetAll(),
                                             assignment->GetInterfaceID(), assignment->GetInterfaceTypeID(),
                                             assignment->GetIpID()) &&
                 result;
    }
    return result;
}

std::uint32_t CDriverInterface::GetDriverInterfaceMask(const ZorRpc::CSecurityConfiguration& configuration,
                                                       const std::set<int>& interfaceIds) const
{
    std::uint32_t mask = 0;
    for (int id : interfaceIds) {
        // IDs missing from the configuration add nothing to the mask.
        if (const ZorRpc::CInterface* interface = configuration.FindInterface(id))
            mask |= InterfaceBit(GetDriverInterfaceIndex(interface->GetMACBinary()));
    }
    return mask;
}

// ---- Settings -------------------------------------------------------------------

void CDriverInterface::WriteSystemSetting(wxSecureTextOutputStream& stream, const wxString& name,
                                          const wxString& value)
{
    // Only the value is escaped with QuoteAttribute; the name goes into the element as given.
    stream.WriteString(wxS(" <SystemSetting name=\"") + name + wxS("\" value=\"") +
                       ZorRpc::XMLObject::QuoteAttribute(value) + wxS("\" />\n"));
}

void CDriverInterface::WriteSystemSetting(wxSecureTextOutputStream& stream, const wxString& name, std::int64_t value)
{
    WriteSystemSetting(stream, name, ZorRpc::toString(static_cast<long long>(value)));
}

void CDriverInterface::WriteSystemSetting(wxSecureTextOutputStream& stream, const wxString& name, int value)
{
    WriteSystemSetting(stream, name, ZorRpc::toString(value));
}

void CDriverInterface::WriteSystemSetting(wxSecureTextOutputStream& stream, const wxString& name, bool value)
{
    WriteSystemSetting(stream, name, wxString(value ? wxS("true") : wxS("false")));
}

void CDriverInterface::WriteEngineSettings(wxSecureTextOutputStream& stream, const ZorRpc::XMLObject& configured,
                                           ZorRpc::XMLObject& fromSettingsFile, const wchar_t* key,
                                           const CEngineSetting* settings, size_t count)
{
    wxString attributes;
    wxConfigBase* settingsFile = wxConfigBase::Get(false);
    // The override is read from the key under the root, "/" + key, and wrapped as "<Element attrs
    // />" so the object's own XML parser can read it.
    if (settingsFile && settingsFile->Read(wxString(wxS("/")) + key, &attributes)) {
        const wxString element =
            wxString(wxS("<")) + fromSettingsFile.GetElementName() + wxS(" ") + attributes + wxS(" />");
        if (fromSettingsFile.FromXML(element) != 0 || !fromSettingsFile.ElementWasParsed()) {
            ZorRpc::LogError(L"Error parsing %s value from initialization file - settings ignored.", key);
            // On a parse error, or when the element was not parsed, everything is reset, so no
            // half-read override is used.
            fromSettingsFile.SetToDefaults();
        }
    }
    for (const CEngineSetting* column = settings; column != settings + count; ++column) {
        CAttribute attribute = FindAttribute(fromSettingsFile, column->name);
        // A value parsed from the settings file wins. The configured value is used only when the
        // file did not set it, and a column set by neither is not written.
        if (!attribute.field || !fromSettingsFile.AttributeWasParsed(attribute.field)) {
            attribute = FindAttribute(configured, column->name);
            if (!attribute.field || !configured.AttributeWasParsed(attribute.field))
                continue;
        }
        switch (attribute.type) {
        case ZorRpc::ptInt64:
            // 64-bit values are scaled by the column's divisor: 5000 with divisor 1000 is written
            // as 5.
            WriteSystemSetting(stream, column->name, *static_cast<const std::int64_t*>(attribute.field) / column->divisor);
            break;
        case ZorRpc::ptInt:
            WriteSystemSetting(stream, column->name, *static_cast<const int*>(attribute.field));
            break;
        case ZorRpc::ptBool:
            WriteSystemSetting(stream, column->name, *static_cast<const bool*>(attribute.field));
            break;
        // Attribute types other than these three are not written.
        default:
            break;
        }
    }
}

// ---- Schedules and lists ------------------------------------------------------------

bool CDriverInterface::CheckSchedule(const ZorRpc::CSchedule& schedule, bool& alwaysActive)
{
    const wxString& hours = schedule.GetHourOfWeek();
    // Cleared first, so every failed check leaves it false.
    alwaysActive = false;
    // Length is checked before content: warning 2017 for a wrong length, 2018 for any character
    // other than '0' or '1'.
    if (hours.length() != HOURS_OF_WEEK) {
        LogWarning(L"2017|%.128s", ZorRpc::ReplaceBars(schedule.GetName()));
        return false;
    }
    if (hours.find_first_not_of(wxS("01")) != wxString::npos) {
        LogWarning(L"2018|%.128s", ZorRpc::ReplaceBars(schedule.GetName()));
        return false;
    }
    // Active in every hour of the week exactly when no '0' is present.
    alwaysActive = hours.find(wxS('0')) == wxString::npos;
    return true;
}

bool CDriverInterface::ParseIPList(const wxString& text, const ZorRpc::CIPList& list, std::vector<CIpRange>& items)
{
    // Empty text gives no ranges and true.
    items.clear();
    bool result = true;
    for (const wxString& item : SplitItems(text)) {
        CIpRange range;
        const size_t dash = item.find(wxS('-'));
        const size_t slash = item.find(wxS('/'));
        bool parsed;
        // A dash is looked for first, so an item with both a dash and a slash is parsed as a
        // range.
        if (dash != wxString::npos)
            parsed = ParseRange(item, dash, list, range);
        else if (slash != wxString::npos)
            parsed = ParseMasked(item, slash, list, range);
        else
            parsed = ParseWildcard(item, list, range);
        // Good items are kept even when others fail; the result is false when any item failed.
        if (parsed)
            items.push_back(range);
        result = result && parsed;
    }
    return result;
}

bool CDriverInterface::ParseNetmask(const wxString& maskText, const wxString& item, const ZorRpc::CIPList& list,
                                    std::uint32_t& mask)
{
    // A dot means a dotted mask, read as an address. Otherwise the text is a prefix length.
    if (maskText.find(wxS('.')) != wxString::npos) {
        if (ToAddress(maskText, mask))
            return true;
    } else {
        // Read like _wtoi: "24abc" gives 24, and text without digits gives 0, which is rejected.
        const long bits = LeadingNumber(maskText);
        if (bits >= 1 && bits <= 32) {
            // /24 shifts all ones left by 8 to get 0xFFFFFF00, stored as 255.255.255.0. The range
            // 1 to 32 keeps the shift below the type's width.
            mask = NetworkOrder(~std::uint32_t(0) << (32 - bits));
            return true;
        }
    }
    LogWarning(L"2019|%.128s|%.128s|${%.64s}", item, ZorRpc::ReplaceBars(list.GetName()), L"ipList");
    return false;
}

bool CDriverInterface::ParsePortList(const wxString& text, std::vector<CPortRange>& ranges)
{
    constexpr long HIGHEST_PORT = 65535;
    const auto isPort = [](long port) { return port >= 0 && port <= HIGHEST_PORT; };
    ranges.clear();
    for (const wxString& item : SplitItems(text)) {
        const size_t dash = item.find(wxS('-'));
        // Without a dash, substr(0, npos) is the whole item, and low and high are equal: "80"
        // gives 80-80.
        long low = LeadingNumber(item.substr(0, dash));
        long high = low;
        if (dash != wxString::npos) {
            const wxString highText = item.substr(dash + 1);
            // An open end runs to the highest port: "8000-" gives 8000-65535.
            high = highText.empty() ? HIGHEST_PORT : LeadingNumber(highText);
            // An item that starts with a dash has no low end and is skipped.
            if (dash == 0)
                continue;
        }
        // Items outside 0 to 65535 are dropped without a warning, which is why the function always
        // returns true.
        if (!isPort(low) || !isPort(high))
            continue;
        // Reversed ends are swapped: "90-80" gives 80-90.
        if (high < low)
            std::swap(low, high);
        ranges.push_back({static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(high)});
    }
    return true;
}

// ---- Rule code -------------------------------------------------------------------------

CRuleCode::CRuleCode(const wxSecureString& code)
{
    // A failed decode leaves the length at 0, so StartsWith and Write then see no bytes.
    if (!code.getContentsBase64(&m_bytes, &m_length))
        m_length = 0;
}

CRuleCode::~CRuleCode()
{
    if (m_bytes) {
        // The decoded rule bytes are overwritten before the memory is freed.
        OPENSSL_cleanse(m_bytes, m_length);
        free(m_bytes);
    }
}

bool CRuleCode::StartsWith(const char* prefix) const
{
    const size_t length = std::strlen(prefix);
    // The length is checked first, so memcmp never reads past the decoded bytes.
    return m_length >= length && std::memcmp(m_bytes, prefix, length) == 0;
}

void CRuleCode::Write(wxSecureTextOutputStream& stream, size_t offset) const
{
    // An offset at or past the end writes nothing.
    if (offset < m_length)
        stream.Write(m_bytes + offset, static_cast<size_t>(m_length - offset));
}

} // namespace ZorAgent
