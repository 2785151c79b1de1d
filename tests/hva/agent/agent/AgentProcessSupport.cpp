#include "AgentProcessSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

constexpr int AGENT_WAIT_MS = 60000;

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::vector<std::string> WithProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

} // namespace

std::uint16_t FreePort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

bool WaitForListener(std::uint16_t port, int timeoutMs)
{
    return WaitUntil(
        [port] {
            const int client = ConnectLoopback(port);
            if (client >= 0)
                close(client);
            return client >= 0;
        },
        std::chrono::milliseconds(timeoutMs));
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
    const bool done = ssl && SSL_set_fd(ssl, socket) == 1 && SSL_connect(ssl) == 1;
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
    wxSQLite3ResultSet rows = database.ExecuteQuery("SELECT code FROM AgentEvents ORDER BY jTime;");
    while (rows.NextRow())
        codes.push_back(rows.GetInt(0));
    return codes;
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
    ZorPlatform::ReadEventLog(ZorPlatform::EVENTLOG_APPLICATION, 1, records);
    return records.empty() ? 1 : records.back().recordNumber + 1;
}

bool EventLogHasRecord(unsigned first, unsigned code, const std::string& textStart)
{
    std::vector<ZorPlatform::CEventLogRecord> records;
    ZorPlatform::ReadEventLog(ZorPlatform::EVENTLOG_APPLICATION, first, records);
    return std::any_of(records.begin(), records.end(), [&](const ZorPlatform::CEventLogRecord& record) {
        return record.eventId == (0xC0000000u | code) && !record.strings.empty() &&
               record.strings[0].compare(0, textStart.size(), textStart) == 0;
    });
}

CAgentProcess::CAgentProcess(const std::vector<std::string>& arguments, const std::string& program)
    : CChildProcess(WithProgram(program, arguments))
{
}

std::string CAgentProcess::AgentProgram()
{
    return HVA_AGENT_PROGRAM;
}

std::vector<std::string> CAgentRun::Arguments(bool testMode, int port, const std::string& work,
                                             const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = {"-p", std::to_string(port), "-w", work};
    if (testMode)
        arguments.insert(arguments.begin(), "-t");
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

CAgentRun::CAgentRun(bool testMode, const std::vector<std::string>& options, const std::string& settings,
                     const std::string& driverPackage)
    : m_workPath(m_work.Path()),
      m_port(FreePort()),
      m_arguments(Arguments(testMode, m_port, PreparedWork(settings, driverPackage), options)),
      m_agent(std::make_unique<CAgentProcess>(m_arguments))
{
}

CAgentRun::CAgentRun(const std::string& workDirectory, const std::vector<std::string>& options,
                     const std::string& settings)
    : m_workPath(workDirectory),
      m_port(FreePort()),
      m_arguments(Arguments(true, m_port, PreparedWork(settings, std::string()), options)),
      m_agent(std::make_unique<CAgentProcess>(m_arguments))
{
}

const std::string& CAgentRun::PreparedWork(const std::string& settings, const std::string& driverPackage)
{
    if (!settings.empty())
        WriteFileBytes(Work("hv_agent.ini"), settings);
    if (!driverPackage.empty())
        std::filesystem::copy(driverPackage, Work("zorim"), std::filesystem::copy_options::recursive);
    return m_workPath;
}

void CAgentRun::Restart()
{
    m_agent->Wait();
    m_agent = std::make_unique<CAgentProcess>(m_arguments);
}

bool CAgentRun::WaitUntilListening() { return WaitForListener(static_cast<std::uint16_t>(m_port), AGENT_WAIT_MS); }

int CAgentRun::Local(const std::string& pathAndQuery, std::string& body, const std::string& header,
                     const std::string& data)
{
    WriteLocalKeyFiles();
    return Request(LocalCertificateFile(), LocalKeyFile(), pathAndQuery, body, header, data);
}

int CAgentRun::Request(const std::string& certificateFile, const std::string& keyFile,
                       const std::string& pathAndQuery, std::string& body, const std::string& header,
                       const std::string& data)
{
    std::vector<std::string> command = {"curl", "-sk", "--cert", certificateFile, "--key", keyFile, "-o",
                                        m_tools.File("body"), "-D", m_tools.File("headers"), "-w", "%{http_code}"};
    if (!header.empty())
        command.insert(command.end(), {"-H", header});
    if (!data.empty()) {
        WriteFileBytes(m_tools.File("request"), data);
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
    ASSERT_NE(key, nullptr);
    FILE* keyFile = fopen(LocalKeyFile().c_str(), "w");
    PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(keyFile);
    EVP_PKEY_free(key);
    std::ofstream(LocalCertificateFile()) << text.substr(0, text.find("-----END CERTIFICATE-----") + 25) << "\n";
}

} // namespace HvaTest
