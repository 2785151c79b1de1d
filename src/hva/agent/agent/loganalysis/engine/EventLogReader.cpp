/*
 * Reads Windows event logs through the platform layer and turns each record into one "WinEvtLog:"
 * line passed to SendCollected. AddEventLog fills the next slot of a fixed table of EVENT_LOG_MAX
 * logs, opens the log and reads through its current records without sending them; ReadAllEventLogs
 * later sleeps and then reads every open slot with sending on. FormatEventRecord takes the message
 * from the Vista security descriptions (once LoadVistaDescriptions has run) or from the source's
 * message files, falling back to the record's joined strings. It takes the account from the
 * record's SID, or from the strings of some Security records. Message file names are cached per
 * log and source, and ResetEventLogReader closes the handles and clears this shared state.
 */
#include "loganalysis/engine/EventLogReader.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "loganalysis/engine/EngineHash.h"
#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/LogCollector.h"
#include "loganalysis/engine/shim/zorstdc.h"
#include "platform/Accounts.h"
#include "platform/Environment.h"
#include "platform/MessageTables.h"
#include "platform/Registry.h"
#include "platform/Sddl.h"
#include "platform/WideText.h"

namespace ZorAgent {

using ZorPlatform::CEventLogRecord;
using ZorPlatform::DWORD;

namespace {

// Records of this log get own-audit filtering, Vista descriptions and accounts read from their
// strings.
constexpr const char* SECURITY_LOG = "Security";
// Room for the decimal process id and its terminator.
constexpr size_t PROCESS_ID_TEXT_SIZE = 33;
constexpr size_t EVENT_ID_TEXT_SIZE = 16;
constexpr size_t EXPANDED_MESSAGE_FILE_SIZE = 255;

// Slots below g_EventLogCount are in use; AddEventLog counts a slot only after its log opens.
EventLogSource g_EventLogs[EVENT_LOG_MAX];
int g_EventLogCount = 0;
// The agent's own process id, to know its own audit records.
char g_ProcessIdText[PROCESS_ID_TEXT_SIZE];
// "<log>\<source>" to the source's message files.
EngineHash* g_MessageFiles = nullptr;
// Decimal event id to security event description.
EngineHash* g_SecurityDescriptions = nullptr;
// Set only by LoadVistaDescriptions and cleared by ResetEventLogReader.
bool g_VistaOrLater = false;

// An empty source gives "<key>\<log>", otherwise "<key>\<log>\<source>"; for example log "System"
// and source "Disk" give "<key>\System\Disk".
std::u16string SourceKey(const char* log, const std::string& source)
{
    return std::u16string(ZorPlatform::EVENTLOG_REGISTRY_KEY) + u"\\" + ZorPlatform::Utf8ToUtf16(log) +
           (source.empty() ? u"" : u"\\" + ZorPlatform::Utf8ToUtf16(source));
}

// The source's "EventMessageFile" value: false when the source has none (or
// one too long to be a file name).
bool GetEventMessageFile(const char* log, const std::string& source, char (&files)[MESSAGE_FILE_NAME_SIZE + 1])
{
    files[0] = '\0';
    // For example "Application\MyApp". Only values that were found are cached, so a source without
    // a value queries the registry on every record.
    const std::string cacheKey = std::string(log) + "\\" + source;
    if (g_MessageFiles) {
        if (const auto* cached = static_cast<const char*>(GetFromEngineHash(g_MessageFiles, cacheKey.c_str()))) {
            snprintf(files, sizeof files, "%s", cached);
            return true;
        }
    }
    ZorPlatform::CRegistryKey key;
    // An empty source, including one that FormatEventRecord dropped as too long, never reaches the
    // registry.
    if (source.empty() || key.Open(ZorPlatform::HKEY_LOCAL_MACHINE, SourceKey(log, source), ZorPlatform::KEY_QUERY_VALUE) !=
                              ZorPlatform::ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    std::string data;
    if (key.QueryValue(u"EventMessageFile", type, data) != ZorPlatform::ERROR_SUCCESS ||
        (type != ZorPlatform::REG_SZ && type != ZorPlatform::REG_EXPAND_SZ))
        return false;
    const std::string value = ZorPlatform::Utf16ToUtf8(ZorPlatform::RegStringFromData(data));
    // A value too long for the buffer is rejected instead of being cut.
    if (value.size() > MESSAGE_FILE_NAME_SIZE)
        return false;
    snprintf(files, sizeof files, "%s", value.c_str());
    char* copy = zor_strdup(files);
    // Out of memory, the value already copied into files is still used; it is just not cached.
    if (!copy) {
        EngineError("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
        return true;
    }
    // The hash owns the copy only when it was added; in every other case the copy is freed here.
    if (!g_MessageFiles || AddToEngineHash(g_MessageFiles, cacheKey.c_str(), copy) != HASH_ADDED)
        zor_free(copy);
    return true;
}

// The record's message from the first of the source's message files that has it.
std::u16string FormatFromMessageFiles(const CEventLogRecord& record, const char* log, const std::string& source,
                                      const std::vector<std::u16string>& inserts)
{
    char files[MESSAGE_FILE_NAME_SIZE + 1];
    if (!GetEventMessageFile(log, source, files))
        return std::u16string();
    // strtok splits the semicolon-separated list in place, inside the local buffer.
    for (char* name = strtok(files, ";"); name; name = strtok(nullptr, ";")) {
        // Environment references in the name are expanded before the file is loaded.
        const std::string path =
            ZorPlatform::Utf16ToUtf8(ZorPlatform::ExpandEnvironmentStrings(ZorPlatform::Utf8ToUtf16(name)));
        ZorPlatform::CMessageFile file;
        // Expanded paths of EXPANDED_MESSAGE_FILE_SIZE bytes or more are skipped, as are files
        // that fail to load.
        if (path.size() >= EXPANDED_MESSAGE_FILE_SIZE || file.Load(path) != ZorPlatform::ERROR_SUCCESS)
            continue;
        std::u16string text;
        // US English is tried first, then the neutral language; the first file that formats the id
        // wins.
        if (file.Format(record.eventId, ZorPlatform::LANG_ENGLISH_US, inserts, text) == ZorPlatform::ERROR_SUCCESS ||
            file.Format(record.eventId, ZorPlatform::LANG_NEUTRAL, inserts, text) == ZorPlatform::ERROR_SUCCESS)
            return text;
    }
    return std::u16string();
}

std::u16string FormatVistaSecurityEvent(unsigned id, const std::vector<std::u16string>& inserts)
{
    char key[EVENT_ID_TEXT_SIZE];
    // The decimal id text is the key form used by the descriptions hash. The result is empty when
    // no descriptions are loaded or the id has none.
    snprintf(key, sizeof key, "%u", id);
    const auto* description =
        g_SecurityDescriptions ? static_cast<const char16_t*>(GetFromEngineHash(g_SecurityDescriptions, key)) : nullptr;
    return description ? ZorPlatform::FormatMessageText(description, inserts) : std::u16string();
}

// The record's strings as their area holds them (each with its terminator,
// cut to the area's size), joined by blanks up to the first empty one.
std::u16string JoinStringArea(const std::vector<std::string>& strings)
{
    std::u16string area;
    for (const std::string& text : strings)
        area += ZorPlatform::Utf8ToUtf16(text) + u'\0';
    constexpr size_t AREA_UNITS = EVENT_STRING_AREA / sizeof(char16_t);
    // When the area overflows, the last unit becomes a terminator. For an area of 4 units, "ab"
    // and "cd" give "ab\0cd\0", which is cut to "ab\0c", forced to "ab\0\0" and joined as "ab".
    if (area.size() > AREA_UNITS) {
        area.resize(AREA_UNITS);
        area.back() = u'\0';
    }
    std::u16string joined;
    for (size_t start = 0; start < area.size();) {
        const size_t end = area.find(u'\0', start);
        // An empty string ends the join, so any strings after it are dropped.
        if (end == start)
            break;
        if (!joined.empty())
            joined += u' ';
        joined.append(area, start, end - start);
        start = end + 1;
    }
    return joined;
}

// Records of the agent's own object access in the Security log.
bool IsOwnAudit(unsigned id, const std::vector<std::u16string>& inserts)
{
    size_t index;
    switch (id) {
    // For each listed id, the insert at the chosen index is compared with the agent's process id.
    case 560:
    case 563:
    case 565: index = 6; break;
    case 562:
    case 564: index = 2; break;
    case 567: index = 3; break;
    default: return false;
    }
    // The answer is false when the index is out of range or when no process id has been set yet;
    // AddEventLog sets it for the first log.
    return index < inserts.size() && g_ProcessIdText[0] &&
           ZorPlatform::Utf16ToUtf8(inserts[index]) == g_ProcessIdText;
}

// Line ends become blanks, and so does a tab right after a colon.
void CleanText(std::string& text)
{
    // For example "Account:\tbob\r\n" becomes "Account: bob  ".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r' || (text[i] == '\t' && i > 0 && text[i - 1] == ':'))
            text[i] = ' ';
    }
}

std::string AccountText(const std::u16string& name)
{
    // The cut counts UTF-16 units, so the UTF-8 result can hold more bytes than that.
    return ZorPlatform::Utf16ToUtf8(name.substr(0, EVENT_ACCOUNT_LENGTH - 1));
}

// The user and domain of a Security record without SID, from its strings.
bool AccountFromStrings(unsigned id, const std::vector<std::u16string>& inserts, std::string& user, std::string& domain)
{
    // The index of the user insert for each id; the domain is always the insert after it.
    size_t userIndex;
    switch (id) {
    case 4624: userIndex = 5; break;
    case 4634:
    case 4647: userIndex = 1; break;
    case 4769: userIndex = 0; break;
    default: return false;
    }
    // Both the user and the domain inserts must exist.
    if (userIndex + 1 >= inserts.size())
        return false;
    user = AccountText(inserts[userIndex]);
    domain = AccountText(inserts[userIndex + 1]);
    return true;
}

// The account of a record's SID text, as the local system names it.
bool LookupSidText(const std::string& sidText, std::string& name, std::string& domain)
{
    std::vector<ZorPlatform::BYTE> sid;
    if (ZorPlatform::ConvertStringSidToSid(sidText, sid) != ZorPlatform::ERROR_SUCCESS)
        return false;
    char nameBuffer[256];
    char domainBuffer[256];
    // The lookup updates both sizes, and exactly that many bytes are kept.
    ZorPlatform::DWORD nameSize = sizeof nameBuffer;
    ZorPlatform::DWORD domainSize = sizeof domainBuffer;
    ZorPlatform::SID_NAME_USE use;
    if (ZorPlatform::LookupAccountSid(nullptr, sid.data(), nameBuffer, nameSize, domainBuffer, domainSize, use) !=
        ZorPlatform::ERROR_SUCCESS)
        return false;
    name.assign(nameBuffer, nameSize);
    domain.assign(domainBuffer, domainSize);
    return true;
}

void FindAccount(const char* log, const CEventLogRecord& record, unsigned id, const std::vector<std::u16string>& inserts,
                 std::string& user, std::string& domain)
{
    // These defaults stay when nothing resolves.
    user = "(no user)";
    domain = "no domain";
    // A record with a SID never falls back to its strings, even when the lookup fails.
    if (!record.userSid.empty()) {
        std::string name, accountDomain;
        if (LookupSidText(record.userSid, name, accountDomain)) {
            user = AccountText(ZorPlatform::Utf8ToUtf16(name));
            domain = AccountText(ZorPlatform::Utf8ToUtf16(accountDomain));
        }
        return;
    }
    // Only Security records read after LoadVistaDescriptions take the account from their strings.
    if (g_VistaOrLater && strcmp(log, SECURITY_LOG) == 0) {
        std::string fromUser, fromDomain;
        if (AccountFromStrings(id, inserts, fromUser, fromDomain)) {
            user = fromUser;
            domain = fromDomain;
        }
    }
}

// Cuts a line that filled its buffer after its last whole UTF-8 character.
void CutAtCharacter(char* line, size_t size)
{
    // A line shorter than size - 1 did not fill the buffer and is left as it is.
    size_t end = strnlen(line, size - 1);
    if (end < size - 1)
        return;
    size_t start = end;
    // Walks back over continuation bytes to reach the lead byte of the last character.
    while (start > 0 && (static_cast<unsigned char>(line[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start > 0) {
        const unsigned char lead = static_cast<unsigned char>(line[start - 1]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // An incomplete last character is dropped. For size 8 with 0xE2 at index 5 and one
        // continuation byte at index 6: end is 7, start is 6, the length is 3, 7 - 5 = 2 < 3, so
        // the line ends at index 5.
        if (end - (start - 1) < length)
            end = start - 1;
    }
    line[end] = '\0';
}

} // namespace

// Any other type gives "Unknown".
const char* GetEventTypeName(uint16_t type)
{
    switch (type) {
    case ZorPlatform::EVENTLOG_ERROR_TYPE: return "ERROR";
    case ZorPlatform::EVENTLOG_WARNING_TYPE: return "WARNING";
    case ZorPlatform::EVENTLOG_INFORMATION_TYPE: return "INFORMATION";
    case ZorPlatform::EVENTLOG_AUDIT_SUCCESS: return "AUDIT_SUCCESS";
    case ZorPlatform::EVENTLOG_AUDIT_FAILURE: return "AUDIT_FAILURE";
    default: return "Unknown";
    }
}

bool FormatEventRecord(const char* logName, const CEventLogRecord& record, char (&line)[EVENT_LINE_SIZE])
{
    // Only the low 16 bits are shown and matched; for example 0xC0000010 gives 16.
    const unsigned id = record.eventId & 0xFFFF;
    // A source name of EVENT_SOURCE_SIZE bytes or more is treated as empty, which skips the
    // message files and leaves the source field blank.
    const std::string source = record.sourceName.size() < EVENT_SOURCE_SIZE ? record.sourceName : std::string();
    std::vector<std::u16string> inserts;
    // At most EVENT_STRING_MAX inserts are used, while JoinStringArea still receives every string.
    for (size_t i = 0; i < record.strings.size() && i < EVENT_STRING_MAX; ++i)
        inserts.push_back(ZorPlatform::Utf8ToUtf16(record.strings[i]));
    const bool security = strcmp(logName, SECURITY_LOG) == 0;
    // The agent's own audit records are dropped and never sent.
    if (security && IsOwnAudit(id, inserts))
        return false;
    // After LoadVistaDescriptions, Security records never use message files.
    std::u16string text = g_VistaOrLater && security ? FormatVistaSecurityEvent(id, inserts)
                                                     : FormatFromMessageFiles(record, logName, source, inserts);
    if (text.empty())
        text = JoinStringArea(record.strings);
    // A record with no text at all is skipped.
    if (text.empty())
        return false;
    std::string message = ZorPlatform::Utf16ToUtf8(text);
    CleanText(message);
    std::string user, domain;
    FindAccount(logName, record, id, inserts, user, domain);
    snprintf(line, sizeof line, "WinEvtLog: %s: %s(%u): %s: %s: %s: %s: %s", logName, GetEventTypeName(record.eventType),
             id, source.c_str(), user.c_str(), domain.c_str(), record.computerName.c_str(), message.c_str());
    // snprintf may have cut the line inside a multi-byte character; this trims it back to a whole
    // one.
    CutAtCharacter(line, sizeof line);
    return true;
}

// Returns the log's record count, or -1 with the slot's handle left invalid. The log's registry
// key must open before the log itself is opened.
int OpenEventLogSource(const char* name, int slot)
{
    EventLogSource& source = g_EventLogs[slot];
    source.handle = ZorPlatform::INVALID_EVENTLOG_HANDLE;
    ZorPlatform::CRegistryKey key;
    ZorPlatform::EventLogHandle handle = ZorPlatform::INVALID_EVENTLOG_HANDLE;
    if (key.Open(ZorPlatform::HKEY_LOCAL_MACHINE, SourceKey(name, std::string()), ZorPlatform::KEY_READ) !=
            ZorPlatform::ERROR_SUCCESS ||
        ZorPlatform::OpenEventLog(name, handle) != ZorPlatform::ERROR_SUCCESS) {
        EngineError("%s(4106): Unable to open event log: '%s'.", ENGINE_TAG, name);
        return -1;
    }
    source.handle = zor_TrackHandle(handle);
    DWORD oldest = 0;
    DWORD count = 0;
    if (ZorPlatform::GetOldestEventLogRecord(handle, oldest) != ZorPlatform::ERROR_SUCCESS ||
        ZorPlatform::GetNumberOfEventLogRecords(handle, count) != ZorPlatform::ERROR_SUCCESS) {
        EngineError("%s(4107): Unable to query last event log from: '%s'.", ENGINE_TAG, name);
        zor_CloseHandle(handle);
        source.handle = ZorPlatform::INVALID_EVENTLOG_HANDLE;
        return -1;
    }
    source.oldestRecord = oldest;
    // AddEventLog only checks the sign of the count.
    return static_cast<int>(count);
}

void AddEventLog(const char* name)
{
    // Once the table is full, any further log is reported and never added.
    if (g_EventLogCount >= EVENT_LOG_MAX) {
        EngineError("%s(4108): Duplicated event log entry: '%s'.", ENGINE_TAG, name);
        return;
    }
    // The cache is created on the first add. If that fails, the error is reported and
    // GetEventMessageFile works without caching.
    if (!g_MessageFiles && !(g_MessageFiles = CreateEngineHash()))
        EngineError("%s: Unable to create DLL hash.", ENGINE_TAG);
    // The process id text is set when the first log is added.
    if (g_EventLogCount == 0)
        snprintf(g_ProcessIdText, sizeof g_ProcessIdText, "%d", static_cast<int>(getpid()));
    const int slot = g_EventLogCount;
    EventLogSource& source = g_EventLogs[slot];
    // Frees a name left in this slot by an earlier add whose log failed to open.
    zor_free(source.name);
    source.name = zor_strdup(name);
    if (!source.name)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    // The count is not raised, so the next add reuses this slot.
    if (OpenEventLogSource(source.name, slot) < 0) {
        EngineError("%s(1903): Invalid event log: '%s'.", ENGINE_TAG, name);
        return;
    }
    // With send at 0, the log's existing records are read but none is formatted or sent.
    ReadEventLogRecords(slot, 0);
    g_EventLogCount++;
}

// Reads batches of EVENT_READ_BUFFER records until the end of the log, a read error or the stop
// flag.
void ReadEventLogRecords(int slot, int send)
{
    EventLogSource& source = g_EventLogs[slot];
    std::vector<CEventLogRecord> records;
    for (;;) {
        if (g_EngineStopFlag)
            return;
        const DWORD error = ZorPlatform::ReadEventLog(source.handle, EVENT_READ_BUFFER, records);
        if (error == ZorPlatform::ERROR_HANDLE_EOF)
            return;
        // A cleared log is closed and reopened in the same slot; if reopening fails, the slot's
        // handle stays invalid.
        if (error == ZorPlatform::ERROR_EVENTLOG_FILE_CHANGED) {
            EngineError("%s: Event log cleared: '%s'", ENGINE_TAG, source.name);
            zor_CloseHandle(source.handle);
            if (OpenEventLogSource(source.name, slot) < 0)
                EngineError("%s: Unable to reopen event log '%s'", ENGINE_TAG, source.name);
            return;
        }
        if (error != ZorPlatform::ERROR_SUCCESS) {
            EngineVerbose("%s: Error reading event log: %d", ENGINE_TAG, static_cast<int>(error));
            return;
        }
        for (const CEventLogRecord& record : records) {
            // With send at 0, each batch is thrown away but reading goes on to the end.
            if (!send)
                break;
            if (g_EngineStopFlag)
                return;
            char line[EVENT_LINE_SIZE];
            if (FormatEventRecord(source.name, record, line))
                SendCollected(line, source.name, '1');
        }
    }
}

void ReadAllEventLogs()
{
    // Sleeps before the pass; slots are then read in order until the stop flag is set.
    g_LogCollectorTiming.sleep(CollectorSleep::EventLogs, g_LogCollectorTiming.eventLogSleepMs);
    for (int slot = 0; slot < g_EventLogCount && !g_EngineStopFlag; ++slot)
        ReadEventLogRecords(slot, 1);
}

// Safe to call more than once: the flag is always set, and the descriptions are loaded only the
// first time.
void LoadVistaDescriptions()
{
    g_VistaOrLater = true;
    if (g_SecurityDescriptions)
        return;
    g_SecurityDescriptions = CreateEngineHash();
    if (!g_SecurityDescriptions)
        EngineFatal("%s: Unable to read vista security descriptions.", ENGINE_TAG);
    // The table ends at the first entry with no id. An entry without text is skipped, and only
    // running out of memory is fatal.
    for (const VistaSecurityDescription* pair = VistaSecurityDescriptions; pair->id; ++pair) {
        if (!pair->text) {
            EngineError("%s: Invalid entry on the Vista security description.", ENGINE_TAG);
            continue;
        }
        if (AddToEngineHash(g_SecurityDescriptions, pair->id, const_cast<char16_t*>(pair->text)) == HASH_NO_MEMORY)
            EngineFatal("%s: Unable to read vista security descriptions.", ENGINE_TAG);
    }
}

void ResetEventLogReader()
{
    // Every slot is reset, not only the used ones, closing any handle that is still open.
    for (EventLogSource& source : g_EventLogs) {
        if (source.handle != ZorPlatform::INVALID_EVENTLOG_HANDLE)
            zor_CloseHandle(source.handle);
        source = EventLogSource{};
    }
    g_EventLogCount = 0;
    g_ProcessIdText[0] = '\0';
    // With the pointers cleared, the next AddEventLog and LoadVistaDescriptions create new hashes.
    g_MessageFiles = nullptr;
    g_SecurityDescriptions = nullptr;
    g_VistaOrLater = false;
}

} // namespace ZorAgent
