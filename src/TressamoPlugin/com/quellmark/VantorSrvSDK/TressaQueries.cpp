/*
 * Reads domains and clients from the database for the console. Each public call sends one command
 * through AskTressaDatabase inside GuardedQuery. A reader then walks the reply with CDatabaseReply
 * and passes each row, as a zeroed fixed-size record with a 1-based index, to the caller's
 * callback. A callback returning 0 stops the walk. QueryDomains serves both domain calls, and the
 * client call follows the same steps inline.
 */
#include "com/quellmark/VantorSrvSDK/TressaQueries.h"

#include <functional>

#include "com/quellmark/VantorSrvSDK/CallerTokens.h"
#include "com/quellmark/VantorSrvSDK/DatabaseReply.h"
#include "platform/WinPrintf.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"VantorSrvSDK";
// Either a tab or a comma ends the address and port numbers.
const char16_t* const ADDRESS_SEPARATORS = u"\t,";
// The address is read after the GUID, the name and seven skipped fields. The port follows it, and
// nine more fields come before the flags.
constexpr std::int32_t FIELDS_BEFORE_ADDRESS = 7;
constexpr std::int32_t FIELDS_BEFORE_FLAGS = 9;

void LogExchangeFailure(const char16_t* function, const std::u16string& reply)
{
    WriteDebugLog('W', SOURCE, __LINE__,
                  u"[BRIX Server SDK][%s] VANTOR_SendCommandToTRESSA failed. bSuccess(%d) && wstrOutputBuffer.size(%d)", function,
                  0, static_cast<int>(reply.size()));
}

void LogRowCount(const char16_t* function, const char16_t* what, int rows)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server SDK][%s] %d %s data record was returned from the query.", function,
                  rows, what);
}

// The rows of a domain reply; fill takes the fields after the GUID.
template <typename Record, typename Fill>
int EnumerateDomains(CDatabaseReply& records, RowCallback<Record> callback, void* context, Fill fill)
{
    int rows = 0;
    for (int index = 1;; ++index) {
        std::u16string guid = records.Field();
        if (guid.empty())
            break;
        // Value-initialised, so every field a fill does not set stays zero.
        Record record{};
        CDatabaseReply::CopyInto(record.guid, std::size(record.guid), guid);
        fill(records, record);
        ++rows;
        if (callback(index, &record, context) == 0)
            break;
        if (records.RestOfRecord().empty())
            break;
    }
    return rows;
}

// The request, its reply read by the reader (the rows, or the failed status).
int QueryDomains(const char16_t* function, const char16_t* command, std::initializer_list<const char16_t*> request,
                 const std::function<int(const std::u16string&)>& reader)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> %s()", function);
    int result = GuardedQuery(SOURCE, [&] {
        std::u16string reply;
        if (!AskTressaDatabase(command, request, reply)) {
            LogExchangeFailure(function, reply);
            return VANTOR_QUERY_FAILED;
        }
        if (reply.empty()) {
            WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server SDK][%s] No domain data is available.", function);
            return 0;
        }
        int rows = reader(reply);
        if (rows == VANTOR_QUERY_DB_FAILED) {
            WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server SDK][%s] Query DB fail.", function);
            return VANTOR_QUERY_DB_FAILED;
        }
        LogRowCount(u"VantorSrv_GetTRESSADomains", u"domain", rows);
        return 0;
    });
    WriteDebugLog('D', SOURCE, __LINE__, u"<== %s(), %d", function, result);
    return result;
}

// Entry and exit of a call refused before any request.
void LogRefusedCall(const char16_t* function, int result)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> %s()", function);
    WriteDebugLog('D', SOURCE, __LINE__, u"<== %s(), %d", function, result);
}

} // namespace

// Only the low two bits count. Flags 1 or 5 give 1, flags 2 or 3 give 3, and flags 0 or 4 give 2.
std::uint32_t PlatformCodeOfFlags(std::int32_t flags)
{
    if ((flags & 3) == 1)
        return 1;
    return (flags & 2) ? 3 : 2;
}

std::u16string ClientAddressText(std::int32_t address, std::int32_t port)
{
    auto bits = static_cast<std::uint32_t>(address);
    return FormatText(u"%d.%d.%d.%d:%d", static_cast<int>(bits & 0xFF), static_cast<int>(bits >> 8 & 0xFF),
                      static_cast<int>(bits >> 16 & 0xFF), static_cast<int>(bits >> 24), port);
}

int ReadDomainReply(const std::u16string& reply, RowCallback<DomainRecord> callback, void* context)
{
    CDatabaseReply records(reply);
    return EnumerateDomains(records, callback, context, [](CDatabaseReply& fields, DomainRecord& record) {
        CDatabaseReply::CopyInto(record.name, std::size(record.name), fields.Field());
    });
}

int ReadDomainTreeReply(const std::u16string& reply, RowCallback<DomainTreeRecord> callback, void* context)
{
    CDatabaseReply records(reply);
    if (records.Number(u"\uFFFF") == 0)
        return VANTOR_QUERY_DB_FAILED;
    // A domain row carries its GUID, then its name; a tree row carries its GUID, then its parent,
    // then its name.
    return EnumerateDomains(records, callback, context, [](CDatabaseReply& fields, DomainTreeRecord& record) {
        CDatabaseReply::CopyInto(record.parentGuid, std::size(record.parentGuid), fields.Field());
        CDatabaseReply::CopyInto(record.name, std::size(record.name), fields.Field());
    });
}

int ReadClientReply(const std::u16string& reply, RowCallback<ClientRecord> callback, void* context)
{
    CDatabaseReply records(reply);
    // A row whose name is empty still reaches the callback, but it ends the walk afterwards.
    int rows = 0;
    for (int index = 1;; ++index) {
        std::u16string guid = records.Field();
        if (guid.empty())
            break;
        ClientRecord record{};
        std::u16string name = records.Field();
        CDatabaseReply::CopyInto(record.guid, std::size(record.guid), guid);
        CDatabaseReply::CopyInto(record.name, std::size(record.name), name);
        records.SkipFields(FIELDS_BEFORE_ADDRESS);
        std::int32_t address = records.Number(ADDRESS_SEPARATORS);
        std::int32_t port = records.Number(ADDRESS_SEPARATORS);
        CDatabaseReply::CopyInto(record.address, std::size(record.address), ClientAddressText(address, port));
        records.SkipFields(FIELDS_BEFORE_FLAGS);
        record.platform = PlatformCodeOfFlags(records.Number(u"\t"));
        ++rows;
        if (callback(index, &record, context) == 0)
            break;
        records.RestOfRecord();
        if (name.empty())
            break;
    }
    return rows;
}

int VantorSrv_GetTRESSADomains(RowCallback<DomainRecord> callback, void* context)
{
    const char16_t* function = u"VantorSrv_GetTRESSADomains";
    // A null callback returns VANTOR_QUERY_FAILED without sending a request.
    if (!callback) {
        LogRefusedCall(function, VANTOR_QUERY_FAILED);
        return VANTOR_QUERY_FAILED;
    }
    return QueryDomains(function, u"CMDHO_DBCMD_GET_DOMAIN", {u"2"},
                        [&](const std::u16string& reply) { return ReadDomainReply(reply, callback, context); });
}

int VantorSrv_GetTRESSADomainsM(RowCallback<DomainTreeRecord> callback, void* context, const char16_t* rootId)
{
    const char16_t* function = u"VantorSrv_GetTRESSADomainsM";
    // A root id containing a tab, CR or LF is refused before the callback check and before any
    // logging. A null root id is sent as "".
    if (rootId && std::u16string_view(rootId).find_first_of(u"\t\r\n") != std::u16string_view::npos)
        return E_INVALIDARG;
    if (!callback) {
        LogRefusedCall(function, VANTOR_QUERY_FAILED);
        return VANTOR_QUERY_FAILED;
    }
    return QueryDomains(function, u"CMDHO_DBCMD_GET_DOMAIN_MULTI", {u"2", rootId ? rootId : u""},
                        [&](const std::u16string& reply) { return ReadDomainTreeReply(reply, callback, context); });
}

int VantorSrv_GetTRESSAClients(RowCallback<ClientRecord> callback, const char16_t* domainGuid, void* context)
{
    const char16_t* function = u"VantorSrv_GetTRESSAClients";
    WriteDebugLog('D', SOURCE, __LINE__, u"==> %s()", function);
    int result = VANTOR_QUERY_FAILED;
    // A null callback takes precedence and gives VANTOR_QUERY_FAILED even for an invalid GUID.
    // E_INVALIDARG is returned only when a callback is present.
    if (callback && !IsClientGuid(domainGuid))
        result = E_INVALIDARG;
    else if (callback) {
        result = GuardedQuery(SOURCE, [&] {
            std::u16string reply;
            if (!AskTressaDatabase(u"CMDHO_DBCMD_GET_CLIENT_UNDER_DOMAIN", {domainGuid, u"", u"", u"", u"1"}, reply)) {
                LogExchangeFailure(function, reply);
                return VANTOR_QUERY_FAILED;
            }
            if (reply.empty()) {
                WriteDebugLog('D', SOURCE, __LINE__,
                              u"[BRIX Server SDK][%s] No client data is available from the specified domain (%s) query.",
                              function, domainGuid);
                return 0;
            }
            LogRowCount(function, u"client", ReadClientReply(reply, callback, context));
            return 0;
        });
    }
    WriteDebugLog('D', SOURCE, __LINE__, u"<== %s(), %d", function, result);
    return result;
}
