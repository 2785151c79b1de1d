// Entity sets: the part of an integrity rule that names one kind of host entity
// (directories, files, groups, installed software, ports, processes, registry
// keys and values, services, users, rows of a WMI query), selects some of them
// by include and exclude clauses, and names the attributes to record. Each type
// tells which attribute and feature names the rule language allows for it and
// which attributes are recorded by default. Name lists are texts of names, each
// followed by a comma.
//
// A set is tied to its clauses and attribute list by reference, so sets are not
// copied one by one; their lists copy them.
#pragma once

#include "rpc/base/HashMap.h"
#include "rpc/integrity/IntegrityClauses.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// Abstract base of all sets: the name lists are pure virtual and the constructor is protected, so
// only the concrete kinds below are created.
class ZORRPC_API CEntitySet : public XMLObject {
public:
    // Copying would leave the copy's clauses and attribute list referring to the source set.
    CEntitySet(const CEntitySet&) = delete;
    CEntitySet& operator=(const CEntitySet&) = delete;

    // Defaults to true when the document leaves it out.
    ZOR_XML_BOOL(OnChange, m_OnChange)
    // Attributes of the set's element that it does not know, as read.
    const WxStringSet& GetUnknownAttributes() const { return m_UnknownAttributes; }

    // Writes the bound attributes, then each unknown name marked "unknown"; their values were not
    // kept.
    void PrintAttributes(wxTextOutputStream& stream) const override;
    void SetToDefaults() override;

    // Names an Attributes child may list; when this is empty, "standard" and "all" are not
    // accepted either.
    virtual wxString GetAllowedAttributes() const = 0;
    // Names an include or exclude clause accepts as features. Overrides prepend their names to
    // their base class's result, so each kind also allows its ancestors' features.
    virtual wxString GetAllowedFeatures() const;
    // Recorded when the set has no Attributes element, and added when the list names "standard".
    virtual wxString GetStandardAttributes() const = 0;

    // Each is built with a reference to this set and asks it for allowed names while reading; none
    // of them reads the set's fields.
    CIncludes m_Includes;
    CExcludes m_Excludes;
    CAttributes m_Attributes;

protected:
    CEntitySet();
    void OnUnhandledAttribute(const wxString& name, const wxString& value) override;

private:
    bool m_OnChange = true;
    // Names only, in a set, so an unknown attribute that appears twice is written back once.
    WxStringSet m_UnknownAttributes;
};

// A set whose entities form a tree.
class ZORRPC_API CHierarchicalEntitySet : public CEntitySet {
public:
    ZOR_XML_STRING(Base, m_Base)
    wxString GetAllowedFeatures() const override;

protected:
    CHierarchicalEntitySet();

private:
    wxString m_Base;
};

// Shared base of directory and file sets: two flags, both off by default, and the name pieces both
// kinds join.
class ZORRPC_API CFileOrDirSet : public CHierarchicalEntitySet {
public:
    ZOR_XML_BOOL(FollowLinks, m_FollowLinks)
    ZOR_XML_BOOL(IncludeRemovable, m_IncludeRemovable)

protected:
    CFileOrDirSet();

    // Comma-terminated name pieces shared by the directory and file lists.
    static const wchar_t* const s_CommonStandardAttributes;
    static const wchar_t* const s_CommonOtherAttributes;

private:
    bool m_FollowLinks = false;
    bool m_IncludeRemovable = false;
};

// Its features are those of the hierarchical base only.
class ZORRPC_API CDirSet : public CFileOrDirSet {
public:
    static const wchar_t* ElementName() { return L"DirectorySet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetStandardAttributes() const override;
};

// Adds "executable" to the hierarchical features.
class ZORRPC_API CFileSet : public CFileOrDirSet {
public:
    static const wchar_t* ElementName() { return L"FileSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
    wxString GetStandardAttributes() const override;

protected:
    // File-only pieces, joined after the common ones.
    static const wchar_t* const s_OurOtherAttributes;
    static const wchar_t* const s_OurStandardAttributes;
};

// Registry sets are hierarchical, so their clauses also accept whereBaseInOtherSet.
class ZORRPC_API CRegistryKeySet : public CHierarchicalEntitySet {
public:
    static const wchar_t* ElementName() { return L"RegistryKeySet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetStandardAttributes() const override;
};

// Registry value sets are hierarchical too, yet allow hash names that key sets do not.
class ZORRPC_API CRegistryValueSet : public CHierarchicalEntitySet {
public:
    static const wchar_t* ElementName() { return L"RegistryValueSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetStandardAttributes() const override;
};

// No feature override: group clauses accept no feature names.
class ZORRPC_API CGroupSet : public CEntitySet {
public:
    static const wchar_t* ElementName() { return L"GroupSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetStandardAttributes() const override;
};

// Installed software accepts manufacturer and name as features.
class ZORRPC_API CInstalledSoftwareSet : public CEntitySet {
public:
    static const wchar_t* ElementName() { return L"InstalledSoftwareSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
    wxString GetStandardAttributes() const override;
};

class ZORRPC_API CPortSet : public CEntitySet {
public:
    static const wchar_t* ElementName() { return L"PortSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
    wxString GetStandardAttributes() const override;
};

// Processes accept commandLine, group, path and user as features, but not parent or process.
class ZORRPC_API CProcessSet : public CEntitySet {
public:
    static const wchar_t* ElementName() { return L"ProcessSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
    wxString GetStandardAttributes() const override;
};

// Services accept only state as a feature.
class ZORRPC_API CServiceSet : public CEntitySet {
public:
    static const wchar_t* ElementName() { return L"ServiceSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
    wxString GetStandardAttributes() const override;
};

// Users accept five features; group is one of them, though the recorded attribute is named groups.
class ZORRPC_API CUserSet : public CEntitySet {
public:
    static const wchar_t* ElementName() { return L"UserSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
    wxString GetStandardAttributes() const override;
};

// Its bound fields are the namespace, query, provider and timeout, all read as attributes; it
// allows no attribute names to record.
class ZORRPC_API CWqlSet : public CEntitySet {
public:
    CWqlSet();
    static const wchar_t* ElementName() { return L"WQLSet"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    wxString GetAllowedAttributes() const override;
    wxString GetStandardAttributes() const override;

    ZOR_XML_STRING(Namespace, m_Namespace)
    ZOR_XML_STRING(Wql, m_Wql)
    ZOR_XML_STRING(Provider, m_Provider)
    ZOR_XML_INT(Timeout, m_Timeout)

private:
    wxString m_Namespace;
    wxString m_Wql;
    wxString m_Provider;
    int m_Timeout = 0;
};

// The lists of a rule's entity sets: lenient, and unwrapped, so that the sets
// may also stand directly in the rule.
template <typename List, typename Set>
class CEntitySetList : public XMLNamedList<List, Set> {
protected:
    // Both these lists are built with the flags (false, true), unlike CEntitySet's own (false,
    // false).
    CEntitySetList() : XMLNamedList<List, Set>(false, true) {}
};

// The list element is "DirSets" while each set in it is "DirectorySet".
class ZORRPC_API CDirSets : public CEntitySetList<CDirSets, CDirSet> {
public:
    static const wchar_t* ElementName() { return L"DirSets"; }
};

class ZORRPC_API CFileSets : public CEntitySetList<CFileSets, CFileSet> {
public:
    static const wchar_t* ElementName() { return L"FileSets"; }
};

class ZORRPC_API CGroupSets : public CEntitySetList<CGroupSets, CGroupSet> {
public:
    static const wchar_t* ElementName() { return L"GroupSets"; }
};

class ZORRPC_API CInstalledSoftwareSets : public CEntitySetList<CInstalledSoftwareSets, CInstalledSoftwareSet> {
public:
    static const wchar_t* ElementName() { return L"InstalledSoftwareSets"; }
};

class ZORRPC_API CPortSets : public CEntitySetList<CPortSets, CPortSet> {
public:
    static const wchar_t* ElementName() { return L"PortSets"; }
};

class ZORRPC_API CProcessSets : public CEntitySetList<CProcessSets, CProcessSet> {
public:
    static const wchar_t* ElementName() { return L"ProcessSets"; }
};

class ZORRPC_API CRegistryKeySets : public CEntitySetList<CRegistryKeySets, CRegistryKeySet> {
public:
    static const wchar_t* ElementName() { return L"RegistryKeySets"; }
};

class ZORRPC_API CRegistryValueSets : public CEntitySetList<CRegistryValueSets, CRegistryValueSet> {
public:
    static const wchar_t* ElementName() { return L"RegistryValueSets"; }
};

class ZORRPC_API CServiceSets : public CEntitySetList<CServiceSets, CServiceSet> {
public:
    static const wchar_t* ElementName() { return L"ServiceSets"; }
};

class ZORRPC_API CUserSets : public CEntitySetList<CUserSets, CUserSet> {
public:
    static const wchar_t* ElementName() { return L"UserSets"; }
};

// "WqlSets" holds elements named "WQLSet".
class ZORRPC_API CWqlSets : public CEntitySetList<CWqlSets, CWqlSet> {
public:
    static const wchar_t* ElementName() { return L"WqlSets"; }
};

} // namespace ZorRpc
