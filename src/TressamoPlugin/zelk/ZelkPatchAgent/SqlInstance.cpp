/*
 * Installs the add-on's database instance by running the setup program with a generated command
 * line, unless the service manager already knows the instance's service. InstallDatabaseInstance
 * calls InstallOrRemoveSqlInstance, which asks SqlInstanceExists first and then RunSetupProgram. A
 * result other than 0 becomes a reported restart or failure message.
 */
#include "zelk/ZelkPatchAgent/SqlInstance.h"

#include "platform/Installer.h"
#include "platform/LastError.h"
#include "platform/MessageTables.h"
#include "platform/Processes.h"
#include "platform/Services.h"
#include "platform/Waits.h"
#include "platform/WipingString.h"
#include "zelk/ZelkPatchAgent/ErrorReport.h"
#include "zelk/ZelkPatchAgent/PatchAgentState.h"
#include "zelk/common/CommonUtility.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"SqlInstance";

// Runs the setup program with the command line for at most the installation
// time-out; a program that outlives it keeps running.
DWORD RunSetupProgram(std::u16string_view commandLine)
{
    const std::u16string& program = SQLSetupProgramPath();
    WriteDebugLog(8, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] Running '%s'", program.c_str());
    CCreatedProcess process;
    // A non-zero start result is the Win32 error of the failed start and ends the run with no
    // wait.
    if (const DWORD started = CreateProcess(program, commandLine, CREATE_NO_WINDOW, process))
        return started;
    const DWORD timeout = GetRegDWORD();
    WriteDebugLog(5, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] Time-out for sql install [%d]", static_cast<int>(timeout));
    // GetExitCode writes into result, so the exit code is returned only after a finished wait and
    // a successful read.
    DWORD result = process.Wait(timeout);
    if (result == WAIT_OBJECT_0 && process.GetExitCode(result)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] return-code from SQL.exe [%d]", static_cast<int>(result));
        return result;
    }
    // A time-out keeps 258 (WAIT_TIMEOUT) as the result; a failed wait or a failed exit-code read
    // returns the thread's last error instead.
    if (result != WAIT_TIMEOUT)
        result = GetLastError();
    WriteDebugLog(4, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] WaitForSingleObject return %d", static_cast<int>(result));
    return result;
}

} // namespace

DWORD SqlInstanceExists(bool& exists)
{
    // exists is cleared first, so every error path leaves it false; a missing service is no error
    // and gives 0 with exists false.
    exists = false;
    std::string stored;
    const DWORD found = FindServiceName(ZELK_SQL_SERVICE, stored);
    if (found == ERROR_SERVICE_DOES_NOT_EXIST)
        return ERROR_SUCCESS;
    // Only a successful lookup sets exists; any other lookup error is returned with exists false.
    exists = found == ERROR_SUCCESS;
    return found;
}

DWORD InstallOrRemoveSqlInstance(const char16_t* adminPassword, bool remove)
{
    if (remove)
        return ERROR_NOT_SUPPORTED;
    bool exists = false;
    // An error from the existence query ends the install before any command line is built.
    if (const DWORD asked = SqlInstanceExists(exists))
        return asked;
    if (exists)
        return ERROR_SUCCESS;
    // The line holds the password: it is wiped with the buffer.
    CWipingU16String command(SQL_INSTALL_COMMAND_SIZE, u'\0');
    // A non-zero build result is passed on cast to DWORD, so -1 would come back as 0xFFFFFFFF.
    if (const std::int32_t built = GenSQLInstallCommand(command.data(), adminPassword)) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] GenSQLInstallCommand return %d", built);
        return static_cast<DWORD>(built);
    }
    return RunSetupProgram(command.c_str());
}

bool IsRestartRequest(DWORD result)
{
    // Only the low 16 bits count, so 0x80070BC2 is a restart request because its low word 0x0BC2
    // is 3010, ERROR_SUCCESS_REBOOT_REQUIRED.
    const DWORD low = result & 0xFFFF;
    return low == ERROR_SUCCESS_REBOOT_INITIATED || low == ERROR_SUCCESS_REBOOT_REQUIRED;
}

bool InstallDatabaseInstance(const char16_t* adminPassword)
{
    const DWORD result = InstallOrRemoveSqlInstance(adminPassword, false);
    WriteDebugLog(4, SOURCE, __LINE__, u"EndItem -- dwRet:[%d]", static_cast<int>(result));
    if (result == ERROR_SUCCESS)
        return true;
    // The failure message's insert is u"100" for a 2008 R2 setup and u"90" for every other
    // database type.
    const char16_t* folder = PatchAgentState().databaseType == SqlSetupType::Sql2008R2 ? u"100" : u"90";
    const std::u16string text =
        IsRestartRequest(result) ? AgentMessage(MSG_SQL_RESTART) : AgentMessage(MSG_SQL_FAILED, {TextInsert(folder)});
    WriteDebugLog(4, SOURCE, __LINE__, u"%ls", text.c_str());
    ReportError(text, result);
    return false;
}
