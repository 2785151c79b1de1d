/*
 * Fills in the entity sets: the shared base binds onChange and the clause and attribute children
 * and keeps the names of attributes it does not know, while each kind supplies its allowed,
 * standard and feature name lists. Lists are built by joining texts that each end in a comma, so
 * every piece must keep its trailing comma. Feature lists chain upward: an override prepends its
 * own names to its base's result, ending at CEntitySet's empty text.
 */
#include "rpc/integrity/EntitySets.h"

#include "rpc/integrity/RuleVocabulary.h"

namespace ZorRpc {

// ------------------------------------------------------------------ CEntitySet

CEntitySet::CEntitySet() : XMLObject(false, false), m_Includes(*this), m_Excludes(*this), m_Attributes(*this)
{
    AddAttribute(L"onChange", &m_OnChange, true);
    AddChild(&m_Includes);
    AddChild(&m_Excludes);
    AddChild(&m_Attributes);
}

void CEntitySet::OnUnhandledAttribute(const wxString& name, const wxString&)
{
    // Only the name is kept: it is written back marked "unknown".
    m_UnknownAttributes.insert(name);
}

void CEntitySet::PrintAttributes(wxTextOutputStream& stream) const
{
    XMLObject::PrintAttributes(stream);
    PrintMarkedNames(stream, m_UnknownAttributes, L"unknown");
}

void CEntitySet::SetToDefaults()
{
    XMLObject::SetToDefaults();
    // Cleared with the rest so that a set read again does not keep the previous document's unknown
    // names.
    m_UnknownAttributes.clear();
}

wxString CEntitySet::GetAllowedFeatures() const
{
    // Empty, so every chain of overrides ends here without adding a name.
    return wxString();
}

CHierarchicalEntitySet::CHierarchicalEntitySet()
{
    AddAttribute(L"base", &m_Base, L"");
}

wxString CHierarchicalEntitySet::GetAllowedFeatures() const
{
    // For a CFileSet the chain gives "executable," followed by this text, so
    // "executable,whereBaseInOtherSet,".
    return wxS("whereBaseInOtherSet,") + CEntitySet::GetAllowedFeatures();
}

// ------------------------------------------------------- files and directories

const wchar_t* const CFileOrDirSet::s_CommonStandardAttributes = L"created,flags,group,lastModified,owner,permissions,";
// Like the common standard names, each of these texts ends in a comma, so they join without
// separators.
const wchar_t* const CFileOrDirSet::s_CommonOtherAttributes = L"flagsAll,lastAccessed,";
const wchar_t* const CFileSet::s_OurOtherAttributes = L"blocksAllocated,growing,md5,sha1,sha256,shrinking,";
const wchar_t* const CFileSet::s_OurStandardAttributes = L"contents,size,";

CFileOrDirSet::CFileOrDirSet()
{
    AddAttribute(L"followLinks", &m_FollowLinks, false);
    AddAttribute(L"includeRemovable", &m_IncludeRemovable, false);
}

wxString CDirSet::GetStandardAttributes() const
{
    // Directories record the common standard names plus symLinkPath; their allowed names add only
    // the common others.
    return wxString(s_CommonStandardAttributes) + wxS("symLinkPath,");
}

wxString CDirSet::GetAllowedAttributes() const
{
    return GetStandardAttributes() + s_CommonOtherAttributes;
}

wxString CFileSet::GetStandardAttributes() const
{
    return wxString(s_CommonStandardAttributes) + s_OurStandardAttributes;
}

wxString CFileSet::GetAllowedAttributes() const
{
    // Files allow all four pieces; their standard names are the common standard ones plus contents
    // and size, so hashes and access times are recorded only when asked for.
    return wxString(s_CommonStandardAttributes) + s_CommonOtherAttributes + s_OurOtherAttributes +
           s_OurStandardAttributes;
}

wxString CFileSet::GetAllowedFeatures() const
{
    return wxS("executable,") + CFileOrDirSet::GetAllowedFeatures();
}

// -------------------------------------------------------------------- registry

wxString CRegistryKeySet::GetStandardAttributes() const
{
    // Registry key standard names are the allowed ones without class and securityDescriptorSize.
    return wxS("group,lastModified,owner,permissions,");
}

wxString CRegistryKeySet::GetAllowedAttributes() const
{
    return wxS("class,group,lastModified,owner,permissions,securityDescriptorSize,");
}

wxString CRegistryValueSet::GetStandardAttributes() const
{
    // Values record contents and size by default; hashes and type only on request.
    return wxS("contents,size,");
}

wxString CRegistryValueSet::GetAllowedAttributes() const
{
    return wxS("contents,md5,sha1,sha256,size,type,");
}

// ------------------------------------------------------------- flat entity sets

wxString CGroupSet::GetStandardAttributes() const
{
    return wxS("group,members,subGroups,");
}

wxString CGroupSet::GetAllowedAttributes() const
{
    return wxS("description,group,members,subGroups,");
}

wxString CInstalledSoftwareSet::GetStandardAttributes() const
{
    return wxS("installedDate,name,version,");
}

wxString CInstalledSoftwareSet::GetAllowedAttributes() const
{
    return wxS("installLocation,manufacturer,name,parent,installedDate,size,version,");
}

wxString CInstalledSoftwareSet::GetAllowedFeatures() const
{
    return wxS("manufacturer,name,") + CEntitySet::GetAllowedFeatures();
}

wxString CPortSet::GetStandardAttributes() const
{
    // Ports record every allowed name by default.
    return GetAllowedAttributes();
}

wxString CPortSet::GetAllowedAttributes() const
{
    return wxS("created,group,path,process,processId,user,");
}

wxString CPortSet::GetAllowedFeatures() const
{
    return wxS("group,path,process,user,") + CEntitySet::GetAllowedFeatures();
}

wxString CProcessSet::GetStandardAttributes() const
{
    // Processes leave only threads out of their standard names.
    return wxS("commandLine,group,parent,path,process,user,");
}

wxString CProcessSet::GetAllowedAttributes() const
{
    return wxS("commandLine,group,parent,path,process,threads,user,");
}

wxString CProcessSet::GetAllowedFeatures() const
{
    return wxS("commandLine,group,path,user,") + CEntitySet::GetAllowedFeatures();
}

wxString CServiceSet::GetStandardAttributes() const
{
    // Service standard names leave out displayName and rebootMessage.
    return wxS("binaryPathName,dependsOn,description,firstFailure,group,loadOrderGroup,logOnAs,owner,permissions,"
               "processId,resetFailCountAfter,runProgram,secondFailure,startType,state,subsequentFailures,");
}

wxString CServiceSet::GetAllowedAttributes() const
{
    return wxS("binaryPathName,dependsOn,description,displayName,firstFailure,group,loadOrderGroup,logOnAs,owner,"
               "permissions,processId,rebootMessage,resetFailCountAfter,runProgram,secondFailure,startType,state,"
               "subsequentFailures,");
}

wxString CServiceSet::GetAllowedFeatures() const
{
    return wxS("state,") + CEntitySet::GetAllowedFeatures();
}

wxString CUserSet::GetStandardAttributes() const
{
    // Users leave description, homeDriveLetter, fullName and lockedOut out of their standard
    // names.
    return wxS("logonScript,profilePath,cannotChangePassword,disabled,groups,homeFolder,passwordHasExpired,"
               "passwordLastChanged,passwordNeverExpires,user,");
}

wxString CUserSet::GetAllowedAttributes() const
{
    return wxS("description,homeDriveLetter,logonScript,profilePath,cannotChangePassword,disabled,fullName,groups,"
               "homeFolder,lockedOut,passwordHasExpired,passwordLastChanged,passwordNeverExpires,user,");
}

wxString CUserSet::GetAllowedFeatures() const
{
    // lockedOut can select users as a feature though it is not recorded by default.
    return wxS("disabled,group,lockedOut,passwordHasExpired,passwordNeverExpires,") + CEntitySet::GetAllowedFeatures();
}

CWqlSet::CWqlSet()
{
    AddAttribute(L"namespace", &m_Namespace, L"");
    AddAttribute(L"wql", &m_Wql, L"");
    AddAttribute(L"provider", &m_Provider, L"");
    AddAttribute(L"timeout", &m_Timeout, 0, false);
}

wxString CWqlSet::GetStandardAttributes() const
{
    // A WQL set allows no attribute names, so its standard list is empty too; CAttributes then
    // rejects every name, "standard" and "all" included, and records nothing when the document has
    // no list.
    return GetAllowedAttributes();
}

wxString CWqlSet::GetAllowedAttributes() const
{
    return wxString();
}

} // namespace ZorRpc
