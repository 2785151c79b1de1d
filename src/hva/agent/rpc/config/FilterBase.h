// The common base of packet, payload and stateful filters: an ID, a name and a
// description. The derived filters give the element names.
#pragma once

#include "rpc/xml/IdObjects.h"

namespace ZorRpc {

class ZORRPC_API CFilterBase : public CIdNameDescObject {
public:
    CFilterBase() = default;
    // Through a base reference the two filters may be of different kinds, whose
    // elements CopyFrom does not read into each other: the common fields are
    // taken over one by one.
    CFilterBase& operator=(const CFilterBase& other)
    {
        CopyFrom(other);
        m_ID = other.m_ID;
        m_Name = other.m_Name;
        m_Description = other.m_Description;
        return *this;
    }
};

} // namespace ZorRpc
