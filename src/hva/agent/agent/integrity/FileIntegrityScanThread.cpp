// The file scanner: the directory scanner's walk and attributes, plus named
// streams, size, digests and growth, and the content of files for hashing.
#include <algorithm>
#include <cerrno>
#include <vector>

#include <unistd.h>

#include "host/FileAttributes.h"
#include "host/NativePaths.h"
#include "integrity/DirectoryIntegrityScanThread.h"
#include "platform/FileStreams.h"
#include "platform/Files.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

// Files of at most this size are read in regions of REGION_SIZE, larger ones in BLOCK_SIZE blocks.
// For example, a 700 KiB file takes two reads (512 KiB, then 188 KiB), and a 3 MiB file takes 384
// reads of 8 KiB.
constexpr std::uint64_t MAXIMUM_REGION_READ_FILE = 1048576;
constexpr size_t REGION_SIZE = 524288;
constexpr size_t BLOCK_SIZE = 8192;

} // namespace

// The content of a key being hashed: a file read region by region into the
// scanner's buffer, or a named stream's bytes.
struct CFileIntegrityScanThread::CFileContent {
    // Descriptor of the opened regular file; it stays -1 for a named stream, whose bytes are held
    // in stream instead.
    int file = -1;
    std::uint64_t size = 0;
    // Above 1 MiB: 8 KiB blocks; else regions of up to 512 KiB.
    size_t regionSize = REGION_SIZE;
    std::string stream;
    bool isStream = false;

    // Closes the descriptor when the content is deleted by CloseContent, or when OpenContent fails
    // or finds nothing to hash.
    ~CFileContent()
    {
        if (file >= 0)
            ::close(file);
    }
};

CFileIntegrityScanThread::CFileIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
    : CDirectoryIntegrityScanThread(*FindIntegrityEntityType(wxS("File")), owner, subscan)
{
}

// The prepared statement is released here and in OnExit; the second reset finds it already empty.
CFileIntegrityScanThread::~CFileIntegrityScanThread()
{
    m_previousSizeStatement.reset();
}

void CFileIntegrityScanThread::OnExit()
{
    ZorRpc::LogTrace(GetTraceCategory(), L"CFileIntegrityScanThread::OnExit()");
    // Releases the statement before the base's exit work runs.
    m_previousSizeStatement.reset();
    CDirectoryIntegrityScanThread::OnExit();
}

bool CFileIntegrityScanThread::PrepareScan()
{
    // The statement is prepared once per thread and only while the database is open; without it
    // ReadPreviousSize leaves the previous size unknown.
    if (Database().IsOpen() && !m_previousSizeStatement) {
        const ZorRpc::CSqlEntityAttribute row;
        // Selects the value and internal value of the key's newest-looking size, growing or
        // shrinking row that is not superseded. It only looks at entities whose id is below ?1,
        // which is bound to the scan's starting highest id, so rows this scan inserts are never
        // read back.
        m_previousSizeStatement = std::make_unique<ZorRpc::CSqlStatement>(
            Database(),
            ZorRpc::Format(L"SELECT [%2$s],[%3$s] FROM [%4$s] WHERE [%5$s]<?1 AND [%6$s]=?2 AND [%7$s]=?3 AND [%1$s] "
                           L"IN ('%8$s','%9$s','%10$s') AND ([%11$s]=0 OR [%11$s] ISNULL) LIMIT 1;",
                           row.AttrName(), row.AttrValue(), row.AttrInternalValue(),
                           ZorRpc::CSqlEntityAttributes::ElementName(), row.AttrEntityId(), row.AttrEntityType(),
                           row.AttrKeyCanonical(), L"size", L"growing", L"shrinking", row.AttrSupercededBy()));
    }
    return CDirectoryIntegrityScanThread::PrepareScan();
}

bool CFileIntegrityScanThread::WantsExecutableAttribute() const
{
    // True as soon as any of the matcher's features is named "executable" in any case.
    for (const ZorRpc::CSqlIncludeExcludeFeature* feature : Matcher().Features()) {
        if (feature->GetName().IsSameAs(wxS("executable"), false))
            return true;
    }
    return false;
}

bool CFileIntegrityScanThread::CheckRuleFeatures(const wxString& key, const wxString& relativeKey,
                                                 const void* entity, const ZorRpc::CSqlEntitySet& set,
                                                 const ZorRpc::CSqlIncludeExcludeFeature& feature,
                                                 const ZorRpc::XMLObjectList* loadedSets)
{
    if (!feature.GetName().IsSameAs(wxS("executable"), false))
        return CDirectoryIntegrityScanThread::CheckRuleFeatures(key, relativeKey, entity, set, feature, loadedSets);
    // For this feature the entity pointer points at an int file descriptor; with no entity, -1 is
    // passed.
    const int file = entity ? *static_cast<const int*>(entity) : -1;
    // A feature value of "true" (any case) requires an executable image; any other value requires
    // one that is not.
    return IsExecutableImage(key, file) == feature.GetValue().IsSameAs(wxS("true"), false);
}

bool CFileIntegrityScanThread::IsStreamKey(const wxString& key) const
{
    // Linux names may hold ":": only a stream that the file has is one.
    const size_t colon = key.rfind(wxS(':'));
    // A colon at position 0 or 1 leaves no file name before it, so such a key is never a stream.
    if (colon == wxString::npos || colon < 2)
        return false;
    std::vector<wxString> streams;
    GetAlternateDataStreams(key.Left(colon), streams);
    // The stream name is compared with its leading colon: for "/etc/x:s" the file "/etc/x" must
    // list ":s".
    return std::find(streams.begin(), streams.end(), key.Mid(colon)) != streams.end();
}

void CFileIntegrityScanThread::AddNeeds(const ZorRpc::MapStringToInt64Set& attributes, CNeeds& needs) const
{
    CDirectoryIntegrityScanThread::AddNeeds(attributes, needs);
    const auto monitors = [&attributes](const wchar_t* flag) { return attributes.find(flag) != attributes.end(); };
    needs.md5 = monitors(L"monitorMd5");
    needs.sha1 = monitors(L"monitorSha1");
    needs.sha256 = monitors(L"monitorSha256");
    needs.growth = monitors(L"monitorGrowing") || monitors(L"monitorShrinking");
    // Every digest, growth or size monitor also turns on times, so the base's times read runs for
    // those keys too.
    needs.times = needs.times || needs.md5 || needs.sha1 || needs.sha256 || needs.growth || monitors(L"monitorSize");
}

void CFileIntegrityScanThread::GatherFileAttributes(const wxString& key, const CNeeds& needs, bool stream)
{
    if (stream) {
        // The size query matches the stream's name in lower case.
        const size_t colon = key.rfind(wxS(':'));
        ULONGLONG size = 0;
        // For "/d/f:ABC" the size is asked for "/d/f:abc"; the file part keeps its case.
        GetAlternateDataStreamSize(key.Left(colon) + key.Mid(colon).Lower(), size);
        m_contentSize = static_cast<std::int64_t>(size);
    }
    if (needs.md5 || needs.sha1 || needs.sha256)
        HashContent(key, needs.md5, needs.sha1, needs.sha256);
    // The previous size is only looked up for change scans and on-change polls. Other scan types
    // keep -1, so both growth flags record "true".
    const int scanType = GetScanType();
    if (needs.growth && (scanType == ZorRpc::CSqlScan::stScanForChanges || scanType == ZorRpc::CSqlScan::stOnChangePoll))
        ReadPreviousSize(stream || !IsCaseSensitive() ? key.Lower() : key);
}

void CFileIntegrityScanThread::ReadPreviousSize(const wxString& keyCanonical)
{
    // Reset first, so a missing statement, no row or an unparsable value all leave the size
    // unknown.
    m_previousSize = -1;
    if (!m_previousSizeStatement)
        return;
    CStatementUse use(*m_previousSizeStatement);
    m_previousSizeStatement->Bind(1, wxLongLong(GetStartingHighestEntityId()));
    m_previousSizeStatement->Bind(2, EntityType());
    m_previousSizeStatement->Bind(3, keyCanonical);
    wxSQLite3ResultSet rows = m_previousSizeStatement->ExecuteQuery();
    if (!rows.NextRow())
        return;
    // Prefers the internal value (column 1) when it is not null, else the value (column 0).
    const int column = rows.IsNull(1) ? 0 : 1;
    long long size = -1;
    if (!rows.IsNull(column) && rows.GetString(column).ToLongLong(&size, 10))
        m_previousSize = size;
}

void CFileIntegrityScanThread::ResetEntityState()
{
    m_previousSize = -1;
    CDirectoryIntegrityScanThread::ResetEntityState();
}

void CFileIntegrityScanThread::FormatAttribute(const wxString& key, const wxString& monitorFlag,
                                               const ZorRpc::Int64Set& ids)
{
    // The current size goes with both growth records, formatted as a signed 64-bit number.
    const wxString size = ZorRpc::Format(L"%I64d", m_contentSize);
    // No previous size known counts as neither growth nor shrinkage.
    const auto direction = [&](bool changed) {
        // "false" only when a previous size is known and the size moved in the flag's direction.
        // For example, previous 100 and now 150 gives monitorGrowing "false" and monitorShrinking
        // "true".
        RecordAttribute(monitorFlag, m_previousSize < 0 || !changed ? wxS("true") : wxS("false"), wxString(), ids,
                        size);
    };
    // Content attributes (digests and the like) are handled by the base call; when it records the
    // flag nothing else is done.
    if (RecordContentAttribute(monitorFlag, ids))
        return;
    if (monitorFlag == wxS("monitorGrowing"))
        direction(m_contentSize > m_previousSize);
    else if (monitorFlag == wxS("monitorShrinking"))
        direction(m_contentSize < m_previousSize);
    else
        CDirectoryIntegrityScanThread::FormatAttribute(key, monitorFlag, ids);
}

bool CFileIntegrityScanThread::OpenContent(const wxString& key, void*& handle)
{
    // Cleared first, so every failure and every empty content leave the caller a null handle.
    handle = nullptr;
    auto content = std::make_unique<CFileContent>();
    const std::string path = ToNativePath(key);
    if (IsStreamKey(key)) {
        if (const ZorPlatform::DWORD error = ZorPlatform::ReadStream(path, content->stream)) {
            ZorRpc::LogSysErrorCode(error, L"Unable to open %s", key);
            return false;
        }
        content->isStream = true;
        content->size = content->stream.size();
    } else {
        content->file = ZorPlatform::OpenFileForReading(path);
        if (content->file < 0) {
            // Links, devices, FIFOs and sockets have no content to read.
            if (errno != ELOOP && errno != EINVAL)
                ZorRpc::LogSysError(L"Unable to open %s", key);
            // Returns false whether or not the error was logged; content's destructor has nothing
            // to close.
            return false;
        }
        struct stat status {};
        if (::fstat(content->file, &status) != 0) {
            ZorRpc::LogSysError(L"GetFileInformationByHandle() on %s", key);
            return false;
        }
        content->size = static_cast<std::uint64_t>(status.st_size);
        content->regionSize = content->size > MAXIMUM_REGION_READ_FILE ? BLOCK_SIZE : REGION_SIZE;
    }
    // An empty file or stream returns true with a null handle. NextContentRegion then yields no
    // region, and the unreleased content is freed here.
    if (content->size != 0)
        handle = content.release();
    return true;
}

bool CFileIntegrityScanThread::NextContentRegion(const wxString& key, void* handle, std::uint64_t offset,
                                                 const void*& address, size_t& length)
{
    address = nullptr;
    length = 0;
    auto* content = static_cast<CFileContent*>(handle);
    // An offset at or past the size marks the end: true with no address and length 0.
    if (!content || offset >= content->size)
        return true;
    // A stream is handed over whole in one region, whatever the offset below its size.
    if (content->isStream) {
        address = content->stream.data();
        length = content->stream.size();
        return true;
    }
    // At most one region or block, cut at the end of the file: at offset 524288 of a 716800-byte
    // file, 192512 bytes are wanted.
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(content->regionSize, content->size - offset));
    // One buffer for every file of the scan: allocating a region per file
    // would map and unmap memory for each.
    m_region.resize(REGION_SIZE);
    // Reads at the given offset, so no file position is kept between regions.
    const ssize_t got = ZorPlatform::ReadFileAt(content->file, m_region.data(), wanted, offset);
    if (got < 0) {
        ZorRpc::LogSysError(L"ReadFile() on %s", key);
        return false;
    }
    // A short read means the file shrank after fstat; the region is refused rather than hashed
    // partly.
    if (static_cast<size_t>(got) < wanted) {
        ZorRpc::LogError(L"%s ended at byte %I64u of the %I64u it had when opened: it changed while it was hashed",
                         key, static_cast<unsigned long long>(offset + static_cast<std::uint64_t>(got)),
                         static_cast<unsigned long long>(content->size));
        return false;
    }
    address = m_region.data();
    length = wanted;
    return true;
}

void CFileIntegrityScanThread::CloseContent(const wxString&, void* handle)
{
    // Frees both file and stream content; a null handle from an empty content is a no-op delete.
    delete static_cast<CFileContent*>(handle);
}

} // namespace ZorAgent
