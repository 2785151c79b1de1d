// The service whose files an installation replaces: stopped before, started
// again after when it ran. The installer's environment names it (Installer.h):
// a service record, whose running process gets the service stop (SIGTERM) and
// is started again from its program without arguments, or a systemd unit,
// stopped and started with systemctl.
#pragma once

#include <string>

namespace ZorPlatform {

class CInstallerLog;

class CServiceControl {
public:
    // The service of the installer's environment; none when it names none.
    static CServiceControl FromEnvironment();

    bool HasService() const { return !m_name.empty(); }
    // Stops the service when it runs; false when it did not stop. Only a
    // process whose program lies in the target folder is taken for the
    // service: a record left by a process that ended names no other program.
    bool Stop(const std::string& targetFolder, CInstallerLog& log);
    // Starts the service again when Stop stopped it; false when it did not
    // reach running.
    bool Start(CInstallerLog& log);

private:
    bool StopRecord(const std::string& targetFolder, CInstallerLog& log);
    bool StartRecord(CInstallerLog& log);
    bool RunSystemctl(const std::string& verb, CInstallerLog& log, bool logFailure = true);

    std::string m_name;
    bool m_systemd = false;
    bool m_wasRunning = false;
    // The program of the record's process, started again.
    std::string m_program;
};

// A service of the package (its ServiceInstall and ServiceControl rows):
// started and waited for until it runs, false when it cannot be started or
// ends first; stopped (a stopped one stays so) and waited for until it is.
bool StartServiceAndWait(const std::string& name, CInstallerLog& log);
bool StopServiceAndWait(const std::string& name, CInstallerLog& log);

} // namespace ZorPlatform
