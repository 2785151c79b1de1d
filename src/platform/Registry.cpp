/*
 * Emulates a registry with the platform's files. Each root is a hive folder, each key is a
 * numbered directory below its parent's directory, and each directory holds a "key" record listing
 * the key's values, its subkeys with their directory numbers, its class, its security descriptor
 * and its last write time. A CRegistryKey handle owns a node (CStoredKey) that holds the root, the
 * name path and the granted access. Opening splits the path, applies the 32-bit view redirection
 * and walks the records from the root or the parent. Every change reads a record, edits it and
 * writes it back under the hive's exclusive lock, and the free Reg* functions wrap the handle with
 * caller-buffer size rules.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/RegistryNode.h"
#include "platform/TextFiles.h"
#include "platform/Tokens.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// Each root paired with its long and short name; parsing accepts either name, and a root missing
// from the table has no name, which opening treats as an invalid handle.
const struct {
    RegistryRoot root;
    const char16_t* longName;
    const char16_t* shortName;
} ROOTS[] = {
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"HKCU"},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {HKEY_USERS, u"HKEY_USERS", u"HKU"},
    {HKEY_PERFORMANCE_DATA, u"HKEY_PERFORMANCE_DATA", u"HKPD"},
    {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG", u"HKCC"},
    {HKEY_DYN_DATA, u"HKEY_DYN_DATA", u"HKDD"},
};

// The rights that generic and maximum requests stand for.
REGSAM ExpandAccess(REGSAM access)
{
    // Keeps only the key-specific bits the caller asked for; for example, GENERIC_READ alone gives
    // just KEY_READ, while MAXIMUM_ALLOWED or GENERIC_ALL widen the result to KEY_ALL_ACCESS.
    REGSAM specific = access & KEY_ALL_ACCESS;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        specific |= KEY_ALL_ACCESS;
    if (access & GENERIC_READ)
        specific |= KEY_READ;
    if (access & GENERIC_WRITE)
        specific |= KEY_WRITE;
    return specific;
}

// Splits on backslashes into names: "A\\B" gives {"A","B"}, and an empty path gives no names with
// success, which addresses the parent itself. A leading, trailing or doubled backslash yields an
// empty name and ERROR_BAD_PATHNAME, and a name longer than MAX_KEY_NAME yields
// ERROR_INVALID_PARAMETER. On failure, names may already hold the names split before the bad one.
DWORD SplitPath(const std::u16string& path, RegistryPath& names)
{
    names.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    size_t start = 0;
    for (;;) {
        size_t separator = path.find(u'\\', start);
        std::u16string name = path.substr(start, separator == std::u16string::npos ? separator : separator - start);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        if (name.size() > MAX_KEY_NAME)
            return ERROR_INVALID_PARAMETER;
        names.push_back(std::move(name));
        if (separator == std::u16string::npos)
            return ERROR_SUCCESS;
        start = separator + 1;
    }
}

// Appends the names to a copy of the base, so "SOFTWARE" joined with {"A","B"} gives
// {"SOFTWARE","A","B"}; the redirection check and the software-view check need this full path from
// the root.
RegistryPath Joined(const RegistryPath& base, const RegistryPath& names)
{
    RegistryPath path = base;
    path.insert(path.end(), names.begin(), names.end());
    return path;
}

// The current real-time clock, converted to the file-time count that the records' lastWriteTime
// fields hold.
std::uint64_t Now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return UnixNanosToFileTime(now.tv_sec, now.tv_nsec);
}

// For HKEY_CURRENT_USER, the suffix ".lock" gives the platform path
// "registry/HKEY_CURRENT_USER.lock", and an empty suffix gives the hive's folder
// "registry/HKEY_CURRENT_USER".
std::string HivePath(RegistryRoot root, const char* suffix)
{
    return PlatformPath("registry/" + Utf16ToUtf8(RegistryRootName(root, false)) + suffix);
}

// The hive's lock: shared for reading, exclusive (creating the hive's folder)
// for changes. Without a lock file nothing was ever stored, and readers go on
// without one.
class CHiveLock {
public:
    // An exclusive lock first makes the hive folder so the lock file can be created. A shared lock
    // opens the lock file read-only, so it never creates one.
    CHiveLock(RegistryRoot root, bool exclusive)
    {
        if (exclusive) {
            if (int error = MakeOwnerDirectories(HivePath(root, ""))) {
                m_Error = Win32ErrorFromErrno(error);
                return;
            }
        }
        m_File = std::make_unique<CLockedFile>(HivePath(root, ".lock"), exclusive ? O_RDWR | O_CREAT : O_RDONLY,
                                               exclusive ? LOCK_EX : LOCK_SH);
        // A reader that finds no lock file (ENOENT) keeps m_Error at success and goes on unlocked;
        // any other failure, and every failure when exclusive, becomes a Win32 error.
        if (m_File->Fd() < 0 && (exclusive || errno != ENOENT))
            m_Error = Win32ErrorFromErrno(errno);
    }
    DWORD Error() const { return m_Error; }

private:
    // Owned for the lock object's whole lifetime, so the lock spans the scope that declares the
    // CHiveLock.
    std::unique_ptr<CLockedFile> m_File;
    DWORD m_Error = ERROR_SUCCESS;
};

// Checks the descriptor against the caller's SIDs for the wanted rights; the three key masks
// passed are the key's full, read and write rights.
ACCESS_MASK GrantedKeyAccess(const std::string& descriptor, ACCESS_MASK wanted)
{
    return GrantedAccess(descriptor, CallerSids(), wanted, KEY_ALL_ACCESS, KEY_READ, KEY_WRITE);
}

// The descriptor with the owner and/or DACL replaced; false when it cannot
// be built.
bool ReplacedParts(const std::string& old, SECURITY_INFORMATION information, const void* owner, const void* dacl,
                   std::string& replaced)
{
    // Starts from an empty absolute descriptor. When the old descriptor is not a valid
    // self-relative one, only the parts being set end up in the result.
    SECURITY_DESCRIPTOR absolute{};
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    // Carries over the old owner, group, DACL and SACL by pointing into the old buffer, which must
    // outlive the MakeSelfRelativeSD calls below.
    if (IsValidRelativeSecurityDescriptor(old.data(), old.size(), 0)) {
        const void* part = nullptr;
        bool present = false;
        bool defaulted = false;
        if (GetSecurityDescriptorOwner(old.data(), part, defaulted) == ERROR_SUCCESS)
            absolute.Owner = const_cast<void*>(part);
        if (GetSecurityDescriptorGroup(old.data(), part, defaulted) == ERROR_SUCCESS)
            absolute.Group = const_cast<void*>(part);
        if (GetSecurityDescriptorDacl(old.data(), present, part, defaulted) == ERROR_SUCCESS && present) {
            absolute.Control |= SE_DACL_PRESENT;
            absolute.Dacl = static_cast<ACL*>(const_cast<void*>(part));
        }
        if (GetSecurityDescriptorSacl(old.data(), present, part, defaulted) == ERROR_SUCCESS && present) {
            absolute.Control |= SE_SACL_PRESENT;
            absolute.Sacl = static_cast<ACL*>(const_cast<void*>(part));
        }
    }
    if (information & OWNER_SECURITY_INFORMATION)
        absolute.Owner = const_cast<void*>(owner);
    // A null dacl here still sets SE_DACL_PRESENT, so the result holds a present but null DACL.
    if (information & DACL_SECURITY_INFORMATION) {
        absolute.Control |= SE_DACL_PRESENT;
        absolute.Dacl = static_cast<ACL*>(const_cast<void*>(dacl));
    }
    DWORD length = 0;
    // The first call with no buffer only reports the length needed; any answer other than
    // ERROR_INSUFFICIENT_BUFFER counts as unbuildable.
    if (MakeSelfRelativeSD(&absolute, nullptr, length) != ERROR_INSUFFICIENT_BUFFER)
        return false;
    replaced.assign(length, '\0');
    return MakeSelfRelativeSD(&absolute, &replaced[0], length) == ERROR_SUCCESS;
}

// A key kept in its hive's files: a directory per key, named by number below
// its parent's, holding the key's record.
class CStoredKey : public CRegistryKey::CNode {
public:
    // The path is the key's names from the root; directories are the directory numbers from the
    // hive folder down to this key, and the root key has an empty list of numbers.
    CStoredKey(RegistryRoot root, RegistryPath path, REGSAM access, std::vector<std::uint64_t> directories)
        : CNode(root, std::move(path), access), m_Directories(std::move(directories))
    {
    }

    // Resolves names relative to this key. Each name found in the current record appends its
    // directory number and loads that child's record; a missing name is created only when create
    // is set. On success key receives a new node with the requested access, and disposition tells
    // whether any key along the way was created.
    DWORD Open(const RegistryPath& names, REGSAM access, bool create, const std::u16string& keyClass,
               std::unique_ptr<CNode>& key, DWORD& disposition) const override
    {
        RegistryPath path = Joined(Path(), names);
        // Paths that IsSoftwareViewPath matches are handed to OpenSoftwareView instead of the hive
        // files, and they always report an existing key.
        if (IsSoftwareViewPath(Root(), path)) {
            disposition = REG_OPENED_EXISTING_KEY;
            return OpenSoftwareView(path, access, create, key);
        }
        // Creation needs KEY_CREATE_SUB_KEY on this handle. Only then is the lock exclusive, so
        // plain opens take the shared lock.
        const bool mayCreate = create && (Access() & KEY_CREATE_SUB_KEY);
        const CHiveLock lock(Root(), mayCreate);
        DWORD error = lock.Error();
        if (error != ERROR_SUCCESS)
            return error;
        std::vector<std::uint64_t> directories = m_Directories;
        CRegistryKeyRecord record;
        if ((error = ReadRecord(directories, record)) != ERROR_SUCCESS)
            return error;
        disposition = REG_OPENED_EXISTING_KEY;
        for (const std::u16string& name : names) {
            if (const CRegistrySubkeyRecord* subkey = record.FindSubkey(name)) {
                directories.push_back(subkey->directory);
                if ((error = ReadRecord(directories, record)) != ERROR_SUCCESS)
                    return error == ERROR_KEY_DELETED ? ERROR_REGISTRY_CORRUPT : error;
                continue;
            }
            // A missing name fails with ERROR_FILE_NOT_FOUND when opening; when creating without
            // the right it fails with ERROR_ACCESS_DENIED. Keys created before that point stay
            // created.
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            if (!mayCreate)
                return ERROR_ACCESS_DENIED;
            if ((error = CreateSubkey(directories, record, name, keyClass)) != ERROR_SUCCESS)
                return error;
            // CreateSubkey has moved directories and record to the new child, so later names in
            // the path are created beneath it.
            disposition = REG_CREATED_NEW_KEY;
        }
        key = std::make_unique<CStoredKey>(Root(), std::move(path), access, std::move(directories));
        return ERROR_SUCCESS;
    }

    // Record is assigned even when reading fails, so callers must check the returned error first.
    DWORD Read(std::shared_ptr<const CRegistryKeyRecord>& record) const override
    {
        const CHiveLock lock(Root(), false);
        if (lock.Error() != ERROR_SUCCESS)
            return lock.Error();
        auto read = std::make_shared<CRegistryKeyRecord>();
        DWORD error = ReadRecord(m_Directories, *read);
        record = read;
        return error;
    }

    // An existing value keeps its position and gets the new type and data; a new name is appended,
    // which puts it last in enumeration.
    DWORD SetValue(const std::u16string& name, DWORD type, const std::string& data) override
    {
        return Change([&](CRegistryKeyRecord& record) {
            if (CRegistryValueRecord* value = record.FindValue(name)) {
                value->type = type;
                value->data = data;
            } else {
                record.values.push_back(CRegistryValueRecord{name, type, data});
            }
            return ERROR_SUCCESS;
        });
    }

    // Removes only the first value with the matching name; the lambda's ERROR_FILE_NOT_FOUND stops
    // Change from writing anything.
    DWORD DeleteValue(const std::u16string& name) override
    {
        return Change([&](CRegistryKeyRecord& record) {
            for (auto value = record.values.begin(); value != record.values.end(); ++value) {
                if (SameRegistryName(value->name, name)) {
                    record.values.erase(value);
                    return ERROR_SUCCESS;
                }
            }
            return ERROR_FILE_NOT_FOUND;
        });
    }

    // Walks to the parent of the last name, then removes that last key. Deleting fails with
    // ERROR_ACCESS_DENIED when the key's own descriptor does not grant the caller DELETE or when
    // the key still has subkeys, so trees go through RegDeleteTree.
    DWORD DeleteKey(const RegistryPath& names) override
    {
        if (IsSoftwareViewPath(Root(), Joined(Path(), names)))
            return ERROR_ACCESS_DENIED;
        const CHiveLock lock(Root(), true);
        DWORD error = lock.Error();
        if (error != ERROR_SUCCESS)
            return error;
        std::vector<std::uint64_t> directories = m_Directories;
        CRegistryKeyRecord parent;
        if ((error = ReadRecord(directories, parent)) != ERROR_SUCCESS)
            return error;
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            const CRegistrySubkeyRecord* subkey = parent.FindSubkey(names[i]);
            if (!subkey)
                return ERROR_FILE_NOT_FOUND;
            directories.push_back(subkey->directory);
            if ((error = ReadRecord(directories, parent)) != ERROR_SUCCESS)
                return error;
        }
        auto target = parent.subkeys.begin();
        while (target != parent.subkeys.end() && !SameRegistryName(target->name, names.back()))
            ++target;
        if (target == parent.subkeys.end())
            return ERROR_FILE_NOT_FOUND;
        std::vector<std::uint64_t> targetDirectories = directories;
        targetDirectories.push_back(target->directory);
        CRegistryKeyRecord doomed;
        if ((error = ReadRecord(targetDirectories, doomed)) != ERROR_SUCCESS)
            return error;
        if (!(GrantedKeyAccess(doomed.security, DELETE) & DELETE) || !doomed.subkeys.empty())
            return ERROR_ACCESS_DENIED;
        // The parent's record lets go first: a crash after it leaves only an
        // unlisted directory, whose number is never given out again.
        parent.subkeys.erase(target);
        parent.lastWriteTime = Now();
        if ((error = WriteRecord(directories, parent)) != ERROR_SUCCESS)
            return error;
        std::error_code ignoredError;
        // The directory's removal is best effort, because the key already stopped existing when
        // the parent's record was written.
        std::filesystem::remove_all(Directory(targetDirectories), ignoredError);
        return ERROR_SUCCESS;
    }

    // Passes false so that a security change leaves the last write time untouched.
    DWORD SetSecurity(const std::string& descriptor) override
    {
        return Change(
            [&](CRegistryKeyRecord& record) {
                record.security = descriptor;
                return ERROR_SUCCESS;
            },
            false);
    }

private:
    // For directories {0,3} this gives "<hive folder>/0/3", and the record lives in "<hive
    // folder>/0/3/key".
    std::string Directory(const std::vector<std::uint64_t>& directories) const
    {
        std::string path = HivePath(Root(), "");
        for (std::uint64_t directory : directories)
            path += "/" + std::to_string(directory);
        return path;
    }

    DWORD ReadRecord(const std::vector<std::uint64_t>& directories, CRegistryKeyRecord& record) const
    {
        std::string text;
        int error = ReadTextFile(Directory(directories) + "/key", text);
        // A missing record for the root key is an empty key with success. For any other key it
        // means the key is gone, reported as ERROR_KEY_DELETED.
        if (error == ENOENT || error == ENOTDIR) {
            // A hive's root key exists before anything is stored in it.
            record = CRegistryKeyRecord();
            return directories.empty() ? ERROR_SUCCESS : ERROR_KEY_DELETED;
        }
        if (error != 0)
            return Win32ErrorFromErrno(error);
        // A record that exists but cannot be parsed is ERROR_REGISTRY_CORRUPT.
        return ParseKeyRecord(text, record) ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
    }

    // Writes a flushed "key.new" and then moves it over "key", so readers see either the old
    // record or the new one, never a partial one.
    DWORD WriteRecord(const std::vector<std::uint64_t>& directories, const CRegistryKeyRecord& record) const
    {
        const std::string file = Directory(directories) + "/key";
        int error = WriteFileFlushed(file + ".new", SerializeKeyRecord(record));
        if (error == 0)
            error = MoveFileReplaceWriteThrough(file + ".new", file);
        return error == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(error);
    }

    // The new subkey's directory and record first, then the parent's record
    // that lists it: until then the key does not exist.
    DWORD CreateSubkey(std::vector<std::uint64_t>& directories, CRegistryKeyRecord& record,
                       const std::u16string& name, const std::u16string& keyClass) const
    {
        // The child takes the parent's nextDirectory. For example, with nextDirectory 5 the child
        // is ".../5", the parent lists {5, name}, and nextDirectory becomes 6.
        std::vector<std::uint64_t> child = directories;
        child.push_back(record.nextDirectory);
        const std::string childDirectory = Directory(child);
        std::error_code ignored;
        std::filesystem::remove_all(childDirectory, ignored);  // left by a crash before its parent listed it
        if (int error = MakeOwnerDirectories(childDirectory))
            return Win32ErrorFromErrno(error);
        CRegistryKeyRecord created;
        created.keyClass = keyClass;
        created.lastWriteTime = Now();
        DWORD error = WriteRecord(child, created);
        if (error != ERROR_SUCCESS)
            return error;
        record.subkeys.push_back(CRegistrySubkeyRecord{record.nextDirectory, name});
        ++record.nextDirectory;
        // The parent's last write time is set to the child's creation time, since adding a subkey
        // changes the parent.
        record.lastWriteTime = created.lastWriteTime;
        if ((error = WriteRecord(directories, record)) != ERROR_SUCCESS)
            return error;
        // On success the caller's walk continues from the new child's directories and its empty
        // record.
        directories = std::move(child);
        record = std::move(created);
        return ERROR_SUCCESS;
    }

    // Reads this key's record, changes it and writes it back, all under the
    // hive's exclusive lock.
    template <typename Edit>
    DWORD Change(Edit edit, bool touchesLastWrite = true)
    {
        // Any failure from the lock, the read or the edit returns before writing, so the stored
        // record stays as it was.
        const CHiveLock lock(Root(), true);
        if (lock.Error() != ERROR_SUCCESS)
            return lock.Error();
        CRegistryKeyRecord record;
        DWORD error = ReadRecord(m_Directories, record);
        if (error == ERROR_SUCCESS)
            error = edit(record);
        if (error != ERROR_SUCCESS)
            return error;
        if (touchesLastWrite)
            record.lastWriteTime = Now();
        return WriteRecord(m_Directories, record);
    }

    // The directory numbers from the hive folder down to this key; they are fixed at open time,
    // which is how the node finds its record.
    std::vector<std::uint64_t> m_Directories;
};

// HKLM\SOFTWARE and the keys below it, asked for in the 32-bit view, are
// the keys below HKLM\SOFTWARE\WOW6432Node; true with that path when the
// request is redirected.
bool RedirectedTo32BitView(RegistryRoot root, const RegistryPath& path, REGSAM access, RegistryPath& redirected)
{
    static const std::u16string SOFTWARE = u"SOFTWARE";
    static const std::u16string WOW64_NODE = u"WOW6432Node";
    // Redirection applies only to HKEY_LOCAL_MACHINE, only when KEY_WOW64_32KEY is asked for, and
    // only when KEY_WOW64_64KEY is not also asked for.
    if (!(access & KEY_WOW64_32KEY) || (access & KEY_WOW64_64KEY) || root != HKEY_LOCAL_MACHINE)
        return false;
    if (path.empty() || !SameRegistryName(path[0], SOFTWARE))
        return false;
    // For example, {"SOFTWARE","Foo"} becomes {"SOFTWARE","WOW6432Node","Foo"}, while a path
    // already naming WOW6432Node second stays as it is.
    if (path.size() > 1 && SameRegistryName(path[1], WOW64_NODE))
        return false;
    redirected = path;
    redirected.insert(redirected.begin() + 1, WOW64_NODE);
    return true;
}

// Copies a name with its NUL when it fits the units the caller has room for.
DWORD CopyName(const std::u16string& text, char16_t* name, DWORD* nameLength)
{
    // On input *nameLength counts the units available including the NUL, and on success it holds
    // the name's length without it. For example, "Run" needs 4 units, so 3 gives ERROR_MORE_DATA
    // and leaves *nameLength unchanged.
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    if (text.size() + 1 > *nameLength)
        return ERROR_MORE_DATA;
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = u'\0';
    *nameLength = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

// Copies data when they fit; the size, or the size needed, in *dataSize.
DWORD CopyData(const std::string& bytes, BYTE* data, DWORD* dataSize)
{
    // With no size pointer, asking for no data succeeds, while passing a buffer without its size
    // is ERROR_INVALID_PARAMETER.
    if (!dataSize)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // The size is reported before the fit check. For example, 10 bytes against a size of 8 sets
    // *dataSize to 10 and returns ERROR_MORE_DATA, and a null data pointer makes the call a size
    // query.
    const DWORD available = *dataSize;
    *dataSize = static_cast<DWORD>(bytes.size());
    if (!data)
        return ERROR_SUCCESS;
    if (bytes.size() > available)
        return ERROR_MORE_DATA;
    std::copy(bytes.begin(), bytes.end(), data);
    return ERROR_SUCCESS;
}

} // namespace

// Matches name against each root's long and short name with SameRegistryName, so "HKLM" and
// "HKEY_LOCAL_MACHINE" both give HKEY_LOCAL_MACHINE; false when neither matches.
bool ParseRegistryRoot(const std::u16string& name, RegistryRoot& root)
{
    for (const auto& known : ROOTS) {
        if (SameRegistryName(name, known.longName) || SameRegistryName(name, known.shortName)) {
            root = known.root;
            return true;
        }
    }
    return false;
}

// Gives an empty string for a root missing from ROOTS; OpenFromRoot relies on that empty result to
// reject unknown roots.
std::u16string RegistryRootName(RegistryRoot root, bool shortForm)
{
    for (const auto& known : ROOTS) {
        if (known.root == root)
            return shortForm ? known.shortName : known.longName;
    }
    return std::u16string();
}

// UTF-16LE text with its terminating NUL, so "ab" becomes 6 bytes.
std::string RegStringData(const std::u16string& text)
{
    return Utf16LeBytes(text + u'\0');
}

// Each string ends in a NUL, and a final NUL closes the list: {"a","b"} gives the units a,0,b,0,0,
// which is 10 bytes, and an empty list gives a single NUL.
std::string RegMultiStringData(const std::vector<std::u16string>& strings)
{
    std::u16string units;
    for (const std::u16string& text : strings)
        units += text + u'\0';
    return Utf16LeBytes(units + u'\0');
}

// Little-endian, so 0x12345678 is stored as the bytes 78 56 34 12.
std::string RegDwordData(DWORD value)
{
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
}

// The text is cut at its first NUL, so any units after the terminator are dropped.
std::u16string RegStringFromData(const std::string& data)
{
    return UpToFirstZero(FromUtf16LeBytes(data));
}

// Stops at the first empty string, which is the list's final NUL. A string placed after an empty
// one in the list is therefore never read back, and text without a terminator still yields its
// last string.
std::vector<std::u16string> RegMultiStringFromData(const std::string& data)
{
    std::vector<std::u16string> strings;
    const std::u16string units = FromUtf16LeBytes(data);
    size_t start = 0;
    while (start < units.size()) {
        size_t end = units.find(u'\0', start);
        if (end == start)
            break;
        strings.push_back(units.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
    return strings;
}

// Only the two DWORD types with exactly 4 bytes are accepted. For the big-endian type the bytes
// are read in reverse, so 12 34 56 78 gives 0x12345678.
bool RegDwordFromData(DWORD type, const std::string& data, DWORD& value)
{
    if ((type != REG_DWORD && type != REG_DWORD_BIG_ENDIAN) || data.size() != 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int byte = type == REG_DWORD ? i : 3 - i;
        value |= static_cast<DWORD>(static_cast<unsigned char>(data[byte])) << (8 * i);
    }
    return true;
}

CRegistryKey::CRegistryKey() = default;
CRegistryKey::~CRegistryKey() = default;
CRegistryKey::CRegistryKey(CRegistryKey&& other) noexcept = default;
CRegistryKey& CRegistryKey::operator=(CRegistryKey&& other) noexcept = default;

// A handle is open exactly while it owns a node; a failed Open or Create leaves the previous node
// in place.
bool CRegistryKey::IsOpen() const
{
    return m_Node != nullptr;
}

void CRegistryKey::Close()
{
    m_Node.reset();
}

// A closed handle reports no rights, a default root and, below, an empty path.
REGSAM CRegistryKey::Access() const
{
    return m_Node ? m_Node->Access() : 0;
}

RegistryRoot CRegistryKey::Root() const
{
    return m_Node ? m_Node->Root() : RegistryRoot{};
}

const std::vector<std::u16string>& CRegistryKey::Path() const
{
    // A static empty path, so the returned reference stays valid for a closed handle.
    static const RegistryPath none;
    return m_Node ? m_Node->Path() : none;
}

DWORD CRegistryKey::Open(RegistryRoot root, const std::u16string& path, REGSAM access)
{
    return OpenFromRoot(root, path, access, false, nullptr, std::u16string());
}

DWORD CRegistryKey::Open(const CRegistryKey& parent, const std::u16string& path, REGSAM access)
{
    // Opening below a closed parent fails with ERROR_INVALID_HANDLE before the path is examined.
    if (!parent.m_Node)
        return ERROR_INVALID_HANDLE;
    return OpenBelow(*parent.m_Node, path, access, false, nullptr, std::u16string());
}

DWORD CRegistryKey::Create(RegistryRoot root, const std::u16string& path, REGSAM access, DWORD* disposition,
                           const std::u16string& keyClass)
{
    return OpenFromRoot(root, path, access, true, disposition, keyClass);
}

DWORD CRegistryKey::Create(const CRegistryKey& parent, const std::u16string& path, REGSAM access,
                           DWORD* disposition, const std::u16string& keyClass)
{
    if (!parent.m_Node)
        return ERROR_INVALID_HANDLE;
    return OpenBelow(*parent.m_Node, path, access, true, disposition, keyClass);
}

// Opens through a temporary root node with full access and no directory numbers, so the requested
// rights limit only the new handle and not the walk to it.
DWORD CRegistryKey::OpenFromRoot(RegistryRoot root, const std::u16string& path, REGSAM access, bool create,
                                 DWORD* disposition, const std::u16string& keyClass)
{
    if (RegistryRootName(root, false).empty())
        return ERROR_INVALID_HANDLE;
    const CStoredKey rootKey(root, RegistryPath(), KEY_ALL_ACCESS, std::vector<std::uint64_t>());
    return OpenBelow(rootKey, path, access, create, disposition, keyClass);
}

DWORD CRegistryKey::OpenBelow(const CNode& parent, const std::u16string& path, REGSAM access, bool create,
                              DWORD* disposition, const std::u16string& keyClass)
{
    RegistryPath names;
    DWORD error = SplitPath(path, names);
    if (error != ERROR_SUCCESS)
        return error;
    std::unique_ptr<CNode> node;
    DWORD done = 0;
    RegistryPath redirected;
    // The redirection check runs on the full path from the root. A redirected request restarts
    // from the root, because the inserted WOW6432Node lies above the parent.
    if (RedirectedTo32BitView(parent.Root(), Joined(parent.Path(), names), access, redirected)) {
        // The full path, from the root, keeping the parent handle's rights.
        const CStoredKey rootKey(parent.Root(), RegistryPath(), parent.Access(), std::vector<std::uint64_t>());
        error = rootKey.Open(redirected, ExpandAccess(access), create, keyClass, node, done);
    } else {
        // The requested rights are expanded here, so the node stores specific key rights that the
        // later access checks can test bit by bit.
        error = parent.Open(names, ExpandAccess(access), create, keyClass, node, done);
    }
    if (error != ERROR_SUCCESS)
        return error;
    // The handle and *disposition change only after success; a failed call leaves both untouched.
    m_Node = std::move(node);
    if (disposition)
        *disposition = done;
    return ERROR_SUCCESS;
}

// Subkeys come in their record's listing order, which is creation order, and an index past the end
// gives ERROR_NO_MORE_ITEMS.
DWORD CRegistryKey::EnumKey(DWORD index, std::u16string& name) const
{
    std::shared_ptr<const CRegistryKeyRecord> record;
    DWORD error = ReadWith(KEY_ENUMERATE_SUB_KEYS, record);
    if (error != ERROR_SUCCESS)
        return error;
    if (index >= record->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    name = record->subkeys[index].name;
    return ERROR_SUCCESS;
}

// Type and data are filled only when their pointers are given; values come in their record's
// order.
DWORD CRegistryKey::EnumValue(DWORD index, std::u16string& name, DWORD* type, std::string* data) const
{
    std::shared_ptr<const CRegistryKeyRecord> record;
    DWORD error = ReadWith(KEY_QUERY_VALUE, record);
    if (error != ERROR_SUCCESS)
        return error;
    if (index >= record->values.size())
        return ERROR_NO_MORE_ITEMS;
    const CRegistryValueRecord& value = record->values[index];
    name = value.name;
    if (type)
        *type = value.type;
    if (data)
        *data = value.data;
    return ERROR_SUCCESS;
}

DWORD CRegistryKey::QueryValue(const std::u16string& name, DWORD& type, std::string& data) const
{
    std::shared_ptr<const CRegistryKeyRecord> record;
    DWORD error = ReadWith(KEY_QUERY_VALUE, record);
    if (error != ERROR_SUCCESS)
        return error;
    const CRegistryValueRecord* value = record->FindValue(name);
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    type = value->type;
    data = value->data;
    return ERROR_SUCCESS;
}

// Needs only KEY_QUERY_VALUE, and reports the descriptor's size in bytes as stored in the record.
DWORD CRegistryKey::QueryInfo(CRegistryKeyInfo& info) const
{
    std::shared_ptr<const CRegistryKeyRecord> record;
    DWORD error = ReadWith(KEY_QUERY_VALUE, record);
    if (error != ERROR_SUCCESS)
        return error;
    info.keyClass = record->keyClass;
    info.subKeys = static_cast<DWORD>(record->subkeys.size());
    info.values = static_cast<DWORD>(record->values.size());
    info.securityDescriptorSize = static_cast<DWORD>(record->security.size());
    info.lastWriteTime = ToFileTime(record->lastWriteTime);
    return ERROR_SUCCESS;
}

DWORD CRegistryKey::SetValue(const std::u16string& name, DWORD type, const std::string& data)
{
    if (!m_Node)
        return ERROR_INVALID_HANDLE;
    if (!(m_Node->Access() & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // Value names longer than MAX_VALUE_NAME are refused before the hive is locked.
    if (name.size() > MAX_VALUE_NAME)
        return ERROR_INVALID_PARAMETER;
    return m_Node->SetValue(name, type, data);
}

DWORD CRegistryKey::DeleteValue(const std::u16string& name)
{
    if (!m_Node)
        return ERROR_INVALID_HANDLE;
    if (!(m_Node->Access() & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return m_Node->DeleteValue(name);
}

// Requires KEY_CHANGE_RIGHTS on this handle. An empty path would name this key itself and is
// refused; the doomed key's own descriptor is checked later by the node.
DWORD CRegistryKey::DeleteKey(const std::u16string& path)
{
    if (!m_Node)
        return ERROR_INVALID_HANDLE;
    if (!(m_Node->Access() & KEY_CHANGE_RIGHTS))
        return ERROR_ACCESS_DENIED;
    RegistryPath names;
    DWORD error = SplitPath(path, names);
    if (error != ERROR_SUCCESS)
        return error;
    if (names.empty())
        return ERROR_INVALID_PARAMETER;
    return m_Node->DeleteKey(names);
}

// Needs READ_CONTROL; the descriptor is returned as the stored bytes.
DWORD CRegistryKey::GetSecurity(std::string& descriptor) const
{
    std::shared_ptr<const CRegistryKeyRecord> record;
    DWORD error = ReadWith(READ_CONTROL, record);
    if (error == ERROR_SUCCESS)
        descriptor = record->security;
    return error;
}

// Replaces the whole stored descriptor when the handle holds either WRITE_DAC or WRITE_OWNER.
DWORD CRegistryKey::SetSecurity(const std::string& descriptor)
{
    if (!m_Node)
        return ERROR_INVALID_HANDLE;
    if (!(m_Node->Access() & (WRITE_DAC | WRITE_OWNER)))
        return ERROR_ACCESS_DENIED;
    return m_Node->SetSecurity(descriptor);
}

// Only the owner and the DACL can be set. Each part needs its right twice, once on the handle and
// once granted by the key's current descriptor, with SeTakeOwnershipPrivilege standing in for
// WRITE_OWNER.
DWORD CRegistryKey::SetSecurityParts(SECURITY_INFORMATION information, const void* owner, const void* dacl)
{
    if (!m_Node)
        return ERROR_INVALID_HANDLE;
    if (information & ~(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION))
        return ERROR_INVALID_PARAMETER;
    const ACCESS_MASK wanted = ((information & OWNER_SECURITY_INFORMATION) ? WRITE_OWNER : 0) |
                               ((information & DACL_SECURITY_INFORMATION) ? WRITE_DAC : 0);
    if ((m_Node->Access() & wanted) != wanted)
        return ERROR_ACCESS_DENIED;
    std::shared_ptr<const CRegistryKeyRecord> record;
    DWORD error = m_Node->Read(record);
    if (error != ERROR_SUCCESS)
        return error;
    ACCESS_MASK granted = GrantedKeyAccess(record->security, wanted);
    if (IsPrivilegeEnabled("SeTakeOwnershipPrivilege"))
        granted |= WRITE_OWNER;
    if ((granted & wanted) != wanted)
        return ERROR_ACCESS_DENIED;
    if (information & OWNER_SECURITY_INFORMATION) {
        // A new owner must be one of the caller's own SIDs, otherwise the call fails with
        // ERROR_INVALID_OWNER.
        const auto sids = CallerSids();
        if (std::none_of(sids.begin(), sids.end(), [&](const std::vector<BYTE>& sid) { return EqualSid(sid.data(), owner); }))
            return ERROR_INVALID_OWNER;
    }
    // A null DACL skips validation and is stored as a present but null DACL.
    if ((information & DACL_SECURITY_INFORMATION) && dacl && !IsValidAcl(dacl))
        return ERROR_INVALID_ACL;
    std::string replaced;
    if (!ReplacedParts(record->security, information, owner, dacl, replaced))
        return ERROR_INVALID_SECURITY_DESCR;
    return m_Node->SetSecurity(replaced);
}

// The root handle has full rights, yet DeleteKey still needs DELETE from the target key's own
// descriptor and no remaining subkeys.
DWORD RegDeleteKey(RegistryRoot root, const std::u16string& path)
{
    CRegistryKey rootKey;
    DWORD error = rootKey.Open(root, std::u16string(), KEY_ALL_ACCESS);
    return error != ERROR_SUCCESS ? error : rootKey.DeleteKey(path);
}

// Creates every missing key along the path with full rights, then sets the value on the last one.
DWORD RegSetKeyValue(RegistryRoot root, const std::u16string& path, const std::u16string& name, DWORD type,
                     const std::string& data)
{
    CRegistryKey key;
    const DWORD error = key.Create(root, path, KEY_ALL_ACCESS);
    return error != ERROR_SUCCESS ? error : key.SetValue(name, type, data);
}

// Deletes depth-first: each subkey's tree goes before the key itself, and the first failure stops
// the walk and is returned.
DWORD RegDeleteTree(RegistryRoot root, const std::u16string& path)
{
    CRegistryKey key;
    DWORD error = key.Open(root, path, KEY_READ);
    std::u16string subkey;
    // Each deletion shifts the next subkey to index 0.
    while (error == ERROR_SUCCESS && key.EnumKey(0, subkey) == ERROR_SUCCESS)
        error = RegDeleteTree(root, path + u"\\" + subkey);
    // The handle is closed before the key it names is deleted.
    key.Close();
    return error != ERROR_SUCCESS ? error : RegDeleteKey(root, path);
}

// The shared check for the reading methods: the handle must be open and must hold the given right
// before the record is read.
DWORD CRegistryKey::ReadWith(REGSAM right, std::shared_ptr<const CRegistryKeyRecord>& record) const
{
    if (!m_Node)
        return ERROR_INVALID_HANDLE;
    if (!(m_Node->Access() & right))
        return ERROR_ACCESS_DENIED;
    return m_Node->Read(record);
}

// Only REG_SZ and REG_EXPAND_SZ are accepted, and the text is returned as stored, cut at its first
// NUL.
DWORD RegGetStringValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                        std::u16string& text)
{
    CRegistryKey key;
    DWORD error = key.Open(root, path, KEY_QUERY_VALUE);
    if (error != ERROR_SUCCESS)
        return error;
    DWORD type = REG_NONE;
    std::string data;
    error = key.QueryValue(name, type, data);
    if (error != ERROR_SUCCESS)
        return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    text = RegStringFromData(data);
    return ERROR_SUCCESS;
}

DWORD RegEnumKeyEx(const CRegistryKey& key, DWORD index, char16_t* name, DWORD* nameLength)
{
    std::u16string text;
    DWORD error = key.EnumKey(index, text);
    return error == ERROR_SUCCESS ? CopyName(text, name, nameLength) : error;
}

// The name must fit before anything else is written; *type and the data follow only after it does.
DWORD RegEnumValue(const CRegistryKey& key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* type,
                   BYTE* data, DWORD* dataSize)
{
    std::u16string text;
    DWORD valueType = REG_NONE;
    std::string bytes;
    DWORD error = key.EnumValue(index, text, &valueType, &bytes);
    if (error == ERROR_SUCCESS)
        error = CopyName(text, name, nameLength);
    if (error != ERROR_SUCCESS)
        return error;
    if (type)
        *type = valueType;
    return CopyData(bytes, data, dataSize);
}

// Type is reported before the data's fit check, so a too-small buffer still yields the value's
// type and needed size.
DWORD RegQueryValueEx(const CRegistryKey& key, const std::u16string& name, DWORD* type, BYTE* data,
                      DWORD* dataSize)
{
    DWORD valueType = REG_NONE;
    std::string bytes;
    DWORD error = key.QueryValue(name, valueType, bytes);
    if (error != ERROR_SUCCESS)
        return error;
    if (type)
        *type = valueType;
    return CopyData(bytes, data, dataSize);
}

} // namespace ZorPlatform
