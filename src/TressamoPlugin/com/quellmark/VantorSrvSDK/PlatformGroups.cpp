/*
 * Splits a selection of domain and client GUIDs into platform groups by asking the database two
 * kinds of question. First the whole domain tree is fetched to tell selected domains, each with
 * all its sub-domains, from selected clients. Then the clients under each domain, and each single
 * client, are fetched. SeparateDomainsAndClients builds the two GUID sets, and GroupClients sends
 * one query per GUID through GuardedQuery and AskTressaDatabase. ReadClientGroupReply walks each
 * reply with CDatabaseReply and files every row under the group of its operating-system code. On
 * each failing path the groups are emptied, so a caller gets the complete split or nothing.
 */
#include "com/quellmark/VantorSrvSDK/PlatformGroups.h"

#include "com/quellmark/VantorSrvSDK/CallerTokens.h"
#include "com/quellmark/VantorSrvSDK/ClientNotificationSession.h"
#include "com/quellmark/VantorSrvSDK/DatabaseReply.h"
#include "com/quellmark/VantorSrvSDK/TressaQueries.h"
#include "platform/CRuntime.h"
#include "platform/WinTypes.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"VantorSrvSDK";
// Field 40 of a client record holds the operating-system code.
constexpr std::int32_t FIELDS_BEFORE_SYSTEM_CODE = 38;
// After the GUID (field 1), 38 skipped fields bring the next read to field 40. That field is cut
// to 19 characters before _wtoi.
constexpr size_t SYSTEM_CODE_DIGITS = 19;

// The two ways of asking for clients: those under a domain, or one by its GUID.
struct CClientRequest {
    // Name used in the log lines.
    const char16_t* function;
    // Command sent to the database.
    const char16_t* command;
    // Chooses which argument list goes with the GUID.
    bool underDomain;
};
constexpr CClientRequest UNDER_DOMAIN{u"GetClientGroupsUnderDomains", u"CMDHO_DBCMD_GET_CLIENT_UNDER_DOMAIN", true};
constexpr CClientRequest BY_UID{u"GetClientGroups", u"CMDHO_DBCMD_GET_CLIENT_BY_UID", false};

// The clients that one GUID's request reports, each added to its group.
int GroupClientsOf(const CClientRequest& kind, const std::u16string& asked, PlatformGroups& groups)
{
    return GuardedQuery(SOURCE, [&] {
        std::u16string reply;
        // The two request shapes differ only in the arguments after the GUID.
        bool exchanged = kind.underDomain ? AskTressaDatabase(kind.command, {asked.c_str(), u"", u"", u"", u"1"}, reply)
                                          : AskTressaDatabase(kind.command, {asked.c_str(), u"6"}, reply);
        if (!exchanged) {
            WriteDebugLog('W', SOURCE, __LINE__,
                          u"[%s] VANTOR_SendCommandToTRESSA failed. bSuccess(%d) && wstrOutputBuffer.size(%d)", kind.function,
                          0, static_cast<int>(reply.size()));
            return VANTOR_QUERY_FAILED;
        }
        // An empty reply is not an error: it returns 0 and adds nothing to any group.
        if (reply.empty()) {
            WriteDebugLog('D', SOURCE, __LINE__, u"[%s] No client data is available from the specified domain (%s) query.",
                          kind.function, asked.c_str());
            return 0;
        }
        WriteDebugLog('D', SOURCE, __LINE__, u"[%s] %d client data record was returned from the query.", kind.function,
                      ReadClientGroupReply(reply, groups));
        return 0;
    });
}

int GroupClients(const CClientRequest& kind, const GuidSet& guids, PlatformGroups& groups)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> %s()", kind.function);
    int result = 0;
    // GUIDs are asked in the set's sorted order, and an empty set returns 0 without a query.
    for (const std::u16string& guid : guids) {
        result = GroupClientsOf(kind, guid, groups);
        if (result != 0) {
            // Also drops the rows added by earlier GUIDs in this call.
            groups.clear();
            break;
        }
    }
    WriteDebugLog('D', SOURCE, __LINE__, u"<== %s(), %d", kind.function, result);
    return result;
}

} // namespace

int ReadClientGroupReply(const std::u16string& reply, PlatformGroups& groups)
{
    CDatabaseReply records(reply);
    int rows = 0;
    // The walk ends at the first empty GUID field.
    for (std::u16string guid = records.Field(); !guid.empty(); guid = records.Field()) {
        records.SkipFields(FIELDS_BEFORE_SYSTEM_CODE);
        // A non-numeric code gives 0 from _wtoi and so lands in group 0.
        std::u16string code = records.Field().substr(0, SYSTEM_CODE_DIGITS);
        AddClientToPlatformGroup(groups, PlatformGroupOfSystemCode(_wtoi(code.c_str())), guid);
        // A client listed twice is counted twice here but kept once in its group's set.
        ++rows;
        records.RestOfRecord();
    }
    return rows;
}

int ReadDomainListReply(const std::u16string& reply, DomainList& domains)
{
    CDatabaseReply records(reply);
    // A leading status number of 0 marks the query as failed before any row is read.
    if (records.Number(u"\uFFFF") == 0)
        return VANTOR_QUERY_DB_FAILED;
    int rows = 0;
    for (std::u16string guid = records.Field(); !guid.empty(); guid = records.Field()) {
        std::u16string parent = records.Field();
        // emplace leaves an existing GUID unchanged, so a repeated domain keeps the parent of its
        // first row.
        domains.emplace(guid, parent);
        ++rows;
        // Unlike ReadClientGroupReply, this walk also stops when RestOfRecord returns an empty
        // text.
        if (records.RestOfRecord().empty())
            break;
    }
    return rows;
}

int PlatformGroupOfSystemCode(int code)
{
    // Code 6 or 9 gives 1; 7 or 0 gives 0.
    return code == 6 || code == 9 ? 1 : 0;
}

void AddClientToPlatformGroup(PlatformGroups& groups, int group, const std::u16string& guid)
{
    // operator[] creates the group on its first client, and the set ignores a GUID already in it.
    groups[group].insert(guid);
}

int GetClientGroupsUnderDomains(const GuidSet& domainSet, PlatformGroups& groups)
{
    return GroupClients(UNDER_DOMAIN, domainSet, groups);
}

int GetClientGroups(const GuidSet& clientSet, PlatformGroups& groups)
{
    return GroupClients(BY_UID, clientSet, groups);
}

int GetTRESSADomainList(DomainList& domains)
{
    const char16_t* prefix = u"GetTRESSADomainList";
    WriteDebugLog('D', SOURCE, __LINE__, u"==> GetTRESSADomainList()");
    int result = GuardedQuery(SOURCE, [&] {
        std::u16string reply;
        // An empty reply returns 0 with the list still empty; SeparateDomainsAndClients then asks
        // nothing further.
        if (!AskTressaDatabase(u"CMDHO_DBCMD_GET_DOMAIN_MULTI", {u"2", u"root"}, reply)) {
            WriteDebugLog('W', SOURCE, __LINE__,
                          u"[%s] VANTOR_SendCommandToTRESSA failed. bSuccess(%d) && wstrOutputBuffer.size(%d)", prefix, 0,
                          static_cast<int>(reply.size()));
            return VANTOR_QUERY_FAILED;
        }
        if (reply.empty()) {
            WriteDebugLog('D', SOURCE, __LINE__, u"[%s] No domain data is available.", prefix);
            return 0;
        }
        int rows = ReadDomainListReply(reply, domains);
        if (rows == VANTOR_QUERY_DB_FAILED) {
            WriteDebugLog('D', SOURCE, __LINE__, u"[%s] Query DB fail.", prefix);
            return VANTOR_QUERY_DB_FAILED;
        }
        WriteDebugLog('D', SOURCE, __LINE__, u"[%s] %d domain data record was returned from the query.", prefix, rows);
        return 0;
    });
    WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_GetTRESSADomainsM(), %d", result);
    return result;
}

void AddAllChildDomains(std::u16string parent, DomainList& domains, GuidSet& domainSet)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> AddAllChildDomains(%s)", parent.c_str());
    // Selecting the all-zero GUID moves every domain at once, with no ancestry walk.
    if (parent == ALL_CLIENTS_GUID) {
        for (const auto& entry : domains)
            domainSet.insert(entry.first);
        domains.clear();
        return;
    }
    GuidSet found;
    // The caller has already erased parent, so its direct children match at step 0 without a
    // lookup.
    for (const auto& [guid, itsParent] : domains) {
        std::u16string ancestor = itsParent;
        // The walk climbs parent links until it reaches the all-zero root, meets parent, or finds
        // an ancestor that is not in the list.
        for (size_t steps = 0; ancestor != ALL_CLIENTS_GUID; ++steps) {
            if (ancestor == parent) {
                domainSet.insert(guid);
                found.insert(guid);
                break;
            }
            auto up = domains.find(ancestor);
            if (up == domains.end())
                break;
            // With A→B and B→A and any other parent, the third step finds steps equal to the list
            // size 2, logs the cycle and stops.
            if (steps == domains.size()) {
                WriteDebugLog('W', SOURCE, __LINE__, u"[AddAllChildDomains] The parents of %s form a cycle.", guid.c_str());
                break;
            }
            ancestor = up->second;
        }
    }
    // Erasure waits until the loop ends, so the range-for iterator is never invalidated. The found
    // domains also stay reachable as links while grandchildren walk up through them.
    for (const std::u16string& guid : found)
        domains.erase(guid);
    WriteDebugLog('D', SOURCE, __LINE__, u"<== AddAllChildDomains()");
}

int SeparateDomainsAndClients(const GuidSet& selection, GuidSet& domainSet, GuidSet& clientSet)
{
    domainSet.clear();
    clientSet.clear();
    DomainList domains;
    if (int result = GetTRESSADomainList(domains))
        return result;
    // With no domains in the tree, both sets stay empty and the caller asks nothing further.
    if (domains.empty())
        return 0;
    // Selecting the all-zero GUID yields every domain and an empty client set, whatever else is
    // selected.
    if (selection.count(ALL_CLIENTS_GUID)) {
        for (const auto& entry : domains)
            domainSet.insert(entry.first);
        return 0;
    }
    for (const std::u16string& guid : selection) {
        // Skips a GUID already placed, such as a sub-domain pulled in by a parent selected earlier
        // in sorted order.
        if (domainSet.count(guid) || clientSet.count(guid))
            continue;
        // Any GUID not in the domain tree is treated as a client.
        if (domains.erase(guid)) {
            domainSet.insert(guid);
            AddAllChildDomains(guid, domains, domainSet);
        } else {
            clientSet.insert(guid);
        }
    }
    return 0;
}

int VantorSrv_SeparateClientGroupsByPlatform(GuidSet selection, PlatformGroups& groups)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> VantorSrv_SeparateClientGroupsByPlatform()");
    groups.clear();
    // Every GUID is checked before any query is sent.
    for (const std::u16string& guid : selection) {
        if (!IsClientGuid(guid.c_str()))
            return E_INVALIDARG;
    }
    GuidSet domainSet;
    GuidSet clientSet;
    if (int result = SeparateDomainsAndClients(selection, domainSet, clientSet))
        return result;
    if (!domainSet.empty()) {
        // Domains are grouped before clients, and both add to the same groups.
        if (int result = GetClientGroupsUnderDomains(domainSet, groups)) {
            groups.clear();
            return result;
        }
    }
    if (!clientSet.empty()) {
        if (int result = GetClientGroups(clientSet, groups)) {
            groups.clear();
            return result;
        }
    }
    WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_SeparateClientGroupsByPlatform(), %d", 0);
    return 0;
}
