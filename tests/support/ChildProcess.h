// A program run by a test or benchmark (curl, openssl, the agent), with its
// standard input and its merged standard output and error on pipes. Its
// output is kept whole, so that a failure can show what the program said, and
// read while the test waits for the program, so that a full pipe never stops
// it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace HvaTest {

class CChildProcess {
public:
    explicit CChildProcess(const std::vector<std::string>& arguments);
    // Ends the program as End() does.
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Started() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    void WriteInput(const std::string& bytes);
    void CloseInput();
    // The next line without its line end; false at the end of the output or
    // when nothing comes within the time.
    bool ReadLine(std::string& line, int timeoutMs);
    // Everything not yet read up to the end of the output.
    std::string ReadAll(int timeoutMs);
    bool OutputEnded() const { return m_OutputEnded; }
    // The exit status, or -1 when the program did not exit normally.
    int Wait();
    // Sends a signal to the running program; false when it is not running.
    bool Signal(int signal);
    // Ends the program if it still runs (SIGTERM, then SIGKILL when it does
    // not end within a generous time) and waits for it.
    void End();

    // False once the program has ended (it is reaped then).
    bool Running();
    // Waits until the condition holds while the program runs, taking in its
    // output meanwhile. False once the limit passed or the program ended
    // without the condition holding (it is asked once more after the end).
    bool WaitWhileRunning(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // How the program ended: "exited with status 3", "was killed by signal 11
    // (Segmentation fault), core dumped", or "is still running".
    std::string ExitText();
    // Everything the program wrote so far, read lines included.
    const std::string& Output();

private:
    using Clock = std::chrono::steady_clock;

    bool Fill(int timeoutMs);
    bool ReadOutput();
    // Takes in output until the time or until the program ends.
    void Pump(Clock::time_point until);
    bool Reap(int options);
    void CloseOutput();

    pid_t m_Pid = -1;
    int m_PidFd = -1;
    int m_Input = -1;
    int m_Output = -1;
    std::string m_Pending;
    std::string m_All;
    int m_WaitStatus = 0;
    bool m_Ended = false;
    bool m_StatusLost = false;
    bool m_OutputEnded = false;
};

// Runs a program to its end; returns its exit status and its output.
int RunProgram(const std::vector<std::string>& arguments, std::string& output, const std::string& input = "",
               int timeoutMs = 60000);

} // namespace HvaTest
