/*
 * Carries out three steps after the agent's package is installed. Each is reachable as a custom
 * action with the installer's handle and as a rundll-style entry. Registration splits a
 * semicolon-separated text, registers the client plug-in and reports the outcome. The port wait
 * polls the TCP table until a row on the agent's port is listening. Activation runs hva_control
 * with the antivirus client's server and identity. As an action, activation sends standard output
 * and error to a temporary file, which is read back into the log line by line.
 */
#include "zelk/ZelkClientAgent/AgentActivation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/NetworkTables.h"
#include "platform/Registry.h"
#include "platform/StandardHandles.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/ActivationData.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/ClientFolder.h"
#include "zelk/ZelkClientAgent/LaunchApplication.h"
#include "zelk/ZelkClientAgent/PluginRegistration.h"
#include "zelk/ZelkClientAgent/cntvantorutil_RegKey.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

// The fixed buffer for CustomActionData, in UTF-16 units, including its terminator.
constexpr DWORD CUSTOM_ACTION_DATA_UNITS = 1024;
constexpr int PORT_WAIT_ATTEMPTS = 120;
// 120 tries with 119 pauses of 10 seconds between them give a wait of about 1190 seconds before
// giving up.
constexpr DWORD PORT_WAIT_PAUSE_MS = 10000;
// The first try's buffer holds the table's count and one row.
constexpr DWORD FIRST_TABLE_BYTES = 24;
constexpr BOOL UNSORTED = 0;
constexpr size_t OUTPUT_LINE_UNITS = 1023;
constexpr char16_t NO_SERVER_TEXT[] = u"Unable to lookup Tressamo server address or client GUID.";

// ---- Registration ----

UINT RegisterFromData(const char16_t* data)
{
    AgentLog(LOG4X_INFO, u"RegisterAndReportMSIW()");
    SetSingleTryRegistration(true);
    CRegistrationData fields;
    // A null text is treated as empty, which has no separator and fails. Only the first format
    // failure is logged.
    switch (ParseRegistrationData(data ? data : u"", fields)) {
    case ERegistrationDataFormat::NoSeparator:
        AgentLog(LOG4X_ERROR, u"RegisterAndReportMSIW() - invalid data format");
        return INSTALL_FAILURE;
    case ERegistrationDataFormat::NoSecondSeparator:
        return INSTALL_FAILURE;
    case ERegistrationDataFormat::Valid:
        break;
    }
    // A failed registration is reported to the server; the package goes on.
    RegisterAndReport(fields.clientFolder.c_str(), fields.agentVersion.c_str(), fields.pluginVersion.c_str());
    return 0;
}

// ---- The port wait ----

// The machine's TCP table, asked for twice when the first buffer is too
// small; the rows in rows.
DWORD ReadTcpTable(std::vector<MIB_TCPROW>& rows)
{
    DWORD size = FIRST_TABLE_BYTES;
    // A DWORD vector keeps the table aligned for its DWORD fields.
    std::vector<DWORD> buffer(size / sizeof(DWORD));
    DWORD result = GetTcpTable(reinterpret_cast<MIB_TCPTABLE*>(buffer.data()), &size, UNSORTED);
    if (result == ERROR_INSUFFICIENT_BUFFER) {
        // The size is rounded up to whole DWORDs: 101 bytes give 26 DWORDs. A second
        // ERROR_INSUFFICIENT_BUFFER, from a table that grew between calls, is returned as it is.
        buffer.resize((size + sizeof(DWORD) - 1) / sizeof(DWORD));
        result = GetTcpTable(reinterpret_cast<MIB_TCPTABLE*>(buffer.data()), &size, UNSORTED);
    }
    if (result == ERROR_SUCCESS) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
        rows.assign(table->table, table->table + table->dwNumEntries);
    }
    return result;
}

std::uint16_t HostPort(DWORD networkOrderPort)
{
    // The port sits in network order in the low 16 bits and is byte-swapped unconditionally. Read
    // on a little-endian host, 4118 shows as 0x1610 and becomes 0x1016, which is 4118.
    const std::uint16_t port = static_cast<std::uint16_t>(networkOrderPort);
    return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

enum class EPortScan { Listening, NotYet, Failed };

EPortScan ScanForListener()
{
    std::vector<MIB_TCPROW> rows;
    // Any nonzero value is a system error, since ERROR_SUCCESS is 0.
    if (const DWORD read = ReadTcpTable(rows)) {
        AgentLog(LOG4X_ERROR, u"WaitForAgentInitMSI() - GetTcpTable() call failed with error code %#x", read);
        return EPortScan::Failed;
    }
    for (const MIB_TCPROW& row : rows) {
        if (HostPort(row.dwLocalPort) != AGENT_LISTEN_PORT)
            continue;
        // Several rows can use the port, such as connections. One listening row is enough; the
        // states of the others are only logged.
        if (row.dwState == MIB_TCP_STATE_LISTEN) {
            AgentLog(LOG4X_INFO, u"WaitForAgentInitMSI() - port 4118 is in the LISTEN state, assuming success");
            return EPortScan::Listening;
        }
        AgentLog(LOG4X_INFO, u"WaitForAgentInitMSI() - port 4118 is in state %d", static_cast<int>(row.dwState));
    }
    return EPortScan::NotYet;
}

UINT WaitForListener()
{
    // The first scan runs at once. Only the later ones are preceded by a pause.
    for (int attempt = 0; attempt < PORT_WAIT_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            AgentLog(LOG4X_INFO, u"WaitForAgentInitMSI() - port 4118 is not in the LISTEN state. Sleeping for 10s and "
                                 u"then retrying");
            Sleep(PORT_WAIT_PAUSE_MS);
        }
        const EPortScan scan = ScanForListener();
        if (scan == EPortScan::Listening)
            return 0;
        // An unreadable table ends the wait at once rather than being retried.
        if (scan == EPortScan::Failed)
            break;
    }
    AgentLog(LOG4X_ERROR, u"WaitForAgentInitMSI() - giving up");
    return INSTALL_FAILURE;
}

// ---- The activation ----

std::u16string Joined(const std::vector<std::u16string>& arguments)
{
    std::u16string text;
    for (const std::u16string& argument : arguments)
        text += (text.empty() ? u"" : u" ") + argument;
    return text;
}

int Activate()
{
    SetSingleTryRegistration(true);
    std::u16string folder;
    // If the folder is unknown, the paths built from it are never checked, since known guards both
    // tests.
    const bool known = ReadInstallationFolder(folder);
    const std::u16string certificate = folder + u"\\hv_agent_hvm.crt";
    const std::u16string utility = folder + u"\\hva_control.exe";
    // The certificate is checked before the utility, so an activated agent counts as done even
    // when hva_control.exe is missing.
    if (known && WindowsPathExists(certificate)) {
        AgentLog(LOG4X_INFO, u"ActivateW() - agent already activated");
        return ACTIVATION_ALREADY_DONE;
    }
    if (!known || !WindowsPathExists(utility)) {
        AgentLog(LOG4X_ERROR, u"ActivateW() - Failed to locate hva_control.exe.");
        return ACTIVATION_NO_UTILITY;
    }
    const std::u16string server = ReadAntivirusClientText(u"Server");
    const std::u16string guid = ReadAntivirusClientText(u"GUID");
    // Both values must pass the checks of ActivationData before they go into the utility's
    // arguments.
    if (!IsServerAddress(server) || !IsClientGuid(guid)) {
        AgentLog(LOG4X_ERROR, u"ActivateW() - %s", NO_SERVER_TEXT);
        // The message also goes to standard output, which ActivateMSI captures. The flush gets it
        // into the file before the file is read back.
        std::printf("%s\n", Utf16ToUtf8(NO_SERVER_TEXT).c_str());
        std::fflush(stdout);
        return ACTIVATION_NO_SERVER;
    }
    const std::vector<std::u16string> arguments = {u"-a", u"hvm://" + server + u"/", u"ZelkGUID:" + guid};
    AgentLog(LOG4X_INFO, u"ActivateW() - running '%ls' with args %ls", utility.c_str(), Joined(arguments).c_str());
    // A nonzero result, the utility's exit code or the system error of starting it, is returned in
    // place of the ACTIVATION_ codes.
    const DWORD launched = LaunchApplication(utility, arguments, true);
    if (launched != 0)
        return static_cast<int>(launched);
    // A utility that exits with 0 counts as done only if the certificate then exists.
    return WindowsPathExists(certificate) ? ACTIVATION_DONE : ACTIVATION_NO_CERTIFICATE;
}

// ---- ActivateMSI ----

// What the utility printed, one log line each (long lines in pieces).
void LogActivationOutput(int descriptor)
{
    std::string bytes;
    char chunk[4096];
    ssize_t got;
    // Reads go by explicit offset from 0, so the position left by the redirected writes does not
    // matter. The whole output is read before it is split.
    while ((got = ReadFileAt(descriptor, chunk, sizeof chunk, bytes.size())) > 0)
        bytes.append(chunk, static_cast<size_t>(got));
    // The utility's output is taken as UTF-8.
    const std::u16string text = Utf8ToUtf16(bytes);
    size_t start = 0;
    while (start < text.size()) {
        // A last line without '\n' runs to the end of the text. An empty line gives start equal to
        // end and logs nothing.
        const size_t end = std::min(text.find(u'\n', start), text.size());
        // Long lines are logged in pieces of 1023 units: a 2500-unit line gives 1023, 1023 and
        // 454.
        for (size_t piece = start; piece < end; piece += OUTPUT_LINE_UNITS) {
            const std::u16string line = text.substr(piece, std::min(OUTPUT_LINE_UNITS, end - piece));
            AgentLog(LOG4X_INFO, u"Activation output: %ls", line.c_str());
        }
        start = end + 1;
    }
}

UINT ActivateWithOutputLogged()
{
    AgentLog(LOG4X_INFO, u"ActivateMSI() running");
    std::u16string temp;
    std::string folder;
    DWORD error = GetTempPathText(temp);
    if (error == ERROR_SUCCESS)
        error = MapWindowsPath(temp, folder);
    // A failure to get or map the temporary folder ends the action with 1603, and nothing is run.
    if (error != ERROR_SUCCESS) {
        AgentLog(LOG4X_ERROR, u"ActivateMSI() - GetTempPath() failed with error %#lx", error);
        return INSTALL_FAILURE;
    }
    std::string path;
    const int file = CreateUniqueTempFile(folder, "ZELK", path);
    if (file < 0) {
        AgentLog(LOG4X_ERROR, u"ActivateMSI() - GetTempFileName() failed with error %#lx", Win32ErrorFromErrno(errno));
        return INSTALL_FAILURE;
    }
    int result;
    {
        CStandardOutputRedirect redirect(file);
        result = Activate();
    }
    AgentLog(LOG4X_INFO, u"ActivateW() returned %d", result);
    LogActivationOutput(file);
    ::close(file);
    ::unlink(path.c_str());
    // 0 whatever Activate returned; its result is only logged.
    return 0;
}

} // namespace

int RegisterAndReport(const char16_t* clientFolder, const char16_t* agentVersion, const char16_t* pluginVersion)
{
    AgentLog(LOG4X_INFO, u"RegisterAndReport(szVersion=%ls, szMsiVersion=%ls, szTargetDir=%ls", pluginVersion,
             agentVersion, clientFolder);
    const std::int32_t registered = RegisterZELKClientWithVantor(clientFolder, agentVersion, pluginVersion);
    // Failure is reported with REGISTRATION_FAILED_TEXT and the registration's own code. Success
    // is reported with the plug-in version as text and code 0.
    if (registered != 0) {
        AgentLog(LOG4X_ERROR, u"Registration failed err = %d", registered);
        Report(REPORT_INSTALL_RESULT, REPORT_STATUS_REGISTRATION_FAILED, nullptr, REGISTRATION_FAILED_TEXT, registered);
        return 0;
    }
    Report(REPORT_INSTALL_RESULT, 1000, nullptr, pluginVersion, 0);
    return 1;
}

UINT RegisterAndReportMSI(MSIHANDLE installer)
{
    CInstallerLogBinding binding(installer);
    AgentLog(LOG4X_INFO, u"RegisterAndReportMSI()");
    // Zero-filled, so the buffer always holds a terminated text.
    char16_t data[CUSTOM_ACTION_DATA_UNITS] = {};
    DWORD size = CUSTOM_ACTION_DATA_UNITS;
    // A property longer than the buffer also fails here and is logged as not found, giving 1603.
    if (MsiGetPropertyW(installer, u"CustomActionData", data, &size) != ERROR_SUCCESS) {
        AgentLog(LOG4X_ERROR, u"RegisterAndReportMSI() - CustomActionData property not found");
        return INSTALL_FAILURE;
    }
    AgentLog(LOG4X_INFO, u"RegisterAndReportMSI() - CustomActionData property contains '%ls'", data);
    return RegisterFromData(data);
}

UINT WaitForAgentInitMSI(MSIHANDLE)
{
    return WaitForListener();
}

UINT ActivateMSI(MSIHANDLE installer)
{
    CInstallerLogBinding binding(installer);
    return ActivateWithOutputLogged();
}

// The window, instance and show flag are ignored by these entries. Only the command line is used,
// here as CustomActionData.
UINT RegisterAndReportMSIW(void*, void*, char16_t* commandLine, int)
{
    return RegisterFromData(commandLine);
}

UINT WaitForAgentInitMSIW(void*, void*, char16_t*, int)
{
    return WaitForListener();
}

UINT ActivateMSIW(void*, void*, char16_t*, int)
{
    return ActivateWithOutputLogged();
}

int ActivateW(void*, void*, char16_t*, int)
{
    return Activate();
}
