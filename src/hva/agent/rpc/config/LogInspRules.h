// The log-inspection policy of the security configuration: rules and decoders
// (read leniently: names compared without regard to case), whose definitions
// travel as Base64 text the agent hands to its engine, and the assignments of
// rules to the host.
#pragma once

#include "rpc/xml/IdObjects.h"

namespace ZorRpc {

class ZORRPC_API CLogInspectionRule : public CIdNameObject {
public:
    CLogInspectionRule();
    ZOR_XML_COPYABLE(CLogInspectionRule)
    ZOR_XML_ELEMENT(L"LogInspectionRule")

    ZOR_XML_STRING(Identifier, m_Identifier)
    ZOR_XML_BOOL(Confidential, m_Confidential)
    ZOR_XML_INT(Type, m_Type)
    ZOR_XML_STRING(Rules, m_Rules)      // Base64 of the rule definitions
    ZOR_XML_STRING(Files, m_Files)      // Base64 of "localfile" elements naming the files
    ZOR_XML_STRING(RuleIds, m_RuleIds)  // engine rule numbers, separated by commas

private:
    wxString m_Identifier;
    bool m_Confidential = false;
    int m_Type = 0;
    wxString m_Rules;
    wxString m_Files;
    wxString m_RuleIds;
};

class ZORRPC_API CLogInspectionRules : public XMLTypedList<CLogInspectionRule> {
public:
    CLogInspectionRules() : XMLTypedList(false, false) {}
    ZOR_XML_COPYABLE(CLogInspectionRules)
    ZOR_XML_LIST_ELEMENTS(L"LogInspectionRules", CLogInspectionRule)
};

class ZORRPC_API CLogInspectionDecoder : public CIdNameObject {
public:
    CLogInspectionDecoder();
    ZOR_XML_COPYABLE(CLogInspectionDecoder)
    ZOR_XML_ELEMENT(L"LogInspectionDecoder")

    ZOR_XML_BOOL(Confidential, m_Confidential)
    ZOR_XML_INT(Type, m_Type)
    ZOR_XML_STRING(Decoders, m_Decoders)  // Base64 of "decoder" elements

private:
    bool m_Confidential = false;
    int m_Type = 0;
    wxString m_Decoders;
};

class ZORRPC_API CLogInspectionDecoders : public XMLTypedList<CLogInspectionDecoder> {
public:
    CLogInspectionDecoders() : XMLTypedList(false, false) {}
    ZOR_XML_COPYABLE(CLogInspectionDecoders)
    ZOR_XML_LIST_ELEMENTS(L"LogInspectionDecoders", CLogInspectionDecoder)
};

class ZORRPC_API CLogInspectionRuleAssignment : public XMLObject {
public:
    CLogInspectionRuleAssignment();
    ZOR_XML_COPYABLE(CLogInspectionRuleAssignment)
    ZOR_XML_ELEMENT(L"LogInspectionRuleAssignment")

    ZOR_XML_INT64(LogInspectionRuleId, m_LogInspectionRuleId)

private:
    std::int64_t m_LogInspectionRuleId = 0;
};

class ZORRPC_API CLogInspectionRuleAssignments : public XMLTypedList<CLogInspectionRuleAssignment> {
public:
    CLogInspectionRuleAssignments() = default;
    ZOR_XML_COPYABLE(CLogInspectionRuleAssignments)
    ZOR_XML_LIST_ELEMENTS(L"LogInspectionRuleAssignments", CLogInspectionRuleAssignment)
};

} // namespace ZorRpc
