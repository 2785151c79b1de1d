#include "host/PlatformServices.h"

#include <cstring>
#include <string>

#include <sys/utsname.h>

#include "platform/Processes.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

constexpr size_t READ_BUFFER_SIZE = 4096;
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
    if (pending.size() > CARRY_LIMIT) {
        text += wxString::FromUTF8(pending.data(), pending.size());
        pending.clear();
    }
}

wxString CommandLineText(const wxString& program, const std::vector<wxString>& arguments)
{
    wxString line = wxS("\"") + program + wxS("\"");
    for (const wxString& argument : arguments)
        line << wxS(' ') << argument;
    return line;
}

} // namespace

wxString ArchitectureText(const wxString& machine)
{
    if (machine == wxS("x86_64"))
        return wxS("x86_64");
    if (machine == wxS("ia64"))
        return wxS("ia64");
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
    const auto deadline = ZorPlatform::CPipedProcess::Clock::now() + std::chrono::milliseconds(waitMs);
    std::string pending;
    char buffer[READ_BUFFER_SIZE];
    long got;
    while ((got = process.Read(buffer, sizeof buffer, deadline)) > 0) {
        pending.append(buffer, static_cast<size_t>(got));
        DecodeCompleteCharacters(pending, output);
    }
    if (got < 0) {
        const int error = errno;
        ZorRpc::LogSysErrorCode(error, L"3004|%.256s|%.128hs", program, std::strerror(error));
    }
    output += wxString::FromUTF8(pending.data(), pending.size());
    int exitCode = -1;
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
    previous = ZorPlatform::LUID_AND_ATTRIBUTES{newState.Luid, 0};
    return ZorPlatform::AdjustTokenPrivilege(token, newState, previous.Attributes) == ZorPlatform::ERROR_SUCCESS;
}

bool InstallCrashHandler()
{
    // The crash filter writes its dump through the dump writer of the crash
    // dump support; a process without one keeps the system's default handling.
    return false;
}

} // namespace ZorAgent
