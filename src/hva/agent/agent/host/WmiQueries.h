// WMI queries (platform/Wmi.h): the host-metadata query "getWmiData", the
// query engine behind it with the conversion of WMI's values into variants,
// the system's boot time, and the legacy Security Center firewall record.
#pragma once

#include <map>
#include <vector>

#include <wx/buffer.h>
#include <wx/string.h>
#include <wx/variant.h>

#include "platform/Wmi.h"
#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

// How long a query waits for each object unless told otherwise, and its bounds.
constexpr unsigned long WMI_DEFAULT_TIMEOUT_MS = 5000;
constexpr unsigned long WMI_MAXIMUM_TIMEOUT_MS = 60000;

// The bytes of an unsigned 8-bit array as one variant value, written as
// upper-case hexadecimal digits; its type name is "memory".
class wxVariantDataMemory : public wxVariantData {
public:
    wxVariantDataMemory(const void* data, size_t size);

    bool Eq(wxVariantData& other) const override;
    bool Write(wxString& text) const override;
    wxString GetType() const override { return wxS("memory"); }

    const wxMemoryBuffer& GetBuffer() const { return m_buffer; }

private:
    wxMemoryBuffer m_buffer;
};

// The objects of a query by their paths, each with its properties in
// enumeration order (a variant's name is the property's name).
using WmiQueryResults = std::map<wxString, std::vector<wxVariant>>;

// "getWmiData": arguments 1 the namespace, 2 the WQL query, then the options
// "timeout=<ms>", "provider=RsopLoggingModeProvider" and
// "integrityFormat[=<suffix>]". One "wmi" entry per object; false only for
// an unknown provider.
bool GetWmiData(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);

// Runs the query, in a Resultant Set of Policy logging session with rsop,
// waiting at most timeoutMs for each object. Answers the result of the last
// step (negative on failure, errorText then set); timedOut tells that the
// objects stopped coming in time, which is no failure.
ZorPlatform::HRESULT RunWmiQuery(const wxString& nameSpace, const wxString& query, unsigned long timeoutMs, bool rsop,
                                 bool includeNulls, wxString& errorText, WmiQueryResults& results, bool& timedOut);

// One property's value as a variant named after the property; false when it
// cannot be converted (the property is then left out).
bool ConvertWmiProperty(const wxString& objectPath, const wxString& propertyName, ZorPlatform::CIMTYPE type,
                        const ZorPlatform::VARIANT& value, wxVariant& variant);

// A CIM date-time "yyyymmddHHMMSS.uuuuuu+ooo" as the time it names;
// microseconds round to milliseconds, 999500 and more into the next second.
bool ParseCimDateTime(const wxString& text, wxDateTime& time);

// The system's boot time in milliseconds since 1970, from
// Win32_OperatingSystem's LastBootUpTime; false when it cannot be had.
bool GetLastBootUpTime(long long& bootMs);

// Whether the system is a workstation with the Security Center of Windows XP
// SP2, whose firewall record lives in WMI; never here.
bool IsWindowsXPSP2Workstation();

// Reports the firewall product to that Security Center: E_INVALIDARG without
// a display name, S_FALSE (nothing done) where the system has none.
ZorPlatform::HRESULT UpdateLegacyFirewallProduct(const ZorPlatform::GUID& product, const wxString& companyName,
                                                 const wxString& displayName, const wxString& programPath,
                                                 bool enabled);

} // namespace ZorAgent
