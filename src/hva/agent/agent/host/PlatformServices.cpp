/*
 * Implements host services over the platform layer's process, registry and file queries.
 * RunProcessWithOutput starts a piped process, reads until end or deadline and decodes UTF-8 piece
 * by piece with DecodeCompleteCharacters so characters split across reads stay whole.
 * FindSystemCrashDump reads the CrashControl key and, by its mode, stats one dump file or scans a
 * folder with FindNewestMinidump, which relies on IsSystemMinidumpName and FileModificationMillis.
 * GetOSDescription parses the kernel release from uname into three numbers.
 */
#include "host/PlatformServices.h"

#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "host/CrashDumps.h"
#include "platform/CrashDumps.h"
#include "platform/Environment.h"
#include "platform/Module.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

constexpr size_t READ_BUFFER_SIZE = 4096;

constexpr const char16_t* CRASH_CONTROL_KEY = u"SYSTEM\\CurrentControlSet\\Control\\CrashControl";
// The dumps that "CrashDumpEnabled" selects.
constexpr ZorPlatform::DWORD COMPLETE_DUMP = 1;
constexpr ZorPlatform::DWORD KERNEL_DUMP = 2;
constexpr ZorPlatform::DWORD SMALL_DUMP = 3;
// The system's minidumps are "Mini<date>-<number>.dmp".
constexpr size_t MINIDUMP_NAME_LONGER_THAN = 12;
constexpr size_t CARRY_LIMIT = 2048;

bool IsContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Moves the complete characters at the front of the pending bytes into the
// text; a character cut by the end of a read waits for its remaining bytes
// (unless more than CARRY_LIMIT bytes wait, which no character needs).
void DecodeCompleteCharacters(std::string& pending, wxString& text)
{
    size_t keep = pending.size();
    // Scans backwards for the last byte that starts a character; index 0 is never tested, so keep
    // stays at the end when no start is found after it. Example: "a" followed by the first two
    // bytes of a three-byte character: index 2 is a continuation, index 1 starts a character, keep
    // is 1, "a" is decoded and the two bytes wait; once the third byte and "b" arrive, keep is 3,
    // the character decodes and "b" waits.
    for (size_t i = pending.size(); i-- > 1;) {
        if (!IsContinuationByte(static_cast<unsigned char>(pending[i]))) {
            keep = i;
            break;
        }
    }
    if (keep < pending.size()) {
        text += wxString::FromUTF8(pending.data(), keep);
        pending.erase(0, keep);
    }
    // The last character always waits, even when complete, until the flush after the read loop;
    // more than CARRY_LIMIT waiting bytes are decoded as they stand.
    if (pending.size() > CARRY_LIMIT) {
        text += wxString::FromUTF8(pending.data(), pending.size());
        pending.clear();
    }
}

wxString CommandLineText(const wxString& program, const std::vector<wxString>& arguments)
{
    // Only the program is quoted; the arguments are joined as they are, and the text only feeds
    // the trace.
    wxString line = wxS("\"") + program + wxS("\"");
    for (const wxString& argument : arguments)
        line << wxS(' ') << argument;
    return line;
}

// A string value of the key, expanded; false when it is missing, empty or no string.
bool ReadExpandedPath(const ZorPlatform::CRegistryKey& key, const char16_t* name, wxString& path)
{
    ZorPlatform::DWORD type = 0;
    std::string data;
    if (key.QueryValue(name, type, data) != ZorPlatform::ERROR_SUCCESS ||
        (type != ZorPlatform::REG_SZ && type != ZorPlatform::REG_EXPAND_SZ))
        return false;
    // The data is turned into a string, environment references are expanded, and the UTF-16 result
    // converted; a value that expands to nothing counts as missing.
    path = ZorRpc::FromUtf16(ZorPlatform::ExpandEnvironmentStrings(ZorPlatform::RegStringFromData(data)));
    return !path.empty();
}

bool IsSystemMinidumpName(const wxString& name)
{
    wxString base;
    // The extension test ignores case but "Mini" must match exactly; for example
    // "Mini123456-01.dmp" has a 13-character base and passes, "Mini1.dmp" fails.
    return name.Lower().EndsWith(wxS(".dmp")) && (base = name.BeforeLast('.')).length() > MINIDUMP_NAME_LONGER_THAN &&
           base.StartsWith(wxS("Mini"));
}

bool FindNewestMinidump(const wxString& folder, wxString& found, long long& newest)
{
    if (!wxFileName::DirExists(folder))
        return false;
    wxDir directory(folder);
    wxString name;
    bool any = false;
    for (bool more = directory.GetFirst(&name, wxEmptyString, wxDIR_FILES); more; more = directory.GetNext(&name)) {
        const wxString path = wxFileName(folder, name).GetFullPath();
        long long millis = 0;
        // Only a strictly newer time replaces the choice, so among equal times the first file
        // listed wins.
        if (!IsSystemMinidumpName(name) || !FileModificationMillis(path, millis) || (any && millis <= newest))
            continue;
        any = true;
        found = path;
        newest = millis;
    }
    return any;
}

} // namespace

wxString ArchitectureText(const wxString& machine)
{
    if (machine == wxS("x86_64"))
        return wxS("x86_64");
    if (machine == wxS("ia64"))
        return wxS("ia64");
    // Any four-character name of the form i?86, such as "i686", maps to "i386".
    if (machine.length() == 4 && machine[0] == 'i' && machine.EndsWith(wxS("86")))
        return wxS("i386");
    return wxS("unknown");
}

wxString GetOSDescription()
{
    utsname names{};
    if (uname(&names) != 0)
        return wxS("Linux");
    unsigned long version[3] = {0, 0, 0};
    const char* release = names.release;
    for (unsigned long& part : version) {
        char* end = nullptr;
        part = std::strtoul(release, &end, 10);
        // Parsing stops at the first part not followed by a dot, keeping that part; release
        // "5.15.0-91-generic" gives 5, 15, 0 and "6.1" gives 6, 1, 0.
        if (end == release || *end != '.') {
            break;
        }
        release = end + 1;
    }
    // Suite mask 0; product type 1, the workstation's (a host runs one agent).
    return ZorRpc::Format(L"%hs;%lu;%lu;%lu;%.128hs;%.128s;%u;%u", names.sysname, version[0], version[1],
                          version[2], names.version, ArchitectureText(wxString::FromUTF8(names.machine)), 0u, 1u);
}

bool RunProcessWithOutput(const wxString& program, const std::vector<wxString>& arguments, wxString& output,
                          unsigned waitMs)
{
    output.clear();
    ZorRpc::LogTrace(L"Appl", L"Executing: %.256s", CommandLineText(program, arguments));
    std::vector<std::string> argv{std::string(program.utf8_str())};
    for (const wxString& argument : arguments)
        argv.emplace_back(argument.utf8_str());
    ZorPlatform::CPipedProcess process;
    bool pipeFailed = false;
    if (!process.Start(argv, pipeFailed)) {
        if (pipeFailed)
            ZorRpc::LogSysError(L"3005|CreatePipe|");
        else
            ZorRpc::LogSysError(L"3003|%.256s|", program);
        return false;
    }
    // One deadline covers both reading and waiting, so the wait for exit gets only what reading
    // left over.
    const auto deadline = ZorPlatform::CPipedProcess::Clock::now() + std::chrono::milliseconds(waitMs);
    std::string pending;
    char buffer[READ_BUFFER_SIZE];
    long got;
    // A read of zero or less ends the loop; a negative one is an error logged with errno.
    while ((got = process.Read(buffer, sizeof buffer, deadline)) > 0) {
        pending.append(buffer, static_cast<size_t>(got));
        DecodeCompleteCharacters(pending, output);
    }
    if (got < 0) {
        const int error = errno;
        ZorRpc::LogSysErrorCode(error, L"3004|%.256s|%.128hs", program, std::strerror(error));
    }
    // Bytes still pending, including a cut character, are decoded after the loop so the output
    // misses nothing that was read.
    output += wxString::FromUTF8(pending.data(), pending.size());
    int exitCode = -1;
    // The exit code starts at -1 so a wait that yields none cannot pass as success.
    return process.Wait(deadline, exitCode) == ZorPlatform::CPipedProcess::WaitResult::Exited && exitCode == 0;
}

bool GetCAPICertProperty(const ZorPlatform::CCertificateContext& certificate, ZorPlatform::DWORD propertyId,
                         const wchar_t* propertyName, std::vector<ZorPlatform::BYTE>& data)
{
    const ZorPlatform::DWORD error = certificate.GetProperty(propertyId, data);
    if (error == ZorPlatform::ERROR_SUCCESS)
        return true;
    if (error != ZorPlatform::CRYPT_E_NOT_FOUND)
        ZorRpc::LogSysErrorCode(static_cast<long>(error),
                                L"GetCAPICertProperty() - CertGetCertificateContextProperty(%.64s) failed",
                                propertyName);
    return false;
}

bool SetTokenPrivileges(ZorPlatform::HANDLE token, ZorPlatform::LUID_AND_ATTRIBUTES& previous,
                        const ZorPlatform::LUID_AND_ATTRIBUTES& newState)
{
    // The previous entry carries the same LUID; AdjustTokenPrivilege fills its attributes with the
    // state before.
    previous = ZorPlatform::LUID_AND_ATTRIBUTES{newState.Luid, 0};
    return ZorPlatform::AdjustTokenPrivilege(token, newState, previous.Attributes) == ZorPlatform::ERROR_SUCCESS;
}

bool InstallCrashHandler()
{
    const std::string gcore = ZorPlatform::FindProgramOnPath("gcore");
    if (gcore.empty())
        return false;
    const std::string executable = ZorPlatform::GetModuleFileName();
    // The reporter is looked for in the executable's folder; with no slash in the path, rfind
    // gives npos, the prefix is empty and the bare name is checked relative to the working
    // directory.
    const std::string reporter = executable.substr(0, executable.rfind('/') + 1) + CRASH_REPORTER_PROGRAM;
    if (access(reporter.c_str(), X_OK) != 0)
        return false;
    return InstallCrashFilter(reporter, gcore);
}

bool FileModificationMillis(const wxString& path, long long& millis)
{
    struct stat status {};
    if (stat(path.utf8_str(), &status) != 0)
        return false;
    // Only whole seconds count: 12 seconds gives 12000.
    millis = static_cast<long long>(status.st_mtime) * 1000;
    return true;
}

bool FindSystemCrashDump(long long& timeMs, wxArrayString& files)
{
    ZorPlatform::CRegistryKey key;
    if (key.Open(ZorPlatform::HKEY_LOCAL_MACHINE, CRASH_CONTROL_KEY, ZorPlatform::KEY_READ) !=
        ZorPlatform::ERROR_SUCCESS)
        return false;
    ZorPlatform::DWORD type = 0, enabled = 0;
    std::string data;
    if (key.QueryValue(u"CrashDumpEnabled", type, data) != ZorPlatform::ERROR_SUCCESS ||
        !ZorPlatform::RegDwordFromData(type, data, enabled))
        return false;
    wxString path;
    // Modes 1 and 2 name a single dump file, mode 3 names a folder of minidumps, and any other
    // mode, 0 included, means no dump.
    if (enabled == COMPLETE_DUMP || enabled == KERNEL_DUMP) {
        if (!ReadExpandedPath(key, u"DumpFile", path) || !FileModificationMillis(path, timeMs))
            return false;
    } else if (enabled == SMALL_DUMP) {
        wxString folder;
        if (!ReadExpandedPath(key, u"MinidumpDir", folder) || !FindNewestMinidump(folder, path, timeMs))
            return false;
    } else {
        return false;
    }
    // The path is appended only on success, so a false answer leaves the files untouched.
    files.push_back(path);
    return true;
}

bool IsVistaSP1Workstation()
{
    return true;
}

} // namespace ZorAgent
