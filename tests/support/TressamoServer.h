// The antivirus server stand-in (tressamo_server, src/platform/standins) as
// the peer of the add-on's pipes: started in the test's platform root with a
// records folder and a state file of its own in a temporary directory, and
// ended when the object goes. Its records hold each request exactly as it
// arrived; its state file gives the answers and knobs (see the stand-in's
// CommandHandler.h and TressaCommands.cpp).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace HvaTest {

class CChildProcess;

class CTressamoServer {
public:
    using State = std::map<std::string, std::string>;
    // Pipe labels of the records.
    static constexpr const char* LOG_SERVER = "log_server";
    static constexpr const char* COMMAND_HANDLER = "command_handler";

    // runAs: a command that the program runs under (setpriv ...); its folder
    // is then open to every account.
    explicit CTressamoServer(const State& state = {}, const std::vector<std::string>& runAs = {});
    ~CTressamoServer();
    CTressamoServer(const CTressamoServer&) = delete;
    CTressamoServer& operator=(const CTressamoServer&) = delete;

    static std::string Program();

    // True once it serves; otherwise Output tells why (and ExitStatus how it ended).
    bool Started() const { return m_started; }
    std::string Output();
    int ExitStatus();

    // Rewrites the state file; values are written escaped.
    void SetState(const State& state);
    // Each request of a pipe, in the order the stand-in kept them (requests
    // that overlap, in either order).
    std::vector<std::string> Records(const std::string& label) const { return Records(label, ""); }
    // The sizes of each request's messages, as "1024 1024 952".
    std::vector<std::string> MessageSizes(const std::string& label) const;
    bool WaitForRecords(const std::string& label, size_t count) const;
    // A marker file of the stand-in ("ready": "<pid> <tick>", "held").
    std::string Marker(const std::string& name) const;
    bool WaitForMarker(const std::string& name) const;
    // Frees one instance that the "hold" knob took.
    void Release();

private:
    std::vector<std::string> Records(const std::string& label, const std::string& extension) const;

    CTempDir m_dir;
    std::unique_ptr<CChildProcess> m_process;
    std::string m_output;
    bool m_started = false;
};

} // namespace HvaTest
