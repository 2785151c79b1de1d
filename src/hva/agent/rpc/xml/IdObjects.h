// Bases of the configuration items that carry a numeric ID (the primary key and
// the key of lookups), a name, a description or an items text.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CIdObject : public XMLObject {
public:
    explicit CIdObject(bool strict = true);
    ZOR_XML_INT(ID, m_ID)

protected:
    int m_ID = 0;
};

class ZORRPC_API CIdNameObject : public CIdObject {
public:
    explicit CIdNameObject(bool strict = true);
    ZOR_XML_STRING(Name, m_Name)

protected:
    wxString m_Name;
};

class ZORRPC_API CIdNameItemsObject : public CIdNameObject {
public:
    CIdNameItemsObject();
    ZOR_XML_STRING(Items, m_Items)

protected:
    wxString m_Items;
};

class ZORRPC_API CIdNameDescObject : public CIdNameObject {
public:
    CIdNameDescObject();
    ZOR_XML_STRING(Description, m_Description)

protected:
    wxString m_Description;
};

class ZORRPC_API CIdNameDescItemsObject : public CIdNameDescObject {
public:
    CIdNameDescItemsObject();
    ZOR_XML_STRING(Items, m_Items)

protected:
    wxString m_Items;
};

} // namespace ZorRpc
