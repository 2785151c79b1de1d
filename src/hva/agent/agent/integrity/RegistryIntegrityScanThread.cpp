/*
 * Walks registry key trees for integrity rule sets and reads the monitored attributes of the keys
 * and values it finds. MatchSet starts one walk per set, either from the set's search base or from
 * each child of it that the set's expression matches. MatchKey recurses down the tree, inserting
 * child keys or values through InsertIncluded depending on IsKeyScanner and IsValueScanner, and
 * saves a checkpoint after each key so that a resumed subscan skips what it already recorded.
 * Later, GatherAttributes reopens each entity and fills the per-entity members that
 * ResetEntityState clears, and FormatAttribute turns those members into recorded attributes. The
 * value scanner holds a value's data in m_data only while HashContent reads it through the content
 * callbacks.
 */
#include "integrity/RegistryIntegrityScanThread.h"

#include <map>

#include "host/RaisedPrivilege.h"
#include "host/RegistryGatherers.h"
#include "host/SecuritySummaries.h"
#include "host/sekra/Ex.h"
#include "host/sekra/Readers.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/integrity/IntegrityEventRows.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

// Joins key path parts. A value name's own backslashes are replaced by the doubled form so that
// SplitValueKey can find the last single one.
const wxString SEPARATOR = wxS("\\");
const wxString DOUBLED_SEPARATOR = wxS("\\\\");

// Indexed by the registry type number, in the order of the REG_* constants from REG_NONE (0) to
// REG_QWORD (11).
const wchar_t* const TYPE_NAMES[] = {
    L"REG_NONE",          L"REG_SZ",
    L"REG_EXPAND_SZ",     L"REG_BINARY",
    L"REG_DWORD",         L"REG_DWORD_BIG_ENDIAN",
    L"REG_LINK",          L"REG_MULTI_SZ",
    L"REG_RESOURCE_LIST", L"REG_FULL_RESOURCE_DESCRIPTOR",
    L"REG_RESOURCE_REQUIREMENTS_LIST", L"REG_QWORD",
};

wxString TypeName(DWORD type)
{
    // A type past the table, such as 12, gives an empty name instead of reading past the array.
    return type < sizeof TYPE_NAMES / sizeof TYPE_NAMES[0] ? wxString(TYPE_NAMES[type]) : wxString();
}

bool Monitors(const ZorRpc::MapStringToInt64Set& attributes, const wchar_t* flag)
{
    // Only the flag's presence counts, meaning some set of the entity monitors it; the ids stored
    // under the flag are not examined here.
    return attributes.find(flag) != attributes.end();
}

} // namespace

// One set's walk.
struct CRegistryKeyIntegrityScanThread::CWalk {
    const ZorRpc::XMLObjectList* loadedSets;
    const ZorRpc::CSqlEntitySet* set;
    const ZorRpc::CSqlIntegrityRule* rule;
    // The key the walk started from: either the search base or the expression-matched child being
    // walked. The matcher judges inclusion and pruning relative to it.
    wxString base;
};

// Looks up the "RegistryKey" entity type and dereferences the result, so that type must be
// registered before a key scanner is built. The value scanner uses the protected constructor with
// its own type.
CRegistryKeyIntegrityScanThread::CRegistryKeyIntegrityScanThread(ZorRpc::CRunnable* owner,
                                                                 ZorRpc::CSqlSubscan* subscan)
    : CRegistryKeyIntegrityScanThread(*FindIntegrityEntityType(wxS("RegistryKey")), owner, subscan)
{
}

CRegistryKeyIntegrityScanThread::CRegistryKeyIntegrityScanThread(const CIntegrityEntityType& type,
                                                                 ZorRpc::CRunnable* owner,
                                                                 ZorRpc::CSqlSubscan* subscan)
    : CIntegrityScanThread(type, owner, subscan)
{
}

// Returns false only when a walk returns false; a set whose search base cannot be opened matches
// nothing and still returns true. With an empty expression, the whole tree below the base is
// walked with the base as CWalk::base. Otherwise, only the base's direct children whose full path
// matches are walked, and each becomes the base of its own walk.
bool CRegistryKeyIntegrityScanThread::MatchSet(const ZorRpc::XMLObjectList& loadedSets,
                                               const ZorRpc::CSqlEntitySet& set,
                                               const ZorRpc::CSqlIntegrityRule& rule, int depthLimit)
{
    const auto& row = static_cast<const ZorRpc::CSqlRegistryEntitySet&>(set);
    ZorRpc::LogTrace(GetTraceCategory(), L"MatchSet(): IntegrityRule {%d:%s} %s {%I64d:%s}",
                     rule.GetIntegrityRuleId(), rule.GetName(), set.GetElementName(), set.GetEntitySetId(),
                     row.GetRegistryKeySearchBase());
    // A trailing backslash is dropped so that each join adds exactly one: "HKLM\Software\" becomes
    // "HKLM\Software", and its child "X" becomes "HKLM\Software\X".
    wxString start = row.GetRegistryKeySearchBase();
    if (start.EndsWith(SEPARATOR))
        start.RemoveLast();
    CWalk walk{&loadedSets, &set, &rule, start};
    if (row.GetRegistryKeyRegEx().empty())
        return MatchKey(walk, start, depthLimit);
    // A pattern without a usable compiled expression is logged and fails the set. The rule name
    // and pattern go through ReplaceBars because the message separates its fields with bars.
    const wxRegEx* expression = row.GetSearchRegEx();
    if (!expression) {
        ZorRpc::LogError(L"8050|%d|%s|%s|%s", rule.GetIntegrityRuleId(), ZorRpc::ReplaceBars(rule.GetName()),
                         rule.GetIdentifier(), ZorRpc::ReplaceBars(row.GetRegistryKeyRegEx()));
        return false;
    }
    CRegistryKey opened;
    // An absent or unreadable base is not an error; the set simply has no entities.
    if (OpenRegistryKey(start, KEY_READ, opened) != ERROR_SUCCESS)
        return true;
    wxArrayString paths;
    std::u16string name;
    for (DWORD index = 0; opened.EnumKey(index, name) == ERROR_SUCCESS; ++index) {
        // The expression is tested against the full path, root included, not against the child's
        // name alone.
        const wxString path = start + SEPARATOR + ZorRpc::FromUtf16(name);
        if (expression->Matches(path))
            paths.Add(path);
    }
    // Closed before the walks below, each of which opens its own keys.
    opened.Close();
    // Sorted with the same matcher order that MatchKey uses for subkeys, so that a walk resumed
    // from a checkpoint visits keys in the order the checkpoint was written in.
    Matcher().SortKeys(paths);
    for (const wxString& path : paths) {
        walk.base = path;
        if (!MatchKey(walk, path, depthLimit))
            return false;
    }
    return true;
}

// Records the children of key, not key itself, and then descends. Keys for which the checkpoint
// comparison gives zero or more are still opened and descended, since keys below them may still
// need recording, but nothing is inserted or checkpointed for them. A stop request ends the walk
// with success.
bool CRegistryKeyIntegrityScanThread::MatchKey(CWalk& walk, const wxString& key, int depth)
{
    if (IsStopRequested())
        return true;
    const bool skipping =
        Matcher().CompareWithCheckpoint(Subscan().GetCheckpointInfo(), walk.set->GetEntitySetId(), key) >= 0;
    ZorRpc::LogTrace(GetTraceCategory(), L"MatchKey(): Depth %Id EntitySet {%I64d:%s} Skipping=%d Key %s",
                     static_cast<std::ptrdiff_t>(depth), walk.set->GetEntitySetId(), walk.set->GetSearchBase(),
                     skipping ? 1 : 0, key);
    CRegistryKey opened;
    // A key that vanished or cannot be read is passed over without error, and nothing below it is
    // walked.
    if (OpenRegistryKey(key, KEY_READ, opened) != ERROR_SUCCESS)
        return true;
    // One transaction per key, so its inserted records and the new checkpoint are committed
    // together.
    if (!skipping)
        BeginTransaction();
    std::u16string name;
    if (!skipping && IsValueScanner()) {
        for (DWORD index = 0; opened.EnumValue(index, name) == ERROR_SUCCESS; ++index) {
            wxString escaped = ZorRpc::FromUtf16(name);
            // Example: value "a\b" under "HKLM\K" becomes "HKLM\K\a\\b".
            escaped.Replace(SEPARATOR, DOUBLED_SEPARATOR);
            InsertIncluded(walk, key + SEPARATOR + escaped, opened);
        }
    }
    wxArrayString subkeys;
    // Subkey names are collected even while skipping, because the descent below needs them.
    for (DWORD index = 0; opened.EnumKey(index, name) == ERROR_SUCCESS; ++index) {
        subkeys.Add(ZorRpc::FromUtf16(name));
        if (!skipping && IsKeyScanner())
            InsertIncluded(walk, key + SEPARATOR + subkeys.Last(), opened);
    }
    opened.Close();
    if (!skipping) {
        // The checkpoint is the set id and the key, for example "12:HKLM\Software". It is saved
        // before the commit so that it becomes durable together with the records.
        Subscan().SetCheckpointInfo(ZorRpc::Format(L"%I64d:%s", walk.set->GetEntitySetId(), key));
        SaveSubscan();
        CommitTransaction();
    }
    // depth counts the levels whose children are still recorded. At 1, only this key's children
    // are recorded; a limit of 3 records the base's children, their children and the level below
    // those.
    if (depth < 2)
        return true;
    Matcher().SortKeys(subkeys);
    for (const wxString& subkey : subkeys) {
        const wxString path = key + SEPARATOR + subkey;
        // Subtrees that cannot hold an included key relative to the walk's base are pruned; a
        // false from below stops the whole set.
        if (Matcher().MayContainIncludedKeys(walk.base, path) && !MatchKey(walk, path, depth - 1))
            return false;
    }
    return true;
}

void CRegistryKeyIntegrityScanThread::InsertIncluded(CWalk& walk, const wxString& key, const CRegistryKey& opened)
{
    // The opened parent key is passed so that the matcher can inspect it when judging key.
    if (!Matcher().IsKeyIncluded(walk.base, key, &opened))
        return;
    ZorRpc::LogTrace(GetTraceCategory(), L"Including %s", key);
    // The canonical key is the key in lower case.
    InsertEntity(*walk.set, *walk.rule, key, key.Lower());
}

// Only the key scanner raises the privilege, so the value scanner never requests audit
// information. m_auditInformation is true only while the base pass runs. CRaisedPrivilege restores
// the old privileges when it leaves scope, after the flag is cleared.
bool CRegistryKeyIntegrityScanThread::ScanEntities()
{
    if (!IsKeyScanner())
        return CIntegrityScanThread::ScanEntities();
    CRaisedPrivilege security(L"SeSecurityPrivilege",
                              L"Error enabling SeSecurityPrivilege - SACL information will not be available.",
                              L"Error restoring old thread privileges.");
    m_auditInformation = security.IsRaised();
    const bool scanned = CIntegrityScanThread::ScanEntities();
    m_auditInformation = false;
    return scanned;
}

// Reads only the attribute groups some set monitors. Owner, group or permissions need the security
// descriptor, while last-modified, class or descriptor size need the key information. Nothing is
// recorded when the key cannot be opened.
void CRegistryKeyIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& entities)
{
    ZorRpc::LogTrace(GetTraceCategory(), L"Gathering attributes for %s '%s' which appears in %Iu entity sets",
                     EntityType(), key, entities.size());
    ZorRpc::MapStringToInt64Set attributes;
    CollectMonitoredAttributes(entities, attributes);
    const bool security = Monitors(attributes, L"monitorOwner") || Monitors(attributes, L"monitorGroup") ||
                          Monitors(attributes, L"monitorPermissions");
    const bool information = Monitors(attributes, L"monitorLastModified") || Monitors(attributes, L"monitorClass") ||
                             Monitors(attributes, L"monitorSecurityDescriptorSize");
    // Cleared before the open, so that a key that fails to open keeps no values from the previous
    // entity.
    ResetEntityState();
    CRegistryKey opened;
    // ACCESS_SYSTEM_SECURITY is asked for only while SeSecurityPrivilege is held, because Windows
    // refuses it otherwise and the whole open would fail.
    const REGSAM access = READ_CONTROL | KEY_QUERY_VALUE | (m_auditInformation ? ACCESS_SYSTEM_SECURITY : 0);
    if (const DWORD error = OpenRegistryKey(key, access, opened)) {
        ZorRpc::LogSysErrorCode(error, L"Error opening %s", key);
        return;
    }
    if (information)
        ReadKeyInformation(key, opened);
    if (security)
        ReadKeySecurity(key, opened);
    opened.Close();
    RecordAttributes(key, attributes);
}

void CRegistryKeyIntegrityScanThread::ReadKeyInformation(const wxString& key, const CRegistryKey& opened)
{
    CRegistryKeyInfo info;
    // On failure, class, descriptor size and last write time stay as reset.
    if (const DWORD error = opened.QueryInfo(info)) {
        ZorRpc::LogSysErrorCode(error, L"RegQueryInfoKey(%s)", key);
        return;
    }
    m_class = info.keyClass;
    m_securityDescriptorSize = info.securityDescriptorSize;
    m_lastModified = FromFileTime(info.lastWriteTime);
}

// A key whose descriptor cannot be read is recorded without owner, group and
// permissions: the keys after it must still be scanned.
void CRegistryKeyIntegrityScanThread::ReadKeySecurity(const wxString& key, const CRegistryKey& opened)
{
    sekra::sd descriptor;
    // The SACL is asked for only with the privilege, matching the access the key was opened with.
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                       DACL_SECURITY_INFORMATION |
                                       (m_auditInformation ? SACL_SECURITY_INFORMATION : 0);
    try {
        sekra::RegGetKeySecurity(opened, parts, descriptor);
    } catch (sekra::ex* e) {
        ZorRpc::LogSysErrorCode(e->GetErrWin32(), L"Error reading the security descriptor of %s", key);
        e->Delete();
        return;
    }
    GetSecurityDescriptorInfo(key, descriptor, m_ownerSid, m_ownerName, m_groupSid, m_groupName, m_permissions);
}

void CRegistryKeyIntegrityScanThread::FormatAttribute(const wxString&, const wxString& monitorFlag,
                                                      const ZorRpc::Int64Set& ids)
{
    // Owner, group and permissions are recorded only when non-empty, so an unread descriptor
    // records none of them.
    const auto text = [&](const wxString& value, const wxString& friendlyValue) {
        if (!value.empty())
            RecordAttribute(monitorFlag, value, friendlyValue, ids);
    };
    if (monitorFlag == wxS("monitorOwner"))
        text(m_ownerSid, m_ownerName);
    else if (monitorFlag == wxS("monitorGroup"))
        text(m_groupSid, m_groupName);
    else if (monitorFlag == wxS("monitorPermissions"))
        text(m_permissions, wxString());
    else if (monitorFlag == wxS("monitorLastModified") && m_lastModified != 0)
        RecordAttribute(monitorFlag, ZorRpc::Format(L"%I64u", static_cast<unsigned long long>(m_lastModified)),
                        wxString(), ids);
    else if (monitorFlag == wxS("monitorClass"))
        RecordAttribute(monitorFlag, ZorRpc::FromUtf16(m_class), wxString(), ids);
    else if (monitorFlag == wxS("monitorSecurityDescriptorSize"))
        RecordAttribute(monitorFlag, ZorRpc::Format(L"%lu", m_securityDescriptorSize), wxString(), ids);
}

// Clears the key-only fields, then lets the base class reset its own state.
void CRegistryKeyIntegrityScanThread::ResetEntityState()
{
    m_class.clear();
    m_securityDescriptorSize = 0;
    CIntegrityScanThread::ResetEntityState();
}

CRegistryValueIntegrityScanThread::CRegistryValueIntegrityScanThread(ZorRpc::CRunnable* owner,
                                                                     ZorRpc::CSqlSubscan* subscan)
    : CRegistryKeyIntegrityScanThread(*FindIntegrityEntityType(wxS("RegistryValue")), owner, subscan)
{
}

// Example: for "HKLM\Soft\a\\b", rootEnd is 4 and path is "Soft\a\\b". The last backslash (index
// 7) follows another, so the search resumes before the pair and finds index 4. keyPath becomes
// "HKLM\Soft" and valueName "a\b". The root is cut off first, so "HKLM\x" has no separator and
// fails.
bool CRegistryValueIntegrityScanThread::SplitValueKey(const wxString& key, wxString& keyPath, wxString& valueName)
{
    const size_t rootEnd = key.find(SEPARATOR);
    if (rootEnd == wxString::npos)
        return false;
    const wxString path = key.Mid(rootEnd + 1);
    // The separator is the last backslash that is not the second of a pair.
    size_t separator = path.rfind(SEPARATOR);
    // Pairs are skipped one at a time. The default value's key "HKLM\K\" splits at its final
    // backslash into "HKLM\K" and an empty name.
    while (separator != wxString::npos && separator > 0 && path[separator - 1] == SEPARATOR[0])
        separator = separator >= 2 ? path.rfind(SEPARATOR, separator - 2) : wxString::npos;
    if (separator == wxString::npos)
        return false;
    keyPath = key.Left(rootEnd + 1 + separator);
    valueName = path.Mid(separator + 1);
    valueName.Replace(DOUBLED_SEPARATOR, SEPARATOR);
    return true;
}

// The value is read from its parent key with query access only. On success its size is always
// kept. Its data are held in m_data only when a digest is monitored, and only for the HashContent
// call.
void CRegistryValueIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& entities)
{
    ZorRpc::LogTrace(GetTraceCategory(), L"Gathering attributes for %s '%s' which appears in %Iu entity sets",
                     EntityType(), key, entities.size());
    ZorRpc::MapStringToInt64Set attributes;
    CollectMonitoredAttributes(entities, attributes);
    const bool md5 = Monitors(attributes, L"monitorMd5");
    const bool sha1 = Monitors(attributes, L"monitorSha1");
    const bool sha256 = Monitors(attributes, L"monitorSha256");
    ResetEntityState();
    wxString keyPath;
    wxString valueName;
    if (!SplitValueKey(key, keyPath, valueName)) {
        ZorRpc::LogError(L"Invalid registry value name %s", key);
        return;
    }
    CRegistryKey opened;
    if (const DWORD error = OpenRegistryKey(keyPath, READ_CONTROL | KEY_QUERY_VALUE, opened)) {
        ZorRpc::LogSysErrorCode(error, L"Error opening %s", keyPath);
        return;
    }
    auto data = std::make_unique<std::string>();
    if (const DWORD error = opened.QueryValue(ZorRpc::ToUtf16(valueName), m_type, *data)) {
        ZorRpc::LogSysErrorCode(error, L"RegQueryValueEx(%s)", key);
        // A failed read sets the type back to 0, whatever QueryValue wrote.
        m_type = 0;
    } else {
        m_contentSize = static_cast<std::int64_t>(data->size());
        if (md5 || sha1 || sha256) {
            m_data = std::move(data);
            HashContent(key, md5, sha1, sha256);
            // Released right after hashing, whether or not CloseContent already did so.
            m_data.reset();
        }
    }
    opened.Close();
    RecordAttributes(key, attributes);
}

bool CRegistryValueIntegrityScanThread::OpenContent(const wxString&, void*& handle)
{
    // Fails outside HashContent, when m_data is empty.
    handle = m_data.get();
    return handle != nullptr;
}

bool CRegistryValueIntegrityScanThread::NextContentRegion(const wxString&, void* handle, std::uint64_t offset,
                                                          const void*& address, size_t& length)
{
    const auto* data = static_cast<const std::string*>(handle);
    // The whole value is one region at offset 0; any other offset gets a null address and length
    // 0.
    address = offset == 0 ? data->data() : nullptr;
    length = offset == 0 ? data->size() : 0;
    return true;
}

void CRegistryValueIntegrityScanThread::CloseContent(const wxString&, void*)
{
    // Frees the data. The handle is m_data's own pointer, so nothing else needs releasing.
    m_data.reset();
}

void CRegistryValueIntegrityScanThread::FormatAttribute(const wxString&, const wxString& monitorFlag,
                                                        const ZorRpc::Int64Set& ids)
{
    // Example: type 4 is recorded as "4" with the friendly name "REG_DWORD". Every other flag goes
    // to RecordContentAttribute.
    if (monitorFlag == wxS("monitorType"))
        RecordAttribute(monitorFlag, ZorRpc::Format(L"%lu", m_type), TypeName(m_type), ids);
    else
        RecordContentAttribute(monitorFlag, ids);
}

void CRegistryValueIntegrityScanThread::ResetEntityState()
{
    // Releases the data first, then resets the key scanner's state and the base class's state.
    m_data.reset();
    m_type = 0;
    CRegistryKeyIntegrityScanThread::ResetEntityState();
}

} // namespace ZorAgent
