/*
 * Answers the service host-metadata query with one "service" entry for each service the service
 * manager lists. Every entry has the name, display name, running flag and basic configuration. The
 * "detailed" option adds the process id and state, friendly texts, load order group, dependencies,
 * description, failure actions and a security summary. The SACL is included only when
 * SeSecurityPrivilege could be raised. The text tables turn numeric service codes into words, and
 * a value past the end of a table gets no friendly text.
 */
#include "host/ServiceGatherers.h"

#include <memory>

#include "host/HostMetaDataQueries.h"
#include "host/RaisedPrivilege.h"
#include "host/SecuritySummaries.h"
#include "host/sekra/Readers.h"
#include "platform/Services.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

// Indexed by the service state code, SERVICE_STOPPED being 1 through SERVICE_PAUSED 7. Index 0 is
// never a real state.
const wchar_t* const STATE_TEXTS[] = {L"unknown", L"stopped", L"starting", L"stopping",
                                      L"running", L"continuePending", L"pausePending", L"paused"};
// Indexed by start type, from SERVICE_BOOT_START 0 to SERVICE_DISABLED 4.
const wchar_t* const START_TYPE_TEXTS[] = {L"boot", L"system", L"automatic", L"manual", L"disabled"};
// Indexed by SC_ACTION_TYPE, SC_ACTION_NONE 0 to SC_ACTION_RUN_COMMAND 3.
const wchar_t* const ACTION_TEXTS[] = {L"None", L"Restart", L"Reboot", L"RunCommand"};
const wchar_t* const FAILURE_NAMES[] = {L"firstFailure", L"secondFailure"};

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

template <size_t Count>
void AppendFriendly(ZorRpc::CHostMetaData& entry, const wchar_t* name, const wchar_t* const (&texts)[Count],
                    DWORD value)
{
    // Out-of-range codes add nothing, e.g. a start type of 5.
    if (value < Count)
        entry.AppendAttribute(name, texts[value]);
}

wxString ActionText(DWORD type)
{
    // Unknown action types fall back to the number, e.g. 7 gives "7".
    return type < sizeof ACTION_TEXTS / sizeof ACTION_TEXTS[0] ? wxString(ACTION_TEXTS[type])
                                                               : ZorRpc::Format(L"%lu", type);
}

void AppendConfiguration(ZorRpc::CHostMetaData& entry, const QUERY_SERVICE_CONFIG& config, bool detailed)
{
    entry.AppendAttribute(L"binaryPathName", Utf8(config.binaryPathName));
    entry.AppendAttribute(L"startType", ZorRpc::Format(L"%lu", config.dwStartType));
    entry.AppendAttribute(L"serviceType", ZorRpc::Format(L"%lu", config.dwServiceType));
    entry.AppendAttribute(L"serviceStartName", Utf8(config.serviceStartName));
    if (!detailed)
        return;
    AppendFriendly(entry, L"startTypeFriendly", START_TYPE_TEXTS, config.dwStartType);
    AppendIfNotEmpty(entry, L"loadOrderGroup", Utf8(config.loadOrderGroup));
    wxString dependencies;
    for (const std::string& dependency : config.dependencies)
        dependencies += (dependencies.empty() ? wxString() : wxString(wxS(","))) + Utf8(dependency);
    AppendIfNotEmpty(entry, L"dependsOn", dependencies);
}

void AppendFailureActions(ZorRpc::CHostMetaData& entry, const SERVICE_FAILURE_ACTIONS& actions)
{
    entry.AppendAttribute(L"resetFailCountAfter", ZorRpc::Format(L"%lu", actions.resetPeriod));
    AppendIfNotEmpty(entry, L"rebootMessage", Utf8(actions.rebootMessage));
    AppendIfNotEmpty(entry, L"runProgram", Utf8(actions.command));
    for (size_t i = 0; i < actions.actions.size(); ++i) {
        const SC_ACTION& action = actions.actions[i];
        // The first two actions get their own names. Every later one goes under the one name
        // "subsequentFailures", e.g. "60000,Restart", delay first.
        entry.AppendAttribute(i < 2 ? FAILURE_NAMES[i] : L"subsequentFailures",
                              ZorRpc::Format(L"%lu,%s", action.delay, ActionText(action.type)));
    }
}

void AppendSecurity(ZorRpc::CHostMetaData& entry, const CServiceObject& service, bool withSacl)
{
    const wxString name = Utf8(service.Name());
    sekra::sd descriptor;
    try {
        SECURITY_INFORMATION information =
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        if (withSacl)
            information |= SACL_SECURITY_INFORMATION;
        // The SACL is asked for only when the privilege was raised. A read failure is logged and
        // leaves the entry without security attributes.
        sekra::QueryServiceObjectSecurity(Utf8(service.SecurityObject()), information, descriptor);
    } catch (sekra::ex* e) {
        ZorRpc::LogSysErrorCode(e->GetErrWin32(), L"Error accessing security information for %s", name);
        e->Delete();
        return;
    }
    wxString owner, ownerName, group, groupName, permissions;
    // Its result is ignored: whatever the lookups and conversion produced, possibly empty, is
    // appended.
    GetSecurityDescriptorInfo(name, descriptor, owner, ownerName, group, groupName, permissions);
    entry.AppendAttribute(L"group", group);
    entry.AppendAttribute(L"groupFriendly", groupName);
    entry.AppendAttribute(L"owner", owner);
    entry.AppendAttribute(L"ownerFriendly", ownerName);
    entry.AppendAttribute(L"permissions", permissions);
}

void AddService(ZorRpc::CHostMetaDataQueryResult& result, const CServiceManager& manager,
                const ENUM_SERVICE_STATUS_PROCESS& listed, bool detailed, bool withSacl)
{
    const wxString name = Utf8(listed.serviceName);
    ZorRpc::CHostMetaData& entry = AppendEntry(result, L"service", name);
    const SERVICE_STATUS_PROCESS& status = listed.status;
    entry.AppendAttribute(L"displayName", Utf8(listed.displayName));
    // Only SERVICE_STOPPED counts as not running, so pending and paused states report "true".
    entry.AppendAttribute(L"running", status.dwCurrentState == SERVICE_STOPPED ? L"false" : L"true");
    if (detailed) {
        entry.AppendAttribute(L"processId", ZorRpc::Format(L"%lu", status.dwProcessId));
        entry.AppendAttribute(L"state", ZorRpc::Format(L"%lu", status.dwCurrentState));
        AppendFriendly(entry, L"stateFriendly", STATE_TEXTS, status.dwCurrentState);
    }
    CServiceObject service;
    // A non-zero return is the error, logged here. The entry keeps only the attributes added
    // above.
    if (DWORD error = manager.OpenService(listed.serviceName, service)) {
        ZorRpc::LogSysErrorCode(error, L"Error opening service %s", name);
        return;
    }
    QUERY_SERVICE_CONFIG config;
    if (service.QueryServiceConfig(config) != ERROR_SUCCESS)
        return;
    AppendConfiguration(entry, config, detailed);
    // The basic form stops after the configuration. Description, failure actions and security are
    // read only when detailed.
    if (!detailed)
        return;
    std::string description;
    if (service.QueryDescription(description) == ERROR_SUCCESS)
        entry.AppendAttribute(L"description", Utf8(description));
    SERVICE_FAILURE_ACTIONS actions;
    if (service.QueryFailureActions(actions) == ERROR_SUCCESS)
        AppendFailureActions(entry, actions);
    AppendSecurity(entry, service, withSacl);
}

} // namespace

bool GetServices(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    CServiceManager manager;
    if (DWORD error = manager.Open()) {
        ZorRpc::LogWarning(L"3602|%lu", error);
        return false;
    }
    const bool detailed = HasOption(count, arguments, L"detailed");
    std::unique_ptr<CRaisedPrivilege> security;
    // The privilege is sought only for the detailed form. The object stays alive through the whole
    // loop below.
    if (detailed)
        security.reset(new CRaisedPrivilege(
            L"SeSecurityPrivilege",
            L"Error enabling SeSecurityPrivilege - service SACL information will not be available."));
    for (const ENUM_SERVICE_STATUS_PROCESS& service : manager.EnumServicesStatusEx())
        AddService(result, manager, service, detailed, security && security->IsRaised());
    // The version is set only on success; a manager that cannot be opened returns false before
    // this.
    result.SetCommandVersion(3);
    return true;
}

} // namespace ZorAgent
