/*
 * Keeps the one firewall product's registration as a small text file of key=value lines and serves
 * the status object's calls from it. Register and UpdateStatus read the current record, change
 * some fields and rewrite the whole file: first to a ".new" file beside it, then moved over the
 * record. Unregister deletes the file. ReadWscFirewallRecord is the reader the calls share, and
 * CreateWscFWStatus hands out an object only when the Security Center's folder exists.
 */
#include "platform/SecurityCenter.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LineEscapes.h"
#include "platform/Utf16.h"

namespace ZorPlatform {

namespace {

constexpr const char* PATH_KEY = "Path=";
constexpr const char* NAME_KEY = "DisplayName=";
constexpr const char* FIREWALL_KEY = "Firewall=";

// A missing record is the file the Security Center does not find.
HRESULT FromErrno(int error)
{
    // ENOENT becomes ERROR_FILE_NOT_FOUND, so a missing record gives the same code here as
    // ReadWscFirewallRecord's result; other errno values go through Win32ErrorFromErrno.
    return HRESULT_FROM_WIN32(error == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(error));
}

// Replaces the record whole, so that a reader never sees half of one.
HRESULT WriteRecord(const CWscFirewallRecord& record)
{
    std::ostringstream text;
    text << PATH_KEY << EscapeLineText(record.path) << "\n"
         << NAME_KEY << EscapeLineText(record.displayName) << "\n"
         << FIREWALL_KEY << (record.on ? "on" : "off") << "\n";
    const std::string file = WscFirewallRecordFile();
    // The new text goes to a file beside the record, so a write that fails partway leaves the old
    // record as it was.
    const std::string temporary = file + ".new";
    if (int error = WriteFileFlushed(temporary, text.str()))
        return FromErrno(error);
    if (int error = MoveFileReplaceWriteThrough(temporary, file)) {
        // Removes the temporary when the move fails, so no stray ".new" file is left behind.
        unlink(temporary.c_str());
        return FromErrno(error);
    }
    return S_OK;
}

bool TakeValue(const std::string& line, const char* key, std::string& value)
{
    const std::string prefix = key;
    // A line of another key returns false and leaves value untouched, so the caller can try the
    // next key.
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = UnescapeLineText(line.substr(prefix.size()));
    return true;
}

} // namespace

std::string SecurityCenterDirectory()
{
    return PlatformPath("securitycenter");
}

std::string WscFirewallRecordFile()
{
    return SecurityCenterDirectory() + "/firewall";
}

DWORD ReadWscFirewallRecord(CWscFirewallRecord& record)
{
    std::ifstream in(WscFirewallRecordFile());
    if (!in)
        return ERROR_FILE_NOT_FOUND;
    // Reset so that keys absent from the file read as empty strings and off, not as what the
    // caller's record held.
    record = CWscFirewallRecord();
    std::string line, state;
    while (std::getline(in, line)) {
        // Each line is tried against the keys in turn, and lines with no known key are skipped; a
        // key given twice keeps its last value.
        if (!TakeValue(line, PATH_KEY, record.path) && !TakeValue(line, NAME_KEY, record.displayName))
            TakeValue(line, FIREWALL_KEY, state);
    }
    // Anything but exactly "on" reads as off, including a record with no Firewall line.
    record.on = state == "on";
    return ERROR_SUCCESS;
}

HRESULT CWscFWStatus::Register(const std::u16string& path, const std::u16string& displayName, BOOL, BOOL)
{
    // A product registered again keeps the state it reported.
    CWscFirewallRecord record;
    // The result is ignored: with no record the fresh record stays as constructed, so a new
    // product starts off.
    ReadWscFirewallRecord(record);
    record.path = Utf16ToUtf8(path);
    record.displayName = Utf16ToUtf8(displayName);
    return WriteRecord(record);
}

HRESULT CWscFWStatus::Unregister()
{
    return unlink(WscFirewallRecordFile().c_str()) == 0 ? S_OK : FromErrno(errno);
}

HRESULT CWscFWStatus::UpdateStatus(BOOL firewallOff)
{
    CWscFirewallRecord record;
    // Unlike Register, this needs an existing record and returns
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) without one.
    if (DWORD error = ReadWscFirewallRecord(record))
        return HRESULT_FROM_WIN32(error);
    record.on = !firewallOff;
    return WriteRecord(record);
}

HRESULT CreateWscFWStatus(std::unique_ptr<CWscFWStatus>& status)
{
    struct stat folder {};
    // A path that exists but is not a directory also counts as the Security Center being absent.
    if (stat(SecurityCenterDirectory().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return REGDB_E_CLASSNOTREG;
    status = std::make_unique<CWscFWStatus>();
    return S_OK;
}

} // namespace ZorPlatform
