/*
 * Builds integrity rules and rule assignments as XML objects. The constructors register each
 * attribute and the eleven entity-set children with the base class, which reads and writes them.
 * Child elements that the base does not handle reach OnUnhandledChildElement, where the entity-set
 * vocabulary sorts them into two name sets. When the rule is printed, those names come back out as
 * empty elements ahead of the registered children, and SetToDefaults empties both sets.
 */
#include "rpc/integrity/IntegrityRules.h"

#include "rpc/integrity/RuleVocabulary.h"

namespace ZorRpc {

CIntegrityRule::CIntegrityRule() : CIdNameObject(false)
{
    AddAttribute(L"allowOnChange", &m_AllowOnChange, false);
    AddAttribute(L"confidential", &m_Confidential, false);
    AddAttribute(L"hash", &m_Hash, L"");
    AddAttribute(L"identifier", &m_Identifier, L"");
    AddAttribute(L"severity", &m_Severity, 0, false);
    AddAttribute(L"type", &m_Type, 0, false);
    // The eleven entity-set lists become child elements, and any other element name ends up in
    // OnUnhandledChildElement.
    AddChild(&m_DirSets);
    AddChild(&m_FileSets);
    AddChild(&m_GroupSets);
    AddChild(&m_InstalledSoftwareSets);
    AddChild(&m_PortSets);
    AddChild(&m_ProcessSets);
    AddChild(&m_UserSets);
    AddChild(&m_RegistryKeySets);
    AddChild(&m_RegistryValueSets);
    AddChild(&m_ServiceSets);
    AddChild(&m_WqlSets);
}

CIntegrityRule& CIntegrityRule::operator=(const CIntegrityRule& other)
{
    // Base-level state is copied first, and the two name sets are copied below, so a copied rule
    // prints the same empty elements as the original.
    CopyFrom(other);
    // The values themselves: the written text replaces characters that XML
    // cannot carry.
    m_ID = other.m_ID;
    m_Name = other.m_Name;
    m_AllowOnChange = other.m_AllowOnChange;
    m_Confidential = other.m_Confidential;
    m_Hash = other.m_Hash;
    m_Identifier = other.m_Identifier;
    m_Severity = other.m_Severity;
    m_Type = other.m_Type;
    m_UnknownChildElements = other.m_UnknownChildElements;
    m_UnsupportedChildElements = other.m_UnsupportedChildElements;
    return *this;
}

void CIntegrityRule::OnUnhandledChildElement(const wxString& name)
{
    // The name is recorded before the base sees it, so the rule keeps it whatever the base then
    // does with it.
    SortUnhandledName(name, KnownEntitySetElementNames, m_UnsupportedChildElements, m_UnknownChildElements);
    CIdNameObject::OnUnhandledChildElement(name);
}

void CIntegrityRule::PrintChildElements(wxTextOutputStream& stream, unsigned level) const
{
    // Unsupported names print before unknown ones, and both print before the registered children,
    // for example "<SharedDirectorySet/>" on its own line.
    PrintEmptyElements(stream, m_UnsupportedChildElements, level, L"/>");
    PrintEmptyElements(stream, m_UnknownChildElements, level, L"/>");
    CIdNameObject::PrintChildElements(stream, level);
}

void CIntegrityRule::SetToDefaults()
{
    CIdNameObject::SetToDefaults();
    // Without clearing, names from an earlier read would be printed again after the rule is reset
    // and read anew.
    m_UnknownChildElements.clear();
    m_UnsupportedChildElements.clear();
}

CIntegrityRuleAssignment::CIntegrityRuleAssignment() : XMLObject(false, true)
{
    AddAttribute(L"integrityRuleId", &m_IntegrityRuleId, 0, false);
}

CIntegrityRuleAssignment& CIntegrityRuleAssignment::operator=(const CIntegrityRuleAssignment& other)
{
    CopyFrom(other);
    m_IntegrityRuleId = other.m_IntegrityRuleId;
    return *this;
}

} // namespace ZorRpc
