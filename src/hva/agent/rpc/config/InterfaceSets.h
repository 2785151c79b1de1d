// The location settings of the agent: the URLs and answer patterns of the
// connectivity checks, the period of the check, and the logical and physical
// interface sets, each naming interfaces by a pattern.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// The common part of both kinds of interface set; it has no element of its own.
class ZORRPC_API CExInterfaceSet : public XMLObject {
public:
    CExInterfaceSet();

    ZOR_XML_STRING(Pattern, m_Pattern)
    ZOR_XML_BOOL(OneOnly, m_OneOnly)
    ZOR_XML_BOOL(WarmStandby, m_WarmStandby)

private:
    wxString m_Pattern;
    bool m_OneOnly = false;
    bool m_WarmStandby = false;
};

class ZORRPC_API CExLogInterfaceSet : public CExInterfaceSet {
public:
    ZOR_XML_ELEMENT(L"ExLogInterfaceSet")
};

class ZORRPC_API CExPhysInterfaceSet : public CExInterfaceSet {
public:
    ZOR_XML_ELEMENT(L"ExPhysInterfaceSet")
};

class ZORRPC_API CExLogInterfaceSets : public XMLTypedList<CExLogInterfaceSet> {
public:
    CExLogInterfaceSets() = default;
    ZOR_XML_COPYABLE(CExLogInterfaceSets)
    ZOR_XML_LIST_ELEMENTS(L"ExLogInterfaceSets", CExLogInterfaceSet)
};

class ZORRPC_API CExPhysInterfaceSets : public XMLTypedList<CExPhysInterfaceSet> {
public:
    CExPhysInterfaceSets() = default;
    ZOR_XML_COPYABLE(CExPhysInterfaceSets)
    ZOR_XML_LIST_ELEMENTS(L"ExPhysInterfaceSets", CExPhysInterfaceSet)
};

class ZORRPC_API CExInterfaceConfig : public XMLObject {
public:
    CExInterfaceConfig();
    ZOR_XML_COPYABLE(CExInterfaceConfig)
    ZOR_XML_ELEMENT(L"ExInterfaceConfig")

    ZOR_XML_STRING(TestUrl, m_TestUrl)
    ZOR_XML_STRING(ResponseRegex, m_ResponseRegex)
    ZOR_XML_STRING(TestUrlIntranet, m_TestUrlIntranet)
    ZOR_XML_STRING(ResponseRegexIntranet, m_ResponseRegexIntranet)
    // Seconds between two checks.
    ZOR_XML_INT(TestPeriod, m_TestPeriod)

    CExPhysInterfaceSets m_ExPhysInterfaceSets;
    CExLogInterfaceSets m_ExLogInterfaceSets;

private:
    wxString m_TestUrl;
    wxString m_ResponseRegex;
    wxString m_TestUrlIntranet;
    wxString m_ResponseRegexIntranet;
    int m_TestPeriod = 0;
};

} // namespace ZorRpc
