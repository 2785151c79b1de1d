// The simulated filter driver run by a test: the stand-in program started on
// the test's platform root, and its simulator port, through which the test
// feeds its channels, makes requests fail or wait, and reads what each
// request carried.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"

namespace HvaTest {

class CSimulatedDriver {
public:
    struct CRequest {
        std::uint32_t code = 0;
        std::uint32_t status = 0;
        std::uint32_t outputLength = 0;
        std::string input;  // with the data of a direct request
    };
    struct CState {
        std::uint32_t controlHandles = 0;
        std::uint32_t logChannels = 0;
        std::uint32_t sslChannels = 0;
        std::uint32_t heldRequests = 0;
        std::uint32_t configurationLength = 0;
    };

    // Starts the program with the arguments and waits until it serves.
    explicit CSimulatedDriver(const std::vector<std::string>& arguments = {});
    // Stops it with SIGTERM.
    ~CSimulatedDriver();

    bool Ready() const { return m_ready; }
    static std::string Program();
    // Sends the program a signal; false when it no longer runs.
    bool Signal(int signal) { return m_process.Signal(signal); }

    // channel 0 the log channel, 1 the SSL channel.
    void Inject(std::uint32_t channel, const std::string& bytes, bool held = false);
    void Fail(std::uint32_t code, std::uint32_t error);
    void SetHandleLimit(std::uint32_t limit);
    void Hold(std::uint32_t code, bool hold);
    // Index and MAC bytes of each interface.
    void SetInterfaces(const std::vector<std::pair<std::uint32_t, std::string>>& interfaces);
    std::vector<CRequest> Journal();
    // The requests of the journal with the code.
    std::vector<CRequest> Requests(std::uint32_t code);
    CState State();

private:
    // Sends a command; its answer's data (the status must be 0).
    std::string Command(std::uint32_t command, const std::string& data);

    CChildProcess m_process;
    bool m_ready = false;
};

// Little-endian words of records and frames.
std::string Word(std::uint32_t value);
std::uint32_t WordAt(const std::string& bytes, size_t offset);

} // namespace HvaTest
