// Integrity events: the IntegrityEvents row of each decision of change
// detection, the text that describes an update's changed attributes, and the
// CEF record that goes to the syslog server when forwarding is configured
// for integrity monitoring.
#include <memory>
#include <mutex>

#include "core/Syslogger.h"
#include "host/FileAttributes.h"
#include "integrity/IntegrityEventText.h"
#include "integrity/IntegrityScanThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/integrity/IntegrityEventRows.h"

namespace ZorAgent {

using ZorRpc::CIntegrityEvent;
using ZorRpc::CSqlEntity;

namespace {

// The signature id used when a rule's identifier is empty, not a number, or outside the 32-bit
// range.
constexpr int DEFAULT_SIGNATURE_ID = 30;
// Identifiers at or above this value are raised by it, so 1000000 becomes 2000000 while 999999
// stays as it is.
constexpr long long HIGH_IDENTIFIER = 1000000;
constexpr int DEFAULT_SEVERITY = 5;
// The escaped rule name in the CEF header is cut to this many bytes by Utf8CutLength.
constexpr size_t NAME_LIMIT = 128;
// The whole record, header and extensions, is cut to this many bytes by Utf8CutLength.
constexpr size_t RECORD_LIMIT = 65528;

// The scanners share one sender; records go one at a time.
std::mutex g_syslogLock;
// Made on the first SyslogSend while g_syslogLock is held; ShutdownIntegritySyslogger destroys it,
// and the next send makes a new one.
std::unique_ptr<CSyslogger> g_syslogger;

std::string Utf8(const wxString& text)
{
    return ZorRpc::NarrowText(text.wc_str(), text.length());
}

// Maps rule severities 1 to 4 onto fixed CEF severities; any other value, including
// DEFAULT_SEVERITY, gives 9.
int CefSeverity(int ruleSeverity)
{
    switch (ruleSeverity) {
    case 1: return 3;
    case 2: return 6;
    case 3: return 8;
    case 4: return 10;
    default: return 9;
    }
}

// Used only for the trace line of SyslogSend.
const wchar_t* ChangeName(int change)
{
    switch (change) {
    case CIntegrityEvent::edCreated: return L"Created";
    case CIntegrityEvent::edUpdated: return L"Updated";
    case CIntegrityEvent::edDeleted: return L"Deleted";
    case CIntegrityEvent::edRenamed: return L"Renamed";
    default: return L"?Unknown?";
    }
}

std::string ExtensionValue(const CSqlEntity& entity)
{
    return EscapeCEFExtensionValue(entity.GetKey());
}

// The "act" extension's value and what follows it.
std::string ActionText(const CSqlEntity* oldEntity, const CSqlEntity* newEntity, int change,
                       const wxString& changedNames, int format)
{
    // Formats from 2 on name the key filePath, older ones fname; a rename in format 1 reads
    // "renamed fname=old -> new".
    const std::string path = format >= 2 ? " filePath=" : " fname=";
    switch (change) {
    // Without the entity the action carries no key, only the bare word.
    case CIntegrityEvent::edCreated: return "created" + (newEntity ? path + ExtensionValue(*newEntity) : "");
    case CIntegrityEvent::edUpdated:
        return "updated" + (oldEntity && newEntity ? path + ExtensionValue(*newEntity) + " msg=" +
                                                         EscapeCEFExtensionValue(changedNames)
                                                   : "");
    case CIntegrityEvent::edDeleted: return "deleted" + (oldEntity ? path + ExtensionValue(*oldEntity) : "");
    case CIntegrityEvent::edRenamed:
        if (!oldEntity || !newEntity)
            return "renamed";
        if (format < 2)
            return "renamed fname=" + ExtensionValue(*oldEntity) + " -> " + ExtensionValue(*newEntity);
        return "renamed oldfilePath=" + ExtensionValue(*oldEntity) + " filePath=" + ExtensionValue(*newEntity);
    default: return "unknown";
    }
}

bool IsTimeAttribute(const wxString& name)
{
    return name == wxS("lastModified") || name == wxS("created") || name == wxS("lastAccessed");
}

// One attribute row of the two records being described.
struct CAttributeRow {
    wxString name;
    wxString value;
    wxString friendlyValue;
    // Set when the attribute row's entity id equals the old record's id; settle uses it to put an
    // unpaired row on the correct side.
    bool ofOldRecord = false;
};

// The texts of a changed attribute: the friendly values when they differ,
// else time attributes in milliseconds since 1970, else the values. A side
// that lacks the attribute is empty.
void ChangedValues(const CAttributeRow* oldRow, const CAttributeRow* newRow, wxString& oldText, wxString& newText)
{
    const wxString oldFriendly = oldRow ? oldRow->friendlyValue : wxString();
    const wxString newFriendly = newRow ? newRow->friendlyValue : wxString();
    // Any difference in the friendly values decides, so those are what the description shows, even
    // when one side is empty.
    if (oldFriendly != newFriendly) {
        oldText = oldFriendly;
        newText = newFriendly;
        return;
    }
    const auto shown = [](const CAttributeRow* row) {
        if (!row)
            return wxString();
        unsigned long long fileTime = 0;
        // Only a time attribute whose value parses as a decimal number is converted; any other
        // value is shown as it is.
        if (IsTimeAttribute(row->name) && row->value.ToULongLong(&fileTime, 10))
            return ZorRpc::Format(L"%I64d", FileTimeToUnixMillis(fileTime));
        return row->value;
    };
    oldText = shown(oldRow);
    newText = shown(newRow);
}

} // namespace

// Builds one IntegrityEvents row: a zero time means now, and severity and entity type come from
// the new record or, failing that, the old one. The row is inserted only while the database is
// open, but SyslogSend is attempted either way, with the row's recorded time.
void CIntegrityScanThread::RecordIntegrityEvent(const CSqlEntity* oldEntity, const CSqlEntity* newEntity,
                                                std::int64_t integrityRuleId, int change, std::int64_t time,
                                                const wxString& user, const wxString& process)
{
    ZorRpc::CSqlIntegrityEvent event;
    event.SetRecorded(time != 0 ? time : ZorRpc::TimeNowMillis());
    event.SetStatus(-1);
    event.SetIntegrityRuleId(static_cast<int>(integrityRuleId));
    event.SetChange(static_cast<CIntegrityEvent::EntityDisposition>(change));
    if (const CSqlEntity* source = newEntity ? newEntity : oldEntity) {
        event.SetSeverity(static_cast<CIntegrityEvent::ChangeSeverity>(source->GetIntegrityRuleSeverity()));
        event.SetEntityType(source->GetEntityType());
    }
    if (oldEntity)
        event.SetWasEntity(oldEntity->GetEntityId());
    if (newEntity)
        event.SetIsEntity(newEntity->GetEntityId());
    if (!user.empty())
        event.SetUser(user);
    if (!process.empty())
        event.SetProcess(process);
    wxString changedNames;
    // The key is "old -> new" for a rename with both records, the old key for a deletion, and
    // otherwise the new key when there is one.
    if (change == CIntegrityEvent::edRenamed && oldEntity && newEntity) {
        event.SetKey(oldEntity->GetKey() + wxS(" -> ") + newEntity->GetKey());
    } else if (change == CIntegrityEvent::edDeleted && oldEntity) {
        event.SetKey(oldEntity->GetKey());
    } else if (newEntity) {
        event.SetKey(newEntity->GetKey());
    }
    // Only an update that has both records gets a description and a list of changed attribute
    // names for the syslog record.
    if (change == CIntegrityEvent::edUpdated && oldEntity && newEntity) {
        wxString description;
        DescribeAttributeChanges(*oldEntity, *newEntity, description, changedNames);
        event.SetDescription(description);
    }
    if (m_database && m_database->IsOpen())
        event.SQLInsert(Statement(stInsertEvent));
    SyslogSend(oldEntity, newEntity, static_cast<int>(integrityRuleId), change, changedNames, event.GetRecorded());
}

void CIntegrityScanThread::DescribeAttributeChanges(const CSqlEntity& oldEntity, const CSqlEntity& newEntity,
                                                    wxString& description, wxString& changedNames)
{
    description.clear();
    changedNames.clear();
    // Each changed attribute adds one line "name:base64(old)_base64(new)", lines joined by line
    // feeds, and its name to the comma list; a change of size from 10 to 20 gives
    // "size:MTA=_MjA=".
    const auto append = [&description, &changedNames](const CAttributeRow* oldRow, const CAttributeRow* newRow) {
        const wxString& name = oldRow ? oldRow->name : newRow->name;
        wxString oldText;
        wxString newText;
        ChangedValues(oldRow, newRow, oldText, newText);
        if (!description.empty())
            description += wxS('\n');
        description += name + wxS(":") + ZorRpc::toBase64String(Utf8(oldText)) + wxS("_") +
                       ZorRpc::toBase64String(Utf8(newText));
        if (!changedNames.empty())
            changedNames += wxS(',');
        changedNames += name;
    };
    const auto settle = [&append](const CAttributeRow& row) {
        if (row.ofOldRecord)
            append(&row, nullptr);
        else
            append(nullptr, &row);
    };

    ZorRpc::CSqlStatement& select = Statement(stAttributesOfTwo);
    CStatementUse use(select);
    select.Bind(1, wxLongLong(oldEntity.GetEntityId()));
    select.Bind(2, wxLongLong(newEntity.GetEntityId()));
    wxSQLite3ResultSet rows = select.ExecuteQuery();
    std::unique_ptr<CAttributeRow> pending;
    ZorRpc::CSqlAttribute attribute;
    // A row is held as pending until the next one shows whether the other record has an attribute
    // of the same name right after it.
    while (rows.NextRow()) {
        attribute.SQLLoad(rows);
        auto row = std::make_unique<CAttributeRow>();
        row->name = attribute.GetName();
        row->value = attribute.GetValue();
        row->friendlyValue = attribute.GetFriendlyValue();
        row->ofOldRecord = attribute.GetEntityId() == oldEntity.GetEntityId();
        // A pair of rows with one name is reported only when the raw values differ; equal values
        // are dropped silently.
        if (pending && pending->name == row->name) {
            if (pending->value != row->value)
                append(pending.get(), row.get());
            pending.reset();
            continue;
        }
        // The pending row had no partner, so it is reported as present on one side only.
        if (pending)
            settle(*pending);
        pending = std::move(row);
    }
    // The last row read may still lack a partner.
    if (pending)
        settle(*pending);
}

bool CIntegrityScanThread::SyslogSend(const CSqlEntity* oldEntity, const CSqlEntity* newEntity, int integrityRuleId,
                                      int change, const wxString& changedNames, std::int64_t time)
{
    // One lock covers creation, settings refresh, opening and sending, so scanners send records
    // one at a time.
    std::lock_guard<std::mutex> lock(g_syslogLock);
    if (!g_syslogger)
        g_syslogger = std::make_unique<CSyslogger>(wxS("integrity"));
    // Settings are read again on every call, so a change to forwarding applies at the next event.
    g_syslogger->UpdateSettings();
    // With forwarding off there is nothing to send, and that counts as success.
    if (!g_syslogger->IsForwarding())
        return true;
    if (IsTracing()) {
        wxString keys = oldEntity ? oldEntity->GetKey() : wxString();
        // For updates only the old key is traced; otherwise the new key follows "->" when the old
        // one is present.
        if (newEntity && change != CIntegrityEvent::edUpdated)
            keys += (oldEntity ? wxS(" -> ") : wxS("")) + newEntity->GetKey();
        ZorRpc::LogTrace(GetTraceCategory(), L"SyslogSend() %s: %s", ChangeName(change), keys);
    }
    if (!g_syslogger->Open())
        return false;
    ZorRpc::CSqlIntegrityRule rule;
    // The rule row supplies the name and identifier for the CEF header.
    LoadIntegrityRule(*m_database, integrityRuleId, rule);
    const std::string record =
        FormatIntegritySyslogRecord(rule, oldEntity, newEntity, change, changedNames, g_syslogger->GetFormat());
    // The recorded time is in milliseconds and the sender takes seconds.
    if (!g_syslogger->Send(record, static_cast<std::time_t>(time / 1000))) {
        ZorRpc::LogSysError(L"CIntegrityScanThread::SyslogSend() - send failed");
        return false;
    }
    return true;
}

void ShutdownIntegritySyslogger()
{
    std::lock_guard<std::mutex> lock(g_syslogLock);
    g_syslogger.reset();
}

// Identifier "42" gives 42, "1500000" gives 2500000, and "", "-", "4a" or one beyond the 32-bit
// range gives DEFAULT_SIGNATURE_ID.
long long IntegritySignatureId(const ZorRpc::CSqlIntegrityRule& rule)
{
    const wxString& identifier = rule.GetIdentifier();
    if (identifier.empty())
        return DEFAULT_SIGNATURE_ID;
    // Numeric means an optional leading minus followed only by digits; a lone "-" passes the digit
    // test, so it is excluded separately.
    const bool numeric = identifier.find_first_not_of(wxS("0123456789"), identifier[0] == wxS('-') ? 1 : 0) ==
                             wxString::npos &&
                         identifier != wxS("-");
    if (!numeric) {
        ZorRpc::LogError(L"Identifier for SI rule (id=%d) is not a number: %s", rule.GetIntegrityRuleId(), identifier);
        return DEFAULT_SIGNATURE_ID;
    }
    // The identifier is a 32-bit number where rules are made.
    long long value = 0;
    // ToLongLong also fails when the digits do not fit in 64 bits, so that case takes the same
    // path as a value outside the 32-bit range.
    if (!identifier.ToLongLong(&value, 10) || value < INT32_MIN || value > INT32_MAX) {
        ZorRpc::LogError(L"Identifier for SI rule (id=%d) is invalid: %s", rule.GetIntegrityRuleId(), identifier);
        return DEFAULT_SIGNATURE_ID;
    }
    return value >= HIGH_IDENTIFIER ? value + HIGH_IDENTIFIER : value;
}

std::string FormatIntegritySyslogRecord(const ZorRpc::CSqlIntegrityRule& rule, const CSqlEntity* oldEntity,
                                        const CSqlEntity* newEntity, int change, const wxString& changedNames,
                                        int format)
{
    const CSqlEntity* source = newEntity ? newEntity : oldEntity;
    // With neither record present the severity falls back to DEFAULT_SEVERITY, which CefSeverity
    // turns into 9.
    const int severity = CefSeverity(source ? source->GetIntegrityRuleSeverity() : DEFAULT_SEVERITY);
    std::string name = EscapeCEFHeaderField(rule.GetName());
    name.resize(Utf8CutLength(name, NAME_LIMIT, true));
    std::string record;
    AppendCEFHeader(record);
    // The header fields after AppendCEFHeader's prefix are signature id, escaped rule name and
    // severity, each ended by "|".
    record += ZorRpc::FormatNarrow("%I64d|%s|%d|", IntegritySignatureId(rule), name, severity);
    AppendHostIdExtension(format, record);
    record += " act=" + ActionText(oldEntity, newEntity, change, changedNames, format);
    // The cut comes after the action text is appended, so a long key or change list can be
    // truncated.
    record.resize(Utf8CutLength(record, RECORD_LIMIT, true));
    return record;
}

} // namespace ZorAgent
