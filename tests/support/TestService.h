// A service of the platform's service manager for a test: a program copied
// into a folder of its own under the service's name, and the service's record
// under the test's platform root. When the object goes, the service is
// stopped (killed if it does not stop), its process has ended, and the record
// and the folder are gone.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "support/TempDir.h"

namespace HvaTest {

class CTestService {
public:
    // program: the program to copy, by default the small service program
    // (tests/support/ServiceProgram.cpp) in the given mode (none for others).
    CTestService(const std::string& name, const std::string& mode = "run",
                 const std::vector<std::string>& dependencies = {}, const std::string& displayName = std::string(),
                 const std::string& program = ServiceProgram());
    ~CTestService();
    CTestService(const CTestService&) = delete;
    CTestService& operator=(const CTestService&) = delete;

    static std::string ServiceProgram();

    const std::string& Name() const { return m_name; }
    const CTempDir& Folder() const { return m_folder; }
    const std::string& Program() const { return m_program; }
    // What the small service program does when it starts next.
    void SetMode(const std::string& mode);

    // The recorded state, SERVICE_STOPPED without a status.
    ZorPlatform::DWORD State() const;
    // The process that the record names, 0 without a status.
    int Process() const;
    bool WaitForState(ZorPlatform::DWORD state, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Starts or stops it through the service manager and waits for the state.
    bool Start();
    bool Stop();

private:
    std::string m_name;
    CTempDir m_folder;
    std::string m_program;
};

// True once the process has ended (a zombie counts as ended).
bool ProcessEnded(int pid);
// Stops the service, when its record says it runs, through the service
// manager and waits until its process has ended (killed if it does not stop):
// a test ends the services it started.
void StopServiceProcess(const std::string& name);

} // namespace HvaTest
