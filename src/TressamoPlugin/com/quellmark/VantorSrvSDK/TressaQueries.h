// The antivirus server's domain tree and clients, read from its database
// through its command handler, one record at a time to a caller's callback.
// Replies are UTF-16 text: one record per line ending in a line feed, each
// field ended by a TAB; a domain tree reply starts with a status number ended
// by U+FFFF (0: the query failed).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/WinTypes.h"

// Results of the queries besides 0: no callback or no exchange, a failed
// database query, and refused caller texts; an exception's code otherwise.
constexpr int VANTOR_QUERY_FAILED = 1;
constexpr int VANTOR_QUERY_DB_FAILED = -1;

struct DomainRecord {
    char16_t guid[37];
    char16_t name[121];
};
struct DomainTreeRecord {
    char16_t guid[37];
    char16_t name[121];
    char16_t parentGuid[37];
};
struct ClientRecord {
    char16_t guid[37];
    char16_t name[121];
    char16_t address[25];
    std::uint32_t platform;
};

// (row index from 1, record, context): 0 ends the enumeration.
template <typename Record>
using RowCallback = int (*)(int row, Record* record, void* context);

int VantorSrv_GetTRESSADomains(RowCallback<DomainRecord> callback, void* context);
int VantorSrv_GetTRESSADomainsM(RowCallback<DomainTreeRecord> callback, void* context, const char16_t* rootId);
// E_INVALIDARG for a domain that is no GUID.
int VantorSrv_GetTRESSAClients(RowCallback<ClientRecord> callback, const char16_t* domainGuid, void* context);

// The readers of the replies: each hands the rows to the callback until it
// returns 0 and gives the number handed over; a domain tree reply with the
// failed status gives VANTOR_QUERY_DB_FAILED and no row.
int ReadDomainReply(const std::u16string& reply, RowCallback<DomainRecord> callback, void* context);
int ReadDomainTreeReply(const std::u16string& reply, RowCallback<DomainTreeRecord> callback, void* context);
int ReadClientReply(const std::u16string& reply, RowCallback<ClientRecord> callback, void* context);

// The platform code of a client's flags: 1 when (flags & 3) is 1, else 3
// with the bit of 2 set, else 2.
std::uint32_t PlatformCodeOfFlags(std::int32_t flags);
// The address number's bytes from the lowest up, and the port: "a.b.c.d:port".
std::u16string ClientAddressText(std::int32_t address, std::int32_t port);
