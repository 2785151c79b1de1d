// Integrity rules: which entities of the host to watch and which of their
// attributes to record, as entity sets of eleven types; and the assignments that
// apply rules to the host.
//
// Rules are read tolerantly: an entity-set element this library does not handle
// is kept by name, as unsupported or unknown, and written back as an empty
// element of that name.
#pragma once

#include "rpc/integrity/EntitySets.h"
#include "rpc/base/HashMap.h"
#include "rpc/xml/IdObjects.h"

namespace ZorRpc {

class ZORRPC_API CIntegrityRule : public CIdNameObject {
public:
    CIntegrityRule();
    CIntegrityRule& operator=(const CIntegrityRule& other);
    static const wchar_t* ElementName() { return L"IntegrityRule"; }
    const wchar_t* GetElementName() const override { return ElementName(); }

    // The rule's entity sets may be watched for changes as they happen.
    ZOR_XML_BOOL(AllowOnChange, m_AllowOnChange)
    ZOR_XML_BOOL(Confidential, m_Confidential)
    ZOR_XML_STRING(Hash, m_Hash)
    ZOR_XML_STRING(Identifier, m_Identifier)
    // Copied into the integrity events of the rule's entities.
    ZOR_XML_INT(Severity, m_Severity)
    ZOR_XML_INT(Type, m_Type)

    const WxStringSet& GetUnknownChildElements() const { return m_UnknownChildElements; }
    const WxStringSet& GetUnsupportedChildElements() const { return m_UnsupportedChildElements; }

    void PrintChildElements(wxTextOutputStream& stream, unsigned level) const override;
    void SetToDefaults() override;

    CDirSets m_DirSets;
    CFileSets m_FileSets;
    CGroupSets m_GroupSets;
    CInstalledSoftwareSets m_InstalledSoftwareSets;
    CPortSets m_PortSets;
    CProcessSets m_ProcessSets;
    CUserSets m_UserSets;
    CRegistryKeySets m_RegistryKeySets;
    CRegistryValueSets m_RegistryValueSets;
    CServiceSets m_ServiceSets;
    CWqlSets m_WqlSets;

protected:
    void OnUnhandledChildElement(const wxString& name) override;

private:
    bool m_AllowOnChange = false;
    bool m_Confidential = false;
    wxString m_Hash;
    wxString m_Identifier;
    int m_Severity = 0;
    int m_Type = 0;
    WxStringSet m_UnknownChildElements;
    WxStringSet m_UnsupportedChildElements;
};

// Lenient; the list's own element is required.
class ZORRPC_API CIntegrityRules : public XMLNamedList<CIntegrityRules, CIntegrityRule> {
public:
    CIntegrityRules() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"IntegrityRules"; }
};

class ZORRPC_API CIntegrityRuleAssignment : public XMLObject {
public:
    CIntegrityRuleAssignment();
    CIntegrityRuleAssignment& operator=(const CIntegrityRuleAssignment& other);
    static const wchar_t* ElementName() { return L"IntegrityRuleAssignment"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    // The id of the rule that applies.
    ZOR_XML_INT64(IntegrityRuleId, m_IntegrityRuleId)

private:
    std::int64_t m_IntegrityRuleId = 0;
};

class ZORRPC_API CIntegrityRuleAssignments : public XMLNamedList<CIntegrityRuleAssignments, CIntegrityRuleAssignment> {
public:
    CIntegrityRuleAssignments() = default;
    static const wchar_t* ElementName() { return L"IntegrityRuleAssignments"; }
};

} // namespace ZorRpc
