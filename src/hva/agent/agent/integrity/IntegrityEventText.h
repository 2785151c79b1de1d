// The CEF record of an integrity event, as the scanners send it to the
// integrity syslog server:
//
//   CEF:0|vendor|product|version|<signature id>|<rule name>|<severity>|cn1=<host id> act=<action>
//
// where the action is "created", "updated", "deleted" or "renamed" with the
// entity's key ("fname=", from format 2 "filePath="; a rename names both
// keys) and, for an update, "msg=" with the names of the changed attributes.
// Keys and names are escaped as CEF extension values ("\", "=" and line
// breaks), since file names may hold any of them.
#pragma once

#include <string>

#include <wx/string.h>

#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlEntities.h"

namespace ZorAgent {

// 30 for a rule without identifier; a decimal identifier as it is, raised by
// 1000000 from 1000000 on; 30, after an error, for any other.
long long IntegritySignatureId(const ZorRpc::CSqlIntegrityRule& rule);

// The record of an event of the change kind (1 created, 2 updated, 3
// deleted, 4 renamed) between the records (either may be null), at most
// 65528 bytes. format: the sender's; 2 and above name keys "filePath".
std::string FormatIntegritySyslogRecord(const ZorRpc::CSqlIntegrityRule& rule, const ZorRpc::CSqlEntity* oldEntity,
                                        const ZorRpc::CSqlEntity* newEntity, int change,
                                        const wxString& changedNames, int format);

} // namespace ZorAgent
