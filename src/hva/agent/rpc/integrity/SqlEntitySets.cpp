/*
 * Registers each entity-set row's fields as named XML attributes with their defaults, and works
 * the monitor flags through that registry rather than through the fields. Any bool attribute whose
 * registered name begins with "monitor" counts as a flag: it is found by enumerating the
 * attributes and is set or cleared by name with SetAttribute. Each derived constructor runs after
 * its base's, so a file row's registry holds every directory attribute as well as its own. The
 * path-keyed rows compile their search expression in EndElement, and the flat rows assign through
 * AssignRow.
 */
#include "rpc/integrity/SqlEntitySets.h"

#include <cwchar>

#include <wx/filename.h>

#include "rpc/base/ExtendedRegEx.h"
#include "rpc/integrity/SqlRows.h"

namespace ZorRpc {

// --------------------------------------------------------------- CSqlEntitySet

CSqlEntitySet::CSqlEntitySet()
{
    // Registered names are the keys that SetAttribute takes and the names that MonitorFlagNames
    // returns. The default 0 matches the field's initializer.
    AddAttribute(L"entitySetId", &m_EntitySetId, 0, true);
    AddAttribute(L"integrityRuleId", &m_IntegrityRuleId, 0, false);
    // Defaults to true, as the field's initializer does. The name lacks the "monitor" prefix, so
    // flag setting and clearing never touch it.
    AddAttribute(L"onChange", &m_OnChange, true);
}

CSqlEntitySet& CSqlEntitySet::operator=(const CSqlEntitySet& other)
{
    // CopyFrom runs first, so the three base fields assigned after it end up holding other's
    // values, whatever CopyFrom did to them.
    CopyFrom(other);
    m_EntitySetId = other.m_EntitySetId;
    m_IntegrityRuleId = other.m_IntegrityRuleId;
    m_OnChange = other.m_OnChange;
    return *this;
}

bool CSqlEntitySet::SetMonitorFlag(const wxString& attributeName)
{
    // Prefixing lets the caller pass the attribute's own name: "size" becomes "monitorsize", which
    // matches "monitorSize" below because the comparison ignores case.
    const wxString column = wxS("monitor") + attributeName;
    // Walks every flag, set or not. The first case-insensitive match wins, and the registered
    // spelling, not the caller's, is what goes to SetAttribute.
    for (const wchar_t* name : MonitorFlagNames(false)) {
        if (column.IsSameAs(name, false))
            return SetAttribute(wxString(name).utf8_str(), "true");
    }
    // Reached for a name with no flag, including an empty name, since "monitor" alone is no
    // registered flag. Non-bool attributes never match because MonitorFlagNames lists only bools.
    return false;
}

void CSqlEntitySet::ClearMonitorFlags()
{
    // SetAttribute's results are ignored here, unlike in SetMonitorFlag.
    for (const wchar_t* name : MonitorFlagNames(false))
        SetAttribute(wxString(name).utf8_str(), "false");
}

std::vector<const wchar_t*> CSqlEntitySet::GetMonitoredFlags() const
{
    // Filters on the fields' current values, so the result reflects any SetMonitorFlag or
    // ClearMonitorFlags calls made since the last read.
    return MonitorFlagNames(true);
}

std::vector<const wchar_t*> CSqlEntitySet::MonitorFlagNames(bool onlySet) const
{
    // The callback captures nothing, so the filter and the result reach it through the user
    // pointer as this struct.
    struct Collect {
        bool onlySet;
        std::vector<const wchar_t*> names;
    } collected{onlySet, {}};
    // Called per enumerated attribute. field points at the attribute's bound member and is read as
    // a bool only after the type check.
    auto collect = [](const XMLObject*, const wchar_t* name, _PrimitiveType type, const void* field, void* user) {
        auto& into = *static_cast<Collect*>(user);
        // Comparing 7 characters tests just the prefix, case-sensitively: "monitorSize" passes,
        // while "followLinks" and "onChange" do not, and neither would "MonitorSize".
        if (type == ptBool && std::wcsncmp(name, L"monitor", 7) == 0 &&
            (!into.onlySet || *static_cast<const bool*>(field)))
            into.names.push_back(name);
        // Returned for matches and non-matches alike.
        return true;
    };
    // For a file row the enumeration also covers the directory attributes that its base
    // constructor registered.
    EnumAttributes(collect, &collected);
    return collected.names;
}

const wxString& CSqlEntitySet::GetSearchBase() const
{
    // A function-local static, so the returned reference stays valid after the call. Flat types
    // report this empty base.
    static const wxString none;
    return none;
}

const wxRegEx* CSqlEntitySet::GetSearchRegEx() const
{
    // Flat types keep this null, so a caller must test the pointer before matching with it.
    return nullptr;
}

// -------------------------------------------------------- files and directories

CSqlDirectoryEntitySet::CSqlDirectoryEntitySet()
{
    // Empty text by default. An empty expression still goes through CompileExtendedRegEx in
    // EndElement.
    AddAttribute(L"directory", &m_Directory, L"");
    AddAttribute(L"directorySearchBase", &m_DirectorySearchBase, L"");
    AddAttribute(L"directoryRegEx", &m_DirectoryRegEx, L"");
    // Bool options without the "monitor" prefix, so SetMonitorFlag cannot set them and
    // ClearMonitorFlags leaves them alone.
    AddAttribute(L"followLinks", &m_FollowLinks, false);
    AddAttribute(L"includeRemovable", &m_IncludeRemovable, false);
    AddAttribute(L"monitorPermissions", &m_MonitorPermissions, false);
    AddAttribute(L"monitorCreated", &m_MonitorCreated, false);
    AddAttribute(L"monitorLastModified", &m_MonitorLastModified, false);
    AddAttribute(L"monitorLastAccessed", &m_MonitorLastAccessed, false);
    AddAttribute(L"monitorOwner", &m_MonitorOwner, false);
    AddAttribute(L"monitorGroup", &m_MonitorGroup, false);
    AddAttribute(L"monitorFlags", &m_MonitorFlags, false);
    AddAttribute(L"monitorFlagsAll", &m_MonitorFlagsAll, false);
    AddAttribute(L"monitorSymLinkPath", &m_MonitorSymLinkPath, false);
    AddAttribute(L"monitorInodeNumber", &m_MonitorInodeNumber, false);
    AddAttribute(L"monitorInodeGenerationNumber", &m_MonitorInodeGenerationNumber, false);
    AddAttribute(L"monitorDeviceNumber", &m_MonitorDeviceNumber, false);
}

bool CSqlDirectoryEntitySet::EndElement()
{
    // Paths compare as the file system does: case-sensitively here.
    m_SearchRegEx = CompileExtendedRegEx(m_DirectoryRegEx, wxFileName::IsCaseSensitive());
    // True whatever CompileExtendedRegEx produced. The assignment above also destroys any
    // expression compiled by an earlier read, so pointers obtained from GetSearchRegEx before it
    // no longer hold.
    return true;
}

CSqlFileEntitySet::CSqlFileEntitySet()
{
    // Added to the directory flags already registered by the base constructor, so a file row
    // answers to both groups in SetMonitorFlag.
    AddAttribute(L"monitorSize", &m_MonitorSize, false);
    AddAttribute(L"monitorSha1", &m_MonitorSha1, false);
    AddAttribute(L"monitorSha256", &m_MonitorSha256, false);
    AddAttribute(L"monitorMd5", &m_MonitorMd5, false);
    AddAttribute(L"monitorBlocksAllocated", &m_MonitorBlocksAllocated, false);
    AddAttribute(L"monitorGrowing", &m_MonitorGrowing, false);
    AddAttribute(L"monitorShrinking", &m_MonitorShrinking, false);
}

// -------------------------------------------------------------------- registry

CSqlRegistryEntitySet::CSqlRegistryEntitySet()
{
    // The registry counterparts of the directory path fields, with empty defaults.
    AddAttribute(L"registryKey", &m_RegistryKey, L"");
    AddAttribute(L"registryKeySearchBase", &m_RegistryKeySearchBase, L"");
    AddAttribute(L"registryKeyRegEx", &m_RegistryKeyRegEx, L"");
}

bool CSqlRegistryEntitySet::EndElement()
{
    // Passing false compiles without regard to case on every platform, unlike the directory row's
    // platform-dependent choice. The result is likewise true regardless of the compile.
    m_SearchRegEx = CompileExtendedRegEx(m_RegistryKeyRegEx, false);
    return true;
}

CSqlRegistryKeyEntitySet::CSqlRegistryKeyEntitySet()
{
    // Key rows register their own members under these names; value rows, a sibling class, do not
    // have them.
    AddAttribute(L"monitorOwner", &m_MonitorOwner, false);
    AddAttribute(L"monitorGroup", &m_MonitorGroup, false);
    AddAttribute(L"monitorPermissions", &m_MonitorPermissions, false);
    AddAttribute(L"monitorLastModified", &m_MonitorLastModified, false);
    AddAttribute(L"monitorClass", &m_MonitorClass, false);
    AddAttribute(L"monitorSecurityDescriptorSize", &m_MonitorSecurityDescriptorSize, false);
}

CSqlRegistryValueEntitySet::CSqlRegistryValueEntitySet()
{
    // monitorSize and the digest flags share names with the file flags but are separate members of
    // the value row.
    AddAttribute(L"monitorSize", &m_MonitorSize, false);
    AddAttribute(L"monitorSha1", &m_MonitorSha1, false);
    AddAttribute(L"monitorSha256", &m_MonitorSha256, false);
    AddAttribute(L"monitorMd5", &m_MonitorMd5, false);
    AddAttribute(L"monitorType", &m_MonitorType, false);
}

// ---------------------------------------------------------- flat entity types

CSqlGroupEntitySet::CSqlGroupEntitySet()
{
    // Flat types register only flags, so their rows keep the base's empty search base and null
    // expression.
    AddAttribute(L"monitorDescription", &m_MonitorDescription, false);
    AddAttribute(L"monitorGroup", &m_MonitorGroup, false);
    AddAttribute(L"monitorMembers", &m_MonitorMembers, false);
    AddAttribute(L"monitorSubGroups", &m_MonitorSubGroups, false);
}

CSqlGroupEntitySet& CSqlGroupEntitySet::operator=(const CSqlGroupEntitySet& other)
{
    // Flat rows assign through AssignRow, whereas the base operator= copies field by field and the
    // path-keyed rows delete assignment.
    return AssignRow(*this, other);
}

CSqlInstalledSoftwareEntitySet::CSqlInstalledSoftwareEntitySet()
{
    AddAttribute(L"monitorInstalledDate", &m_MonitorInstalledDate, false);
    AddAttribute(L"monitorInstallLocation", &m_MonitorInstallLocation, false);
    AddAttribute(L"monitorManufacturer", &m_MonitorManufacturer, false);
    AddAttribute(L"monitorName", &m_MonitorName, false);
    AddAttribute(L"monitorParent", &m_MonitorParent, false);
    AddAttribute(L"monitorSize", &m_MonitorSize, false);
    AddAttribute(L"monitorVersion", &m_MonitorVersion, false);
}

CSqlInstalledSoftwareEntitySet& CSqlInstalledSoftwareEntitySet::operator=(const CSqlInstalledSoftwareEntitySet& other)
{
    return AssignRow(*this, other);
}

CSqlPortEntitySet::CSqlPortEntitySet()
{
    AddAttribute(L"monitorCreated", &m_MonitorCreated, false);
    AddAttribute(L"monitorGroup", &m_MonitorGroup, false);
    AddAttribute(L"monitorPath", &m_MonitorPath, false);
    AddAttribute(L"monitorProcess", &m_MonitorProcess, false);
    AddAttribute(L"monitorProcessId", &m_MonitorProcessId, false);
    AddAttribute(L"monitorUser", &m_MonitorUser, false);
}

CSqlPortEntitySet& CSqlPortEntitySet::operator=(const CSqlPortEntitySet& other)
{
    return AssignRow(*this, other);
}

CSqlProcessEntitySet::CSqlProcessEntitySet()
{
    AddAttribute(L"monitorCommandLine", &m_MonitorCommandLine, false);
    AddAttribute(L"monitorGroup", &m_MonitorGroup, false);
    AddAttribute(L"monitorParent", &m_MonitorParent, false);
    AddAttribute(L"monitorPath", &m_MonitorPath, false);
    AddAttribute(L"monitorProcess", &m_MonitorProcess, false);
    AddAttribute(L"monitorThreads", &m_MonitorThreads, false);
    AddAttribute(L"monitorUser", &m_MonitorUser, false);
}

CSqlProcessEntitySet& CSqlProcessEntitySet::operator=(const CSqlProcessEntitySet& other)
{
    return AssignRow(*this, other);
}

CSqlServiceEntitySet::CSqlServiceEntitySet()
{
    AddAttribute(L"monitorOwner", &m_MonitorOwner, false);
    AddAttribute(L"monitorGroup", &m_MonitorGroup, false);
    AddAttribute(L"monitorPermissions", &m_MonitorPermissions, false);
    AddAttribute(L"monitorBinaryPathName", &m_MonitorBinaryPathName, false);
    AddAttribute(L"monitorDescription", &m_MonitorDescription, false);
    AddAttribute(L"monitorDisplayName", &m_MonitorDisplayName, false);
    AddAttribute(L"monitorState", &m_MonitorState, false);
    AddAttribute(L"monitorStartType", &m_MonitorStartType, false);
    AddAttribute(L"monitorLogOnAs", &m_MonitorLogOnAs, false);
    AddAttribute(L"monitorFirstFailure", &m_MonitorFirstFailure, false);
    AddAttribute(L"monitorSecondFailure", &m_MonitorSecondFailure, false);
    AddAttribute(L"monitorSubsequentFailures", &m_MonitorSubsequentFailures, false);
    AddAttribute(L"monitorResetFailCountAfter", &m_MonitorResetFailCountAfter, false);
    AddAttribute(L"monitorRunProgram", &m_MonitorRunProgram, false);
    AddAttribute(L"monitorDependsOn", &m_MonitorDependsOn, false);
    AddAttribute(L"monitorLoadOrderGroup", &m_MonitorLoadOrderGroup, false);
    AddAttribute(L"monitorRebootMessage", &m_MonitorRebootMessage, false);
    AddAttribute(L"monitorProcessId", &m_MonitorProcessId, false);
}

CSqlServiceEntitySet& CSqlServiceEntitySet::operator=(const CSqlServiceEntitySet& other)
{
    return AssignRow(*this, other);
}

CSqlUserEntitySet::CSqlUserEntitySet()
{
    AddAttribute(L"monitorCannotChangePassword", &m_MonitorCannotChangePassword, false);
    AddAttribute(L"monitorDescription", &m_MonitorDescription, false);
    AddAttribute(L"monitorDisabled", &m_MonitorDisabled, false);
    AddAttribute(L"monitorFullName", &m_MonitorFullName, false);
    AddAttribute(L"monitorGroup", &m_MonitorGroup, false);
    AddAttribute(L"monitorGroups", &m_MonitorGroups, false);
    AddAttribute(L"monitorHomeDriveLetter", &m_MonitorHomeDriveLetter, false);
    AddAttribute(L"monitorHomeFolder", &m_MonitorHomeFolder, false);
    AddAttribute(L"monitorLockedOut", &m_MonitorLockedOut, false);
    AddAttribute(L"monitorLogonScript", &m_MonitorLogonScript, false);
    AddAttribute(L"monitorLogonShell", &m_MonitorLogonShell, false);
    AddAttribute(L"monitorPasswordExpiredDaysBeforeDisabled", &m_MonitorPasswordExpiredDaysBeforeDisabled, false);
    AddAttribute(L"monitorPasswordExpiry", &m_MonitorPasswordExpiry, false);
    AddAttribute(L"monitorPasswordExpiryInDays", &m_MonitorPasswordExpiryInDays, false);
    AddAttribute(L"monitorPasswordHasExpired", &m_MonitorPasswordHasExpired, false);
    AddAttribute(L"monitorPasswordLastChanged", &m_MonitorPasswordLastChanged, false);
    AddAttribute(L"monitorPasswordMinDaysBetweenChanges", &m_MonitorPasswordMinDaysBetweenChanges, false);
    AddAttribute(L"monitorPasswordNeverExpires", &m_MonitorPasswordNeverExpires, false);
    AddAttribute(L"monitorPasswordWarningDays", &m_MonitorPasswordWarningDays, false);
    AddAttribute(L"monitorProfilePath", &m_MonitorProfilePath, false);
    AddAttribute(L"monitorUser", &m_MonitorUser, false);
}

CSqlUserEntitySet& CSqlUserEntitySet::operator=(const CSqlUserEntitySet& other)
{
    return AssignRow(*this, other);
}

CSqlWqlEntitySet::CSqlWqlEntitySet()
{
    // Wql rows register no "monitor" attribute and neither does the base, so SetMonitorFlag
    // returns false for them and GetMonitoredFlags is empty.
    AddAttribute(L"namespace", &m_Namespace, L"");
    AddAttribute(L"wql", &m_Wql, L"");
    AddAttribute(L"provider", &m_Provider, L"");
    // 5000 matches m_Timeout's initializer. The fourth argument is false, as it is for
    // integrityRuleId.
    AddAttribute(L"timeout", &m_Timeout, 5000, false);
}

CSqlWqlEntitySet& CSqlWqlEntitySet::operator=(const CSqlWqlEntitySet& other)
{
    return AssignRow(*this, other);
}

} // namespace ZorRpc
