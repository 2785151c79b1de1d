// A stand-in of the antivirus product (src/standins) as the peer of
// the add-on: started with "serve", a records folder and a state file of its
// own in a temporary directory, and ended when the object goes. Its records
// hold each request exactly as it arrived; its state file gives the answers
// and knobs (see each stand-in's Main.cpp).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace HvaTest {

class CChildProcess;

class CStandinProcess {
public:
    using State = std::map<std::string, std::string>;

    // runAs: a command that the program runs under (setpriv ...); its folder
    // is then open to every account.
    CStandinProcess(const std::string& program, const State& state, const std::vector<std::string>& runAs);
    ~CStandinProcess();
    CStandinProcess(const CStandinProcess&) = delete;
    CStandinProcess& operator=(const CStandinProcess&) = delete;

    // True once it serves; otherwise Output tells why (and ExitStatus how it ended).
    bool Started() const { return m_started; }
    std::string Output();
    int ExitStatus();

    // Rewrites the state file; values are written escaped.
    void SetState(const State& state);
    // Each request of a label, in the order the stand-in kept them (requests
    // that overlap, in either order).
    std::vector<std::string> Records(const std::string& label) const { return Records(label, ""); }
    // The sizes of each request's messages, as "1024 1024 952".
    std::vector<std::string> MessageSizes(const std::string& label) const;
    bool WaitForRecords(const std::string& label, size_t count) const;
    // A marker file of the stand-in ("ready": "<pid> <tick>", "held").
    std::string Marker(const std::string& name) const;
    bool WaitForMarker(const std::string& name) const;
    // Writes the "release" marker that a held answer waits for.
    void Release();

private:
    std::vector<std::string> Records(const std::string& label, const std::string& extension) const;

    CTempDir m_dir;
    std::unique_ptr<CChildProcess> m_process;
    std::string m_output;
    bool m_started = false;
};

} // namespace HvaTest
