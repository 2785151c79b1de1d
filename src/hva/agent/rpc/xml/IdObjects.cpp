/*
 * Registers the attributes of the ID bases; each constructor adds its own attribute after its base
 * class has added its own. Only the numeric ID is registered as a primary key.
 */
#include "rpc/xml/IdObjects.h"

namespace ZorRpc {

CIdObject::CIdObject(bool strict) : XMLObject(false, strict)
{
    AddAttribute(L"id", &m_ID, 0, true);
}

CIdNameObject::CIdNameObject(bool strict) : CIdObject(strict)
{
    AddAttribute(L"name", &m_Name, L"");
}

CIdNameItemsObject::CIdNameItemsObject()
{
    AddAttribute(L"items", &m_Items, L"");
}

CIdNameDescObject::CIdNameDescObject()
{
    AddAttribute(L"description", &m_Description, L"");
}

CIdNameDescItemsObject::CIdNameDescItemsObject()
{
    AddAttribute(L"items", &m_Items, L"");
}

} // namespace ZorRpc
