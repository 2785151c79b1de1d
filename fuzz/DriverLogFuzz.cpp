// The driver's log channel and the files read beside it. The first byte
// (modulo 5) chooses what the rest is: 0 an event record, formatted as syslog messages in
// each format and as the event log's text; 1 a line of an old packet or
// payload log; 2 an "IgnoreTcpFlags" text; 3 a routing table; 4 a resolver
// configuration.
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "driver/DriverLogRecord.h"
#include "driver/LogMpnpThread.h"
#include "platform/NetworkParams.h"

using namespace ZorAgent;

namespace {

// Names for every other filter and interface, so that records name some and
// not others.
class CAlternateNames : public CSyslogNames {
public:
    bool PacketFilter(int id, wxString& name, int& action) override
    {
        name = wxS("packet filter");
        action = id % 4;
        return id % 2 == 0;
    }
    bool PayloadFilter(int id, wxString& name, int& severity, wxString& identifier, bool& incoming) override
    {
        name = wxS("payload filter");
        severity = id % 4;
        identifier = wxS("1000001");
        incoming = id % 3 == 0;
        return id % 2 == 0;
    }
    bool InterfaceName(const std::string& mac, wxString& name) override
    {
        name = wxS("eth0");
        return !mac.empty() && mac.back() != '0';
    }
    int HostId() override { return 42; }
};

void FormatRecord(const std::uint8_t* data, std::size_t size)
{
    const CDriverLogRecord record(data, size);
    CAlternateNames names;
    for (int format = 0; format <= 2; ++format)
        (void)FormatDriverSyslogMessage(record, format, names);
    (void)FormatEventRecordText(record, 3);
}

void ConvertOldLine(const std::uint8_t* data, std::size_t size)
{
    for (bool packet : {true, false}) {
        COldLogLine converted;
        (void)ConvertOldLogLine(reinterpret_cast<const char*>(data), size, packet, converted);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 5, input))
        return 0;
    const std::string text = input.Bytes();
    std::vector<ZorPlatform::DWORD> addresses;
    switch (input.kind) {
    case 0:
        FormatRecord(input.data, input.size);
        break;
    case 1:
        ConvertOldLine(input.data, input.size);
        break;
    case 2: {
        std::set<std::uint8_t> flags;
        std::vector<long> outOfRange;
        ParseIgnoreTcpFlags(text, flags, outOfRange);
        break;
    }
    case 3:
        (void)ZorPlatform::ParseDefaultGateways(text, addresses);
        break;
    default:
        ZorPlatform::ParseNameServers(text, addresses);
        break;
    }
    return 0;
}
