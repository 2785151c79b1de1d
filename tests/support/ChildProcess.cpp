#include "support/ChildProcess.h"

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HvaTest {

CChildProcess::CChildProcess(const std::vector<std::string>& arguments)
{
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    m_Pid = fork();
    if (m_Pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    m_Input = input[1];
    m_Output = output[0];
}

CChildProcess::~CChildProcess()
{
    CloseInput();
    if (m_Pid > 0 && m_Status == -1 && waitpid(m_Pid, nullptr, WNOHANG) == 0) {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
    }
    if (m_Output >= 0)
        close(m_Output);
}

void CChildProcess::WriteInput(const std::string& bytes)
{
    size_t written = 0;
    while (m_Input >= 0 && written < bytes.size()) {
        ssize_t n = write(m_Input, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

void CChildProcess::CloseInput()
{
    if (m_Input >= 0)
        close(m_Input);
    m_Input = -1;
}

bool CChildProcess::Fill(int timeoutMs)
{
    if (m_Output < 0)
        return false;
    pollfd entry{m_Output, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) != 1)
        return false;
    char buffer[4096];
    ssize_t n = read(m_Output, buffer, sizeof buffer);
    if (n <= 0) {
        m_OutputEnded = true;
        return false;
    }
    m_Pending.append(buffer, static_cast<size_t>(n));
    return true;
}

bool CChildProcess::ReadLine(std::string& line, int timeoutMs)
{
    size_t end;
    while ((end = m_Pending.find('\n')) == std::string::npos) {
        if (!Fill(timeoutMs))
            return false;
    }
    line = m_Pending.substr(0, end);
    m_Pending.erase(0, end + 1);
    return true;
}

std::string CChildProcess::ReadAll(int timeoutMs)
{
    while (Fill(timeoutMs)) {
    }
    std::string all;
    all.swap(m_Pending);
    return all;
}

int CChildProcess::Wait()
{
    CloseInput();
    if (m_Pid <= 0)
        return -1;
    if (m_Status == -1) {
        int status = 0;
        if (waitpid(m_Pid, &status, 0) == m_Pid)
            m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    return m_Status >= 0 ? m_Status : -1;
}

bool CChildProcess::Signal(int signal)
{
    return m_Pid > 0 && m_Status == -1 && kill(m_Pid, signal) == 0;
}

int RunProgram(const std::vector<std::string>& arguments, std::string& output, const std::string& input, int timeoutMs)
{
    CChildProcess child(arguments);
    child.WriteInput(input);
    child.CloseInput();
    output = child.ReadAll(timeoutMs);
    // A program that is still talking after the time is ended by the destructor.
    return child.OutputEnded() ? child.Wait() : -1;
}

} // namespace HvaTest
