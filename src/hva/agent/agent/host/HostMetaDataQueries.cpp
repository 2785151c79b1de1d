/*
 * Dispatches a host-metadata query by name to its gatherer and lists the capabilities the agent
 * offers, both from fixed tables. GatherHostMetaData walks GATHERERS in order, compares names
 * without regard to case, checks the row's minimum argument count and returns the gatherer's
 * answer; an unknown name is logged and answered false. HostMetaDataArgumentCount gives the count
 * that gatherers receive, while AppendEntry, AppendIfNotEmpty and HasOption are helpers that the
 * gatherers share.
 */
#include "host/HostMetaDataQueries.h"

#include <initializer_list>

#include "host/AccountGatherers.h"
#include "host/FileGatherers.h"
#include "host/ListenPorts.h"
#include "host/ProcessGatherers.h"
#include "host/RegistryGatherers.h"
#include "host/ServiceGatherers.h"
#include "host/WmiQueries.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

// One served query: its name, the function that answers it and the fewest arguments it needs.
struct CGathererRow {
    const wchar_t* query;
    HostMetaDataGatherer gatherer;
    // Fewer arguments fail the query with the error.
    int minimumCount;
    // Logged as it stands when the count falls short. It is null only in rows whose minimum is 0,
    // which no count from HostMetaDataArgumentCount can fall below.
    const wchar_t* tooFewError;
};

// In the order the names are tested.
const CGathererRow GATHERERS[] = {
    {L"getEnvironment", GetEnvironment, 0, nullptr},
    {L"getFileInfo", GetFileInfo, 0, nullptr},
    {L"getInstalledSoftware", GetInstalledSoftware, 0, nullptr},
    {L"getListenPorts", GetListenPorts, 0, nullptr},
    {L"getRegistryValue", GetRegistryValue, 0, nullptr},
    {L"getRegistryKey", GetRegistryKey, 0, nullptr},
    {L"getRunningProcesses", GetRunningProcesses, 0, nullptr},
    {L"getServices", GetServices, 0, nullptr},
    {L"getFileContents", GetFileContents, 0, nullptr},
    {L"getDirectoryListing", GetDirectoryListing, 0, nullptr},
    {L"getWmiData", GetWmiData, 2, L"CAgentApp::GetHmdWmiData() - invalid arguments"},
    {L"getUsers", GetUsers, 0, nullptr},
    {L"getGroups", GetGroups, 0, nullptr},
};

// One offered query: its name, its version and the attribute names it may return.
struct CCapabilityRow {
    const wchar_t* command;
    int version;
    std::initializer_list<const wchar_t*> attributes;
};

// canMonitor is false in every one; "getGroups" is served but not offered.
const CCapabilityRow CAPABILITIES[] = {
    {L"getEnvironment", 1, {}},
    {L"getFileContents", 0, {L"matchedStrings", L"searchString"}},
    {L"getDirectoryListing", 0, {L"entries"}},
    {L"getFileInfo",
     1,
     {L"type", L"lastAccess", L"lastModified", L"created", L"size", L"mode", L"linkTo", L"shortName",
      L"fileVersion", L"productVersion", L"fileVersionOVI", L"productVersionOVI", L"comments", L"companyName",
      L"fileDescription", L"internalName", L"originalFilename", L"productName", L"privateBuild",
      L"specialBuild"}},
    {L"getRunningProcesses", 2, {L"process", L"parent", L"commandLine", L"user", L"path", L"threads"}},
    {L"getInstalledSoftware",
     2,
     {L"version", L"manufacturer", L"installedDate", L"installLocation", L"name", L"parent", L"size"}},
    {L"getListenPorts",
     2,
     {L"created", L"group", L"groupId", L"ipVersion", L"path", L"localAddress", L"port", L"process", L"processId",
      L"protocol", L"user", L"userId"}},
    {L"getUsers",
     1,
     {L"cannotChangePassword", L"disabled", L"fullName", L"groups", L"homeFolder", L"lockedOut",
      L"passwordHasExpired", L"passwordLastChanged", L"passwordNeverExpires", L"user", L"description",
      L"homeDriveLetter", L"logonScript", L"profilePath"}},
    {L"getRegistryValue", 1, {L"type", L"value", L"rawValue"}},
    {L"getRegistryKey", 1, {L"subkeys", L"valuenames"}},
    {L"getServices",
     3,
     {L"displayName", L"running", L"binaryPathName", L"startType", L"serviceType", L"serviceStartName"}},
    {L"getWmiData", 1, {}},
};

void LogUnrecognised(const wxString& query)
{
    // %.64s caps the echoed name at 64 characters.
    ZorRpc::LogError(L"GetHostMetaData() - unrecognized query '%.64s' will be ignored", query);
}

} // namespace

int HostMetaDataArgumentCount(const ZorRpc::CHostMetaDataQuery& query)
{
    // Trailing empty arguments are trimmed, e.g. "a", "", "b" followed by empties gives 3, and the
    // empty second argument is still passed on in its place.
    int count = ZorRpc::CHostMetaDataQuery::ARGUMENTS;
    while (count > 0 && query.m_Args[count - 1].empty())
        --count;
    return count;
}

bool GatherHostMetaData(const wxString& query, int count, const wxString* arguments,
                        ZorRpc::CHostMetaDataQueryResult& result)
{
    for (const CGathererRow& row : GATHERERS) {
        // The first row whose name matches wins; every name in the table is distinct, so at most
        // one row matches.
        if (!query.IsSameAs(row.query, false))
            continue;
        // Only getWmiData has a minimum above 0, so its gatherer is never called with fewer than
        // two arguments.
        if (count < row.minimumCount) {
            ZorRpc::LogError(row.tooFewError);
            return false;
        }
        return row.gatherer(result, count, arguments);
    }
    LogUnrecognised(query);
    return false;
}

bool GetHostMetaDataQueryCapabilities(ZorRpc::CHostMetaDataQueryCapabilitys& capabilities)
{
    for (const CCapabilityRow& row : CAPABILITIES) {
        // Each capability is created with false as its third argument, and each attribute is
        // appended with a null second argument.
        auto* capability = new ZorRpc::CHostMetaDataQueryCapability(row.command, row.version, false);
        for (const wchar_t* attribute : row.attributes)
            capability->AppendAttribute(attribute, nullptr);
        capabilities.Append(capability);
    }
    return true;
}

bool HasOption(int count, const wxString* arguments, const wchar_t* option)
{
    for (int i = 0; i < count; ++i) {
        // The comparison is exact, so "Detailed" does not match "detailed".
        if (arguments[i] == option)
            return true;
    }
    return false;
}

ZorRpc::CHostMetaData& AppendEntry(ZorRpc::CHostMetaDataQueryResult& result, const wchar_t* type,
                                   const wxString& identifier)
{
    auto* entry = new ZorRpc::CHostMetaData();
    entry->SetType(type);
    entry->SetIdentifier(identifier);
    // The entry is in the result before the caller adds attributes through the returned reference,
    // so it appears even if no attribute follows.
    result.m_HostMetaDatas.AddChild(entry);
    return *entry;
}

void AppendIfNotEmpty(ZorRpc::CHostMetaData& entry, const wchar_t* name, const wxString& value)
{
    if (!value.empty())
        entry.AppendAttribute(name, value);
}

} // namespace ZorAgent
