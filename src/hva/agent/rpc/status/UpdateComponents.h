// Updates of the security components: which components to update from where,
// and which components the agent has at which versions. The values are the
// updater's; nothing here interprets them.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CQfUpdateComponent : public XMLObject {
public:
    // The updater's component classes, carried as numbers.
    enum _ComponentKlass : int {};

    CQfUpdateComponent();
    ZOR_XML_COPYABLE(CQfUpdateComponent)
    ZOR_XML_ELEMENT(L"UpdateComponent")

    ZOR_XML_ENUM(Type, m_Type, _ComponentKlass)
    ZOR_XML_STRING(Id, m_Id)

private:
    int m_Type = 0;
    wxString m_Id;
};

class ZORRPC_API CQfUpdateComponents : public XMLTypedList<CQfUpdateComponent> {
public:
    CQfUpdateComponents();
    ZOR_XML_COPYABLE(CQfUpdateComponents)
    ZOR_XML_LIST_ELEMENTS(L"UpdateComponents", CQfUpdateComponent)

    ZOR_XML_BOOL(Rollback, m_Rollback)
    // The update source.
    ZOR_XML_STRING(Url, m_Url)

private:
    bool m_Rollback = false;
    wxString m_Url;
};

class ZORRPC_API CQfComponentInfo : public XMLObject {
public:
    enum _ComponentKlass : int {};

    CQfComponentInfo();
    ZOR_XML_COPYABLE(CQfComponentInfo)
    ZOR_XML_ELEMENT(L"ComponentInfo")

    ZOR_XML_ENUM(Type, m_Type, _ComponentKlass)
    ZOR_XML_STRING(Id, m_Id)
    ZOR_XML_STRING(Version, m_Version)

private:
    int m_Type = 0;
    wxString m_Id;
    wxString m_Version;
};

class ZORRPC_API CQfComponentInfos : public XMLTypedList<CQfComponentInfo> {
public:
    CQfComponentInfos() = default;
    ZOR_XML_COPYABLE(CQfComponentInfos)
    ZOR_XML_LIST_ELEMENTS(L"ComponentInfos", CQfComponentInfo)
};

class ZORRPC_API CQfComponentInfoResult : public XMLObject {
public:
    CQfComponentInfoResult() { AddChild(&m_ComponentInfos); }
    ZOR_XML_COPYABLE(CQfComponentInfoResult)
    ZOR_XML_ELEMENT(L"ComponentInfoResult")

    CQfComponentInfos m_ComponentInfos;
};

// The request of component information carries no payload; the element is
// declared for the tools that name it.
class ZORRPC_API CQfComponentInfoRequest : public XMLObject {
public:
    CQfComponentInfoRequest() = default;
    ZOR_XML_COPYABLE(CQfComponentInfoRequest)
    ZOR_XML_ELEMENT(L"ComponentInfoRequest")
};

} // namespace ZorRpc
