/*
 * Builds the "runningProcess" entries of a host metadata query. GetRunningProcesses raises
 * SeDebugPrivilege for its call, takes a process snapshot, enables SeTcbPrivilege and passes each
 * process to AddProcess. AddProcess records the snapshot's fields and, when the process can be
 * opened, lets AddOpenedProcessAttributes add its path, owner, creation time and command line.
 * GetProcessOwner, GetProcessCmdLine and FormatProcessIdentifier serve that path.
 */
#include "host/ProcessGatherers.h"

#include <vector>

#include "host/HostMetaDataQueries.h"
#include "host/PlatformServices.h"
#include "host/RaisedPrivilege.h"
#include "host/SecuritySummaries.h"
#include "host/sekra/Token.h"
#include "platform/SystemMessages.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

// Room for COMMAND_LINE_MAX_CHARS characters of four UTF-8 bytes each.
constexpr size_t COMMAND_LINE_READ_BYTES = COMMAND_LINE_MAX_CHARS * 4;

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

void AddOpenedProcessAttributes(ZorRpc::CHostMetaData& entry, HANDLE process, DWORD processId, bool extended)
{
    std::string path;
    // Each attribute is added only when its query succeeds, so an entry may lack any of them.
    if (GetModuleFileNameEx(process, path) == ERROR_SUCCESS)
        entry.AppendAttribute(L"path", Utf8(path));
    wxString userSid, userName, groupSid, groupName;
    if (GetProcessOwner(processId, process, userSid, userName, groupSid, groupName)) {
        // "user" is skipped when empty, while the extended owner attributes are appended as they
        // are, empty or not.
        AppendIfNotEmpty(entry, L"user", userName);
        if (extended) {
            entry.AppendAttribute(L"userId", userSid);
            entry.AppendAttribute(L"groupId", groupSid);
            entry.AppendAttribute(L"group", groupName);
        }
    }
    FILETIME created{};
    if (extended && GetProcessCreationTime(process, created) == ERROR_SUCCESS)
        entry.AppendAttribute(L"created", ZorRpc::Format(L"%I64d", static_cast<long long>(FromFileTime(created))));
    wxString commandLine;
    if (GetProcessCmdLine(process, commandLine))
        AppendIfNotEmpty(entry, L"commandLine", commandLine);
}

void AddProcess(ZorRpc::CHostMetaDataQueryResult& result, const PROCESSENTRY32& snapshot, bool extended,
                bool integrityFormat)
{
    const DWORD processId = snapshot.th32ProcessID;
    const wxString image = Utf8(snapshot.szExeFile);
    ZorRpc::CHostMetaData& entry =
        AppendEntry(result, L"runningProcess", FormatProcessIdentifier(integrityFormat, processId, image));
    entry.AppendAttribute(L"threads", ZorRpc::Format(L"%lu", snapshot.cntThreads));
    entry.AppendAttribute(L"process", image);
    if (extended)
        entry.AppendAttribute(L"pid", ZorRpc::Format(L"%lu", processId));
    entry.AppendAttribute(L"parent", ZorRpc::Format(L"%lu", snapshot.th32ParentProcessID));
    HANDLE process = nullptr;
    const DWORD error = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, processId, process);
    if (error != ERROR_SUCCESS) {
        // PID 0 and access denials are not logged; either way the entry keeps its snapshot
        // attributes.
        if (processId != 0 && error != ERROR_ACCESS_DENIED)
            ZorRpc::LogError(L"OpenProcess() for pid %lu (%.256s) failed (error %lu: %hs)", processId, image, error,
                             ZorPlatform::SystemMessageText(error));
        return;
    }
    AddOpenedProcessAttributes(entry, process, processId, extended);
    CloseHandle(process);
}

} // namespace

bool GetRunningProcesses(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    // integrityFormat also turns on the extended attributes, since the loop passes detailed ||
    // integrityFormat.
    const bool detailed = HasOption(count, arguments, L"detailed");
    const bool integrityFormat = HasOption(count, arguments, L"integrityFormat");
    // Held until return: the debug privilege stays raised over the snapshot and every process
    // query, then is put back.
    CRaisedPrivilege debug(L"SeDebugPrivilege", L"unable to acquire SeDebugPrivilege");
    std::vector<PROCESSENTRY32> processes;
    // A failed snapshot is logged, yet the result still answers true with version 2 and no
    // entries.
    if (DWORD error = CreateToolhelp32Snapshot(processes)) {
        ZorRpc::LogSysErrorCode(error, L"CreateToolhelp32Snapshot() failed");
    } else {
        // The Tcb privilege is enabled only after a successful snapshot and is not switched back
        // here.
        EnableTcbPrivilege();
        for (const PROCESSENTRY32& process : processes)
            AddProcess(result, process, detailed || integrityFormat, integrityFormat);
    }
    result.SetCommandVersion(2);
    return true;
}

bool GetProcessOwner(DWORD processId, HANDLE, wxString& userSid, wxString& userName, wxString& groupSid,
                     wxString& groupName)
{
    // Outputs are cleared first, so every false answer leaves all four empty.
    userSid.clear();
    userName.clear();
    groupSid.clear();
    groupName.clear();
    const wxString objectName = ZorRpc::Format(L"PID %lu", processId);
    try {
        // The token is opened by PID with query access; failures arrive as heap sekra::ex pointers
        // that the handler must Delete.
        sekra::token token(static_cast<pid_t>(processId), TOKEN_QUERY);
        bool resolved = ResolveOwnerName(objectName, token.GetOwner(), userSid, userName);
        // The group is resolved only when the owner was.
        resolved = resolved && ResolveGroupName(objectName, token.GetPrimaryGroup(), groupSid, groupName);
        if (resolved)
            return true;
        ZorRpc::LogError(L"couldn't resolve ownership of %s", objectName);
    } catch (sekra::ex* e) {
        // Access denied is not logged.
        if (e->GetErrWin32() != ERROR_ACCESS_DENIED)
            ZorRpc::LogSysErrorCode(e->GetErrWin32(), L"failed to get security info for %s", objectName);
        e->Delete();
    }
    return false;
}

wxString FormatProcessIdentifier(bool integrityFormat, DWORD processId, const wxString& imageName)
{
    if (integrityFormat)
        return ZorRpc::Format(L"%s%c%lu", imageName, L'\\', processId);
    return ZorRpc::Format(L"%lu", processId);
}

bool GetProcessCmdLine(HANDLE process, wxString& commandLine)
{
    std::string bytes;
    // Up to COMMAND_LINE_READ_BYTES, 4096 bytes, are read.
    if (ReadProcessCommandLine(process, COMMAND_LINE_READ_BYTES, bytes) != ERROR_SUCCESS) {
        ZorRpc::LogTrace(L"CAPI", L"GetProcessCmdLine() - unable to get command line for process handle %p", process);
        return false;
    }
    // Characters, not bytes: the cut never splits one.
    commandLine = ZorRpc::FromUtf8Lossy(bytes).Left(COMMAND_LINE_MAX_CHARS);
    return true;
}

bool EnableTcbPrivilege()
{
    HANDLE token = nullptr;
    if (OpenThreadToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, false, token) != ERROR_SUCCESS)
        return false;
    LUID_AND_ATTRIBUTES previous{};
    bool granted = false;
    LUID tcb{};
    // Without the privilege's LUID the token is closed and false returned.
    if (LookupPrivilegeValue("SeTcbPrivilege", tcb) == ERROR_SUCCESS)
        granted = SetTokenPrivileges(token, previous, LUID_AND_ATTRIBUTES{tcb, SE_PRIVILEGE_ENABLED});
    CloseHandle(token);
    return granted;
}

} // namespace ZorAgent
