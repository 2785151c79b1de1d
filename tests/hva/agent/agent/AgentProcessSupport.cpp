/*
 * Helpers for tests that run the built agent as a child process: reserving a loopback port,
 * finding which processes listen on it through /proc, connecting and making a TLS handshake,
 * reading stored events and event-log records, and sending HTTPS requests with curl using the
 * agent's credentials. CAgentProcess waits for conditions while the child runs and, on a failure,
 * writes an account of its output, stored events and crash dump. Its destructor writes that
 * account if the test failed and none was written yet. CAgentRun's constructors prepare the work
 * directory and arguments and start the agent, while CAgentCopy puts copies of the agent program
 * and hvc in a folder of its own.
 */
#include "AgentProcessSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <wx/wxsqlite3.h>

#include "platform/EventLog.h"
#include "rpc/keys/PrivateKey.h"
#include "support/WaitUntil.h"

namespace HvaTest {

namespace {

// The lines of output and the events that a failure message shows at most;
// the saved account has them all.
constexpr size_t SHOWN_OUTPUT_LINES = 150;
constexpr size_t SHOWN_EVENTS = 60;
// TCP state LISTEN in /proc/net/tcp.
constexpr const char* TCP_LISTEN = "0A";

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Builds an argument vector with the program as the first entry.
std::vector<std::string> WithProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// The inodes of the sockets listening on the port, from the kernel's TCP
// tables (columns: sl, local address, remote address, state, queues, timer,
// retransmits, uid, timeout, inode).
std::vector<std::string> ListeningSocketInodes(std::uint16_t port)
{
    char portText[8];
    // The tables give the local port as four uppercase hex digits after the last colon, so port
    // 4118 becomes ":1016".
    std::snprintf(portText, sizeof portText, ":%04X", port);
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(ReadFileBytes(table));
        std::string line;
        // Skips the header line of each table.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state == TCP_LISTEN && colon != std::string::npos &&
                local.compare(colon, std::string::npos, portText) == 0)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    return inodes;
}

// The names in a folder of /proc; those read before it went away.
std::vector<std::string> EntryNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // Stops at the first error instead of throwing, so a process that ends while it is read yields
    // the names read so far.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    return names;
}

bool HoldsAnyOf(pid_t pid, const std::vector<std::string>& sockets)
{
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd/";
    for (const std::string& descriptor : EntryNames(descriptors)) {
        std::error_code error;
        // A descriptor that closes between listing and reading gives an error and is skipped.
        const std::string target = std::filesystem::read_symlink(descriptors + descriptor, error).string();
        if (!error && std::find(sockets.begin(), sockets.end(), target) != sockets.end())
            return true;
    }
    return false;
}

std::string ProcessName(pid_t pid)
{
    // The comm file ends its name with a newline, which is removed here.
    std::string name = ReadFileBytes("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// The work directory that the arguments name, else the program's folder (the
// agent's default).
std::string WorkDirectoryOf(const std::vector<std::string>& arguments, const std::string& program)
{
    const std::string longForm = "--workdir=";
    for (size_t i = 0; i < arguments.size(); ++i) {
        // Accepts "-w dir", "--workdir dir" and "--workdir=dir", and the first one found wins.
        if ((arguments[i] == "-w" || arguments[i] == "--workdir") && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].compare(0, longForm.size(), longForm) == 0)
            return arguments[i].substr(longForm.size());
    }
    return std::filesystem::path(program).parent_path().string();
}

// The last lines of the text, with a note of how many came before.
std::string LastLines(const std::string& text, size_t count)
{
    size_t start = text.size();
    // Walks back until count + 1 newlines have passed. For "a\nb\nc\n" with count 2 it stops at
    // index 1, moves past that newline to index 2, and returns a note of 1 earlier line followed
    // by "b\nc\n". Text that fits reaches index 0 and is returned unchanged.
    for (size_t lines = 0; start > 0 && lines <= count; --start)
        lines += text[start - 1] == '\n' ? 1 : 0;
    if (start == 0)
        return text;
    start = text.find('\n', start) + 1;
    const size_t skipped = static_cast<size_t>(std::count(text.begin(), text.begin() + start, '\n'));
    return "[" + std::to_string(skipped) + " earlier lines in the saved account]\n" + text.substr(start);
}

// The events of the main database, one "code data" line each, oldest first;
// read-only, so that a missing database is not made here.
std::string StoredEventsText(const std::string& databaseFile)
{
    if (!std::filesystem::exists(databaseFile))
        return "(no database)\n";
    std::string text;
    // An open or query error is reported inside the text rather than thrown, so an account can
    // still be written.
    try {
        wxSQLite3Database database;
        database.Open(wxString::FromUTF8(databaseFile.c_str()), wxEmptyString, WXSQLITE_OPEN_READONLY);
        wxSQLite3ResultSet rows = database.ExecuteQuery("SELECT code, data FROM AgentEvents ORDER BY jTime;");
        while (rows.NextRow())
            text += std::to_string(rows.GetInt(0)) + " " + std::string(rows.GetAsString(1).utf8_str()) + "\n";
    } catch (const wxSQLite3Exception& e) {
        text += "(cannot be read: " + std::string(e.GetMessage().utf8_str()) + ")\n";
    }
    return text;
}

std::string ListenersText(std::uint16_t port)
{
    const std::vector<pid_t> processes = ListeningProcesses(port);
    if (processes.empty())
        return "nothing listens on port " + std::to_string(port);
    std::string text = "port " + std::to_string(port) + " is listened on by";
    for (pid_t process : processes)
        text += " pid " + std::to_string(process) + " (" + ProcessName(process) + ")";
    return text;
}

} // namespace

// The probe stays bound, without listening, until the test program ends:
// the kernel then gives the port to no bind of port 0 and to no outgoing
// connection, and a bind without SO_REUSEADDR fails, so no other process can
// listen there before the agent does or between two of its runs.
std::uint16_t FreePort()
{
    // SOCK_CLOEXEC keeps the agent child from inheriting the probe. getsockname reads the port the
    // kernel chose for port 0. On any failure the probe is closed and 0 is returned.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        return ntohs(address.sin_port);
    close(probe);
    return 0;
}

bool WaitForListener(std::uint16_t port, int timeoutMs)
{
    return WaitUntil(
        [port] {
            // Each try connects and closes at once; WaitUntil repeats the check within the limit.
            const int client = ConnectLoopback(port);
            if (client >= 0)
                close(client);
            return client >= 0;
        },
        std::chrono::milliseconds(timeoutMs));
}

std::vector<pid_t> ListeningProcesses(std::uint16_t port)
{
    const std::vector<std::string> sockets = ListeningSocketInodes(port);
    std::vector<pid_t> processes;
    if (sockets.empty())
        return processes;
    for (const std::string& name : EntryNames("/proc")) {
        // Only the all-digit names in /proc are processes. Each one is checked for a descriptor
        // that points at one of the listening sockets.
        if (name.find_first_not_of("0123456789") == std::string::npos && HoldsAnyOf(std::stoi(name), sockets))
            processes.push_back(std::stoi(name));
    }
    return processes;
}

bool ListensOn(pid_t process, std::uint16_t port)
{
    return HoldsAnyOf(process, ListeningSocketInodes(port));
}

int ConnectLoopback(int port)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(static_cast<std::uint16_t>(port));
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

bool AnonymousHandshake(int port)
{
    const int socket = ConnectLoopback(port);
    if (socket < 0)
        return false;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = context ? SSL_new(context) : nullptr;
    // A client handshake that offers no certificate. A new context verifies nothing by default, so
    // success means only that the agent completed a handshake with such a client.
    const bool done = ssl && SSL_set_fd(ssl, socket) == 1 && SSL_connect(ssl) == 1;
    // Both free calls accept null, so this cleanup runs the same way on every path.
    SSL_free(ssl);
    SSL_CTX_free(context);
    close(socket);
    return done;
}

std::vector<int> StoredEventCodes(const std::string& databaseFile)
{
    std::vector<int> codes;
    wxSQLite3Database database;
    database.Open(wxString::FromUTF8(databaseFile.c_str()));
    // Oldest first by jTime. Unlike StoredEventsText, this opens the database with default flags
    // and lets exceptions propagate.
    wxSQLite3ResultSet rows = database.ExecuteQuery("SELECT code FROM AgentEvents ORDER BY jTime;");
    while (rows.NextRow())
        codes.push_back(rows.GetInt(0));
    return codes;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // Each search resumes after the previous match, so overlapping matches are not counted: "aa"
    // occurs once in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::vector<std::string> StoredEventData(const std::string& databaseFile, int code)
{
    std::vector<std::string> data;
    wxSQLite3Database database;
    database.Open(wxString::FromUTF8(databaseFile.c_str()));
    wxSQLite3Statement query = database.PrepareStatement("SELECT data FROM AgentEvents WHERE code = ? ORDER BY jTime;");
    query.Bind(1, code);
    wxSQLite3ResultSet rows = query.ExecuteQuery();
    while (rows.NextRow())
        data.push_back(std::string(rows.GetAsString(0).utf8_str()));
    return data;
}

unsigned NextEventLogRecord()
{
    std::vector<ZorPlatform::CEventLogRecord> records;
    // The read's result is ignored, so a failed read gives 1.
    ZorPlatform::ReadEventLog(ZorPlatform::EVENTLOG_APPLICATION, 1, records);
    return records.empty() ? 1 : records.back().recordNumber + 1;
}

bool EventLogHasRecord(unsigned first, unsigned code, const std::string& textStart)
{
    std::vector<ZorPlatform::CEventLogRecord> records;
    ZorPlatform::ReadEventLog(ZorPlatform::EVENTLOG_APPLICATION, first, records);
    return std::any_of(records.begin(), records.end(), [&](const ZorPlatform::CEventLogRecord& record) {
        // A record matches when its eventId is the code with 0xC0000000 set and its first string
        // starts with textStart.
        return record.eventId == (0xC0000000u | code) && !record.strings.empty() &&
               record.strings[0].compare(0, textStart.size(), textStart) == 0;
    });
}

CAgentProcess::CAgentProcess(const std::vector<std::string>& arguments, const std::string& program)
    : CChildProcess(WithProgram(program, arguments)),
      m_workDirectory(WorkDirectoryOf(arguments, program)),
      m_programName(std::filesystem::path(program).filename().string())
{
}

CAgentProcess::~CAgentProcess()
{
    // Nothing is written when the test passed or when Failure has already written an account.
    if (!testing::Test::HasFailure() || m_accounted)
        return;
    // Ended first, so that the account says how the stop went.
    End();
    std::cerr << "The failed test's " << Account() << std::endl;
}

std::string CAgentProcess::AgentProgram()
{
    return HVA_AGENT_PROGRAM;
}

testing::AssertionResult CAgentProcess::WaitFor(const std::string& what, const std::function<bool()>& condition,
                                                std::chrono::milliseconds limit)
{
    // On failure, the message tells whether the time ran out or the agent had ended.
    if (WaitWhileRunning(condition, limit))
        return testing::AssertionSuccess();
    return Failure(what, limit);
}

testing::AssertionResult CAgentProcess::WaitUntilListening(std::uint16_t port, std::chrono::milliseconds limit)
{
    // Checks the agent's own pid, so another process listening on the port does not count. The
    // failure message lists who does listen.
    if (WaitWhileRunning([&] { return ListensOn(Pid(), port); }, limit))
        return testing::AssertionSuccess();
    return Failure("hv_agent to listen on port " + std::to_string(port), limit, ListenersText(port) + ".\n");
}

testing::AssertionResult CAgentProcess::WaitForContacts(const CTestManager& manager, size_t count,
                                                        std::chrono::milliseconds limit)
{
    return WaitFor(std::to_string(count) + " contacts of the agent with the test manager",
                   [&] { return manager.WaitForContacts(count, 0); }, limit);
}

testing::AssertionResult CAgentProcess::Failure(const std::string& what, std::chrono::milliseconds limit,
                                                const std::string& more)
{
    const bool running = Running();
    testing::AssertionResult failure = testing::AssertionFailure();
    if (running)
        failure << "Waited " << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s in vain for "
                << what << ".\n";
    else
        failure << "Stopped waiting for " << what << ": the agent ended.\n";
    return failure << more << Account();
}

std::string CAgentProcess::Account()
{
    // Set first, so that the destructor does not write the account a second time.
    m_accounted = true;
    const std::string head = "hv_agent (pid " + std::to_string(Pid()) + ", work directory " + m_workDirectory + ") " +
                             ExitText() + ".\n";
    // Empty output becomes "(nothing)", which also keeps back() off an empty string. The newline
    // keeps the next heading on its own line.
    std::string output = Output().empty() ? "(nothing)" : Output();
    if (output.back() != '\n')
        output += '\n';
    const std::string events = StoredEventsText(m_workDirectory + "/hv_agent.db");
    // The saved files go in the current directory and are named by pid, such as hv_agent-1234.log
    // and hv_agent-1234.mdmp.
    const std::string saved = (std::filesystem::current_path() / ("hv_agent-" + std::to_string(Pid()))).string();
    WriteFileBytes(saved + ".log", head + "Its output:\n" + output + "Its stored events:\n" + events);
    // The failure message shows only the last 150 output lines and 60 event lines; the .log file
    // has everything.
    std::string account = head + "Its output:\n" + LastLines(output, SHOWN_OUTPUT_LINES) + "Its stored events:\n" +
                          LastLines(events, SHOWN_EVENTS) + "The whole account is saved in " + saved + ".log";
    const std::string dump = m_workDirectory + "/diag/" + m_programName + ".mdmp";
    std::error_code error;
    // The crash dump is copied only if it exists. The error_code form of copy_file reports a
    // failed copy by returning false instead of throwing.
    if (std::filesystem::exists(dump) &&
        std::filesystem::copy_file(dump, saved + ".mdmp", std::filesystem::copy_options::overwrite_existing, error))
        account += ", its crash dump in " + saved + ".mdmp";
    return account + ".\n";
}

std::vector<std::string> CAgentRun::Arguments(bool testMode, int port, const std::string& work,
                                             const std::vector<std::string>& options)
{
    // For example, Arguments(true, 4118, "/w", {"-x"}) gives -t -p 4118 -w /w -x.
    std::vector<std::string> arguments = {"-p", std::to_string(port), "-w", work};
    if (testMode)
        arguments.insert(arguments.begin(), "-t");
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

CAgentCopy::CAgentCopy(const std::string& scriptLibrary) : m_program(m_folder.File("hv_agent"))
{
    namespace fs = std::filesystem;
    const fs::path built = CAgentProcess::AgentProgram();
    // These copies throw on failure, since no error_code is passed. hvc is taken from the built
    // program's folder, and a script library, if given, is renamed libLuaScript.so.
    fs::copy_file(built, m_program);
    fs::copy_file(built.parent_path() / "hvc", m_folder.File("hvc"));
    if (!scriptLibrary.empty())
        fs::copy_file(scriptLibrary, m_folder.File("libLuaScript.so"));
}

CAgentRun::CAgentRun(bool testMode, const std::vector<std::string>& options, const std::string& settings,
                     const std::string& driverPackage, const std::string& program)
    : m_workPath(m_work.Path()),
      m_port(FreePort()),
      m_program(program),
      m_arguments(Arguments(testMode, m_port, PreparedWork(settings, driverPackage), options)),
      m_agent(std::make_unique<CAgentProcess>(m_arguments, m_program))
{
}

CAgentRun::CAgentRun(const std::string& workDirectory, const std::vector<std::string>& options,
                     const std::string& settings, bool testMode)
    : m_workPath(workDirectory),
      m_port(FreePort()),
      m_program(CAgentProcess::AgentProgram()),
      m_arguments(Arguments(testMode, m_port, PreparedWork(settings, std::string()), options)),
      m_agent(std::make_unique<CAgentProcess>(m_arguments, m_program))
{
}

const std::string& CAgentRun::PreparedWork(const std::string& settings, const std::string& driverPackage)
{
    // Writes the settings as hv_agent.ini and copies the driver package recursively as zorim.
    // Empty arguments leave the directory as it is. Returns m_workPath so the call can feed
    // Arguments.
    if (!settings.empty())
        WriteFileBytes(Work("hv_agent.ini"), settings);
    if (!driverPackage.empty())
        std::filesystem::copy(driverPackage, Work("zorim"), std::filesystem::copy_options::recursive);
    return m_workPath;
}

void CAgentRun::Restart()
{
    // Waits for the running agent to end before starting another with the same arguments and port,
    // so two never run at once.
    m_agent->Wait();
    m_agent = std::make_unique<CAgentProcess>(m_arguments, m_program);
}

testing::AssertionResult CAgentRun::WaitUntilListening()
{
    return m_agent->WaitUntilListening(static_cast<std::uint16_t>(m_port));
}

int CAgentRun::Local(const std::string& pathAndQuery, std::string& body, const std::string& header,
                     const std::string& data)
{
    // The key files are rewritten from the credentials on every call.
    WriteLocalKeyFiles();
    return Request(LocalCertificateFile(), LocalKeyFile(), pathAndQuery, body, header, data);
}

int CAgentRun::Request(const std::string& certificateFile, const std::string& keyFile,
                       const std::string& pathAndQuery, std::string& body, const std::string& header,
                       const std::string& data)
{
    // -k skips the server certificate check. The body and headers go to files under m_tools, and
    // -w prints the status code, which atoi returns; it returns 0 if curl printed nothing.
    std::vector<std::string> command = {"curl", "-sk", "--cert", certificateFile, "--key", keyFile, "-o",
                                        m_tools.File("body"), "-D", m_tools.File("headers"), "-w", "%{http_code}"};
    if (!header.empty())
        command.insert(command.end(), {"-H", header});
    if (!data.empty()) {
        WriteFileBytes(m_tools.File("request"), data);
        // Sent from a file with --data-binary, so the bytes reach the agent unchanged.
        command.insert(command.end(), {"--data-binary", "@" + m_tools.File("request")});
    }
    command.push_back("https://127.0.0.1:" + std::to_string(m_port) + "/" + pathAndQuery);
    std::string output;
    RunProgram(command, output);
    body = ReadFileBytes(m_tools.File("body"));
    return std::atoi(output.c_str());
}

void CAgentRun::WriteLocalKeyFiles()
{
    std::string text = ReadFileBytes(Credentials());
    EVP_PKEY* key = ZorRpc::GetPrivateKey(text, nullptr, nullptr);
    // On failure, the ASSERT returns from this function before any file is written.
    ASSERT_NE(key, nullptr);
    FILE* keyFile = fopen(LocalKeyFile().c_str(), "w");
    // Written without a cipher, so curl can read the key without a passphrase.
    PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(keyFile);
    EVP_PKEY_free(key);
    // Keeps the credentials text up to and including the end-of-certificate marker, 25 characters
    // long, as the client certificate.
    std::ofstream(LocalCertificateFile()) << text.substr(0, text.find("-----END CERTIFICATE-----") + 25) << "\n";
}

} // namespace HvaTest
