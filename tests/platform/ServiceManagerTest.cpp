// The service manager's side: records found without regard to case, stale
// statuses, services started detached and stopped with their stop request,
// active dependents, and the systemd form with a stand-in systemctl.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ProcessSnapshot.h"
#include "platform/Services.h"
#include "platform/SystemMessages.h"
#include "platform/TextFiles.h"
#include "support/TempDir.h"
#include "support/TestService.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using HvaTest::CTempDir;
using HvaTest::CTestService;

namespace {

// Name of the running gtest case, added to service names so each test works on records of its own.
std::string TestName()
{
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Reads /proc/<pid>/stat and returns the parent id it parses; a failed read or parse gives 0.
pid_t ParentOf(DWORD pid)
{
    std::string text;
    CProcessStat stat;
    // The && means ParseProcessStat only ever sees text that was actually read.
    return ReadTextFile("/proc/" + std::to_string(pid) + "/stat", text) == 0 && ParseProcessStat(text, stat)
               ? stat.parent
               : 0;
}

// Keeps only the names, in the order the enumeration returned them, so that whole lists can be
// compared with one EXPECT_EQ.
std::vector<std::string> Names(const std::vector<ENUM_SERVICE_STATUS_PROCESS>& services)
{
    std::vector<std::string> names;
    for (const ENUM_SERVICE_STATUS_PROCESS& service : services)
        names.push_back(service.serviceName);
    return names;
}

// Writes raw bytes as the service's status record without going through SetServiceStatus, so a
// test can build any record it likes; the folder is created first because the write needs it to
// exist.
void WriteStatus(const std::string& name, const std::string& text)
{
    std::filesystem::create_directories(ServiceRecordDirectory(name));
    HvaTest::WriteFileBytes(ServiceRecordDirectory(name) + "/status", text);
}

} // namespace

TEST(ServiceManager, RecordsAreFoundWithoutRegardToCaseAndNamesStayInTheirFolder)
{
    // The record is created in mixed case; the lookups below use lower and upper case, and
    // FindServiceName reports the stored spelling.
    CTestService service("Svc-Case-" + TestName(), "run", {}, "Case Service");
    std::string stored;
    ASSERT_EQ(FindServiceName("svc-case-" + TestName(), stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, service.Name());
    EXPECT_EQ(FindServiceName("svc-other", stored), ERROR_SERVICE_DOES_NOT_EXIST);
    QUERY_SERVICE_CONFIG config;
    ASSERT_EQ(QueryServiceConfig("SVC-CASE-" + TestName(), config), ERROR_SUCCESS);
    EXPECT_EQ(config.displayName, "Case Service");
    EXPECT_EQ(config.binaryPathName, service.Program());

    std::vector<ENUM_SERVICE_STATUS_PROCESS> services;
    ASSERT_EQ(EnumServicesStatus(SERVICE_STATE_ALL, services), ERROR_SUCCESS);
    // This record is the only one present, so the enumeration lists exactly it. Because it was
    // never started, it reads stopped and is missing from the SERVICE_ACTIVE list below.
    ASSERT_EQ(Names(services), std::vector<std::string>{service.Name()});
    EXPECT_EQ(services[0].displayName, "Case Service");
    EXPECT_EQ(services[0].status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(EnumServicesStatus(SERVICE_ACTIVE, services), ERROR_SUCCESS);
    EXPECT_TRUE(services.empty());

    // An empty name, a dot entry or a name with a slash would point outside the service's own
    // record folder, so create, query and start each refuse it with ERROR_INVALID_NAME.
    for (const char* name : {"", ".", "..", "../services", "a/b"}) {
        SERVICE_STATUS status;
        EXPECT_EQ(CreateService(name, SERVICE_DEMAND_START), ERROR_INVALID_NAME) << name;
        EXPECT_EQ(QueryServiceStatus(name, status), ERROR_INVALID_NAME) << name;
        EXPECT_EQ(StartService(name), ERROR_INVALID_NAME) << name;
    }
    QUERY_SERVICE_CONFIG twoLines;
    // A newline in a value would add a line of its own to the record, here a StartType, so
    // CreateService refuses the whole config.
    twoLines.displayName = "one\nStartType=2";
    EXPECT_EQ(CreateService("svc-lines", twoLines), ERROR_INVALID_PARAMETER);
}

// A status is the service's only while its process runs: an ended process, or
// a process id that a later process reuses, reads stopped.
TEST(ServiceManager, AStatusWhoseProcessIsGoneReadsStopped)
{
    const std::string self = std::to_string(getpid());
    struct Case {
        const char* what;
        std::string record;
        DWORD state;
        DWORD exitCode;
    };
    SERVICE_STATUS running;
    running.dwCurrentState = SERVICE_RUNNING;
    // SetServiceStatus called from this process writes a record that names this process, and its
    // bytes become the live case.
    ASSERT_EQ(SetServiceStatus("svc-alive", running), ERROR_SUCCESS);
    const std::string alive = HvaTest::ReadFileBytes(ServiceRecordDirectory("svc-alive") + "/status");
    // Status fields without any process lines; each case adds its own.
    const std::string head = "State=4\nControlsAccepted=1\nWin32ExitCode=0\nCheckPoint=0\nWaitHint=0\n";
    // The second case names this test's own pid but with start time 1, which does not match it, so
    // the pid counts as reused. A running record whose process is gone reads stopped with
    // ERROR_PROCESS_ABORTED, while a recorded stop keeps its own exit code, 5.
    const Case cases[] = {
        {"this process", alive, SERVICE_RUNNING, 0},
        {"an id that another process now has", head + "ProcessId=" + self + "\nProcessStartTime=1\n", SERVICE_STOPPED,
         ERROR_PROCESS_ABORTED},
        {"no process id", head, SERVICE_STOPPED, ERROR_PROCESS_ABORTED},
        {"stopped with an exit code", "State=1\nControlsAccepted=0\nWin32ExitCode=5\nCheckPoint=0\nWaitHint=0\n",
         SERVICE_STOPPED, 5},
    };
    for (const Case& c : cases) {
        WriteStatus("svc-stale", c.record);
        SERVICE_STATUS_PROCESS status;
        ASSERT_EQ(QueryServiceStatusEx("svc-stale", status), ERROR_SUCCESS) << c.what;
        EXPECT_EQ(status.dwCurrentState, c.state) << c.what;
        EXPECT_EQ(status.dwWin32ExitCode, c.exitCode) << c.what;
        // Only a live record reports a process id; every stopped result reports 0.
        EXPECT_EQ(status.dwProcessId, c.state == SERVICE_RUNNING ? static_cast<DWORD>(getpid()) : 0u) << c.what;
    }

    // A service that ends at once, without a word: start-pending, then stopped.
    CTestService crashing("svc-crash", "exit");
    // The "exit" program ends without reporting any status, so the stopped state and the aborted
    // code come from the manager alone.
    ASSERT_EQ(StartService(crashing.Name()), ERROR_SUCCESS);
    ASSERT_TRUE(crashing.WaitForState(SERVICE_STOPPED));
    SERVICE_STATUS status;
    ASSERT_EQ(QueryServiceStatus(crashing.Name(), status), ERROR_SUCCESS);
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(SystemMessageText(status.dwWin32ExitCode), "The process terminated unexpectedly.");
}

TEST(ServiceManager, StartRunsTheProgramDetachedAndStopSendsTheStopRequest)
{
    CTestService service("svc-run");
    ASSERT_EQ(StartService(service.Name()), ERROR_SUCCESS);
    ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
    SERVICE_STATUS_PROCESS status;
    ASSERT_EQ(QueryServiceStatusEx(service.Name(), status), ERROR_SUCCESS);
    ASSERT_NE(status.dwProcessId, 0u);
    const pid_t pid = static_cast<pid_t>(status.dwProcessId);
    // The started process must not be this test's child, must run in its own session, and must
    // have /dev/null as stdin.
    EXPECT_NE(ParentOf(status.dwProcessId), getpid()) << "the service is not the caller's child";
    EXPECT_NE(getsid(pid), getsid(0)) << "the service runs in a session of its own";
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(status.dwProcessId) + "/fd/0"), "/dev/null");
    EXPECT_EQ(StartService(service.Name()), ERROR_SERVICE_ALREADY_RUNNING);

    SERVICE_STATUS_PROCESS before;
    // StopService reports the status from before the request. The stop is not waited for, so the
    // test waits for the stopped record and then for the process to end.
    ASSERT_EQ(StopService(service.Name(), before), ERROR_SUCCESS);
    EXPECT_EQ(before.dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return HvaTest::ProcessEnded(static_cast<int>(status.dwProcessId)); }));
    // Once the service is stopped, a second stop is refused as not active.
    EXPECT_EQ(StopService(service.Name(), before), ERROR_SERVICE_NOT_ACTIVE);
    // Stopped, it starts again.
    EXPECT_TRUE(service.Start());
}

TEST(ServiceManager, AProgramThatCannotRunIsReported)
{
    CTestService missing("svc-missing");
    // Removing the program after the record exists makes the start fail; the same code is kept as
    // the stopped service's exit code.
    std::filesystem::remove(missing.Program());
    EXPECT_EQ(StartService(missing.Name()), ERROR_PATH_NOT_FOUND);
    SERVICE_STATUS status;
    ASSERT_EQ(QueryServiceStatus(missing.Name(), status), ERROR_SUCCESS);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_PATH_NOT_FOUND);

    CTestService notExecutable("svc-text");
    // Mode 0600 clears every execute bit.
    chmod(notExecutable.Program().c_str(), 0600);
    // root may run anything with an execute bit, and nothing without one.
    EXPECT_EQ(StartService(notExecutable.Name()), ERROR_ACCESS_DENIED);

    // A record with no program fails the start as path not found, while a name with no record at
    // all fails as a missing service.
    CreateService("svc-no-program", SERVICE_DEMAND_START);
    EXPECT_EQ(StartService("svc-no-program"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(StartService("svc-no-record"), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(ServiceManager, ActiveDependentsAreListed)
{
    CTestService main("svc-main");
    // Dependency names match without regard to case ("SVC-MAIN"), and one match among several
    // dependencies is enough. svc-dep-c is never started, and svc-unrelated depends only on
    // another service.
    CTestService first("svc-dep-a", "run", {"SVC-MAIN"}, "Dependent A");
    CTestService second("svc-dep-b", "run", {"svc-other", "svc-main"});
    CTestService stopped("svc-dep-c", "run", {"svc-main"});
    CTestService unrelated("svc-unrelated", "run", {"svc-other"});
    for (CTestService* service : {&main, &first, &second, &unrelated})
        ASSERT_TRUE(service->Start()) << service->Name();
    std::vector<ENUM_SERVICE_STATUS_PROCESS> dependents;
    ASSERT_EQ(EnumDependentServices("svc-main", SERVICE_ACTIVE, dependents), ERROR_SUCCESS);
    EXPECT_EQ(Names(dependents), (std::vector<std::string>{"svc-dep-a", "svc-dep-b"}));
    EXPECT_EQ(dependents[0].displayName, "Dependent A");
    // With no display name given, the name itself is listed.
    EXPECT_EQ(dependents[1].displayName, "svc-dep-b");
    ASSERT_EQ(EnumDependentServices("svc-main", SERVICE_STATE_ALL, dependents), ERROR_SUCCESS);
    EXPECT_EQ(Names(dependents), (std::vector<std::string>{"svc-dep-a", "svc-dep-b", "svc-dep-c"}));
    // Asking for the dependents of a service that has no record is an error, not an empty list.
    EXPECT_EQ(EnumDependentServices("svc-none", SERVICE_ACTIVE, dependents), ERROR_SERVICE_DOES_NOT_EXIST);
}

// On a host that systemd runs, a service with a unit is started and stopped
// through systemctl; one without a unit still runs its program.
TEST(ServiceManager, SystemdUnitsAreStartedAndStoppedWithSystemctl)
{
    CTempDir host;
    // This folder is what makes the host count as run by systemd once SetSystemdRuntimeDirectory
    // points at it.
    std::filesystem::create_directories(host.File("run/systemd/system"));
    std::filesystem::create_directories(host.File("bin"));
    const std::string log = host.File("systemctl.log");
    // The script logs every call's arguments. For show it answers loaded only when the fifth
    // argument, the unit name after "--", is svc-unit.service.
    HvaTest::WriteFileBytes(host.File("bin/systemctl"),
                            "#!/bin/sh\n"
                            "echo \"$*\" >> '" + log + "'\n"
                            "if [ \"$1\" = show ]; then\n"
                            "  if [ \"$5\" = svc-unit.service ]; then echo loaded; else echo not-found; fi\n"
                            "fi\n");
    chmod(host.File("bin/systemctl").c_str(), 0755);
    // The old PATH and runtime folder are saved so that both can be restored before the log is
    // checked.
    const std::string path = std::getenv("PATH");
    setenv("PATH", (host.File("bin") + ":" + path).c_str(), 1);
    const std::string runtime = SystemdRuntimeDirectory();
    SetSystemdRuntimeDirectory(host.File("run/systemd/system"));

    CTestService unit("svc-unit");
    CTestService plain("svc-plain");
    SERVICE_STATUS_PROCESS status;
    EXPECT_EQ(StartService(unit.Name()), ERROR_SUCCESS);
    EXPECT_EQ(StopService(unit.Name(), status), ERROR_SUCCESS);
    // The script's start only logs, so no program runs and the record stays stopped.
    EXPECT_EQ(unit.State(), SERVICE_STOPPED) << "the stand-in runs nothing";
    // svc-plain's unit reads not-found, so its own program is started and stopped directly.
    EXPECT_TRUE(plain.Start());
    EXPECT_TRUE(plain.Stop());

    SetSystemdRuntimeDirectory(runtime);
    setenv("PATH", path.c_str(), 1);
    // Each start and stop first asks for the unit's LoadState. Only the loaded unit then gets a
    // systemctl start or stop; the plain service makes just the two show calls.
    EXPECT_EQ(HvaTest::ReadFileBytes(log), "show --property=LoadState --value -- svc-unit.service\n"
                                           "start -- svc-unit.service\n"
                                           "show --property=LoadState --value -- svc-unit.service\n"
                                           "stop -- svc-unit.service\n"
                                           "show --property=LoadState --value -- svc-plain.service\n"
                                           "show --property=LoadState --value -- svc-plain.service\n");
}
