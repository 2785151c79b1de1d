/*
 * Registers the attributes of log-inspection rules, decoders and rule assignments, binding each
 * attribute name to its member with its default.
 */
#include "rpc/config/LogInspRules.h"

namespace ZorRpc {

CLogInspectionRule::CLogInspectionRule() : CIdNameObject(false)
{
    AddAttribute(L"identifier", &m_Identifier, L"");
    AddAttribute(L"confidential", &m_Confidential, false);
    AddAttribute(L"type", &m_Type, 0, false);
    AddAttribute(L"rules", &m_Rules, L"");
    AddAttribute(L"files", &m_Files, L"");
    AddAttribute(L"ruleIDs", &m_RuleIds, L"");
}

CLogInspectionDecoder::CLogInspectionDecoder() : CIdNameObject(false)
{
    AddAttribute(L"confidential", &m_Confidential, false);
    AddAttribute(L"type", &m_Type, 0, false);
    AddAttribute(L"decoders", &m_Decoders, L"");
}

// The only attribute is the 64-bit ID of the assigned rule, defaulting to 0.
CLogInspectionRuleAssignment::CLogInspectionRuleAssignment()
{
    AddAttribute(L"logInspectionRuleId", &m_LogInspectionRuleId, 0, false);
}

} // namespace ZorRpc
