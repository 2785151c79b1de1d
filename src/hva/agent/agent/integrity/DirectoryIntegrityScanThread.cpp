/*
 * Walks the directory tree of each directory entity set and records the directories and files that
 * an integrity rule includes, then gathers and formats their monitored attributes. MatchSet starts
 * a walk from the set's search base, either over the whole tree or over only the subdirectories
 * that match the set's expression. MatchDir lists one directory, inserts its included entries
 * inside one transaction, saves a checkpoint and passes its subdirectories to Descend, which
 * recurses in the matcher's sort order. A CWalk carries the set, the rule, the identities of the
 * directories the walk is inside and the agent's own database files, which are skipped.
 * GatherAttributes reads only the attributes that the sets monitor into member state, and
 * FormatAttribute turns that state into recorded values.
 */
#include "integrity/DirectoryIntegrityScanThread.h"

#include <algorithm>
#include <map>

#include <unistd.h>

#include <wx/filename.h>

#include "host/FileAttributes.h"
#include "host/NativePaths.h"
#include "host/SecuritySummaries.h"
#include "integrity/SystemIntegrityOnChangeThread.h"
#include "platform/FileAttributeFlags.h"
#include "platform/Files.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/integrity/IntegrityEventRows.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

const wxString SEPARATOR = wxS("/");

// The flag names in their order; bits without a name are not shown.
const struct {
    DWORD bit;
    const wchar_t* name;
} FLAG_NAMES[] = {
    {FILE_ATTRIBUTE_READONLY, L"Readonly"},     {FILE_ATTRIBUTE_HIDDEN, L"Hidden"},
    {FILE_ATTRIBUTE_SYSTEM, L"System"},         {FILE_ATTRIBUTE_DIRECTORY, L"Directory"},
    {FILE_ATTRIBUTE_ARCHIVE, L"Archived"},      {FILE_ATTRIBUTE_DEVICE, L"Device"},
    {FILE_ATTRIBUTE_TEMPORARY, L"Temporary"},   {FILE_ATTRIBUTE_SPARSE_FILE, L"Sparse"},
    {FILE_ATTRIBUTE_REPARSE_POINT, L"ReparsePoint"}, {FILE_ATTRIBUTE_COMPRESSED, L"Compressed"},
    {FILE_ATTRIBUTE_OFFLINE, L"Offline"},       {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, L"NotIndexed"},
    {FILE_ATTRIBUTE_ENCRYPTED, L"Encrypted"},
};

// The attribute flags recorded as "flags": without archive and normal.
constexpr DWORD UNMONITORED_FLAGS = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
// The empty suffix stands for the database file itself; the others name the journal files beside
// it.
const char* const DATABASE_SUFFIXES[] = {"", "-wal", "-shm", "-journal"};

wxString ChildPath(const wxString& directory, const wxString& name)
{
    // Avoids a doubled separator: "/" with "etc" gives "/etc", and "/var" with "log" gives
    // "/var/log".
    return directory.EndsWith(SEPARATOR) ? directory + name : directory + SEPARATOR + name;
}

// Where the agent keeps a file: its folder's identity and its name.
struct COwnFile {
    CFileIdentity directory;
    std::string name;
};

// The agent's databases and their journals: rewritten by every scan, they
// would change in every scan of a tree that holds them.
std::vector<COwnFile> AgentDatabaseFiles()
{
    // Files are matched by their folder's identity and their name, not by path text, so they are
    // still recognised when the tree is reached by another path.
    std::vector<COwnFile> files;
    std::vector<wxString> databases(DB_COUNT);
    for (int number = 0; number < DB_COUNT; ++number)
        CSqliteDatabase::GetDatabaseFilename(number, databases[number]);
    // The change monitor's file cache lies beside si.db.
    databases.push_back(wxFileName(databases[DB_INTEGRITY]).GetPathWithSep() + ON_CHANGE_CACHE_FILE);
    for (const wxString& file : databases) {
        const std::string path = ToNativePath(file);
        // The last slash splits the folder from the name. For "/si.db" the slash is at 0 and the
        // folder is "/".
        const size_t slash = path.rfind('/');
        struct stat folder {};
        // A path with no slash, or whose folder cannot be examined with stat, is simply left out.
        if (path.empty() || slash == std::string::npos ||
            ::stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &folder) != 0)
            continue;
        // Each database yields four entries: its name alone and its name with "-wal", "-shm" and
        // "-journal" appended.
        for (const char* suffix : DATABASE_SUFFIXES)
            files.push_back(COwnFile{IdentityOf(folder), path.substr(slash + 1) + suffix});
    }
    return files;
}

} // namespace

// One set's walk.
struct CDirectoryIntegrityScanThread::CWalk {
    const ZorRpc::XMLObjectList* loadedSets;
    const ZorRpc::CSqlEntitySet* set;
    const ZorRpc::CSqlIntegrityRule* rule;
    // Whether InsertFile opens regular files so the matcher's test can read them.
    bool openFiles;
    // Whether Descend enters reparse points.
    bool followLinks;
    // The root that the matcher judges keys against: the search base, or the matching subdirectory
    // currently being walked.
    wxString base;
    // The directories the walk is inside, from its start.
    std::vector<CFileIdentity> path;
    // The agent's database files that MatchDir leaves out.
    std::vector<COwnFile> ownFiles;
};

// Delegates with the entity type registered as "Directory".
CDirectoryIntegrityScanThread::CDirectoryIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CDirectoryIntegrityScanThread(*FindIntegrityEntityType(wxS("Directory")), owner, subscan)
{
}

CDirectoryIntegrityScanThread::CDirectoryIntegrityScanThread(const CIntegrityEntityType& type,
                                                             ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CIntegrityScanThread(type, owner, subscan)
{
}

wxString CDirectoryIntegrityScanThread::FlagNames(DWORD flags)
{
    // For example, READONLY with HIDDEN gives "Readonly,Hidden". The trailing comma is removed,
    // and no known bit gives "".
    wxString names;
    for (const auto& flag : FLAG_NAMES) {
        if (flags & flag.bit)
            names += wxString(flag.name) + wxS(",");
    }
    if (!names.empty())
        names.RemoveLast();
    return names;
}

bool CDirectoryIntegrityScanThread::MatchSet(const ZorRpc::XMLObjectList& loadedSets,
                                             const ZorRpc::CSqlEntitySet& set, const ZorRpc::CSqlIntegrityRule& rule,
                                             int depthLimit)
{
    const auto& row = static_cast<const ZorRpc::CSqlDirectoryEntitySet&>(set);
    ZorRpc::LogTrace(GetTraceCategory(), L"MatchSet(): IntegrityRule {%d:%s} %sSet {%I64d:%s}",
                     rule.GetIntegrityRuleId(), rule.GetName(), EntityType(), set.GetEntitySetId(),
                     row.GetDirectorySearchBase());
    CWalk walk{&loadedSets, &set, &rule, WantsExecutableAttribute(), row.GetFollowLinks(), wxString(), {},
               AgentDatabaseFiles()};
    wxString start = row.GetDirectorySearchBase();
    // Trailing separators are stripped but a lone "/" is kept: "/var/log//" becomes "/var/log".
    while (start.length() > 1 && start.EndsWith(SEPARATOR))
        start.RemoveLast();
    CDirectory opened;
    // Open returns 0 on success. The start's identity goes first on the path, so a link back to
    // the start is also caught.
    const bool open = opened.Open(ToNativePath(start)) == 0;
    if (open)
        walk.path.push_back(opened.Identity());
    if (row.GetDirectoryRegEx().empty()) {
        walk.base = start;
        // If the base cannot be opened, the set counts as finished rather than failed.
        return !open || MatchDir(walk, start, opened, depthLimit);
    }
    // With an expression, only the base's direct subdirectories whose full path matches are
    // walked, each as its own base.
    if (const wxRegEx* expression = row.GetSearchRegEx()) {
        ZorRpc::LogTrace(GetTraceCategory(), L"Opening base directory %s", start);
        return !open || MatchSubdirectories(walk, start, opened, *expression, depthLimit);
    }
    // When the set has expression text but no usable expression, error 8050 is logged and the set
    // fails. Bars are replaced because the message fields are separated by bars.
    ZorRpc::LogError(L"8050|%d|%s|%s|%s", rule.GetIntegrityRuleId(), ZorRpc::ReplaceBars(rule.GetName()),
                     rule.GetIdentifier(), ZorRpc::ReplaceBars(row.GetDirectoryRegEx()));
    return false;
}

bool CDirectoryIntegrityScanThread::MatchSubdirectories(CWalk& walk, const wxString& start, const CDirectory& opened,
                                                        const wxRegEx& expression, int depth)
{
    std::vector<CDirectoryEntry> entries;
    opened.List(entries);
    // The map keeps each path's entry so it can be opened after the paths are sorted.
    std::map<wxString, const CDirectoryEntry*> matching;
    wxArrayString paths;
    for (const CDirectoryEntry& entry : entries) {
        if (!entry.isDirectory)
            continue;
        const wxString path = ChildPath(start, FromNativePath(entry.name));
        const bool matches = expression.Matches(path);
        ZorRpc::LogTrace(GetTraceCategory(), L"Directory '%s' did%s match regex %s", path, matches ? L"" : L" not",
                         static_cast<const ZorRpc::CSqlDirectoryEntitySet&>(*walk.set).GetDirectoryRegEx());
        if (matches) {
            matching[path] = &entry;
            paths.Add(path);
        }
    }
    // Sorting in the matcher's order keeps the walk and its checkpoints in a stable order from run
    // to run.
    Matcher().SortKeys(paths);
    for (const wxString& path : paths) {
        CDirectory child;
        if (child.OpenChild(opened, *matching[path]) != 0)
            continue;
        walk.base = path;
        walk.path.push_back(child.Identity());
        const bool done = MatchDir(walk, path, child, depth);
        walk.path.pop_back();
        // A false result from any subtree stops the whole set.
        if (!done)
            return false;
    }
    return true;
}

bool CDirectoryIntegrityScanThread::MatchDir(CWalk& walk, const wxString& directory, const CDirectory& opened,
                                             int depth)
{
    if (IsStopRequested())
        return true;
    const bool skipping =
        Matcher().CompareWithCheckpoint(Subscan().GetCheckpointInfo(), walk.set->GetEntitySetId(), directory) >= 0;
    ZorRpc::LogTrace(GetTraceCategory(), L"MatchDir(): Depth %Id %sSet {%I64d:%s} Skipping=%d Directory=%s",
                     static_cast<std::ptrdiff_t>(depth), EntityType(), walk.set->GetEntitySetId(),
                     walk.set->GetSearchBase(), skipping ? 1 : 0, directory);
    std::vector<CDirectoryEntry> entries;
    if (opened.List(entries) != 0)
        return true;
    std::vector<CDirectoryEntry> subdirectories;
    if (!skipping)
        BeginTransaction();
    for (const CDirectoryEntry& entry : entries) {
        const bool own = std::any_of(walk.ownFiles.begin(), walk.ownFiles.end(), [&](const COwnFile& file) {
            return file.directory == opened.Identity() && file.name == entry.name;
        });
        if (own)
            continue;
        const wxString path = ChildPath(directory, FromNativePath(entry.name));
        if (entry.isDirectory) {
            // Subdirectories are collected even when skipping, so the descent can reach parts that
            // are not yet done.
            subdirectories.push_back(entry);
            if (!skipping && IsDirectoryScanner())
                InsertDirectory(walk, path);
        } else if (!skipping && IsFileScanner()) {
            InsertFile(walk, path, entry);
        }
    }
    if (!skipping) {
        // The checkpoint reads "setId:directory", for example "42:/var/log".
        Subscan().SetCheckpointInfo(ZorRpc::Format(L"%I64d:%s", walk.set->GetEntitySetId(), directory));
        SaveSubscan();
        CommitTransaction();
    }
    // The depth counts the current level. With a limit of 3, the walk covers the base, its
    // children and its grandchildren; a limit of 1 or less lists only the base.
    return depth < 2 || Descend(walk, directory, opened, subdirectories, depth);
}

bool CDirectoryIntegrityScanThread::Descend(CWalk& walk, const wxString& directory, const CDirectory& opened,
                                            std::vector<CDirectoryEntry>& subdirectories, int depth)
{
    std::map<wxString, const CDirectoryEntry*> byName;
    wxArrayString names;
    for (const CDirectoryEntry& entry : subdirectories) {
        const wxString name = FromNativePath(entry.name);
        byName[name] = &entry;
        names.Add(name);
    }
    Matcher().SortKeys(names);
    for (const wxString& name : names) {
        const CDirectoryEntry& entry = *byName[name];
        const wxString path = ChildPath(directory, name);
        // Reparse points are entered only when the set follows links.
        if (!walk.followLinks && entry.IsReparsePoint())
            continue;
        // A link back up the tree would lead round for ever.
        if (std::find(walk.path.begin(), walk.path.end(), entry.directory) != walk.path.end())
            continue;
        // Subtrees that cannot hold any included key are pruned without being opened.
        if (!Matcher().MayContainIncludedKeys(walk.base, path))
            continue;
        CDirectory child;
        if (child.OpenChild(opened, entry) != 0)
            continue;
        walk.path.push_back(child.Identity());
        const bool done = MatchDir(walk, path, child, depth - 1);
        walk.path.pop_back();
        if (!done)
            return false;
    }
    return true;
}

void CDirectoryIntegrityScanThread::InsertDirectory(CWalk& walk, const wxString& path)
{
    // A directory's test gets no file handle.
    if (!Matcher().IsKeyIncluded(walk.base, path, nullptr))
        return;
    ZorRpc::LogTrace(GetTraceCategory(), L"Including %s", path);
    InsertEntity(*walk.set, *walk.rule, path, path);
}

void CDirectoryIntegrityScanThread::InsertFile(CWalk& walk, const wxString& path, const CDirectoryEntry& entry)
{
    const bool regular = S_ISREG(entry.status.st_mode);
    // Only regular files are opened, and only for the "executable" test.
    int file = -1;
    if (walk.openFiles && regular)
        file = OpenFileForReading(ToNativePath(path));
    // When openFiles is set, the test receives the descriptor, which is -1 if the entry is not
    // regular or could not be opened.
    const bool included = Matcher().IsKeyIncluded(walk.base, path, walk.openFiles ? &file : nullptr);
    if (file >= 0)
        ::close(file);
    if (included) {
        ZorRpc::LogTrace(GetTraceCategory(), L"Including %s", path);
        // The key is lowercased unless comparison is case-sensitive. Stream keys below are always
        // lowercased.
        InsertEntity(*walk.set, *walk.rule, path, IsCaseSensitive() ? path : path.Lower());
    }
    std::vector<wxString> streams;
    // Only regular files are searched for alternate data streams.
    if (!regular || !GetAlternateDataStreams(path, streams))
        return;
    // A stream is no file that could be opened: its test gets no handle.
    const int noFile = -1;
    for (const wxString& stream : streams) {
        const wxString streamPath = path + stream;
        const void* handle = walk.openFiles ? &noFile : nullptr;
        // A stream of an included file is kept unless it is excluded. A stream of a file that is
        // not included must be included on its own.
        const bool accepted = included ? !Matcher().IsKeyExcluded(walk.base, streamPath, handle)
                                       : Matcher().IsKeyIncluded(walk.base, streamPath, handle);
        if (accepted) {
            ZorRpc::LogTrace(GetTraceCategory(), L"Including %s", streamPath);
            InsertEntity(*walk.set, *walk.rule, streamPath, streamPath.Lower());
        }
    }
}

bool CDirectoryIntegrityScanThread::IsInEntitySet(const wxString& path, const ZorRpc::CSqlEntitySet& set)
{
    const size_t slash = path.rfind(SEPARATOR[0]);
    if (slash == wxString::npos)
        return false;
    // "/var/log/x" gives the directory "/var/log", and "/x" gives "/".
    const wxString directory = slash == 0 ? SEPARATOR : path.Left(slash);
    const wxString& base = set.GetSearchBase();
    if (base.empty() || !directory.StartsWith(base))
        return false;
    // When the set has an expression, the full path decides on its own.
    if (const wxRegEx* expression = set.GetSearchRegEx())
        return expression->Matches(path);
    // The rest checks the path boundary. With base "/var/log", the directory "/var/logs" leaves
    // "s" and is rejected, while "/var/log/a" leaves "/a" and is accepted.
    const wxString rest = directory.Mid(base.length());
    // The root ends with its separator: every path lies below it.
    return rest.empty() || rest.StartsWith(SEPARATOR) || base.EndsWith(SEPARATOR);
}

void CDirectoryIntegrityScanThread::ResetEntityState()
{
    // Everything is cleared before each entity so no value from the previous key leaks into this
    // one.
    m_flags = INVALID_FILE_ATTRIBUTES;
    m_status = {};
    m_reparseTarget.clear();
    CIntegrityScanThread::ResetEntityState();
}

void CDirectoryIntegrityScanThread::AddNeeds(const ZorRpc::MapStringToInt64Set& attributes, CNeeds& needs) const
{
    const auto monitors = [&attributes](const wchar_t* flag) { return attributes.find(flag) != attributes.end(); };
    needs.times = monitors(L"monitorCreated") || monitors(L"monitorLastModified") || monitors(L"monitorLastAccessed");
    needs.security = monitors(L"monitorPermissions") || monitors(L"monitorOwner") || monitors(L"monitorGroup");
    needs.reparseTarget = monitors(L"monitorSymLinkPath");
    // The reparse target needs the flags, because ReadReparseTarget reads only when m_flags shows
    // a reparse point.
    needs.flags = monitors(L"monitorFlags") || monitors(L"monitorFlagsAll") || needs.reparseTarget;
}

bool CDirectoryIntegrityScanThread::IsStreamKey(const wxString&) const
{
    return false;
}

void CDirectoryIntegrityScanThread::GatherFileAttributes(const wxString&, const CNeeds&, bool) {}

void CDirectoryIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& entities)
{
    ZorRpc::LogTrace(GetTraceCategory(), L"Gathering attributes for %s '%s' which appears in %Iu entity sets",
                     EntityType(), key, entities.size());
    ZorRpc::MapStringToInt64Set attributes;
    CollectMonitoredAttributes(entities, attributes);
    CNeeds needs;
    AddNeeds(attributes, needs);
    ResetEntityState();
    const bool stream = IsStreamKey(key);
    // Streams get no flags, times or security. Their reparse target stays empty because m_flags is
    // still invalid after the reset.
    if (needs.flags && !stream)
        m_flags = GetFileAttributes(ToNativePath(key));
    if (needs.times && !stream) {
        ULONGLONG size = 0;
        // The size is asked for only by the file scanner; otherwise it stays 0.
        GetFileTimes(key, &m_lastAccessed, &m_lastModified, &m_created, IsFileScanner() ? &size : nullptr,
                     &m_status);
        m_contentSize = static_cast<std::int64_t>(size);
    }
    if (needs.security && !stream)
        GetFileSecurityInfo(key, m_ownerSid, m_ownerName, m_groupSid, m_groupName, m_permissions);
    if (needs.reparseTarget)
        ReadReparseTarget(key);
    GatherFileAttributes(key, needs, stream);
    RecordAttributes(key, attributes);
}

bool CDirectoryIntegrityScanThread::ReadReparseTarget(const wxString& path)
{
    m_reparseTarget.clear();
    std::string target;
    // GetReparseTarget returns 0 on success. Any failure leaves the target empty and returns
    // false.
    if (m_flags != INVALID_FILE_ATTRIBUTES && (m_flags & FILE_ATTRIBUTE_REPARSE_POINT) &&
        GetReparseTarget(ToNativePath(path), target) == 0)
        m_reparseTarget = FromNativePath(target);
    return !m_reparseTarget.empty();
}

void CDirectoryIntegrityScanThread::FormatAttribute(const wxString&, const wxString& monitorFlag,
                                                    const ZorRpc::Int64Set& ids)
{
    const auto time = [&](std::uint64_t value) {
        // A time of zero is not recorded.
        if (value != 0)
            RecordAttribute(monitorFlag, ZorRpc::Format(L"%I64u", static_cast<unsigned long long>(value)), wxString(),
                            ids);
    };
    const auto text = [&](const wxString& value, const wxString& friendlyValue) {
        if (!value.empty())
            RecordAttribute(monitorFlag, value, friendlyValue, ids);
    };
    const auto flags = [&](DWORD value) {
        // Flags that could not be read are not recorded.
        if (m_flags != INVALID_FILE_ATTRIBUTES)
            RecordAttribute(monitorFlag, ZorRpc::Format(L"%lu", value), FlagNames(value), ids);
    };
    // "monitorFlags" masks out archive and normal. So READONLY with ARCHIVE is recorded as
    // READONLY alone, named "Readonly", while "monitorFlagsAll" records both as
    // "Readonly,Archived".
    if (monitorFlag == wxS("monitorCreated"))
        time(m_created);
    else if (monitorFlag == wxS("monitorLastModified"))
        time(m_lastModified);
    else if (monitorFlag == wxS("monitorLastAccessed"))
        time(m_lastAccessed);
    else if (monitorFlag == wxS("monitorOwner"))
        text(m_ownerSid, m_ownerName);
    else if (monitorFlag == wxS("monitorGroup"))
        text(m_groupSid, m_groupName);
    else if (monitorFlag == wxS("monitorPermissions"))
        text(m_permissions, m_permissionsName);
    else if (monitorFlag == wxS("monitorSymLinkPath"))
        text(m_reparseTarget, wxString());
    else if (monitorFlag == wxS("monitorFlags"))
        flags(m_flags & ~UNMONITORED_FLAGS);
    else if (monitorFlag == wxS("monitorFlagsAll"))
        flags(m_flags);
}

} // namespace ZorAgent
