// The event writer's syslog records, received by a real rsyslogd: plain
// text, CEF, and CEF with labels and the packet data, byte for byte.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "ConfigurationStoreSupport.h"
#include "DriverRecords.h"
#include "driver/LogMpnpThread.h"
#include "support/Rsyslog.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::Address;
using HvaTest::CEventRecord;
using HvaTest::MAC_A;
using HvaTest::MAC_B;

// The MAC that Configure gives to interface 2, the one named LONG_NAME, so a record whose
// interface address is this MAC prints a 1100-character IN= name.
const std::string MAC_LONG_NAME("\x02\x00\x00\x00\x00\x09", 6);
// At 1100 characters the name alone is longer than the 1024 bytes a plain datagram is cut to,
// which the second test relies on.
const std::string LONG_NAME(1100, 'n');
// The CEF header fields up to the signature id, the same under formats 1 and 2; each expected CEF
// message goes on with signature id, name, severity and extension.
const std::string CEF = "CEF:0|Quellmark|Halvane Agent|7.5.0.5914|";

// One record and the message expected from it under each format: index 0 plain text, 1 CEF, 2 CEF
// with labels and, where the record has a payload, the packet data in base64.
struct CCase {
    const char* name;
    CEventRecord record;
    std::string messages[3];  // by format
};

// Names and ids in the messages come from Configure. Rule 5 is the filter Deny a|b\c, whose space
// turns to an underscore in plain text while CEF escapes its pipe and backslash as \| and \\.
// Filter 1001, without identifier, shows as signature 10; filter 1002 shows under its identifier
// 1000552. A reason of 123 or -501 becomes the signature itself.
std::vector<CCase> Cases()
{
    // Worked values: IP flags 0x4000 print as DF FRAG=0, and 0x2000|1 as MF FRAG=8, the offset
    // counting 8-byte units. Note a=b c is a=b_c in plain text and a\=b_c in CEF. Payload GET
    // becomes R0VU and h becomes aA==, escaped aA\=\= in CEF, only in format 2. Severity 4 of
    // filter 1001 shows as 10, severity 2 of filter 1002 as 6. Event type 0x81 shows as
    // act=IDS:Block where 1 shows as act=Block.
    return {
        {"denying filter",
         CEventRecord()
             .Time(1700000000, 0)
             .InterfaceAddress(MAC_B)
             .Ethernet(MAC_A, MAC_B, 0x0800)
             .IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 6, 40, 0x4000)
             .Tcp(1025, 80, 0x02)
             .PacketLength(54)
             .RuleId(5)
             .RepeatCount(1),
         {"hva_mpnp: REASON=PKT:Deny_a|b\\c HOSTID=42 act=Deny IN=eth_0 OUT= "
          "MAC=02:00:00:00:00:01:02:00:00:00:00:02:08:00 SRC=10.0.0.1 DST=10.0.0.2 LEN=54 DF FRAG=0 PROTO=TCP SPT=1025 "
          "DPT=80 RES=0x00 SYN CNT=1",
          CEF + "21|Deny a\\|b\\\\c|5|cn1=42 dmac=02:00:00:00:00:01 smac=02:00:00:00:00:02 src=10.0.0.1 dst=10.0.0.2 "
                "in=54 cs3=DF 0 proto=TCP spt=1025 dpt=80 cs2=0x00 SYN cnt=1",
          CEF + "21|Deny a\\|b\\\\c|5|cn1=42 cn1Label=Host ID act=Deny dmac=02:00:00:00:00:01 "
                "smac=02:00:00:00:00:02 QuellmarkHvFrameType=IP src=10.0.0.1 dst=10.0.0.2 in=54 cs3=DF 0 "
                "cs3Label=Fragmentation Bits proto=TCP spt=1025 dpt=80 cs2=0x00 SYN cs2Label=TCP Flags cnt=1"}},
        {"policy status without rule",
         CEventRecord()
             .Time(1700000001, 0)
             .IPv4(Address(192, 0, 2, 9), Address(192, 0, 2, 1), 17, 28)
             .Udp(5000, 53, 8)
             .Reason(123)
             .PacketLength(28)
             .RepeatCount(2),
         {"hva_mpnp: REASON=Out_Of_Allowed_Policy HOSTID=42 act=Deny SRC=192.0.2.9 DST=192.0.2.1 LEN=28 PROTO=UDP "
          "SPT=5000 DPT=53 CNT=2",
          CEF + "123|Out Of Allowed Policy|5|cn1=42 src=192.0.2.9 dst=192.0.2.1 in=28 proto=UDP spt=5000 dpt=53 cnt=2",
          CEF + "123|Out Of Allowed Policy|5|cn1=42 cn1Label=Host ID act=Deny src=192.0.2.9 dst=192.0.2.1 in=28 "
                "proto=UDP spt=5000 dpt=53 cnt=2"}},
        {"payload filter without identifier",
         CEventRecord()
             .Time(1700000002, 0)
             .PacketFlags(0x01)
             .IPv4(Address(10, 0, 0, 2), Address(10, 0, 0, 1), 6, 43)
             .Tcp(80, 1025, 0x18)
             .PacketLength(57)
             .Reason(-1)
             .RuleId(1001)
             .EventType(1)
             .Positions(100, 20)
             .Note("a=b c")
             .Payload("GET")
             .RepeatCount(1),
         {"hva_mpnp: REASON=PLD:SQL_inj REV HOSTID=42 SRC=10.0.0.2 DST=10.0.0.1 LEN=57 PROTO=TCP SPT=80 DPT=1025 "
          "RES=0x00 ACK PSH CNT=1 act=Block POS=20 SPOS=100 NOTE=a=b_c FLAGS=8",
          CEF + "10|SQL inj|10|cn1=42 src=10.0.0.2 dst=10.0.0.1 out=57 proto=TCP spt=80 dpt=1025 cs2=0x00 ACK PSH "
                "cnt=1 act=Block cn3=20 cs5=100 cs1=a\\=b_c cs6=8",
          CEF + "10|SQL inj|10|cn1=42 cn1Label=Host ID src=10.0.0.2 dst=10.0.0.1 out=57 proto=TCP spt=80 dpt=1025 "
                "cs2=0x00 ACK PSH cs2Label=TCP Flags cnt=1 act=Block cn3=20 cn3Label=DPI Packet Position cs5=100 "
                "cs5Label=DPI Stream Position cs1=a\\=b_c cs1Label=DPI Note cs6=8 cs6Label=DPI Flags "
                "QuellmarkHvPacketData=R0VU"}},
        {"payload status without rule",
         CEventRecord().Time(1700000003, 0).Reason(-501).EventType(0x81).Note(std::string("\x01\x02", 2)).RepeatCount(1),
         {"hva_mpnp: REASON=Invalid_Traversal REV HOSTID=42 LEN=0 CNT=1 act=IDS:Block STATUS=-501 POS=0 SPOS=0 "
          "NOTE=AQI= FLAGS=0",
          CEF + "501|Invalid Traversal|5|cn1=42 in=0 cnt=1 act=IDS:Block cn2=-501 cn3=0 cs5=0 cs1=AQI\\= cs6=0",
          CEF + "501|Invalid Traversal|5|cn1=42 cn1Label=Host ID in=0 cnt=1 act=IDS:Block cn2=-501 "
                "cn2Label=DPI Reason cn3=0 cn3Label=DPI Packet Position cs5=0 cs5Label=DPI Stream Position "
                "cs1=AQI\\= cs1Label=DPI Note cs6=0 cs6Label=DPI Flags"}},
        {"payload filter with identifier, fragment, one payload byte",
         CEventRecord()
             .Time(1700000004, 0)
             .PacketFlags(0x02)
             .IPv4(Address(198, 51, 100, 1), Address(198, 51, 100, 2), 1, 21, 0x2000 | 1)
             .Icmp(8, 0)
             .PacketLength(35)
             .Reason(-1)
             .RuleId(1002)
             .EventType(6)
             .Payload("h")
             .RepeatCount(1),
         {"hva_mpnp: REASON=PLD:Traversal FWD HOSTID=42 SRC=198.51.100.1 DST=198.51.100.2 LEN=35 MF FRAG=8 "
          "PROTO=ICMP TYPE=8 CODE=0 CNT=1 act=Log POS=0 SPOS=0 FLAGS=8",
          CEF + "1000552|Traversal|6|cn1=42 src=198.51.100.1 dst=198.51.100.2 in=35 cs3=MF 8 proto=ICMP cs4=8 0 "
                "cnt=1 act=Log cn3=0 cs5=0 cs6=8",
          CEF + "1000552|Traversal|6|cn1=42 cn1Label=Host ID src=198.51.100.1 dst=198.51.100.2 in=35 cs3=MF 8 "
                "cs3Label=Fragmentation Bits proto=ICMP cs4=8 0 cs4Label=ICMP cnt=1 act=Log cn3=0 "
                "cn3Label=DPI Packet Position cs5=0 cs5Label=DPI Stream Position cs6=8 cs6Label=DPI Flags "
                "QuellmarkHvPacketData=aA\\=\\="}},
    };
}

// Runs a real rsyslogd and a configuration store beside the agent app; each test configures the
// syslog forwarding and then reads back what the server received.
class DriverSyslog : public HvaTest::CAgentAppFixture {
protected:
    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        // Made after the base set up, as the store is built on App().
        m_store = std::make_unique<HvaTest::CTestConfigurationStore>(App());
        ASSERT_TRUE(m_store->Started());
        // Without a running server no record could arrive; its diagnostics tell why it did not
        // start.
        ASSERT_TRUE(m_server.Started()) << m_server.Diagnostics();
    }
    void TearDown() override
    {
        // The store goes before the base tear down, the reverse of SetUp, as it refers to the app.
        m_store.reset();
        HvaTest::CAgentAppFixture::TearDown();
    }

    // Stores a document that forwards the pnp records to the test server in the given format. Host
    // 42, interface 1 named eth 0 with MAC_B's address, interface 2 named LONG_NAME, packet filter
    // 5 and payload filters 1001 and 1002 give the names and ids the expected messages hold.
    void Configure(int format)
    {
        m_store->ConfigureDocument(
            "<SecurityConfiguration><AgentConfiguration hostID=\"42\"><LogConfiguration><Syslogs>" +
            HvaTest::CTestConfigurationStore::Forwarding("pnp", m_server.Port(),
                                                         "format=\"" + std::to_string(format) + "\"") +
            "</Syslogs></LogConfiguration></AgentConfiguration>"
            "<Interfaces><Interface mac=\"02:00:00:00:00:02\" name=\"eth 0\" id=\"1\"/>"
            "<Interface mac=\"02:00:00:00:00:09\" name=\"" + LONG_NAME + "\" id=\"2\"/></Interfaces>"
            "<PacketFilters><PacketFilter id=\"5\" filterAction=\"2\" name=\"Deny a|b\\c\"/></PacketFilters>"
            "<PayloadFilter2s><PayloadFilter2 id=\"1001\" name=\"SQL inj\" severity=\"4\"/>"
            "<PayloadFilter2 id=\"1002\" name=\"Traversal\" severity=\"2\" identifier=\"1000552\"/>"
            "</PayloadFilter2s></SecurityConfiguration>");
    }

    // The messages of the records as rsyslog received them, without the
    // syslog header.
    std::vector<std::string> Send(const std::vector<std::string>& records)
    {
        // The server keeps every record of the test, so only those past this count belong to this
        // call.
        const size_t before = m_server.Records().size();
        ZorAgent::CLogMpnpThread writer;
        EXPECT_TRUE(writer.start());
        for (const std::string& record : records)
            writer.QueueRecord(reinterpret_cast<const ZorPlatform::BYTE*>(record.data()), record.size());
        // The empty record ends the writer's thread; join then returns once every queued record is
        // handled.
        writer.QueueRecord(nullptr, 0);
        writer.join();
        // Sending does not mean rsyslogd has received; this waits for one new record per record
        // sent.
        EXPECT_TRUE(m_server.WaitForRecords(before + records.size()));
        std::vector<std::string> messages;
        const std::vector<HvaTest::CSyslogRecord> received = m_server.Records();
        for (size_t i = before; i < received.size(); ++i) {
            const std::string& raw = received[i].raw;
            // The syslog header ends with the hostname, so the message starts after the first
            // hostname set between spaces.
            const std::string separator = " " + received[i].hostname + " ";
            messages.push_back(raw.substr(raw.find(separator) + separator.size()));
            // The full datagram size, header included, for the cut test; the list grows over the
            // whole test.
            m_datagramSizes.push_back(raw.size());
        }
        return messages;
    }

    HvaTest::CRsyslogServer m_server;
    std::unique_ptr<HvaTest::CTestConfigurationStore> m_store;
    std::vector<size_t> m_datagramSizes;
};

// The same five records go through each format in turn, reconfigured between, and each message
// must match to the byte.
TEST_F(DriverSyslog, EachFormatArrivesByteForByte)
{
    const std::vector<CCase> cases = Cases();
    std::vector<std::string> records;
    // Encoded once and sent unchanged under all three formats.
    for (const CCase& c : cases)
        records.push_back(c.record.Bytes());
    for (int format = 0; format <= 2; ++format) {
        Configure(format);
        const std::vector<std::string> messages = Send(records);
        // Stopping on a wrong count keeps the index below in range for both vectors.
        ASSERT_EQ(messages.size(), cases.size()) << format;
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(messages[i], cases[i].messages[format]) << cases[i].name << ", format " << format;
    }
}

TEST_F(DriverSyslog, PlainRecordsAreCutAt1024BytesAndCefWithPacketDataIsNot)
{
    const std::string payload(1500, 'x');
    // UDP on the long-named interface with 1500 payload bytes: UDP length 8 + 1500 = 1508, IP
    // length 20 + 1508 = 1528, frame 14 + 1528 = 1542.
    const std::string record = CEventRecord()
                                   .Time(1700000000, 0)
                                   .InterfaceAddress(MAC_LONG_NAME)
                                   .Ethernet(MAC_A, MAC_LONG_NAME, 0x0800)
                                   .IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 17, 1528)
                                   .Udp(1, 2, 1508)
                                   .PacketLength(1542)
                                   .Payload(payload)
                                   .RepeatCount(1)
                                   .Bytes();
    Configure(0);
    std::vector<std::string> messages = Send({record});
    ASSERT_EQ(messages.size(), 1u);
    // The plain datagram, syslog header included, is cut to exactly 1024 bytes.
    EXPECT_EQ(m_datagramSizes.back(), 1024u);
    // rfind at 0 is a prefix test. REASON is empty because the record has neither reason nor rule,
    // and only the first 100 characters of the name are checked.
    EXPECT_EQ(messages[0].rfind("hva_mpnp: REASON= HOSTID=42 act=Deny IN=" + LONG_NAME.substr(0, 100), 0), 0u)
        << messages[0];

    Configure(2);
    messages = Send({record});
    ASSERT_EQ(messages.size(), 1u);
    // The 1500 payload bytes alone take 2000 base64 characters, so the datagram was not cut at
    // 1024.
    EXPECT_GT(m_datagramSizes.back(), 2000u);
    std::string encoded;
    // The three bytes xxx encode as eHh4, and 1500 bytes are 500 such groups, with no padding.
    for (int group = 0; group < 500; ++group)
        encoded += "eHh4";
    // The 23 characters are the space and the key before the packet data, which must end the
    // message whole.
    EXPECT_EQ(messages[0].substr(messages[0].size() - encoded.size() - 23), " QuellmarkHvPacketData=" + encoded);
}

} // namespace
