// A program run by a test or benchmark (curl, openssl), with its standard input
// and its merged standard output and error on pipes.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace HvaTest {

class CChildProcess {
public:
    explicit CChildProcess(const std::vector<std::string>& arguments);
    // Ends the program if it still runs, then waits for it.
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
    // Everything up to the end of the output.
    std::string ReadAll(int timeoutMs);
    bool OutputEnded() const { return m_OutputEnded; }
    // The exit status, or -1 when the program did not exit normally.
    int Wait();
    // Sends a signal to the running program; false when it is not running.
    bool Signal(int signal);

private:
    bool Fill(int timeoutMs);

    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
    std::string m_Pending;
    int m_Status = -1;
    bool m_OutputEnded = false;
};

// Runs a program to its end; returns its exit status and its output.
int RunProgram(const std::vector<std::string>& arguments, std::string& output, const std::string& input = "",
               int timeoutMs = 60000);

} // namespace HvaTest
