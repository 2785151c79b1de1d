/*
 * Runs a real lighttpd for a test. The constructor writes a configuration into the temporary
 * directory and opens a loopback listening socket. It then forks a shell that execs lighttpd with
 * that socket on descriptor 3, with LISTEN_FDS and LISTEN_PID set so lighttpd takes it as
 * systemd-activated. The child's stdout and stderr go to the "output" file, which Diagnostics
 * returns together with the error log. The destructor sends SIGTERM to a child that is still
 * running and reaps it.
 */
#include "support/Lighttpd.h"

#include <csignal>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/WaitUntil.h"

// The child receives this environment, with LISTEN_FDS=1 placed in front of it.
extern char** environ;

namespace HvaTest {

namespace {

// The descriptor of the activated socket, as systemd passes the first one.
constexpr int LISTEN_FD = 3;

// A socket listening on 127.0.0.1 at a port the system picks; -1 on failure.
int ListenOnLoopback(int& port)
{
    // SOCK_CLOEXEC keeps the socket out of unrelated children; the forked child clears the flag
    // only on descriptor 3.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed sin_port asks bind for any free port, and getsockname writes the chosen port back
    // into address.
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Produces a lighttpd string literal: a"b\c becomes "a\"b\\c".
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Configuration(const CTempDir& dir, const CLighttpd::Aliases& aliases,
                          const std::map<std::string, std::string>& environment)
{
    std::ostringstream text;
    text << "server.modules = (\"mod_alias\", \"mod_cgi\", \"mod_setenv\")\n"
         << "server.document-root = " << Quoted(dir.Path()) << "\n"
         // The activated socket serves; the configured one is a spare Unix socket.
         << "server.systemd-socket-activation = \"enable\"\n"
         << "server.bind = " << Quoted(dir.File("spare.sock")) << "\n"
         << "server.errorlog = " << Quoted(dir.File("error.log")) << "\n"
         << "server.pid-file = " << Quoted(dir.File("lighttpd.pid")) << "\n"
         << "cgi.assign = (\".cgi\" => \"\")\n"
         << "alias.url = (";
    for (const auto& [prefix, folder] : aliases)
        text << Quoted(prefix) << " => " << Quoted(folder + "/") << ", ";
    text << ")\nsetenv.add-environment = (";
    for (const auto& [name, value] : environment)
        text << Quoted(name) << " => " << Quoted(value) << ", ";
    text << ")\n";
    return text.str();
}

} // namespace

CLighttpd::CLighttpd(const Aliases& aliases, const std::map<std::string, std::string>& cgiEnvironment)
{
    const std::string configuration = m_dir.File("lighttpd.conf");
    WriteFileBytes(configuration, Configuration(m_dir, aliases, cgiEnvironment));
    const int listening = ListenOnLoopback(m_port);
    const int output = open(m_dir.File("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (listening < 0 || output < 0)
        return;
    std::vector<std::string> variables = {"LISTEN_FDS=1"};
    for (char** variable = environ; *variable; ++variable)
        variables.push_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The configuration path goes in as $1 rather than being spliced into the script. $$ is the
    // shell's own pid, and exec keeps that pid for lighttpd, so LISTEN_PID names the lighttpd
    // process.
    const char* argv[] = {"/bin/sh", "-c", "LISTEN_PID=$$ exec lighttpd -D -f \"$1\"", "sh", configuration.c_str(), nullptr};
    m_pid = fork();
    if (m_pid == 0) {
        // dup2 onto itself would keep close-on-exec.
        if (listening == LISTEN_FD)
            fcntl(LISTEN_FD, F_SETFD, 0);
        else
            dup2(listening, LISTEN_FD);
        dup2(output, 1);
        dup2(output, 2);
        execve(argv[0], const_cast<char* const*>(argv), envp.data());
        // Reached only when execve failed.
        _exit(127);
    }
    close(listening);
    close(output);
    // Started stays false if the wait gives up or the child has already exited. A child reaped
    // inside the lambda makes the final waitpid return -1.
    m_started = m_pid > 0 && WaitUntil([this] {
        return ReadFileBytes(m_dir.File("error.log")).find("server started") != std::string::npos ||
               waitpid(m_pid, nullptr, WNOHANG) != 0;
    }) && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

CLighttpd::~CLighttpd()
{
    // Signals the child only while it is still unreaped and running.
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string CLighttpd::Diagnostics() const
{
    return ReadFileBytes(m_dir.File("output")) + ReadFileBytes(m_dir.File("error.log"));
}

std::string CLighttpd::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

} // namespace HvaTest
