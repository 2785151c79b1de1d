/*
 * Starts rsyslogd as a child process with a generated configuration that has one imudp input per
 * freshly picked loopback port. All inputs feed a single ruleset, which writes each record to one
 * file as a tab-separated line. The constructor writes the configuration, starts the daemon and
 * polls until every port shows in /proc/net/udp or the daemon's output ends. Records rereads and
 * parses that file on each call, and WaitForRecords polls Records.
 */
#include "support/Rsyslog.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace HvaTest {

namespace {

const char* const RECORDS_FILE = "records";
// Larger than the largest UDP datagram, so that no record is cut on arrival.
const char* const MAX_MESSAGE_SIZE = "64k";
// The template puts six fields before the raw message: input name, priority, facility, severity,
// hostname and timestamp. Everything after the sixth tab is the raw message, which may itself hold
// tabs.
constexpr size_t HEADER_FIELDS = 6;

// A UDP port of 127.0.0.1 that is free now: the system's pick for port 0.
int PickFreeUdpPort()
{
    // Returns -1 when socket, bind or getsockname fails. The probe is closed before returning, so
    // that rsyslogd can bind the port.
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

std::string InputName(size_t input) { return "input" + std::to_string(input); }

// Every input shares the ruleset "records" and is named by its index, so each record tells which
// port it came to. For example, ports {5140, 5141} give input0 and input1.
std::string Configuration(const CTempDir& dir, const std::vector<int>& ports, const std::string& logFile)
{
    std::ostringstream text;
    // Control characters and 8-bit bytes stay as received.
    text << "global(workDirectory=\"" << dir.Path() << "\" maxMessageSize=\"" << MAX_MESSAGE_SIZE
         << "\" parser.escapeControlCharactersOnReceive=\"off\")\n"
         << "module(load=\"imudp\")\n"
         << "template(name=\"record\" type=\"string\" string=\"%inputname%\\t%pri%\\t%syslogfacility%\\t"
            "%syslogseverity%\\t%hostname%\\t%timereported%\\t%rawmsg%\\n\")\n"
         << "ruleset(name=\"records\") { action(type=\"omfile\" file=\"" << dir.File(RECORDS_FILE)
         << "\" template=\"record\")";
    // The log file's action sits in the same ruleset, so each record goes to both files.
    if (!logFile.empty())
        text << " action(type=\"omfile\" file=\"" << logFile << "\" template=\"RSYSLOG_TraditionalFileFormat\")";
    text << " }\n";
    for (size_t i = 0; i < ports.size(); ++i)
        text << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << ports[i] << "\" ruleset=\"records\" name=\""
             << InputName(i) << "\")\n";
    return text.str();
}

// Gives -1 for text that stoi rejects or cannot hold, which matches the defaults of CSyslogRecord.
int ToInt(const std::string& text)
{
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return -1;
    }
}

// Only the first six tabs split the line. For example, "input0\t13\t1\t5\thost\tJan  1
// 00:00:00\tmsg\tx" gives raw "msg\tx". A line with fewer than six tabs becomes raw as a whole,
// and its numbers stay -1.
CSyslogRecord ParseRecord(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < HEADER_FIELDS) {
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    CSyslogRecord record;
    if (fields.size() < HEADER_FIELDS) {
        record.raw = line;
        return record;
    }
    record.input = fields[0];
    record.priority = ToInt(fields[1]);
    record.facility = ToInt(fields[2]);
    record.severity = ToInt(fields[3]);
    record.hostname = fields[4];
    record.timestamp = fields[5];
    record.raw = line.substr(start);
    return record;
}

} // namespace

CRsyslogServer::CRsyslogServer(int inputs, const std::string& logFile)
{
    for (int i = 0; i < inputs; ++i)
        m_ports.push_back(PickFreeUdpPort());
    const std::string configuration = m_dir.File("rsyslog.conf");
    WriteFileBytes(configuration, Configuration(m_dir, m_ports, logFile));
    m_process = std::make_unique<CChildProcess>(
        std::vector<std::string>{"rsyslogd", "-n", "-f", configuration, "-i", m_dir.File("rsyslogd.pid")});
    if (!m_process->Started()) {
        m_diagnostics = "rsyslogd could not be started";
        return;
    }
    // rsyslogd's output (it writes only on trouble) is collected while waiting,
    // and its end tells that it gave up.
    std::string output;
    // The wait ends once every port listens or the output ends. Checking AllInputsListen again
    // afterwards keeps a daemon that ended, or a wait that timed out, from counting as started.
    m_started = WaitUntil([this, &output] {
        output += m_process->ReadAll(0);
        return AllInputsListen() || m_process->OutputEnded();
    }) && AllInputsListen();
    if (!m_started)
        m_diagnostics = "rsyslogd does not listen: " + output;
}

CRsyslogServer::~CRsyslogServer() = default;

bool CRsyslogServer::AllInputsListen() const
{
    // Bound UDP sockets of 127.0.0.1 show in the kernel's table as 0100007F:PORT.
    const std::string table = ReadFileBytes("/proc/net/udp");
    for (int port : m_ports) {
        char local[32];
        // The port is written as four upper-case hex digits: 5140 gives " 0100007F:1414 ". The
        // surrounding spaces keep this from matching inside another column.
        std::snprintf(local, sizeof local, " 0100007F:%04X ", static_cast<unsigned>(port));
        if (table.find(local) == std::string::npos)
            return false;
    }
    return true;
}

std::vector<CSyslogRecord> CRsyslogServer::Records() const
{
    std::vector<CSyslogRecord> records;
    // A line that rsyslogd has not finished writing is not a record yet.
    std::string text = ReadFileBytes(m_dir.File(RECORDS_FILE));
    // With no line feed at all, npos + 1 wraps to 0 and the whole text is dropped. For example,
    // "a\nb" keeps only "a\n".
    text.erase(text.find_last_of('\n') + 1);
    std::istringstream file(text);
    std::string line;
    while (std::getline(file, line))
        records.push_back(ParseRecord(line));
    return records;
}

bool CRsyslogServer::WaitForRecords(size_t count) const
{
    // Each poll rereads and parses the whole file.
    return WaitUntil([this, count] { return Records().size() >= count; });
}

} // namespace HvaTest
