// Platform services that several parts of the agent call: the operating
// system's description, running a program for its output, the crash
// handler's installation and the system's crash dumps, the Security Center's
// version test, certificate properties and token privileges.
#pragma once

#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "platform/CertificateStores.h"
#include "platform/Tokens.h"

namespace ZorAgent {

// How long RunProcessWithOutput lets a program run.
constexpr unsigned RUN_PROCESS_WAIT_MS = 60000;

// "<system>;<major>;<minor>;<build>;<version text>;<architecture>;<suite>;<product type>"
// of the running kernel; the system's name alone when it cannot be read.
wxString GetOSDescription();
// The architecture text of a machine name: "i386", "ia64", "x86_64" or "unknown".
wxString ArchitectureText(const wxString& machine);

// Runs the program with the arguments and collects its standard output and
// standard error as UTF-8 text. True when it ran, its output was read and it
// exited with 0 within the wait; a program still running then is killed.
// The output holds what was read also when the answer is false.
bool RunProcessWithOutput(const wxString& program, const std::vector<wxString>& arguments, wxString& output,
                          unsigned waitMs = RUN_PROCESS_WAIT_MS);

// The certificate's property as bytes; false when it has none (no message)
// or it cannot be read (the error logged with the property's name).
bool GetCAPICertProperty(const ZorPlatform::CCertificateContext& certificate, ZorPlatform::DWORD propertyId,
                         const wchar_t* propertyName, std::vector<ZorPlatform::BYTE>& data);

// Adjusts the token with the single privilege's new state, its state before
// in previous; true when the call succeeded and the privilege was assigned.
bool SetTokenPrivileges(ZorPlatform::HANDLE token, ZorPlatform::LUID_AND_ATTRIBUTES& previous,
                        const ZorPlatform::LUID_AND_ATTRIBUTES& newState);

// Installs the crash filter (host/CrashDumps.h) when the dump writer, gcore,
// is on the PATH and the crash reporter lies beside the executable; false
// (nothing installed) otherwise.
bool InstallCrashHandler();

// A file's modification time in milliseconds since 1970 (whole seconds, as
// the crash dump search compares them); false when it cannot be read.
bool FileModificationMillis(const wxString& path, long long& millis);

// The system's crash dump, as the registry's CrashControl key configures it:
// with "CrashDumpEnabled" 1 or 2 the file "DumpFile", with 3 the newest
// "Mini*.dmp" (a name of more than 12 characters before ".dmp") directly in
// "MinidumpDir" (both expanded). True with its path added to the files and
// its modification time in milliseconds since 1970; false when there is none.
bool FindSystemCrashDump(long long& timeMs, wxArrayString& files);

// Whether the Security Center of Windows 6.0 SP1 workstations is offered:
// always here, where the platform's stand-in (platform/SecurityCenter.h)
// answers for it.
bool IsVistaSP1Workstation();

} // namespace ZorAgent
