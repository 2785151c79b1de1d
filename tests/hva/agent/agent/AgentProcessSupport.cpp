#include "AgentProcessSupport.h"

#include <algorithm>


#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/wxsqlite3.h>

#include "platform/EventLog.h"
#include "support/WaitUntil.h"

namespace HvaTest {

namespace {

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
            const int client = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = Loopback(port);
            const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(client);
            return connected;
        },
        std::chrono::milliseconds(timeoutMs));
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

} // namespace HvaTest
