// What the integrity row classes share inside the library: their copy
// assignment, which copies by serialisation and then takes every attribute value
// as it is (the written text replaces characters that XML cannot carry).
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// Copies the value of every attribute of `from` into the attribute of the same
// name and type of `to`.
void CopyAttributeValues(XMLObject& to, const XMLObject& from);

template <typename Row>
Row& AssignRow(Row& to, const Row& from)
{
    to.CopyFrom(from);
    CopyAttributeValues(to, from);
    return to;
}

} // namespace ZorRpc
