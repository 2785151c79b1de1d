#include "zelk/ZelkClientAgent/LaunchApplication.h"

#include "platform/Environment.h"
#include "platform/LastError.h"
#include "platform/Processes.h"
#include "platform/Waits.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"

using namespace ZorPlatform;

namespace {

// The command line as it would be typed: the quoted program, the arguments.
std::u16string CommandText(const std::u16string& program, const std::vector<std::u16string>& arguments)
{
    std::u16string text = u"\"" + program + u"\"";
    for (const std::u16string& argument : arguments)
        text += u" " + argument;
    return text;
}

DWORD WaitForExit(CCreatedProcess& process, const std::u16string& program)
{
    const DWORD waited = process.Wait(MillisecondsSetting(LAUNCH_WAIT_SETTING, LAUNCH_WAIT_MS));
    if (waited == WAIT_TIMEOUT) {
        // Whatever it started goes with it, so nothing it left runs on.
        process.TerminateProcessGroup();
        process.Wait(INFINITE);
        AgentLog(LOG4X_ERROR, u"[LaunchApplication] %s did not end in time and was stopped", program.c_str());
        return WAIT_TIMEOUT;
    }
    DWORD exitCode = 0;
    if (waited != WAIT_OBJECT_0 || !process.GetExitCode(exitCode))
        return GetLastError();
    return exitCode;
}

} // namespace

DWORD LaunchApplication(const std::u16string& program, const std::vector<std::u16string>& arguments, bool wait)
{
    AgentLog(LOG4X_INFO, u"[LaunchApplication] szCommand: %s", CommandText(program, arguments).c_str());
    CCreatedProcess process;
    const DWORD started =
        CreateProcessWithArguments(program, arguments, CREATE_NEW_PROCESS_GROUP, STARTF_USESTDHANDLES, process);
    if (started != ERROR_SUCCESS) {
        AgentLog(LOG4X_ERROR, u"CreateProcess %s failed! err = %d", program.c_str(), static_cast<int>(started));
        return started;
    }
    return wait ? WaitForExit(process, program) : 0;
}
