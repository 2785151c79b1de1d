// Entity sets as rows of the integrity database: one table per entity type,
// named after the row's element with an "s" appended. A row holds the rule and
// set ids, the on-change flag and the flags that choose which attributes of the
// type's entities are monitored. Rows of the path-keyed types also hold the
// resolved base, the search base under which every key of the set lies, and an
// extended regular expression that every key matches; the row compiles that
// expression at the end of every XML read or row load, so the integrity monitor
// can rule keys out quickly.
#pragma once

#include <memory>
#include <vector>

#include <wx/regex.h>

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// Base of every entity-set row. It owns the ids and onChange, and it finds the monitor flags of
// whichever derived row it is by their registered names, never by field.
class ZORRPC_API CSqlEntitySet : public XMLObject {
public:
    // Runs CopyFrom and then assigns the three base fields. The flat rows assign through AssignRow
    // instead, and the path-keyed rows delete assignment.
    CSqlEntitySet& operator=(const CSqlEntitySet& other);

    // Registered as entitySetId with default 0. IntegrityRuleId and OnChange follow as
    // integrityRuleId and onChange.
    ZOR_XML_INT64(EntitySetId, m_EntitySetId)
    ZOR_XML_INT64(IntegrityRuleId, m_IntegrityRuleId)
    ZOR_XML_BOOL(OnChange, m_OnChange)

    // The entity-type text that the other integrity rows store ("File", ...).
    virtual const wchar_t* EntityType() const = 0;
    // The fixed leading part of every key of the set; empty for flat types.
    virtual const wxString& GetSearchBase() const;
    // The compiled search expression, or null when the row has none.
    virtual const wxRegEx* GetSearchRegEx() const;
    // True when the type's keys are paths.
    virtual bool HasHierarchicalNames() const = 0;

    // Sets the flag of an attribute to monitor: "lastModified" (in any case)
    // sets monitorLastModified. False when the type has no such flag.
    bool SetMonitorFlag(const wxString& attributeName);
    // Sets every monitor flag of the row to false, so that a stored row holds
    // 0 rather than null.
    void ClearMonitorFlags();
    // The registered names of the monitor flags that are set
    // ("monitorLastModified", ...).
    std::vector<const wchar_t*> GetMonitoredFlags() const;

protected:
    // Protected, and the class is abstract, so a row exists only as a subclass. Its body registers
    // the base attributes before any derived constructor adds its own.
    CSqlEntitySet();

private:
    // The registered names of the monitor flags, or only of those set.
    std::vector<const wchar_t*> MonitorFlagNames(bool onlySet) const;

    // The row's own id and that of its rule. 0 is both the registered default and the initializer.
    std::int64_t m_EntitySetId = 0;
    std::int64_t m_IntegrityRuleId = 0;
    // True by default, here and in the registration alike.
    bool m_OnChange = true;
};

// Directories, and files through CSqlFileEntitySet. Not copied: CopyFrom takes
// another row's values and recompiles the expression.
class ZORRPC_API CSqlDirectoryEntitySet : public CSqlEntitySet {
public:
    // Registers the path fields, the two options and the directory flags.
    CSqlDirectoryEntitySet();
    // Assignment is deleted. With a unique_ptr member, the implicit operator would be deleted
    // anyway.
    CSqlDirectoryEntitySet& operator=(const CSqlDirectoryEntitySet&) = delete;
    // The row element; the table and the list element add an "s".
    ZOR_XML_ELEMENT(L"DirectorySet")

    const wchar_t* EntityType() const override { return L"Directory"; }
    // The stored text as read; nothing here derives it from m_Directory.
    const wxString& GetSearchBase() const override { return m_DirectorySearchBase; }
    // Non-owning: the row keeps the expression, and the next EndElement replaces it, which leaves
    // this pointer dangling. It is null before the first EndElement.
    const wxRegEx* GetSearchRegEx() const override { return m_SearchRegEx.get(); }
    // Keys are paths, so the search base and expression apply. File rows inherit this.
    bool HasHierarchicalNames() const override { return true; }

    // The directory as configured, kept apart from the search base.
    ZOR_XML_STRING(Directory, m_Directory)
    ZOR_XML_STRING(DirectorySearchBase, m_DirectorySearchBase)
    // Setting the text does not recompile it; the next read or load does.
    ZOR_XML_STRING(DirectoryRegEx, m_DirectoryRegEx)
    ZOR_XML_BOOL(FollowLinks, m_FollowLinks)
    ZOR_XML_BOOL(IncludeRemovable, m_IncludeRemovable)
    ZOR_XML_BOOL(MonitorPermissions, m_MonitorPermissions)
    ZOR_XML_BOOL(MonitorCreated, m_MonitorCreated)
    ZOR_XML_BOOL(MonitorLastModified, m_MonitorLastModified)
    ZOR_XML_BOOL(MonitorLastAccessed, m_MonitorLastAccessed)
    ZOR_XML_BOOL(MonitorOwner, m_MonitorOwner)
    ZOR_XML_BOOL(MonitorGroup, m_MonitorGroup)
    ZOR_XML_BOOL(MonitorFlags, m_MonitorFlags)
    ZOR_XML_BOOL(MonitorFlagsAll, m_MonitorFlagsAll)
    ZOR_XML_BOOL(MonitorSymLinkPath, m_MonitorSymLinkPath)
    ZOR_XML_BOOL(MonitorInodeNumber, m_MonitorInodeNumber)
    ZOR_XML_BOOL(MonitorInodeGenerationNumber, m_MonitorInodeGenerationNumber)
    ZOR_XML_BOOL(MonitorDeviceNumber, m_MonitorDeviceNumber)

protected:
    // Compiles m_DirectoryRegEx into m_SearchRegEx. File rows inherit it unchanged.
    bool EndElement() override;

private:
    wxString m_Directory;
    wxString m_DirectorySearchBase;
    // The source text of m_SearchRegEx.
    wxString m_DirectoryRegEx;
    // Options, not flags: their names lack the monitor prefix.
    bool m_FollowLinks = false;
    bool m_IncludeRemovable = false;
    // Bound to the monitor-prefixed attributes, which SetMonitorFlag and ClearMonitorFlags reach
    // by name.
    bool m_MonitorPermissions = false;
    bool m_MonitorCreated = false;
    bool m_MonitorLastModified = false;
    bool m_MonitorLastAccessed = false;
    bool m_MonitorOwner = false;
    bool m_MonitorGroup = false;
    bool m_MonitorFlags = false;
    bool m_MonitorFlagsAll = false;
    bool m_MonitorSymLinkPath = false;
    bool m_MonitorInodeNumber = false;
    bool m_MonitorInodeGenerationNumber = false;
    bool m_MonitorDeviceNumber = false;
    // The owned compiled expression, null until EndElement first runs.
    std::unique_ptr<wxRegEx> m_SearchRegEx;
};

// File rows take the directory row's fields, search base, expression and EndElement, and add the
// file-content flags. Only EntityType and the element name change.
class ZORRPC_API CSqlFileEntitySet : public CSqlDirectoryEntitySet {
public:
    // The base constructor registers the directory attributes first, then this one adds the file
    // flags.
    CSqlFileEntitySet();
    // Element FileSet, stored in the table FileSets.
    ZOR_XML_ELEMENT(L"FileSet")
    const wchar_t* EntityType() const override { return L"File"; }

    // Together with the inherited directory flags, these make up the file row's monitor flags.
    ZOR_XML_BOOL(MonitorSize, m_MonitorSize)
    ZOR_XML_BOOL(MonitorSha1, m_MonitorSha1)
    ZOR_XML_BOOL(MonitorSha256, m_MonitorSha256)
    ZOR_XML_BOOL(MonitorMd5, m_MonitorMd5)
    ZOR_XML_BOOL(MonitorBlocksAllocated, m_MonitorBlocksAllocated)
    ZOR_XML_BOOL(MonitorGrowing, m_MonitorGrowing)
    ZOR_XML_BOOL(MonitorShrinking, m_MonitorShrinking)

private:
    // Bound to the attributes registered in the constructor.
    bool m_MonitorSize = false;
    bool m_MonitorSha1 = false;
    bool m_MonitorSha256 = false;
    bool m_MonitorMd5 = false;
    bool m_MonitorBlocksAllocated = false;
    bool m_MonitorGrowing = false;
    bool m_MonitorShrinking = false;
};

// Registry keys and values. Registry paths compare without regard to case on
// every platform, so the expression always does too. Not copied, as directories.
class ZORRPC_API CSqlRegistryEntitySet : public CSqlEntitySet {
public:
    // Deleted as for directories. The key and value rows cannot assign either, because their
    // implicit operators would need this one.
    CSqlRegistryEntitySet& operator=(const CSqlRegistryEntitySet&) = delete;

    // Shared by key and value rows, which both read the registryKey fields.
    const wxString& GetSearchBase() const override { return m_RegistryKeySearchBase; }
    // Compiled without regard to case. The same ownership rules apply as for the directory row's
    // pointer.
    const wxRegEx* GetSearchRegEx() const override { return m_SearchRegEx.get(); }
    bool HasHierarchicalNames() const override { return true; }

    // Registered as registryKey, registryKeySearchBase and registryKeyRegEx, all empty by default.
    ZOR_XML_STRING(RegistryKey, m_RegistryKey)
    ZOR_XML_STRING(RegistryKeySearchBase, m_RegistryKeySearchBase)
    // Setting the text does not recompile it; the next read or load does.
    ZOR_XML_STRING(RegistryKeyRegEx, m_RegistryKeyRegEx)

protected:
    // Protected, and EntityType is left pure, so only a subclass is built. It registers the three
    // path attributes.
    CSqlRegistryEntitySet();
    // Compiles m_RegistryKeyRegEx for both subclasses.
    bool EndElement() override;

private:
    wxString m_RegistryKey;
    wxString m_RegistryKeySearchBase;
    wxString m_RegistryKeyRegEx;
    // Null until the first EndElement.
    std::unique_ptr<wxRegEx> m_SearchRegEx;
};

// Registry key rows: flags only, with the path handling coming from the base.
class ZORRPC_API CSqlRegistryKeyEntitySet : public CSqlRegistryEntitySet {
public:
    // Registers the key flags after the base's path attributes.
    CSqlRegistryKeyEntitySet();
    // Element RegistryKeySet, stored in the table RegistryKeySets.
    ZOR_XML_ELEMENT(L"RegistryKeySet")
    const wchar_t* EntityType() const override { return L"RegistryKey"; }

    // These names recur in other row types, but here they are members of this row alone.
    ZOR_XML_BOOL(MonitorOwner, m_MonitorOwner)
    ZOR_XML_BOOL(MonitorGroup, m_MonitorGroup)
    ZOR_XML_BOOL(MonitorPermissions, m_MonitorPermissions)
    ZOR_XML_BOOL(MonitorLastModified, m_MonitorLastModified)
    ZOR_XML_BOOL(MonitorClass, m_MonitorClass)
    ZOR_XML_BOOL(MonitorSecurityDescriptorSize, m_MonitorSecurityDescriptorSize)

private:
    bool m_MonitorOwner = false;
    bool m_MonitorGroup = false;
    bool m_MonitorPermissions = false;
    bool m_MonitorLastModified = false;
    bool m_MonitorClass = false;
    bool m_MonitorSecurityDescriptorSize = false;
};

// Registry value rows: digest, size and type flags on top of the shared path handling.
class ZORRPC_API CSqlRegistryValueEntitySet : public CSqlRegistryEntitySet {
public:
    // Registers the value flags after the base's path attributes.
    CSqlRegistryValueEntitySet();
    ZOR_XML_ELEMENT(L"RegistryValueSet")
    const wchar_t* EntityType() const override { return L"RegistryValue"; }

    ZOR_XML_BOOL(MonitorSize, m_MonitorSize)
    ZOR_XML_BOOL(MonitorSha1, m_MonitorSha1)
    ZOR_XML_BOOL(MonitorSha256, m_MonitorSha256)
    ZOR_XML_BOOL(MonitorMd5, m_MonitorMd5)
    ZOR_XML_BOOL(MonitorType, m_MonitorType)

private:
    bool m_MonitorSize = false;
    bool m_MonitorSha1 = false;
    bool m_MonitorSha256 = false;
    bool m_MonitorMd5 = false;
    bool m_MonitorType = false;
};

// Flat row with no path fields, so the base's empty search base and null expression apply.
class ZORRPC_API CSqlGroupEntitySet : public CSqlEntitySet {
public:
    CSqlGroupEntitySet();
    // Assigns through AssignRow. A flat row has no compiled expression to carry over.
    CSqlGroupEntitySet& operator=(const CSqlGroupEntitySet& other);
    ZOR_XML_ELEMENT(L"GroupSet")
    const wchar_t* EntityType() const override { return L"Group"; }
    // Group names are not paths.
    bool HasHierarchicalNames() const override { return false; }

    ZOR_XML_BOOL(MonitorDescription, m_MonitorDescription)
    ZOR_XML_BOOL(MonitorGroup, m_MonitorGroup)
    ZOR_XML_BOOL(MonitorMembers, m_MonitorMembers)
    ZOR_XML_BOOL(MonitorSubGroups, m_MonitorSubGroups)

private:
    bool m_MonitorDescription = false;
    bool m_MonitorGroup = false;
    bool m_MonitorMembers = false;
    bool m_MonitorSubGroups = false;
};

// Flat row like the group row: base fields plus flags.
class ZORRPC_API CSqlInstalledSoftwareEntitySet : public CSqlEntitySet {
public:
    CSqlInstalledSoftwareEntitySet();
    CSqlInstalledSoftwareEntitySet& operator=(const CSqlInstalledSoftwareEntitySet& other);
    ZOR_XML_ELEMENT(L"InstalledSoftwareSet")
    const wchar_t* EntityType() const override { return L"InstalledSoftware"; }
    bool HasHierarchicalNames() const override { return false; }

    ZOR_XML_BOOL(MonitorInstalledDate, m_MonitorInstalledDate)
    ZOR_XML_BOOL(MonitorInstallLocation, m_MonitorInstallLocation)
    ZOR_XML_BOOL(MonitorManufacturer, m_MonitorManufacturer)
    ZOR_XML_BOOL(MonitorName, m_MonitorName)
    ZOR_XML_BOOL(MonitorParent, m_MonitorParent)
    ZOR_XML_BOOL(MonitorSize, m_MonitorSize)
    ZOR_XML_BOOL(MonitorVersion, m_MonitorVersion)

private:
    bool m_MonitorInstalledDate = false;
    bool m_MonitorInstallLocation = false;
    bool m_MonitorManufacturer = false;
    bool m_MonitorName = false;
    bool m_MonitorParent = false;
    bool m_MonitorSize = false;
    bool m_MonitorVersion = false;
};

// Flat row for ports, with the same shape as the group row.
class ZORRPC_API CSqlPortEntitySet : public CSqlEntitySet {
public:
    CSqlPortEntitySet();
    CSqlPortEntitySet& operator=(const CSqlPortEntitySet& other);
    ZOR_XML_ELEMENT(L"PortSet")
    const wchar_t* EntityType() const override { return L"Port"; }
    bool HasHierarchicalNames() const override { return false; }

    ZOR_XML_BOOL(MonitorCreated, m_MonitorCreated)
    ZOR_XML_BOOL(MonitorGroup, m_MonitorGroup)
    ZOR_XML_BOOL(MonitorPath, m_MonitorPath)
    ZOR_XML_BOOL(MonitorProcess, m_MonitorProcess)
    ZOR_XML_BOOL(MonitorProcessId, m_MonitorProcessId)
    ZOR_XML_BOOL(MonitorUser, m_MonitorUser)

private:
    bool m_MonitorCreated = false;
    bool m_MonitorGroup = false;
    bool m_MonitorPath = false;
    bool m_MonitorProcess = false;
    bool m_MonitorProcessId = false;
    bool m_MonitorUser = false;
};

// Flat row for processes, with the same shape as the group row.
class ZORRPC_API CSqlProcessEntitySet : public CSqlEntitySet {
public:
    CSqlProcessEntitySet();
    CSqlProcessEntitySet& operator=(const CSqlProcessEntitySet& other);
    ZOR_XML_ELEMENT(L"ProcessSet")
    const wchar_t* EntityType() const override { return L"Process"; }
    bool HasHierarchicalNames() const override { return false; }

    ZOR_XML_BOOL(MonitorCommandLine, m_MonitorCommandLine)
    ZOR_XML_BOOL(MonitorGroup, m_MonitorGroup)
    ZOR_XML_BOOL(MonitorParent, m_MonitorParent)
    ZOR_XML_BOOL(MonitorPath, m_MonitorPath)
    ZOR_XML_BOOL(MonitorProcess, m_MonitorProcess)
    ZOR_XML_BOOL(MonitorThreads, m_MonitorThreads)
    ZOR_XML_BOOL(MonitorUser, m_MonitorUser)

private:
    bool m_MonitorCommandLine = false;
    bool m_MonitorGroup = false;
    bool m_MonitorParent = false;
    bool m_MonitorPath = false;
    bool m_MonitorProcess = false;
    bool m_MonitorThreads = false;
    bool m_MonitorUser = false;
};

// Flat row for services. It carries the most flags of the flat types, and every flag starts false.
class ZORRPC_API CSqlServiceEntitySet : public CSqlEntitySet {
public:
    CSqlServiceEntitySet();
    CSqlServiceEntitySet& operator=(const CSqlServiceEntitySet& other);
    ZOR_XML_ELEMENT(L"ServiceSet")
    const wchar_t* EntityType() const override { return L"Service"; }
    bool HasHierarchicalNames() const override { return false; }

    ZOR_XML_BOOL(MonitorOwner, m_MonitorOwner)
    ZOR_XML_BOOL(MonitorGroup, m_MonitorGroup)
    ZOR_XML_BOOL(MonitorPermissions, m_MonitorPermissions)
    ZOR_XML_BOOL(MonitorBinaryPathName, m_MonitorBinaryPathName)
    ZOR_XML_BOOL(MonitorDescription, m_MonitorDescription)
    ZOR_XML_BOOL(MonitorDisplayName, m_MonitorDisplayName)
    ZOR_XML_BOOL(MonitorState, m_MonitorState)
    ZOR_XML_BOOL(MonitorStartType, m_MonitorStartType)
    ZOR_XML_BOOL(MonitorLogOnAs, m_MonitorLogOnAs)
    ZOR_XML_BOOL(MonitorFirstFailure, m_MonitorFirstFailure)
    ZOR_XML_BOOL(MonitorSecondFailure, m_MonitorSecondFailure)
    ZOR_XML_BOOL(MonitorSubsequentFailures, m_MonitorSubsequentFailures)
    ZOR_XML_BOOL(MonitorResetFailCountAfter, m_MonitorResetFailCountAfter)
    ZOR_XML_BOOL(MonitorRunProgram, m_MonitorRunProgram)
    ZOR_XML_BOOL(MonitorDependsOn, m_MonitorDependsOn)
    ZOR_XML_BOOL(MonitorLoadOrderGroup, m_MonitorLoadOrderGroup)
    ZOR_XML_BOOL(MonitorRebootMessage, m_MonitorRebootMessage)
    ZOR_XML_BOOL(MonitorProcessId, m_MonitorProcessId)

private:
    bool m_MonitorOwner = false;
    bool m_MonitorGroup = false;
    bool m_MonitorPermissions = false;
    bool m_MonitorBinaryPathName = false;
    bool m_MonitorDescription = false;
    bool m_MonitorDisplayName = false;
    bool m_MonitorState = false;
    bool m_MonitorStartType = false;
    bool m_MonitorLogOnAs = false;
    bool m_MonitorFirstFailure = false;
    bool m_MonitorSecondFailure = false;
    bool m_MonitorSubsequentFailures = false;
    bool m_MonitorResetFailCountAfter = false;
    bool m_MonitorRunProgram = false;
    bool m_MonitorDependsOn = false;
    bool m_MonitorLoadOrderGroup = false;
    bool m_MonitorRebootMessage = false;
    bool m_MonitorProcessId = false;
};

// Flat row for users. SetMonitorFlag("passwordExpiry") sets monitorPasswordExpiry here.
class ZORRPC_API CSqlUserEntitySet : public CSqlEntitySet {
public:
    CSqlUserEntitySet();
    CSqlUserEntitySet& operator=(const CSqlUserEntitySet& other);
    ZOR_XML_ELEMENT(L"UserSet")
    const wchar_t* EntityType() const override { return L"User"; }
    bool HasHierarchicalNames() const override { return false; }

    ZOR_XML_BOOL(MonitorCannotChangePassword, m_MonitorCannotChangePassword)
    ZOR_XML_BOOL(MonitorDescription, m_MonitorDescription)
    ZOR_XML_BOOL(MonitorDisabled, m_MonitorDisabled)
    ZOR_XML_BOOL(MonitorFullName, m_MonitorFullName)
    ZOR_XML_BOOL(MonitorGroup, m_MonitorGroup)
    ZOR_XML_BOOL(MonitorGroups, m_MonitorGroups)
    ZOR_XML_BOOL(MonitorHomeDriveLetter, m_MonitorHomeDriveLetter)
    ZOR_XML_BOOL(MonitorHomeFolder, m_MonitorHomeFolder)
    ZOR_XML_BOOL(MonitorLockedOut, m_MonitorLockedOut)
    ZOR_XML_BOOL(MonitorLogonScript, m_MonitorLogonScript)
    ZOR_XML_BOOL(MonitorLogonShell, m_MonitorLogonShell)
    ZOR_XML_BOOL(MonitorPasswordExpiredDaysBeforeDisabled, m_MonitorPasswordExpiredDaysBeforeDisabled)
    ZOR_XML_BOOL(MonitorPasswordExpiry, m_MonitorPasswordExpiry)
    ZOR_XML_BOOL(MonitorPasswordExpiryInDays, m_MonitorPasswordExpiryInDays)
    ZOR_XML_BOOL(MonitorPasswordHasExpired, m_MonitorPasswordHasExpired)
    ZOR_XML_BOOL(MonitorPasswordLastChanged, m_MonitorPasswordLastChanged)
    ZOR_XML_BOOL(MonitorPasswordMinDaysBetweenChanges, m_MonitorPasswordMinDaysBetweenChanges)
    ZOR_XML_BOOL(MonitorPasswordNeverExpires, m_MonitorPasswordNeverExpires)
    ZOR_XML_BOOL(MonitorPasswordWarningDays, m_MonitorPasswordWarningDays)
    ZOR_XML_BOOL(MonitorProfilePath, m_MonitorProfilePath)
    ZOR_XML_BOOL(MonitorUser, m_MonitorUser)

private:
    bool m_MonitorCannotChangePassword = false;
    bool m_MonitorDescription = false;
    bool m_MonitorDisabled = false;
    bool m_MonitorFullName = false;
    bool m_MonitorGroup = false;
    bool m_MonitorGroups = false;
    bool m_MonitorHomeDriveLetter = false;
    bool m_MonitorHomeFolder = false;
    bool m_MonitorLockedOut = false;
    bool m_MonitorLogonScript = false;
    bool m_MonitorLogonShell = false;
    bool m_MonitorPasswordExpiredDaysBeforeDisabled = false;
    bool m_MonitorPasswordExpiry = false;
    bool m_MonitorPasswordExpiryInDays = false;
    bool m_MonitorPasswordHasExpired = false;
    bool m_MonitorPasswordLastChanged = false;
    bool m_MonitorPasswordMinDaysBetweenChanges = false;
    bool m_MonitorPasswordNeverExpires = false;
    bool m_MonitorPasswordWarningDays = false;
    bool m_MonitorProfilePath = false;
    bool m_MonitorUser = false;
};

// The rows of a WMI query set.
class ZORRPC_API CSqlWqlEntitySet : public CSqlEntitySet {
public:
    // Registers the query fields and the timeout.
    CSqlWqlEntitySet();
    // Assigns through AssignRow, as the other flat rows do.
    CSqlWqlEntitySet& operator=(const CSqlWqlEntitySet& other);
    ZOR_XML_ELEMENT(L"WqlSet")
    const wchar_t* EntityType() const override { return L"Wql"; }
    bool HasHierarchicalNames() const override { return false; }

    // Registered as namespace, wql and provider with empty defaults. None of them is a monitor
    // flag.
    ZOR_XML_STRING(Namespace, m_Namespace)
    ZOR_XML_STRING(Wql, m_Wql)
    ZOR_XML_STRING(Provider, m_Provider)
    // Milliseconds.
    ZOR_XML_INT(Timeout, m_Timeout)

private:
    wxString m_Namespace;
    wxString m_Wql;
    wxString m_Provider;
    // Matches the registered default of 5000.
    int m_Timeout = 5000;
};

// The lists of one type's rows, lenient and wrapped; the list's element is the
// name of the type's table.

class ZORRPC_API CSqlDirectoryEntitySets : public XMLNamedList<CSqlDirectoryEntitySets, CSqlDirectoryEntitySet> {
public:
    // Every list here passes false for both constructor arguments, unlike the entity-attribute
    // list, which passes true first.
    CSqlDirectoryEntitySets() : XMLNamedList(false, false) {}
    // The row element plus "s", which is also the table's name.
    static const wchar_t* ElementName() { return L"DirectorySets"; }
};

// Holds file rows only; directory rows go in DirectorySets.
class ZORRPC_API CSqlFileEntitySets : public XMLNamedList<CSqlFileEntitySets, CSqlFileEntitySet> {
public:
    CSqlFileEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"FileSets"; }
};

// The group table's list.
class ZORRPC_API CSqlGroupEntitySets : public XMLNamedList<CSqlGroupEntitySets, CSqlGroupEntitySet> {
public:
    CSqlGroupEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"GroupSets"; }
};

class ZORRPC_API CSqlInstalledSoftwareEntitySets
    : public XMLNamedList<CSqlInstalledSoftwareEntitySets, CSqlInstalledSoftwareEntitySet> {
public:
    // The installed-software table's list.
    CSqlInstalledSoftwareEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"InstalledSoftwareSets"; }
};

class ZORRPC_API CSqlPortEntitySets : public XMLNamedList<CSqlPortEntitySets, CSqlPortEntitySet> {
public:
    // The port table's list.
    CSqlPortEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"PortSets"; }
};

class ZORRPC_API CSqlProcessEntitySets : public XMLNamedList<CSqlProcessEntitySets, CSqlProcessEntitySet> {
public:
    // The process table's list.
    CSqlProcessEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"ProcessSets"; }
};

// Lists exist for the concrete registry rows; the abstract registry base has none.
class ZORRPC_API CSqlRegistryKeyEntitySets : public XMLNamedList<CSqlRegistryKeyEntitySets, CSqlRegistryKeyEntitySet> {
public:
    CSqlRegistryKeyEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"RegistryKeySets"; }
};

class ZORRPC_API CSqlRegistryValueEntitySets
    : public XMLNamedList<CSqlRegistryValueEntitySets, CSqlRegistryValueEntitySet> {
public:
    // The registry value table's list.
    CSqlRegistryValueEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"RegistryValueSets"; }
};

class ZORRPC_API CSqlServiceEntitySets : public XMLNamedList<CSqlServiceEntitySets, CSqlServiceEntitySet> {
public:
    // The service table's list.
    CSqlServiceEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"ServiceSets"; }
};

class ZORRPC_API CSqlUserEntitySets : public XMLNamedList<CSqlUserEntitySets, CSqlUserEntitySet> {
public:
    // The user table's list.
    CSqlUserEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"UserSets"; }
};

class ZORRPC_API CSqlWqlEntitySets : public XMLNamedList<CSqlWqlEntitySets, CSqlWqlEntitySet> {
public:
    // The WMI query table's list.
    CSqlWqlEntitySets() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"WqlSets"; }
};

} // namespace ZorRpc
