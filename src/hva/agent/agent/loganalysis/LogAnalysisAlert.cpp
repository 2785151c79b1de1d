// CLogInspectionThread's alerts: the engine's rule mapped to the manager's,
// the syslog record, and the row of the log inspection database within its
// size limit and the disk's free-space minimum.
#include <filesystem>

#include <wx/wxsqlite3.h>
#include <sqlite3.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "core/SqliteDatabase.h"
#include "loganalysis/LogAnalysisThread.h"
#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/Rules.h"
#include "platform/Volumes.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/status/LogInspEvent.h"
#include "rpc/xml/XMLObject.h"

namespace ZorAgent {

namespace {

// Process-wide, across the thread's instances: a full database is reported
// once; low disk space once for each minimum.
std::atomic<bool> s_databaseFullReported{false};
// Set when a check finds free space below the minimum and cleared when a check finds enough. While
// it is set, DiskHasRoom checks the disk on every alert instead of every eighth one.
std::atomic<bool> s_lowDisk{false};
// The minimum (MiB) that the last low-disk warning named; 0 means none has been warned yet. The
// SQLITE_FULL path in Alert warns only while it is still 0.
std::atomic<int> s_reportedMinimum{0};

constexpr std::int64_t BYTES_PER_MB = 1048576;
// While space is not low, it is checked at every eighth alert.
constexpr std::uint32_t DISK_CHECK_INTERVAL = 8;
// Used when the rule's identifier is empty, is not a number or is out of range.
constexpr int DEFAULT_SIGNATURE = 40;
// An identifier of 1,000,000 or more is shifted by HIGH_IDENTIFIER_OFFSET. For example, 1000005
// becomes 3000005, while 999999 stays 999999.
constexpr long HIGH_IDENTIFIER = 1000000;
constexpr long HIGH_IDENTIFIER_OFFSET = 2000000;
// The plain record's location is cut to this many bytes.
constexpr size_t LOCATION_LIMIT = 64;

std::string Bytes(const char* utf8)
{
    // An absent engine field (null) becomes an empty string, so callers can concatenate optional
    // fields without checks.
    return utf8 ? utf8 : "";
}

std::string Bytes(const wxString& text)
{
    return std::string(text.utf8_str());
}

// A plain record is one line: CR and LF are written as "\r" and "\n".
std::string EscapeLineEnds(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// The start of the text within the limit, not ending inside a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t limit)
{
    // Text that is no longer than the limit is returned whole.
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    // text[end] is the first byte past the kept part. If it is a continuation byte (10xxxxxx), its
    // character began earlier, so end moves back to that character's lead byte. For example, a
    // 3-byte character at bytes 63..65 with limit 64 gives end 63, and 63 bytes are kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

int Severity(int level)
{
    // Levels are bucketed in fours: 0-3 give 3, 4-7 give 6, 8-11 give 8 and 12-15 give 10. Level
    // 16 and above, and -4 and below, fall to 9.
    switch (level / 4) {
    case 0: return 3;
    case 1: return 6;
    case 2: return 8;
    case 3: return 10;
    default: return 9;
    }
}

// The CEF signature number of a rule: its identifier, moved above the
// numbers of other event kinds when it is large.
int SignatureNumber(int ruleId, const wxString& identifier)
{
    // An empty identifier takes the default without logging.
    if (identifier.empty())
        return DEFAULT_SIGNATURE;
    if (!identifier.IsNumber()) {
        ZorRpc::LogError(L"Identifier for LI rule (id=%ld) is not a number: %s", ruleId, identifier);
        return DEFAULT_SIGNATURE;
    }
    long value = 0;
    // The upper bound leaves room for the offset, so even a shifted value still fits an int.
    if (!identifier.ToLong(&value, 10) || value < INT32_MIN || value > INT32_MAX - HIGH_IDENTIFIER_OFFSET) {
        ZorRpc::LogError(L"Identifier for LI rule (id=%ld) is invalid: %s", ruleId, identifier);
        return DEFAULT_SIGNATURE;
    }
    return static_cast<int>(value >= HIGH_IDENTIFIER ? value + HIGH_IDENTIFIER_OFFSET : value);
}

void SetText(ZorRpc::CSqlLogInspectionEvent& row, void (ZorRpc::CSqlLogInspectionEvent::*setter)(const wxString&),
             const char* utf8)
{
    if (utf8)
        (row.*setter)(ZorRpc::FromUtf8Lossy(utf8));
}

void FillRow(ZorRpc::CSqlLogInspectionEvent& row, const EngineEvent& event, const wxString& fullLog, int ruleId)
{
    using Row = ZorRpc::CSqlLogInspectionEvent;
    const EngineRule& rule = *event.matchedRule;
    // event.time is in seconds; it is widened before the multiplication, so the millisecond
    // product is computed in 64 bits.
    row.SetRecorded(static_cast<std::int64_t>(event.time) * 1000);
    row.SetLogInspectionRuleId(ruleId);
    row.SetRuleId(rule.id);
    row.SetLevel(rule.level);
    SetText(row, &Row::SetGroups, rule.group);
    SetText(row, &Row::SetHostname, event.hostname);
    // A missing program name is stored as a single space, not left unset.
    SetText(row, &Row::SetProgramName, event.programName ? event.programName : " ");
    SetText(row, &Row::SetLog, event.log);
    SetText(row, &Row::SetLocation, event.location);
    SetText(row, &Row::SetSourceIP, event.srcIp);
    SetText(row, &Row::SetSourcePort, event.srcPort);
    SetText(row, &Row::SetDestinationIP, event.dstIp);
    SetText(row, &Row::SetDestinationPort, event.dstPort);
    SetText(row, &Row::SetProtocol, event.protocol);
    SetText(row, &Row::SetAction, event.action);
    SetText(row, &Row::SetSourceUser, event.srcUser);
    SetText(row, &Row::SetDestinationUser, event.dstUser);
    SetText(row, &Row::SetID, event.id);
    SetText(row, &Row::SetStatus, event.status);
    SetText(row, &Row::SetURL, event.url);
    SetText(row, &Row::SetData, event.extraData);
    SetText(row, &Row::SetSystemName, event.systemName);
    row.SetFullLog(fullLog);
    SetText(row, &Row::SetDescription, rule.description);
}

} // namespace

void CLogInspectionThread::Alert(EngineEvent& event)
{
    EngineRule* rule = event.matchedRule;
    // Events stored without a rule (every event, when the engine logs all)
    // carry nothing to report.
    if (!rule)
        return;
    ZorRpc::LogTrace(LogInspectionTraceCategory, L"LogInspectionAlert(ruleId=%d)", static_cast<int>(rule->id));
    // The full log is captured before the storage clip so that the rule's last events can be
    // appended to it.
    std::string fullLog = Bytes(event.fullLog);
    // An alert below the storage clip is dropped whole: it is neither sent to syslog nor stored,
    // whatever the syslog clip is.
    if (rule->level < m_storageClip)
        return;
    // Each of the rule's last events goes on its own line, stopping at the first null entry.
    // Nulling the first entry then makes the list read as empty on the rule's next alert.
    if (rule->lastEvents) {
        for (int i = 0; i < RULE_LAST_EVENTS && rule->lastEvents[i]; ++i)
            fullLog += std::string("\n") + rule->lastEvents[i];
        rule->lastEvents[0] = nullptr;
    }
    // An engine rule with no manager rule is logged and neither sent nor stored.
    const auto mapped = m_ruleMap.find(static_cast<std::int32_t>(rule->id));
    if (mapped == m_ruleMap.end()) {
        ZorRpc::LogError(L"Vordak id does not map to HVM id");
        return;
    }
    SyslogSend(event, mapped->second);
    // m_insert is null when the database did not open or was already released; syslog has still
    // been sent.
    if (!m_insert)
        return;
    try {
        // The && short-circuits, so the disk counter advances only for alerts that passed the size
        // check.
        if (DatabaseHasRoom() && DiskHasRoom())
            Store(event, ZorRpc::FromUtf8Lossy(fullLog), mapped->second);
    } catch (const wxSQLite3Exception& e) {
        // A full disk is SQLite's code, whatever the text says.
        if ((e.GetErrorCode() & 0xFF) != SQLITE_FULL) {
            // The mask drops SQLite's extended code bits and compares only the primary result
            // code.
            ZorRpc::LogError(L"!3010!Error writing to %s: %s", m_databasePath, e.GetMessage());
        } else if (s_reportedMinimum == 0) {
            // The warning reports 0 MiB free and marks the current minimum as warned, so
            // DiskHasRoom does not warn again for the same minimum.
            s_reportedMinimum = m_minimumFreeMb;
            ZorRpc::LogWarning(L"6012|%s|0|%d", m_databasePath, m_minimumFreeMb);
        }
    }
}

bool CLogInspectionThread::DatabaseHasRoom()
{
    std::error_code error;
    // When the size cannot be read, the store is attempted anyway.
    const std::uintmax_t size = std::filesystem::file_size(std::string(m_databasePath.utf8_str()), error);
    // A file over its limit is still written while it has free pages, because an insert can reuse
    // them without growing the file. For example, 64 MiB means a limit of 67,108,864 bytes.
    if (error || static_cast<std::int64_t>(size) <= m_maxDatabaseSize || m_database->GetFreelistCount() != 0)
        return true;
    // The flag is only ever set, so this error is logged once per process.
    if (!s_databaseFullReported.exchange(true))
        ZorRpc::LogError(L"6011|%s|%I64d|0", m_databasePath, m_maxDatabaseSize);
    return false;
}

bool CLogInspectionThread::DiskHasRoom()
{
    const bool wasLow = s_lowDisk;
    // While space is not low, calls 1 to 7 of this instance return true and call 8 checks. The
    // counter belongs to the instance, but the low flag is shared across the process.
    if (!wasLow && ++m_alertCounter % DISK_CHECK_INTERVAL != 0)
        return true;
    std::uint64_t freeBytes = 0;
    // When free space cannot be read, the store is attempted anyway.
    if (ZorPlatform::GetDiskFreeSpaceEx(std::string(m_workDirectory.utf8_str()), freeBytes) != 0)
        return true;
    // Integer division rounds down: 5.9 MiB counts as 5.
    const std::int64_t freeMb = static_cast<std::int64_t>(freeBytes / BYTES_PER_MB);
    // Recovery clears the flag but keeps s_reportedMinimum. A later shortage under the same
    // minimum is therefore not warned again, while one under a changed minimum is.
    if (freeMb >= m_minimumFreeMb) {
        s_lowDisk = false;
        return true;
    }
    // Only the change from enough space to low can warn; later low checks just refuse the store.
    if (!wasLow) {
        s_lowDisk = true;
        if (m_minimumFreeMb != s_reportedMinimum) {
            s_reportedMinimum = m_minimumFreeMb;
            ZorRpc::LogWarning(L"6012|%s|%d|%d", m_databasePath, static_cast<int>(freeMb), m_minimumFreeMb);
        }
    }
    return false;
}

void CLogInspectionThread::Store(const EngineEvent& event, const wxString& fullLog, int ruleId)
{
    ZorRpc::CSqlLogInspectionEvent row;
    FillRow(row, event, fullLog, ruleId);
    // Exceptions from the insert reach the wxSQLite3Exception handler in Alert.
    row.SQLInsert(*m_insert);
}

bool CLogInspectionThread::SyslogSend(const EngineEvent& event, int ruleId)
{
    // An alert below the syslog clip counts as success without being sent.
    if (event.matchedRule->level < m_syslogClip)
        return true;
    // Settings are re-read for every alert before the forwarding check, so a settings change takes
    // effect at the next alert.
    m_syslog.UpdateSettings();
    if (!m_syslog.IsForwarding())
        return true;
    ZorRpc::LogTrace(LogInspectionTraceCategory, L"SyslogSend()");
    if (!m_syslog.Open())
        return false;
    // The event's own time goes with the record, not the time of sending.
    if (!m_syslog.Send(FormatAlert(event, ruleId), event.time)) {
        ZorRpc::LogSysError(L"CLogInspectionThread::SyslogSend() - send failed");
        return false;
    }
    return true;
}

std::string CLogInspectionThread::FormatAlert(const EngineEvent& event, int ruleId) const
{
    wxString name;
    wxString identifier;
    // Without the configuration thread, name and identifier stay empty, so the signature is
    // DEFAULT_SIGNATURE and the name is blank.
    if (CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread())
        store->GetLogInspectionRuleInfo(ruleId, name, identifier);
    const EngineRule& rule = *event.matchedRule;
    const int signature = SignatureNumber(ruleId, identifier);
    const std::string description = Bytes(rule.description);
    const std::string location = Bytes(event.location);
    const std::string fullLog = Bytes(event.fullLog);
    if (!m_syslog.IsCEF()) {
        // Every value is kept on the record's one line.
        auto line = [](const std::string& text) { return EscapeLineEnds(text); };
        // The location is cut to 64 bytes before its line ends are escaped.
        std::string record = ZorRpc::FormatNarrow("hva_lca: Alert Level: %d; Rule: %ld - %s - %s; Location: %s",
                                                  rule.level, signature, line(Bytes(name)), line(description),
                                                  line(CutUtf8(location, LOCATION_LIMIT)));
        if (event.srcIp)
            record += "; srcip: " + line(event.srcIp);
        if (event.dstUser)
            record += "; user: " + line(event.dstUser);
        // The full log, escaped, is always the last field, after "; ".
        return record + "; " + line(fullLog);
    }
    // Every value is escaped, so that no text shifts the fields after it.
    auto value = [](const std::string& text) { return EscapeCEFExtensionValue(text); };
    std::string record;
    AppendCEFHeader(record);
    // The header fields after the common prefix are the signature, the escaped rule name and the
    // bucketed severity.
    record += ZorRpc::FormatNarrow("%ld|%s|%d|", signature, EscapeCEFHeaderField(name), Severity(rule.level));
    AppendHostIdExtension(m_syslog.GetFormat(), record);
    // The cs1 label is added only for sender formats above 1.
    if (m_syslog.GetFormat() > 1)
        record += " cs1Label=LI Description";
    record += " cs1=" + value(description) + " fname=" + value(location);
    if (event.srcIp)
        record += " src=" + value(event.srcIp);
    if (event.dstUser)
        record += " duser=" + value(event.dstUser);
    // A host name taken over from a remote location is no host of its own.
    if (event.hostname && event.hostname != event.location)
        record += " shost=" + value(event.hostname);
    return record + " msg=" + value(fullLog);
}

} // namespace ZorAgent
