/*
 * Registers the wire attributes of component updates and component information: the component type
 * as a number defaulting to 0, IDs, versions and the update source as text, and rollback
 * defaulting to false.
 */
#include "rpc/status/UpdateComponents.h"

namespace ZorRpc {

CQfUpdateComponent::CQfUpdateComponent()
{
    AddAttribute(L"type", &m_Type, 0, false);
    AddAttribute(L"id", &m_Id, L"");
}

CQfUpdateComponents::CQfUpdateComponents()
{
    AddAttribute(L"rollback", &m_Rollback, false);
    AddAttribute(L"url", &m_Url, L"");
}

CQfComponentInfo::CQfComponentInfo()
{
    AddAttribute(L"type", &m_Type, 0, false);
    AddAttribute(L"id", &m_Id, L"");
    AddAttribute(L"version", &m_Version, L"");
}

} // namespace ZorRpc
