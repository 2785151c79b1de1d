/*
 * Keeps two mutex-guarded handle tables: records, whose field 0 is a message template, and
 * custom-action sessions, each a property map and a message sink. Records belong to each library
 * copy's own table, while sessions are looked up through an exported entry, so every copy in the
 * process uses one session table. MsiProcessMessage joins the two: it finds the session, expands
 * the record's template and hands the text to the session's sink. A handle stays valid until its
 * close call erases it.
 */
#include "platform/InstallerCustomActions.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace ZorPlatform {

namespace {

// Record and session handles count down from the top, apart from the package handles.
constexpr MSIHANDLE FIRST_RECORD_HANDLE = 0xFFFFFFF0u;
// Both tables hand out handles by decrementing, so sessions stay below every record handle until
// 0xFFFFFFF0 - 0xFF000000 = 16,777,200 records have been created.
constexpr MSIHANDLE FIRST_SESSION_HANDLE = 0xFF000000u;

struct CSession {
    std::map<std::string, std::string> properties;
    InstallerMessageSink sink;
};

struct CSessionTable {
    std::mutex lock;
    MSIHANDLE next = FIRST_SESSION_HANDLE;
    std::map<MSIHANDLE, std::shared_ptr<CSession>> sessions;
};

CSessionTable& OwnSessions()
{
    static CSessionTable table;
    return table;
}

} // namespace

// The custom-action server's sessions must be found by the libraries whose
// actions it runs, each of which carries its own copy of these calls: the
// server exports this entry, and every copy looks for it first.
extern "C" __attribute__((visibility("default"))) void* hva_installer_sessions()
{
    // Returns this image's own table; the first such entry that the dynamic linker finds is the
    // one every copy's Sessions() uses.
    return &OwnSessions();
}

namespace {

CSessionTable& Sessions()
{
    // Resolved once, on first use. The dlsym result is copied bit for bit into a function pointer,
    // since an object pointer cannot be cast to one directly; with no exported entry, this copy's
    // own table serves.
    static CSessionTable* const table = [] {
        void* entry = ::dlsym(RTLD_DEFAULT, "hva_installer_sessions");
        void* (*shared)() = nullptr;
        std::memcpy(&shared, &entry, sizeof shared);
        return static_cast<CSessionTable*>(shared ? shared() : &OwnSessions());
    }();
    return *table;
}

// Hands out shared ownership, so a session that another thread closes meanwhile stays alive while
// its caller still uses it.
std::shared_ptr<CSession> FindSession(MSIHANDLE handle)
{
    CSessionTable& table = Sessions();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.sessions.find(handle);
    return found == table.sessions.end() ? nullptr : found->second;
}

struct CRecordTable {
    std::mutex lock;
    MSIHANDLE next = FIRST_RECORD_HANDLE;
    std::map<MSIHANDLE, std::vector<std::u16string>> records;
};

CRecordTable& Records()
{
    static CRecordTable table;
    return table;
}

} // namespace

MSIHANDLE MsiCreateRecord(UINT fields)
{
    CRecordTable& table = Records();
    std::lock_guard<std::mutex> guard(table.lock);
    const MSIHANDLE handle = table.next--;
    // One slot more than asked for, so the template at 0 and fields 1..n fit; every record
    // therefore has the field 0 that FormatRecordText reads.
    table.records[handle].resize(fields + 1);
    return handle;
}

UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, const char16_t* value)
{
    CRecordTable& table = Records();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.records.find(record);
    if (found == table.records.end())
        return ERROR_INVALID_HANDLE;
    if (field >= found->second.size())
        return ERROR_INVALID_PARAMETER;
    // A null value stores an empty field rather than failing.
    found->second[field] = value ? value : u"";
    return ERROR_SUCCESS;
}

std::u16string FormatRecordText(MSIHANDLE record)
{
    CRecordTable& table = Records();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.records.find(record);
    if (found == table.records.end())
        return u"";
    const std::vector<std::u16string>& fields = found->second;
    const std::u16string& format = fields[0];
    std::u16string text;
    for (size_t i = 0; i < format.size(); ++i) {
        // A '[' starts a reference only when a ']' follows and the text between is one to three
        // digits naming an existing field above 0. For fields "a" and "b", the template "Copied
        // [1] of [2] [0] [7]" gives "Copied a of b [0] [7]". Anything else is copied one unit at a
        // time; i = close skips a whole reference.
        const size_t close = format[i] == u'[' ? format.find(u']', i) : std::u16string::npos;
        const std::u16string number = close == std::u16string::npos ? u"" : format.substr(i + 1, close - i - 1);
        const bool digits = !number.empty() && number.size() < 4 &&
                            number.find_first_not_of(u"0123456789") == std::u16string::npos;
        const size_t field = digits ? std::stoul(std::string(number.begin(), number.end())) : 0;
        if (digits && field > 0 && field < fields.size()) {
            text += fields[field];
            i = close;
        } else {
            text += format[i];
        }
    }
    return text;
}

bool CloseRecordHandle(MSIHANDLE record)
{
    CRecordTable& table = Records();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.records.erase(record) == 1;
}

MSIHANDLE OpenCustomActionSession(const std::map<std::string, std::string>& properties, InstallerMessageSink sink)
{
    CSessionTable& table = Sessions();
    std::lock_guard<std::mutex> guard(table.lock);
    const MSIHANDLE handle = table.next--;
    table.sessions[handle] = std::make_shared<CSession>(CSession{properties, std::move(sink)});
    return handle;
}

UINT GetSessionProperty(MSIHANDLE session, const std::string& name, std::string& value)
{
    const std::shared_ptr<CSession> found = FindSession(session);
    if (!found)
        return ERROR_INVALID_HANDLE;
    const auto property = found->properties.find(name);
    // A missing property reads as an empty string with ERROR_SUCCESS, which callers cannot tell
    // from an empty value.
    value = property == found->properties.end() ? std::string() : property->second;
    return ERROR_SUCCESS;
}

bool CloseSessionHandle(MSIHANDLE session)
{
    CSessionTable& table = Sessions();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.sessions.erase(session) == 1;
}

// The sink runs without the table's lock, so that it may log through records itself.
int MsiProcessMessage(MSIHANDLE installer, int messageType, MSIHANDLE record)
{
    const std::shared_ptr<CSession> session = FindSession(installer);
    if (!session || !session->sink)
        return -1;
    // A record handle that is unknown expands to an empty text, and the message is still sent.
    return session->sink(messageType, FormatRecordText(record));
}

} // namespace ZorPlatform
