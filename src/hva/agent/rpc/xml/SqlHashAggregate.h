// The SQL aggregate hash(value, digest): one message digest over the values of
// a group, row after row, returned as a BLOB of the raw digest bytes. Each value
// is fed as its text (UTF-8) or, for a BLOB, as its bytes; NULL adds nothing, and
// nothing separates the values. The digest is named by the first row's second
// argument: "md5", "sha1", "sha224", "sha256", "sha384" or "sha512" in any case,
// "sha1" when it is NULL; any other name makes the query fail. A group of no
// rows gives the SHA-1 digest of empty input.
//
// The library only defines the function; a program registers it on each
// connection as a two-argument aggregate:
//   database.CreateFunction("hash", 2, aggregate);
// All state lives in the group's aggregate storage, so one object can serve
// several connections and queries.
#pragma once

#include <wx/wxsqlite3.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

class ZORRPC_API CSqlHashAggregate : public wxSQLite3AggregateFunction {
public:
    CSqlHashAggregate() = default;
    CSqlHashAggregate(const CSqlHashAggregate&) = default;
    CSqlHashAggregate& operator=(const CSqlHashAggregate&) = default;
    ~CSqlHashAggregate() override;

    void Aggregate(wxSQLite3FunctionContext& context) override;
    void Finalize(wxSQLite3FunctionContext& context) override;
};

} // namespace ZorRpc
