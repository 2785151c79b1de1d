// The Uninstall keys as a read-only view of the dpkg database: one subkey per
// installed package, named after it, with the values that Windows programs
// read from a product's uninstall entry.
#include <algorithm>
#include <ctime>
#include <initializer_list>

#include "platform/InstalledSoftware.h"
#include "platform/RegistryNode.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// Constant-initialised: a module's load-time set-up may read the registry
// before the library's dynamic initialisers have run.
struct CMount {
    std::initializer_list<const char16_t*> names;
    bool native;
};

// The first mount holds native-architecture packages and the second foreign ones. A path matches a
// mount when its leading names equal all of the mount's names.
constexpr CMount MOUNTS[] = {
    {{u"Software", u"Microsoft", u"Windows", u"CurrentVersion", u"Uninstall"}, true},
    {{u"Software", u"WOW6432Node", u"Microsoft", u"Windows", u"CurrentVersion", u"Uninstall"}, false},
};

const CMount* FindMount(RegistryRoot root, const RegistryPath& path)
{
    // The view exists only under HKLM; every other root falls through to the ordinary hive keys.
    if (root != HKEY_LOCAL_MACHINE)
        return nullptr;
    for (const CMount& mount : MOUNTS) {
        if (path.size() < mount.names.size())
            continue;
        size_t same = 0;
        // The comparison ignores case, so "SOFTWARE\microsoft\..." matches. A longer path, such as
        // a package under Uninstall, also matches its mount.
        while (same < mount.names.size() && SameRegistryName(path[same], mount.names.begin()[same]))
            ++same;
        if (same == mount.names.size())
            return &mount;
    }
    return nullptr;
}

std::u16string Text(const std::string& utf8)
{
    return Utf8ToUtf16(utf8);
}

std::uint64_t FileTimeOf(std::int64_t seconds)
{
    // Converts a Unix time in seconds, passed with a zero second argument, into the FILETIME count
    // the record keeps.
    return UnixNanosToFileTime(seconds, 0);
}

// "yyyymmdd" of a time, in local time as Windows installers write it.
std::u16string DateText(std::int64_t seconds)
{
    // Gives eight digits (year, month, day) from the local calendar, or an empty string when the
    // conversion or the formatting fails.
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[16] = {};
    if (!localtime_r(&time, &local) || std::strftime(text, sizeof text, "%Y%m%d", &local) == 0)
        return std::u16string();
    return Text(text);
}

// Shared by the Uninstall key and every package key opened from it. A subkey's directory number is
// its index in packages.
struct CSoftwareList {
    CDpkgDatabase database;
    std::vector<CInstalledPackage> packages;  // by the record's directory numbers
    std::int64_t statusTime = 0;
};

std::shared_ptr<const CRegistryKeyRecord> PackageRecord(const CSoftwareList& list, const CInstalledPackage& package)
{
    // Built anew each time a package key is opened, from the package data read when its list was
    // opened. DisplayName and UninstallString are always present, and the other values only when
    // dpkg has the data.
    auto record = std::make_shared<CRegistryKeyRecord>();
    auto add = [&](const char16_t* name, DWORD type, const std::string& data) {
        record->values.push_back(CRegistryValueRecord{name, type, data});
    };
    add(u"DisplayName", REG_SZ, RegStringData(Text(package.name)));
    if (!package.version.empty())
        add(u"DisplayVersion", REG_SZ, RegStringData(Text(package.version)));
    if (!package.maintainer.empty())
        add(u"Publisher", REG_SZ, RegStringData(Text(package.maintainer)));
    if (package.hasInstalledSize)
        add(u"EstimatedSize", REG_DWORD,
            RegDwordData(static_cast<DWORD>(std::min<std::uint64_t>(package.installedSizeKiB, 0xFFFFFFFFu))));
    std::int64_t listTime = 0;
    const bool hasList = list.database.FileListTime(package, listTime);
    if (hasList)
        add(u"InstallDate", REG_SZ, RegStringData(DateText(listTime)));
    add(u"UninstallString", REG_SZ, RegStringData(Text("dpkg --remove " + package.name)));
    // Uses the package's file-list time when dpkg has one, and otherwise the status file's time.
    record->lastWriteTime = FileTimeOf(hasList ? listTime : list.statusTime);
    return record;
}

// A key of the view: the Uninstall key itself, or one package under it.
class CSoftwareKey : public CRegistryKey::CNode {
public:
    CSoftwareKey(RegistryPath path, REGSAM access, std::shared_ptr<const CSoftwareList> list,
                 std::shared_ptr<const CRegistryKeyRecord> record, bool isList)
        : CNode(HKEY_LOCAL_MACHINE, std::move(path), access),
          m_List(std::move(list)),
          m_Record(std::move(record)),
          m_IsList(isList)
    {
    }

    DWORD Open(const RegistryPath& names, REGSAM access, bool create, const std::u16string&,
               std::unique_ptr<CNode>& key, DWORD& disposition) const override
    {
        // Every open reports an existing key, even when create was asked for, because this view
        // never creates a key.
        disposition = REG_OPENED_EXISTING_KEY;
        if (access & KEY_CHANGE_RIGHTS)
            return ERROR_ACCESS_DENIED;
        RegistryPath path = Path();
        path.insert(path.end(), names.begin(), names.end());
        // No names: a copy of this key with the new access, sharing its list and record.
        if (names.empty()) {
            key = std::make_unique<CSoftwareKey>(std::move(path), access, m_List, m_Record, m_IsList);
            return ERROR_SUCCESS;
        }
        // Only one name directly below the Uninstall key can match. Deeper paths, and names below
        // a package key, give not found, or access denied when create was asked for.
        const CRegistrySubkeyRecord* subkey = names.size() == 1 && m_IsList ? m_Record->FindSubkey(names[0]) : nullptr;
        if (!subkey)
            return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        key = std::make_unique<CSoftwareKey>(std::move(path), access, m_List,
                                             PackageRecord(*m_List, m_List->packages[subkey->directory]), false);
        return ERROR_SUCCESS;
    }

    DWORD Read(std::shared_ptr<const CRegistryKeyRecord>& record) const override
    {
        // Hands out the shared, read-only record itself; nothing is copied.
        record = m_Record;
        return ERROR_SUCCESS;
    }

    DWORD SetValue(const std::u16string&, DWORD, const std::string&) override { return ERROR_ACCESS_DENIED; }
    DWORD DeleteValue(const std::u16string&) override { return ERROR_ACCESS_DENIED; }
    DWORD DeleteKey(const RegistryPath&) override { return ERROR_ACCESS_DENIED; }
    DWORD SetSecurity(const std::string&) override { return ERROR_ACCESS_DENIED; }

private:
    std::shared_ptr<const CSoftwareList> m_List;
    std::shared_ptr<const CRegistryKeyRecord> m_Record;
    bool m_IsList;
};

// The Uninstall key of one mount, with the packages that the status file
// holds now. A package whose name came earlier (another foreign
// architecture) keeps the name.
DWORD OpenList(const CMount& mount, const RegistryPath& path, REGSAM access, std::unique_ptr<CRegistryKey::CNode>& key)
{
    // The dpkg status is read again on every open, so each open shows the packages as they stand
    // at that moment.
    auto list = std::make_shared<CSoftwareList>();
    list->database = CDpkgDatabase(InstalledSoftwareDirectory());
    std::vector<CInstalledPackage> installed;
    DWORD error = list->database.ReadInstalled(installed, list->statusTime);
    if (error != ERROR_SUCCESS)
        return error;
    auto record = std::make_shared<CRegistryKeyRecord>();
    record->lastWriteTime = FileTimeOf(list->statusTime);
    for (CInstalledPackage& package : installed) {
        const std::u16string name = Text(package.name);
        // Skips packages of the other mount's architecture, and later packages whose name equals
        // an earlier one in any case.
        if (list->database.IsNative(package) != mount.native || record->FindSubkey(name))
            continue;
        // The directory number is the index the package is about to take in packages.
        record->subkeys.push_back(CRegistrySubkeyRecord{list->packages.size(), name});
        list->packages.push_back(std::move(package));
    }
    // Set to the package count, so every number given out is below it, as ParseLine requires of
    // stored records.
    record->nextDirectory = list->packages.size();
    // The key's path is cut to the mount's length and keeps the case the caller used for those
    // names.
    key = std::make_unique<CSoftwareKey>(RegistryPath(path.begin(), path.begin() + mount.names.size()), access,
                                         std::move(list), std::move(record), true);
    return ERROR_SUCCESS;
}

} // namespace

bool IsSoftwareViewPath(RegistryRoot root, const RegistryPath& path)
{
    return FindMount(root, path) != nullptr;
}

DWORD OpenSoftwareView(const RegistryPath& path, REGSAM access, bool create, std::unique_ptr<CRegistryKey::CNode>& key)
{
    const CMount* mount = FindMount(HKEY_LOCAL_MACHINE, path);
    if (!mount)
        return ERROR_FILE_NOT_FOUND;
    // Write rights are refused before the dpkg database is read at all.
    if (access & KEY_CHANGE_RIGHTS)
        return ERROR_ACCESS_DENIED;
    std::unique_ptr<CRegistryKey::CNode> list;
    DWORD error = OpenList(*mount, path, access, list);
    if (error != ERROR_SUCCESS)
        return error;
    if (path.size() == mount->names.size()) {
        key = std::move(list);
        return ERROR_SUCCESS;
    }
    DWORD disposition = 0;
    // The names below the mount go to the Uninstall key's Open, which finds at most one package
    // and reports not found for deeper paths.
    return list->Open(RegistryPath(path.begin() + mount->names.size(), path.end()), access, create,
                      std::u16string(), key, disposition);
}

} // namespace ZorPlatform
