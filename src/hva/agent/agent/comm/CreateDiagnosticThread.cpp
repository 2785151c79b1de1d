/*
 * Builds a diagnostic zip package on a worker thread and handles the crash bookkeeping that later
 * packages draw on. OnRun creates a new temporary file named by the token in the diag folder and
 * wraps it in a zip stream. AddParts then adds the agent's files, followed by each optional part
 * that the bit mask selects, and stops at the first failure. OnExit renames the file to the
 * token's .zip. Every entry passes through AddEntryContent, which replaces content over the size
 * limit with a short note and sets m_lastEntryOmitted; AddCrashDumps reads that flag to decide
 * whether the crash record may be cleared. CheckForRecentCrash fills that record at start-up, and
 * RemoveStaleDiagnosticFiles sweeps away old .tmp and .zip files.
 */
#include "comm/CreateDiagnosticThread.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <wx/confbase.h>
#include <wx/dir.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "comm/DeleteOnDestroyFileOutputStream.h"
#include "comm/DiagnosticEnvelope.h"
#include "comm/RequestWork.h"
#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "driver/DriverDump.h"
#include "host/CrashDumps.h"
#include "host/ProcessGatherers.h"
#include "loganalysis/LogAnalysisThread.h"
#include "platform/DeviceSetupLogs.h"
#include "platform/Devices.h"
#include "platform/FileAttributeFlags.h"
#include "platform/FilterDriver.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/ShellFolders.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/config/LogInspRules.h"
#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

namespace {

namespace Drv = ZorPlatform::FilterDriver;
using ZorPlatform::ReadLE16;
using ZorPlatform::ReadLE64;
using ZorPlatform::WriteLE16;
using ZorPlatform::WriteLE32;
using ZorPlatform::WriteLE64;

const wchar_t TRACE[] = L"Diag";
const wxString TOP_FOLDER = wxS("Agent");
const size_t COPY_PIECE = 4096;
// 86400 seconds. CheckForRecentCrash ignores a newest dump whose timestamp is further back than
// this.
const long long CRASH_MAX_AGE_S = 24 * 3600;
// 14400 seconds. RemoveStaleDiagnosticFiles compares this against each file's modification time.
const long long STALE_AGE_S = 4 * 3600;

// The platform file calls take std::string paths, so wx paths are converted to UTF-8 before each
// call.
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// The name is appended after a slash with no check of its own. Every caller passes a fixed name or
// a name built from the token.
wxString DiagPath(const wxString& name) { return GetAgentApp().GetDiagFolder() + wxS("/") + name; }

wxString CrashRecordPath() { return DiagPath(wxS("lastCrash.ini")); }

// The crash snapshot: the encrypted rule document, the settings file and the
// system settings file as they were when the crash was found.
wxString SnapshotRuleDocument() { return DiagPath(wxS("config.p7")); }
// The snapshot keeps the settings file's own name, so the Snapshot folder shows it under the same
// name the agent uses.
wxString SnapshotSettings() { return DiagPath(wxFileName(GetAgentApp().Paths().settingsFile).GetFullName()); }
wxString SnapshotSystemSettings() { return DiagPath(wxS("sysFolder.ini")); }

// The settings file of the application name that applies to every user.
wxString SystemSettingsFile() { return wxFileConfig::GetGlobalFileName(GetAgentApp().Paths().applicationName); }

// The copy loops and the log collectors check this between pieces, so a long package stops early
// when the application shuts down.
bool Terminating() { return GetAgentApp().IsTerminating(); }

// Writes the bytes to a file that this call creates: whatever was under the
// name (a link too) is removed first and never followed.
bool WriteNewFile(const wxString& path, const std::string& bytes)
{
    // The result is ignored because a missing file is the usual case. If something under the name
    // cannot be removed, the creation below fails instead.
    std::remove(path.utf8_str());
    const int descriptor = ZorPlatform::CreateNewFile(Utf8(path));
    if (descriptor < 0)
        return false;
    const bool written = ZorPlatform::WriteAll(descriptor, bytes);
    // close is evaluated first, so the descriptor is closed even when the write failed. The call
    // succeeds only when both the write and the close succeeded.
    return ::close(descriptor) == 0 && written;
}

// Reads the whole source into memory before writing it, so memory use grows with the size of the
// source file.
bool CopyToNewFile(const wxString& source, const wxString& target)
{
    const int descriptor = ZorPlatform::OpenRegularFile(Utf8(source));
    if (descriptor < 0)
        return false;
    std::string bytes;
    const bool read = ZorPlatform::ReadToEnd(descriptor, bytes);
    ::close(descriptor);
    return read && WriteNewFile(target, bytes);
}

// Used as an existence check and as the source of a file's modification time. A failed stat is
// treated as "not there".
bool StatusOf(const wxString& path, struct stat& status) { return ::stat(path.utf8_str(), &status) == 0; }

// The names of the driver's statistics counters, by group, in counter order.
const char* const STATS_NAMES[] = {
    "payload: pkt_filtered", "payload: pkt_modified", "payload: bytes_in", "payload: bytes_out",
    "payload: zerosums", "payload: constate_out", "payload: constate_in", "payload: constate_limited",
    "payload: tagbufs_out", "payload: tagbufs_in", "payload: tagbufs_limited", "payload: mods_out",
    "payload: mods_in", "payload: mods_limited", "payload: mbox_out", "payload: mbox_in", "payload: mbox_limited",
    "payload: pushups", "payload: setmatch_hits", "payload: secondary_matches", "payload: filter_hits",
    "payload: filter_eventhits", "payload: edit_ops", "payload: lex_ops", "payload: lex_bytes",
    "payload: scan_bytes", "payload: secondary_bytes", "payload: uri_bytes", "payload: uri_ops",
    "payload: b64_bytes", "payload: zed_bytes", "payload: exec_ops", "payload: runtime_errs", "payload: ids_drops",
    "payload: nsqueue_full", "payload: checksum_drop", "payload: checksum_swverify",
    "slim: segq_prev_full", "slim: segq_prev_part", "slim: segq_nxt_full", "slim: segq_nxt_part", "slim: segq_enq",
    "slim: rtr_inside", "slim: segq_mismatch_prev_full", "slim: segq_mismatch_prev_part",
    "slim: segq_mismatch_nxt_full", "slim: segq_mismatch_nxt_part", "slim: rx_dupack", "slim: rx_okack",
    "slim: rx_badack", "slim: rx_pureack", "slim: rx_inorder", "slim: rx_rtr_old", "slim: rx_ooo_maxbuf",
    "slim: rx_ooo_dq", "slim: tx_inorder", "slim: tx_ooo", "slim: tx_rtr",
    "ssl: key_exchanges", "ssl: sess_renewals", "ssl: sess_connects", "ssl: key_requests", "ssl: key_responses",
    "ssl: key_deletions", "ssl: cache_entries", "ssl: cache_expired", "ssl: cache_removed",
    "log: overflow", "log: truncated", "log: tree_nodes", "log: no_policy",
    "throttled: tcp", "throttled: udp", "throttled: icmp",
    "stateful: cleanup_tcp_STATE_UNKNOWN", "stateful: cleanup_tcp_STATE_CLOSED", "stateful: cleanup_tcp_STATE_LISTEN",
    "stateful: cleanup_tcp_STATE_SYN_SENT", "stateful: cleanup_tcp_STATE_SYN_RCVD",
    "stateful: cleanup_tcp_STATE_ESTAB", "stateful: cleanup_tcp_STATE_FIN_WAIT1",
    "stateful: cleanup_tcp_STATE_FIN_WAIT2", "stateful: cleanup_tcp_STATE_CLOSE_WAIT",
    "stateful: cleanup_tcp_STATE_CLOSING", "stateful: cleanup_tcp_STATE_LAST_ACK",
    "stateful: cleanup_tcp_STATE_TIME_WAIT", "stateful: cleanup_tcp_STATE_DELETE_TCB",
    "stateful: cleanup_tcp_STATUS_IS_DISCONNECT", "stateful: cleanup_tcp_STATUS_IS_ERROR",
    "stateful: cleanup_udp_STATE_ESTABLISHED", "stateful: cleanup_udp_STATUS_IS_ERROR",
    "stateful: cleanup_icmp_STATE_ESTABLISHED", "stateful: cleanup_icmp_STATUS_IS_ERROR", "stateful: cleanup_hist",
    "stateful: tcp_pkt_drop", "stateful: tcp_con_reset", "stateful: tcp_con_alloc", "stateful: tcp_con_free",
    "stateful: udp_pkt_drop", "stateful: udp_con_reset", "stateful: udp_con_alloc", "stateful: udp_con_free",
    "stateful: icmp_pkt_drop", "stateful: icmp_con_reset", "stateful: icmp_con_alloc", "stateful: icmp_con_free",
    "xsum: in_computed_full", "xsum: in_ip_offload", "xsum: in_udp_offload", "xsum: in_tcp_offload",
    "xsum: in_tcphdr_offload", "xsum: in_offload_on_modified", "xsum: out_computed_full", "xsum: out_ip_offload",
    "xsum: out_udp_offload", "xsum: out_tcp_offload", "xsum: out_tcphdr_offload", "xsum: out_offload_on_modified",
    "reassembly: already_scanned", "reassembly: overlap", "reassembly: late_duplicate", "reassembly: error",
    "reassembly: pkt_timeout", "core: pkt_short_header",
    "visor: pkt_in", "visor: pkt_filtered", "visor: pkt_to_vm", "visor: pkt_bypass", "visor: pkt_tap",
    "visor: pkt_tap_drops", "visor: pkt_tap_dpi", "visor: pkt_passive_dpi", "visor: pkt_reassembled",
    "visor: pkt_frag", "visor: pkt_meta_out", "visor: pkt_to_vm_err", "visor: pkt_eth_ign", "visor: pkt_meta_in",
    "visor: pkt_inject_port_err", "visor: pkt_inject_err", "visor: pkt_inject", "visor: pkt_to_sp",
    "visor: pkt_from_sp", "visor: pkt_err_to_sp", "visor: pkt_no_sp", "visor: pkt_from_sp_dropped",
    "visor: coord_switch_hvva", "visor: coord_switch_guest", "visor: coord_skip_inguest", "visor: casp_not_stable",
    "visor: casp_in", "visor: casp_timeout", "visor: casp_oo_seq", "visor: casp_rst_seq", "visor: casp_unk_error",
    "visor: casp_sig_error", "visor: casp_internal_error", "visor: sp_reg", "visor: sp_ureg",
    "visor: mem_cache_alloc_err", "visor: mem_alloc_err",
    "hvva: pkt_in", "hvva: pkt_out", "hvva: pkt_err_send",
    "core: pkt_invalid_eth", "core: pkt_parse_error",
};
// Keeps the name table and the driver's counter count in step: a counter added without a name
// stops the build.
static_assert(sizeof STATS_NAMES / sizeof STATS_NAMES[0] == Drv::STATS_COUNTERS, "one name per counter");

// These are used as the byte stride between counter blocks, the bytes per counter, the bound on
// variable ids probed, and the last connection-count kind (inclusive).
constexpr size_t STATS_BLOCK_SIZE = 1520;
constexpr size_t STATS_COUNTER_WIDTH = 8;
constexpr ZorPlatform::DWORD VARIABLES_ASKED = 75;
constexpr ZorPlatform::DWORD LAST_CONN_COUNT_KIND = 6;

// Prepares a request record that points the driver at the record's own data area and asks for one
// block of counters. The driver may then rewrite the block and counter counts. Each named counter
// is printed as the sum of its value across every block that fits in the record. For example, with
// two blocks, counter i is read at header+i*8 and at header+1520+i*8.
bool PrintStats(CConfigUpdateThread& store, CDriverPrintSink& sink)
{
    std::vector<ZorPlatform::BYTE> record(Drv::STATS_RECORD_SIZE, 0);
    // The pointer is the address inside this vector, so the vector must not be resized or
    // reallocated before the driver call.
    WriteLE64(&record[Drv::STATS_DATA_POINTER_OFFSET],
              reinterpret_cast<std::uintptr_t>(record.data() + Drv::STATS_HEADER_SIZE));
    WriteLE16(&record[Drv::STATS_COUNTER_COUNT_OFFSET], Drv::STATS_COUNTERS);
    WriteLE16(&record[Drv::STATS_COUNTER_WIDTH_OFFSET], STATS_COUNTER_WIDTH);
    WriteLE16(&record[Drv::STATS_BLOCK_COUNT_OFFSET], 1);
    if (!store.DriverGetStats(record.data()))
        return false;
    const unsigned blocks = ReadLE16(&record[Drv::STATS_BLOCK_COUNT_OFFSET]);
    const unsigned counters = ReadLE16(&record[Drv::STATS_COUNTER_COUNT_OFFSET]);
    sink.Print("stats (%dx%d)\n", static_cast<int>(blocks), static_cast<int>(counters));
    // Only the names we know and the blocks the record holds are read.
    const size_t named = std::min<size_t>(counters, Drv::STATS_COUNTERS);
    // This caps the blocks read at what the buffer can hold. If the driver reports 5 blocks but
    // the space after the header fits only 3, only 3 are summed.
    const size_t held = std::min<size_t>(blocks, (record.size() - Drv::STATS_HEADER_SIZE) / STATS_BLOCK_SIZE);
    for (size_t i = 0; i < named; ++i) {
        std::uint64_t sum = 0;
        for (size_t block = 0; block < held; ++block)
            sum += ReadLE64(&record[Drv::STATS_HEADER_SIZE + block * STATS_BLOCK_SIZE + i * STATS_COUNTER_WIDTH]);
        // Right-aligns the values to a common column. For "log: overflow" (13 characters) the
        // width is 39. A name longer than 52 gives a negative width, which printf treats as
        // left-justified.
        const int width = 52 - static_cast<int>(std::strlen(STATS_NAMES[i]));
        sink.Print("  %s: %*lld\n", STATS_NAMES[i], width, static_cast<long long>(sum));
    }
    // The memory statistics are printed from the same filled record.
    DrvPrintMemoryStats(sink, record.data());
    return true;
}

// Builds one zeroed record per variable id the driver knows, each starting with its id as a
// little-endian 32-bit value. All records are fetched in a single call and then printed in order,
// one record size at a time.
bool PrintVariables(CConfigUpdateThread& store, CDriverPrintSink& sink)
{
    // The first ids, those the driver knows: it refuses any other.
    std::vector<ZorPlatform::BYTE> records;
    for (ZorPlatform::DWORD id = 0; id < VARIABLES_ASKED; ++id) {
        if (!Drv::FindDriverVariable(id))
            continue;
        records.resize(records.size() + Drv::VARIABLE_RECORD_SIZE, 0);
        WriteLE32(&records[records.size() - Drv::VARIABLE_RECORD_SIZE], id);
    }
    // The printing loop steps through whatever the vector holds after this call.
    if (!store.DriverGetVariables(records))
        return false;
    for (size_t offset = 0; offset < records.size(); offset += Drv::VARIABLE_RECORD_SIZE)
        DrvPrintVariable(sink, &records[offset]);
    return true;
}

// One fixed-size record is filled by the driver and printed with the statistics printer.
bool PrintConnStates(CConfigUpdateThread& store, CDriverPrintSink& sink)
{
    std::vector<ZorPlatform::BYTE> record(Drv::CONN_STATE_RECORD_SIZE, 0);
    if (!store.DriverGetConnStates(record.data()))
        return false;
    DrvPrintStats(sink, record.data());
    return true;
}

bool PrintBlacklist(CConfigUpdateThread& store, CDriverPrintSink& sink)
{
    // The driver call sizes the vector, and the printer gets its data and length as returned.
    std::vector<ZorPlatform::BYTE> blacklist;
    if (!store.DriverGetBlacklist(blacklist))
        return false;
    DrvPrintBlacklist(sink, blacklist.data(), blacklist.size());
    return true;
}

// Makes one request per kind, from 0 up to and including LAST_CONN_COUNT_KIND, which is seven
// requests. Each request uses a fresh buffer whose first four bytes hold the kind. The call may
// grow the buffer, so the size is read after it. Any failure stops the loop, and AddDriverState
// then adds no file for this printer.
bool PrintTcpConnCounts(CConfigUpdateThread& store, CDriverPrintSink& sink)
{
    for (ZorPlatform::DWORD kind = 0; kind <= LAST_CONN_COUNT_KIND; ++kind) {
        std::vector<ZorPlatform::BYTE> buffer(Drv::COUNT_BUFFER_HEAD_SIZE, 0);
        WriteLE32(buffer.data(), kind);
        if (!store.DriverGetTcpConnCounts(buffer))
            return false;
        DrvPrintTcpConnCounts(sink, buffer.data(), buffer.size());
    }
    return true;
}

const char SYSTEM_REPORT_PROGRAM[] = "lshw";
// Seconds that the system report program may take for its first data.
const wchar_t SYSTEM_REPORT_WAIT_SETTING[] = L"SystemReportWait";
// This is the default wait for the report's first data. The SystemReportWait setting in the global
// configuration overrides it.
const long SYSTEM_REPORT_FIRST_DATA_WAIT_S = 180;
// This wait applies only after the output was fully added. The exit code is read but not checked.
const std::chrono::seconds SYSTEM_REPORT_EXIT_WAIT(30);

// The output of a program, as a stream of unknown length. The first data
// must come within the wait; so must each later piece.
class CPipeInputStream : public wxInputStream {
public:
    // Holds a reference, so the process must outlive the stream.
    CPipeInputStream(ZorPlatform::CPipedProcess& process, std::chrono::seconds wait) : m_process(process), m_wait(wait) {}

    // False when the program wrote nothing within the wait.
    bool WaitForData()
    {
        // Reads up to one piece into m_first, which OnSysRead hands out before reading the pipe
        // again. A read of 0 (the program ended without output) still returns true, which yields
        // an empty entry. Only a negative result counts as no data.
        m_first.resize(COPY_PIECE);
        const long got = m_process.Read(&m_first[0], m_first.size(), Deadline());
        m_first.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return got >= 0;
    }

protected:
    // Serves the buffered first piece, then reads the pipe directly. Each read gets a fresh
    // deadline, so the wait limits the gap between pieces, not the total time. A read of 0 sets
    // EOF and a negative read sets a read error; either ends the copy in AddEntryContent.
    size_t OnSysRead(void* buffer, size_t size) override
    {
        if (m_used < m_first.size()) {
            const size_t count = std::min(size, m_first.size() - m_used);
            std::memcpy(buffer, m_first.data() + m_used, count);
            m_used += count;
            return count;
        }
        const long got = m_process.Read(buffer, size, Deadline());
        if (got <= 0) {
            m_lasterror = got == 0 ? wxSTREAM_EOF : wxSTREAM_READ_ERROR;
            return 0;
        }
        return static_cast<size_t>(got);
    }

private:
    // Computed anew for each read, from the current time.
    ZorPlatform::CPipedProcess::Clock::time_point Deadline() const
    {
        return ZorPlatform::CPipedProcess::Clock::now() + m_wait;
    }

    ZorPlatform::CPipedProcess& m_process;
    const std::chrono::seconds m_wait;
    std::string m_first;
    size_t m_used = 0;
};

} // namespace

CCreateDiagnosticThread::CCreateDiagnosticThread(unsigned parts, std::int64_t sizeLimit)
    : CRunnable(false, -1, false),
      m_parts(parts),
      m_sizeLimit(sizeLimit),
      m_token(wxString::Format(wxS("%lld"), static_cast<long long>(wxDateTime::Now().GetTicks()))),
      m_outputFile(DiagPath(m_token + wxS(".tmp")))
{
}

CCreateDiagnosticThread::~CCreateDiagnosticThread() = default;

// If the file cannot be created, m_initialized stays false, so OnExit renames nothing. The zip
// stream is closed and released before the file stream, because Close writes the archive's
// directory into that file.
void CCreateDiagnosticThread::OnRun()
{
    ZorRpc::LogTrace(TRACE, L"OnRun()");
    if (!CreatePackageFile())
        return;
    ZorRpc::LogTrace(TRACE, L"Initialized OK - collecting info in '%s'", m_outputFile);
    // Uses compression level 9. Entry names are converted with the local character set.
    m_zip = std::make_unique<wxZipOutputStream>(*m_file, 9, wxConvLocal);
    // Set before the parts are added and regardless of AddParts' result, so the entries written
    // before a failure still form a closed package that OnExit renames.
    m_initialized = true;
    AddParts();
    m_zip->Close();
    m_zip.reset();
    m_file.reset();
}

bool CCreateDiagnosticThread::CreatePackageFile()
{
    const int descriptor = ZorPlatform::CreateNewFile(Utf8(m_outputFile));
    if (descriptor >= 0) {
        m_file = std::make_unique<wxFileOutputStream>(descriptor);
        return true;
    }
    // errno is saved at once, because the formatting and logging calls below may change it.
    const int error = errno;
    // Both failure cases report status 500. A name that already exists is not logged, while every
    // other error is logged with its errno text.
    m_errorStatus = 500;
    if (error == EEXIST) {
        m_errorText = ZorRpc::Format(L"File '%s' exists", m_outputFile);
        return false;
    }
    m_errorText = ZorRpc::Format(L"Unable to create file '%s'", m_outputFile);
    ZorRpc::LogError(L"3005|fopen(%s)|Error %d - %s", m_outputFile, error, ZorRpc::ErrnoToString(error));
    return false;
}

// Only a package that this thread created is renamed: a file left under the
// name by an earlier build is not this package.
void CCreateDiagnosticThread::OnExit()
{
    // On a failed rename the temporary file is deleted, so no .tmp file is left behind under the
    // token.
    if (m_initialized) {
        const wxString package = DiagPath(m_token + wxS(".zip"));
        ZorRpc::LogTrace(TRACE, L"Done! Renaming '%s' -> '%s'", m_outputFile, package);
        if (ZorPlatform::MoveFileReplaceWriteThrough(Utf8(m_outputFile), Utf8(package)) != 0) {
            ZorRpc::LogError(L"Unable to rename '%s' to '%s'", m_outputFile, package);
            if (std::remove(m_outputFile.utf8_str()) != 0)
                ZorRpc::LogError(L"Unable to delete '%s'", m_outputFile);
        }
    }
    CRunnable::OnExit();
}

// The table order fixes the order of entries in the zip. A part is called when any of its bits is
// set, and AddDriverLogs and AddWindowsLogs then check which of their bits apply. The agent's
// files always go in first. The first failing part ends the package, and later parts are skipped.
bool CCreateDiagnosticThread::AddParts()
{
    struct CPart {
        unsigned bits;
        bool (CCreateDiagnosticThread::*add)();
    };
    static const CPart parts[] = {
        {PART_LOGS | PART_PCAP, &CCreateDiagnosticThread::AddDriverLogs},
        {PART_PROC, &CCreateDiagnosticThread::AddRunningProcesses},
        {PART_SAPI | PART_ZELK, &CCreateDiagnosticThread::AddWindowsLogs},
        {PART_SYSI, &CCreateDiagnosticThread::AddSystemReport},
        {PART_DUMP, &CCreateDiagnosticThread::AddCrashDumps},
        {PART_DRVR, &CCreateDiagnosticThread::AddDriverState},
    };
    if (!AddAgentFiles())
        return false;
    for (const CPart& part : parts) {
        if ((m_parts & part.bits) && !(this->*part.add)())
            return false;
    }
    return true;
}

// Builds the path Agent/name or Agent/subFolder/name, stamped with the current time, which
// AddFileAs replaces with the file's own time. The caller passes the entry to PutNextEntry, and
// the zip stream takes it from there.
wxZipEntry* CCreateDiagnosticThread::NewEntry(const wxString& name, const wxString& subFolder, bool isText) const
{
    wxString path = TOP_FOLDER + wxS("/");
    if (!subFolder.empty())
        path += subFolder + wxS("/");
    auto* entry = new wxZipEntry(path + name, wxDateTime::Now());
    entry->SetIsText(isText);
    return entry;
}

bool CCreateDiagnosticThread::AddEntryContent(wxZipEntry* entry, wxInputStream& source, const wxString& localPath)
{
    ZorRpc::LogTrace(TRACE, L"Compressing and adding data for zip entry '%s'", entry->GetName(wxPATH_UNIX));
    wxFileOffset size;
    {
        // Some streams, such as the pipe stream, have no length. This suppresses any log message
        // that asking for it might produce.
        wxLogNull quiet;
        size = source.GetLength();
    }
    // An unknown length never counts as too large, so pipe output is copied in full. Memory
    // streams and files report their length. For example, with a limit of 1000, a 5000-byte file
    // becomes the note text.
    m_lastEntryOmitted = size != wxInvalidOffset && size > m_sizeLimit;
    if (!m_lastEntryOmitted) {
        if (!m_zip->PutNextEntry(entry))
            return false;
        char piece[COPY_PIECE];
        // Copying ends on a zip error, on termination, or when a read returns nothing. A read
        // error therefore ends the entry with what was copied so far.
        while (m_zip->IsOk() && !Terminating()) {
            const size_t got = source.Read(piece, sizeof piece).LastRead();
            if (got == 0)
                break;
            m_zip->Write(piece, got);
        }
    } else {
        const wxString name = entry->GetName(wxPATH_UNIX);
        // The note is stored as a text entry, and the entry comment marks it as replaced.
        entry->SetIsText(true);
        entry->SetComment(wxS("Content too large"));
        if (!m_zip->PutNextEntry(entry))
            return false;
        std::string text = Utf8(ZorRpc::Format(L"File '%s' is too large (%s bytes).\nIt has been omitted from the report.\n",
                                              name, wxString::Format(wxS("%lld"), static_cast<long long>(size))));
        if (!localPath.empty())
            text += "Local path: " + Utf8(localPath) + "\n";
        m_zip->Write(text.data(), text.size());
    }
    // The zip state is taken before CloseEntry. The call fails when CloseEntry fails, or when the
    // stream had failed and the agent is terminating.
    const bool failed = !m_zip->IsOk();
    return m_zip->CloseEntry() && !(failed && Terminating());
}

bool CCreateDiagnosticThread::AddFileToZip(const wxString& path, bool isText, const wxString& subFolder)
{
    // The entry is named by the file's own name, without its folder.
    return AddFileAs(path, wxFileName(path).GetFullName(), isText, subFolder);
}

// A path that cannot be stat'ed adds nothing and succeeds. A path that exists but cannot be opened
// by OpenRegularFile fails, and that stops the package. The entry keeps the file's modification
// time and, when available, its platform attributes.
bool CCreateDiagnosticThread::AddFileAs(const wxString& path, const wxString& name, bool isText,
                                        const wxString& subFolder)
{
    struct stat status {};
    if (!StatusOf(path, status))
        return true;
    const int descriptor = ZorPlatform::OpenRegularFile(Utf8(path));
    if (descriptor < 0)
        return false;
    wxFileInputStream file(descriptor);
    wxZipEntry* entry = NewEntry(name, subFolder, isText);
    entry->SetDateTime(wxDateTime(static_cast<time_t>(status.st_mtime)));
    const ZorPlatform::DWORD attributes = ZorPlatform::GetFileAttributes(Utf8(path));
    if (attributes != ZorPlatform::INVALID_FILE_ATTRIBUTES) {
        // The attributes are stored as MSDOS-style external attributes, so the made-by system is
        // set to match.
        entry->SetSystemMadeBy(wxZIP_SYSTEM_MSDOS);
        entry->SetExternalAttributes(attributes);
    }
    ZorRpc::LogTrace(TRACE, L"Adding contents of '%s' to zip as '%s'", path, entry->GetName(wxPATH_UNIX));
    return AddEntryContent(entry, file, path);
}

bool CCreateDiagnosticThread::AddStreamToZip(wxInputStream& stream, bool isText, const wxString& name,
                                             const wxString& subFolder)
{
    // No local path is passed, so a replaced entry's note has no "Local path" line.
    return AddEntryContent(NewEntry(name, subFolder, isText), stream, wxString());
}

bool CCreateDiagnosticThread::AddBytes(const std::string& bytes, bool isText, const wxString& name,
                                       const wxString& subFolder)
{
    // The bytes must stay alive until AddStreamToZip returns, since the stream reads from them.
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    return AddStreamToZip(stream, isText, name, subFolder);
}

// Encrypts into a work file in the diag folder, such as {token}-core.p7 for core, and adds it
// under core.p7. The work file is removed before and after, whether or not the add succeeded. A
// missing source adds nothing and succeeds.
bool CCreateDiagnosticThread::AddEncryptedFile(const wxString& path, const wxString& subFolder)
{
    struct stat status {};
    if (!StatusOf(path, status))
        return true;
    const wxString name = wxFileName(path).GetFullName() + wxS(".p7");
    const wxString encrypted = DiagPath(m_token + wxS("-") + name);
    std::remove(encrypted.utf8_str());
    // If encryption does not return 0, AddFileAs is not called and the call fails.
    const bool added = EncryptFileForRecipient(path, encrypted) == 0 && AddFileAs(encrypted, name, false, subFolder);
    std::remove(encrypted.utf8_str());
    return added;
}

// Adds the agent's files in a fixed order, and the first failure ends the chain. Files that are
// not present are skipped. The global settings file goes under System, and the crash snapshot
// comes last.
bool CCreateDiagnosticThread::AddAgentFiles()
{
    const CAgentPaths& paths = GetAgentApp().Paths();
    return AddFileToZip(paths.settingsFile, true) && AddFileToZip(paths.mainDatabase, false) &&
           AddEncryptedFile(paths.storedConfiguration) && AddRuleDocument() && AddLogInspectionFiles() &&
           AddEncryptedFile(paths.compiledConfiguration) &&
           AddFileToZip(SystemSettingsFile(), true, wxS("System")) && AddSnapshot();
}

bool CCreateDiagnosticThread::AddRuleDocument()
{
    std::string bytes;
    bool isText = false;
    if (!EncryptRuleDocument(bytes, isText))
        return false;
    // When EncryptRuleDocument reports text instead of encrypted bytes, the entry is named
    // config.err instead of config.p7.
    return AddBytes(bytes, isText, isText ? wxS("config.err") : wxS("config.p7"));
}

// Having no config update thread, or having no rules and no decoders, adds nothing and succeeds.
// Otherwise the rules are written as three XML files in the diag folder and added under
// LogInspection. The streams delete those files when the vector is destroyed on return.
bool CCreateDiagnosticThread::AddLogInspectionFiles()
{
    CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread();
    if (!store)
        return true;
    ZorRpc::CLogInspectionRules rules;
    ZorRpc::CLogInspectionDecoders decoders;
    store->GetLogInspectionRules(rules, decoders);
    if (rules.GetCount() == 0 && decoders.GetCount() == 0)
        return true;
    const wxString names[] = {wxS("LAconf.xml"), wxS("LAdecoders.xml"), wxS("LArules.xml")};
    std::vector<std::unique_ptr<CDeleteOnDestroyFileOutputStream>> files;
    for (const wxString& name : names) {
        const wxString path = DiagPath(name);
        // An old file under the name is removed before the stream is created.
        std::remove(path.utf8_str());
        files.push_back(std::make_unique<CDeleteOnDestroyFileOutputStream>(path));
        if (!files.back()->IsOpened())
            return false;
    }
    // The index order of files must match the order of BuildXMLConfigFiles' stream parameters,
    // which follows the order of names.
    if (CLogInspectionThread::BuildXMLConfigFiles(rules, decoders, *files[0], *files[1], *files[2], nullptr) != 0)
        return false;
    for (const auto& file : files) {
        if (!AddFileToZip(file->GetPath(), true, wxS("LogInspection")))
            return false;
    }
    return true;
}

// These are the files CheckForRecentCrash left. Any that are absent are skipped, because
// AddFileToZip succeeds on a missing path.
bool CCreateDiagnosticThread::AddSnapshot()
{
    return AddFileToZip(SnapshotRuleDocument(), false, wxS("Snapshot")) &&
           AddFileToZip(SnapshotSettings(), true, wxS("Snapshot")) &&
           AddFileToZip(SnapshotSystemSettings(), true, wxS("Snapshot"));
}

// The log numbers are the ones GetDriverLogFilename takes. An empty file name fails the part,
// while a named file that does not exist is skipped.
bool CCreateDiagnosticThread::AddDriverLogs()
{
    const struct {
        unsigned part;
        int log;
        bool isText;
    } logs[] = {{PART_LOGS, 0, true}, {PART_PCAP, 2, false}};
    for (const auto& log : logs) {
        if (!(m_parts & log.part))
            continue;
        const wxString name = GetAgentApp().GetDriverLogFilename(log.log);
        if (name.empty() || !AddFileToZip(name, log.isText))
            return false;
    }
    return true;
}

// The process list is serialised to XML in memory and added as a single text entry.
bool CCreateDiagnosticThread::AddRunningProcesses()
{
    ZorRpc::CHostMetaDataQueryResult result;
    if (!GetRunningProcesses(result, 0, nullptr))
        return false;
    wxMemoryOutputStream xml;
    result.ToXML(xml);
    wxMemoryInputStream stream(xml);
    return AddStreamToZip(stream, true, wxS("RunningProcesses.xml"));
}

// The Windows folder lookup comes first and gates both sub-parts, even when only the device setup
// logs are asked for.
bool CCreateDiagnosticThread::AddWindowsLogs()
{
    if (Terminating())
        return false;
    std::string windows;
    if (ZorPlatform::SHGetFolderPath(ZorPlatform::CSIDL_WINDOWS, windows) != ZorPlatform::S_OK) {
        ZorRpc::LogError(L"Unable to get the Windows directory!");
        return false;
    }
    if (m_parts & PART_SAPI) {
        for (const std::string& log : ZorPlatform::DeviceSetupLogFiles()) {
            if (Terminating() || !AddFileToZip(wxString::FromUTF8(log), true, wxS("Windows")))
                return false;
        }
        std::string kernel;
        // The kernel messages are added only when they could be read. A failed read is not an
        // error.
        if (ZorPlatform::ReadKernelMessages(kernel) && !AddBytes(kernel, true, wxS("kernel.log"), wxS("Windows")))
            return false;
    }
    if (m_parts & PART_ZELK) {
        wxArrayString logs;
        // Only files directly in the folder that match zelk_*.log are listed. They are sorted by
        // name so their order in the zip is stable.
        wxDir::GetAllFiles(wxString::FromUTF8(windows), &logs, wxS("zelk_*.log"), wxDIR_FILES);
        logs.Sort();
        for (const wxString& log : logs) {
            if (Terminating() || !AddFileToZip(log, true, wxS("ZELK")))
                return false;
        }
    }
    return true;
}

// Runs the report program found on the search path, with -xml, and streams its output into
// lshw.xml. An empty search result counts as a failed start.
bool CCreateDiagnosticThread::AddSystemReport()
{
    if (Terminating())
        return false;
    const std::vector<std::string> arguments = {ZorPlatform::SearchPath(SYSTEM_REPORT_PROGRAM), "-xml"};
    ZorRpc::LogTrace(TRACE, L"Running %hs %hs", arguments[0].c_str(), arguments[1].c_str());
    ZorPlatform::CPipedProcess report;
    bool pipeFailed = false;
    if (arguments[0].empty() || !report.Start(arguments, pipeFailed)) {
        ZorRpc::LogSysError(pipeFailed ? L"3005|CreatePipe|" : L"3005|CreateProcess(lshw)|");
        return false;
    }
    long waitSeconds = SYSTEM_REPORT_FIRST_DATA_WAIT_S;
    // Get(false) does not create a configuration object. Without one, the default wait applies.
    if (wxConfigBase* settings = wxConfigBase::Get(false))
        settings->Read(wxString(wxS("/")) + SYSTEM_REPORT_WAIT_SETTING, &waitSeconds, SYSTEM_REPORT_FIRST_DATA_WAIT_S);
    const std::chrono::seconds firstDataWait(waitSeconds);
    ZorRpc::LogTrace(TRACE, L"Waiting up to %d seconds for data from lshw", static_cast<int>(firstDataWait.count()));
    CPipeInputStream stream(report, firstDataWait);
    bool added = false;
    if (!stream.WaitForData())
        ZorRpc::LogError(L"!2001!Timed out waiting for data from lshw");
    else
        added = AddStreamToZip(stream, false, wxS("lshw.xml"), wxS("Windows"));
    ZorRpc::LogTrace(TRACE, L"Waiting for lshw to exit.");
    int exitCode = 0;
    // Not waited for after a failure: the destructor kills it.
    if (added)
        report.Wait(ZorPlatform::CPipedProcess::Clock::now() + SYSTEM_REPORT_EXIT_WAIT, exitCode);
    return added;
}

// A missing crash record adds nothing and succeeds. Each dump path listed under /Files is
// encrypted and added. The list is deleted, together with the three snapshot files, only when no
// dump was replaced by the "too large" note. Otherwise the list and the snapshots stay for the
// next package.
bool CCreateDiagnosticThread::AddCrashDumps()
{
    if (!wxFileName::FileExists(CrashRecordPath()))
        return true;
    wxFileConfig record(wxEmptyString, wxEmptyString, CrashRecordPath(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    record.SetPath(wxS("/Files"));
    bool allShipped = true;
    wxString key;
    long index = 0;
    for (bool more = record.GetFirstEntry(key, index); more; more = record.GetNextEntry(key, index)) {
        if (!AddEncryptedFile(record.Read(key, wxString()), wxS("CrashDump")))
            return false;
        allShipped = allShipped && !m_lastEntryOmitted;
        // The flag is cleared after each dump, so one oversized dump does not mark the next one.
        m_lastEntryOmitted = false;
    }
    if (allShipped) {
        record.SetPath(wxS("/"));
        record.DeleteGroup(wxS("Files"));
        record.Flush();
        for (const wxString& snapshot : {SnapshotRuleDocument(), SnapshotSettings(), SnapshotSystemSettings()})
            std::remove(snapshot.utf8_str());
    }
    return true;
}

// Unlike the log inspection files, missing the config update thread fails this part. Each printer
// writes into a fresh text sink, and its text is added only when the printer succeeded. The first
// failure stops the part.
bool CCreateDiagnosticThread::AddDriverState()
{
    CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread();
    if (!store)
        return false;
    const struct {
        const wchar_t* name;
        bool (*print)(CConfigUpdateThread&, CDriverPrintSink&);
    } files[] = {{L"hva_stats.txt", PrintStats},
                 {L"hva_variables.txt", PrintVariables},
                 {L"hva_conn_states.txt", PrintConnStates},
                 {L"hva_blacklist.txt", PrintBlacklist},
                 {L"hva_tcp_conn.txt", PrintTcpConnCounts}};
    for (const auto& file : files) {
        CTextPrintSink sink;
        if (!file.print(*store, sink) || !AddBytes(sink.Text(), true, file.name))
            return false;
    }
    return true;
}

// Looks only at files directly in the diag folder, hidden ones included. A .tmp or .zip file,
// whatever its case, is removed when it was last modified more than four hours ago. For example, a
// zip written five hours ago is removed and one written three hours ago is kept. lstat means a
// link is judged, and removed, as itself.
void RemoveStaleDiagnosticFiles()
{
    wxArrayString files;
    const wxString folder = GetAgentApp().GetDiagFolder();
    if (!wxDir::Exists(folder))
        return;
    wxDir::GetAllFiles(folder, &files, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    const time_t now = time(nullptr);
    for (const wxString& file : files) {
        const wxString extension = wxFileName(file).GetExt();
        struct stat status {};
        if ((extension.IsSameAs(wxS("tmp"), false) || extension.IsSameAs(wxS("zip"), false)) &&
            ::lstat(file.utf8_str(), &status) == 0 && now - status.st_mtime > STALE_AGE_S) {
            ZorRpc::LogTrace(TRACE, L"Removing stale file '%s'", file);
            std::remove(file.utf8_str());
        }
    }
}

// Finds the newest crash and its dump files. Having no dumps at all deletes the crash record. A
// crash older than 24 hours is ignored and the record is left as it is. A crash no newer than the
// recorded time changes nothing. Otherwise the record gets the new time and dump list. On an
// activated agent, the configuration is then snapshotted and the crash is reported.
void CheckForRecentCrash()
{
    CAgentApp& app = GetAgentApp();
    wxDateTime crashTime;
    wxArrayString dumps;
    if (!FindMostRecentCrashDump(app.Paths().crashDump, crashTime, dumps)) {
        ZorRpc::LogTrace(TRACE, L"No crash dumps found on this machine.");
        std::remove(CrashRecordPath().utf8_str());
        return;
    }
    const long long crashSeconds = crashTime.GetTicks();
    // For example, a crash 90000 seconds ago is more than 86400 seconds back, so it is ignored.
    if (time(nullptr) - crashSeconds > CRASH_MAX_AGE_S) {
        ZorRpc::LogTrace(TRACE, L"Most recent crash is more than 24 hours old - ignoring it.");
        return;
    }
    wxFileConfig record(wxEmptyString, wxEmptyString, CrashRecordPath(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    long long recorded = 0;
    wxString recordedText;
    if (record.Read(wxS("time"), &recordedText) && recordedText.ToLongLong(&recorded) && recorded >= crashSeconds)
        return;
    record.Write(wxS("time"), wxString::Format(wxS("%lld"), crashSeconds));
    // The old list is dropped first, so dumps from an earlier crash do not stay listed next to the
    // new ones.
    record.DeleteGroup(wxS("Files"));
    for (size_t i = 0; i < dumps.GetCount(); ++i)
        record.Write(wxString::Format(wxS("Files/%zu"), i), dumps[i]);
    record.Flush();
    // This comes after Flush, which creates the record file on disk.
    ZorRpc::SecureFileOrDirectory(CrashRecordPath());
    // With default credentials the crash is recorded, but no snapshot is taken and no warning is
    // sent.
    if (app.UsesDefaultCredentials())
        return;
    std::string document;
    bool isText = false;
    if (EncryptRuleDocument(document, isText))
        WriteNewFile(SnapshotRuleDocument(), document);
    if (wxFileName::FileExists(app.Paths().settingsFile))
        CopyToNewFile(app.Paths().settingsFile, SnapshotSettings());
    if (wxFileName::FileExists(SystemSettingsFile()))
        CopyToNewFile(SystemSettingsFile(), SnapshotSystemSettings());
    // The warning carries the crash time in seconds. The heartbeat that follows sends it without
    // waiting for the next regular one.
    ZorRpc::LogWarning(L"3700|%s", wxString::Format(wxS("%lld"), crashSeconds));
    app.HeartbeatNow();
}

} // namespace ZorAgent
