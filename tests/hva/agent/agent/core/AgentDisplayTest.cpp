// Which starts of hv_agent look for a display: the service never does,
// whatever DISPLAY says; a console start does, and without a display runs
// hidden and says why in one line. A display that nobody serves listens
// where Xlib connects for it and counts who comes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "support/EnvironmentVariable.h"
#include "support/TestService.h"
#include "support/WaitUntil.h"

namespace HvaTest {
namespace {

constexpr int START_TIMEOUT_MS = 90000;
constexpr const char* SOCKET_FOLDER = "/tmp/.X11-unix";

// Display :N of a server that accepts and closes every connection: Xlib tries
// the abstract socket "@/tmp/.X11-unix/XN" first, then the file of that name.
class CUnservedDisplay {
public:
    CUnservedDisplay()
    {
        mkdir(SOCKET_FOLDER, 01777);
        for (int number = 700; number < 1000 && m_number < 0; ++number) {
            if (Listen(number))
                m_number = number;
        }
        if (m_number >= 0 && pipe2(m_stop, O_CLOEXEC) == 0)
            m_acceptor = std::thread([this] { Accept(); });
    }
    ~CUnservedDisplay()
    {
        if (m_acceptor.joinable()) {
            (void)!write(m_stop[1], "x", 1);
            m_acceptor.join();
        }
        for (int fd : {m_abstract, m_file, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                close(fd);
        }
        if (m_number >= 0)
            unlink(Path(m_number).c_str());
    }

    bool IsOk() const { return m_acceptor.joinable(); }
    std::string Name() const { return ":" + std::to_string(m_number); }
    int Connections() const { return m_connections; }

private:
    static std::string Path(int number) { return std::string(SOCKET_FOLDER) + "/X" + std::to_string(number); }
    static int Bound(const std::string& path, bool abstract)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        return fd;
    }
    // Both names of the display, or neither (one of them is taken).
    bool Listen(int number)
    {
        if (std::filesystem::exists(Path(number)))
            return false;
        m_abstract = Bound(Path(number), true);
        if (m_abstract < 0)
            return false;
        m_file = Bound(Path(number), false);
        if (m_file >= 0)
            return true;
        close(m_abstract);
        m_abstract = -1;
        return false;
    }
    void Accept()
    {
        for (;;) {
            pollfd fds[] = {{m_stop[0], POLLIN, 0}, {m_abstract, POLLIN, 0}, {m_file, POLLIN, 0}};
            if (poll(fds, 3, -1) < 0 || fds[0].revents != 0)
                return;
            for (int i = 1; i < 3; ++i) {
                if (fds[i].revents == 0)
                    continue;
                const int connection = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    ++m_connections;
                    close(connection);
                }
            }
        }
    }

    int m_number = -1;
    int m_abstract = -1;
    int m_file = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
};

// The process whose program is the file; 0 when none runs it.
pid_t ProcessOf(const std::string& program)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == program)
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return 0;
}

bool HasEnvironment(pid_t pid, const std::string& variable)
{
    const std::string environment = ReadFileBytes("/proc/" + std::to_string(pid) + "/environ");
    return environment.find(std::string(1, '\0') + variable + '\0') != std::string::npos ||
           environment.rfind(variable + '\0', 0) == 0;
}

// The proof that the service opens no display connection: the display that
// its DISPLAY names counts no connection over its whole run, although the
// service's environment names it, and a console start on the same display
// does connect.
TEST(AgentDisplayTest, TheServiceNeverConnectsToTheDisplayItsEnvironmentNames)
{
    CUnservedDisplay display;
    ASSERT_TRUE(display.IsOk());
    CEnvironmentVariable named("DISPLAY", display.Name());

    const std::uint16_t port = FreePort();
    CTestService service("hv_agent", std::string(), {}, "Halvane Agent", CAgentProcess::AgentProgram());
    WriteFileBytes(service.Folder().File("hv_agent.ini"), "ListenPort=" + std::to_string(port) + "\n");
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(WaitForListener(port, START_TIMEOUT_MS));
    const pid_t agent = ProcessOf(service.Program());
    ASSERT_NE(agent, 0);
    EXPECT_TRUE(HasEnvironment(agent, "DISPLAY=" + display.Name()));
    ASSERT_TRUE(service.Stop());
    EXPECT_TRUE(WaitUntil([&] { return ProcessOf(service.Program()) == 0; }));
    EXPECT_EQ(display.Connections(), 0);

    // The same display is looked for by a console start, which finds it
    // unserved.
    const std::uint16_t consolePort = FreePort();
    CAgentProcess console({"-t", "-d", "-w", service.Folder().Path(), "-p", std::to_string(consolePort)});
    std::string line;
    ASSERT_TRUE(console.ReadLine(line, START_TIMEOUT_MS));
    EXPECT_NE(line.find("The agent's window stays hidden: the display \"" + display.Name() + "\" cannot be opened."),
              std::string::npos)
        << line;
    EXPECT_GE(display.Connections(), 1);
    ASSERT_TRUE(WaitForListener(consolePort, START_TIMEOUT_MS));
    console.Signal(SIGINT);
    console.ReadAll(START_TIMEOUT_MS);
    EXPECT_EQ(console.Wait(), 0);
}

// Without a display a console start runs hidden, says why in its first line
// and stops as it always did.
TEST(AgentDisplayTest, AConsoleStartWithoutADisplayRunsHiddenAndSaysWhy)
{
    CEnvironmentVariable none("DISPLAY", nullptr);
    CTempDir work;
    const std::uint16_t port = FreePort();
    CAgentProcess agent({"-t", "-d", "-w", work.Path(), "-p", std::to_string(port)});
    std::string line;
    ASSERT_TRUE(agent.ReadLine(line, START_TIMEOUT_MS));
    EXPECT_NE(line.find("The agent's window stays hidden: DISPLAY is not set."), std::string::npos) << line;
    ASSERT_TRUE(WaitForListener(port, START_TIMEOUT_MS));
    agent.Signal(SIGINT);
    const std::string rest = agent.ReadAll(START_TIMEOUT_MS);
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_EQ(rest.find("stays hidden"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("3009"), std::string::npos) << rest;
}

} // namespace
} // namespace HvaTest
