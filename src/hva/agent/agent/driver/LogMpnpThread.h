// The packet and payload event writer of the driver log reader: every driver
// record that is not a capture record becomes a line of the log file
// "hva_mpnp" (firewall events "f", payload events "d") and a syslog record,
// unless it is a notification or comes from an ignored source. The manager's
// log queries read its files. At start it converts the files of older agents
// ("hva_mpf", "hva_mpld") into its own.
//
// It also watches incoming packet events for probes and scans: four kinds of
// crafted TCP probes are told from one packet; host and port scans by how
// many distinct addresses and ports a source touches per time bin, fed into a
// sequential likelihood-ratio test. A probe or scan becomes an event (7000 +
// kind) and may block the source in the driver for a configured time.
//
// Locks of the scan detection, in this order when nested: bin, suspects,
// settings, known attackers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/DriverInterface.h"
#include "driver/LoggerThread.h"

namespace ZorAgent {

class CLogMpnpThread : public CLoggerThread {
public:
    // Probe kinds, as the configuration numbers them.
    enum : int { FINGERPRINT_SCAN = 0, HOST_OR_PORT_SCAN = 1, NULL_SCAN = 2, SYN_FIN_SCAN = 3, XMAS_SCAN = 4,
                 PROBE_KINDS = 5 };

    // The constants of the scan test, from the settings file's "Analysis"
    // group, read when the writer is made.
    struct CScanSettings {
        double benignBinOfBenign = 0.8;     // ScanPrY0H0
        double benignBinOfScanner = 0.2;    // ScanPrY0H1
        long retentionMs = 300000;          // ScanningIpsRetentionMsec
        long binMs = 10000;                 // ScanTimeBinMillisec
        double ipsPerPort = 3.0;            // ScanIpsPerPort
        double portsPerIp = 3.0;            // ScanPortsPerIp
        double portsPerIpFlagNow = 64.0;    // ScanPortsPerIpFlagNow
        double likelihoodFloor = 0.01;      // ScanLikelihoodRatioFloor
        double likelihoodCeiling = 99.0;    // ScanLikelihoodRatioCeiling
        std::set<std::uint8_t> ignoredTcpFlags;  // IgnoreTcpFlags

        static CScanSettings Read();
        double SuspiciousFactor() const { return (1 - benignBinOfScanner) / (1 - benignBinOfBenign); }
        double BenignFactor() const { return benignBinOfScanner / benignBinOfBenign; }
    };

    CLogMpnpThread();

    const char* GetName() override { return "CLogMpnpThread"; }
    // The bin step of the scan test when a bin is over, the expiry of known
    // attackers, then the base's flush of due records.
    bool DoPeriodicWork() override;
    const CScanSettings& ScanSettings() const { return m_scanSettings; }

protected:
    void OnRun() override;
    bool AnalyzeLogEntry(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                         const CDriverLogRecord& record) override;
    bool FormatRecord(const CDriverLogRecord& record, std::string& text, std::int64_t& firstTime,
                      std::int64_t& lastTime) override;
    bool PrepareLogFiles() override;
    bool ProcessLogEntry(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                         const CDriverLogRecord& record) override;
    bool FormatSyslogMessage(const std::string& text, const CDriverLogRecord& record, std::string& message) override;

    // Converts the old files of the name (packet or payload events) into
    // lines of the current log, oldest first; false only when the log folder
    // cannot be listed.
    bool ConvertOldLogs(const wxString& oldName, bool packet);

    // Reports a probe of the kind from the source (network byte order): an
    // event, blocking and a heartbeat as configured. True when handled (now or
    // already known), false when the kind is not configured. extra: further
    // event fields, or empty.
    bool ReportProbe(int kind, std::uint32_t source, std::uint8_t protocol, const std::string& extra = std::string());

private:
    // Sources by address (network byte order) and protocol.
    using CSourceKey = std::pair<std::uint32_t, std::uint8_t>;
    struct CTouched {
        std::set<std::uint32_t> addresses;
        std::set<std::uint16_t> ports;
    };
    struct CSuspect {
        CTouched touched;
        double likelihood = 0;
    };

    // The configured interface id of a driver index, asked for only when the
    // index differs from the previous record's.
    int InterfaceIdOf(std::uint32_t driverIndex);
    void RemoveConvertedFile(const wxString& path);
    void SetAsideBadFile(const wxString& path, const wxString& name);
    void RefreshScanSettings();
    bool AnyProbeConfigured();
    bool IsWatched(std::uint32_t source, std::uint32_t destination);
    void CountSource(const CSourceKey& source, std::uint32_t destination, std::uint16_t port);
    void CloseBin();
    void EvaluateSource(const CSourceKey& source, const CTouched& bin);
    // False when the suspect is to be forgotten (reported or cleared).
    bool UpdateLikelihood(const CSourceKey& source, CSuspect& suspect, bool suspicious);
    void ExpireKnownAttackers(std::uint32_t now);
    bool IsKnownAttacker(std::uint32_t source, int kind);

    template <typename... Args>
    void ScanTrace(const wchar_t* format, const Args&... args) const
    {
        if (m_scanTrace)
            ZorRpc::LogTrace(L"LogScan", format, args...);
    }

    std::uint32_t m_lastConfigurationTick = 0;
    std::uint32_t m_lastInterfaceIndex = 0;
    int m_lastInterfaceId = 0;
    std::vector<CIpRange> m_ignoredSources;

    const bool m_scanTrace;
    const CScanSettings m_scanSettings;

    std::mutex m_settingsLock;
    std::vector<CIpRange> m_destinations;
    std::vector<CIpRange> m_whitelist;
    unsigned m_configuredProbes = 0;  // bit n: kind n
    unsigned m_notifiedProbes = 0;
    std::uint32_t m_blockSeconds[PROBE_KINDS] = {};

    std::mutex m_attackerLock;
    std::map<std::pair<std::uint32_t, int>, std::uint32_t> m_knownAttackers;  // expiry tick

    std::mutex m_binLock;
    std::map<CSourceKey, CTouched> m_bin;
    std::atomic<std::uint32_t> m_binStart{0};

    std::mutex m_suspectLock;
    std::map<CSourceKey, CSuspect> m_suspects;
};

// The TCP flag bytes of an "IgnoreTcpFlags" text: numbers in C notation
// (decimal, 0x hexadecimal, 0 octal) separated by commas, semicolons, blanks
// or tabs. Numbers outside 0..255 go to outOfRange; other tokens are dropped.
void ParseIgnoreTcpFlags(const std::string& text, std::set<std::uint8_t>& flags, std::vector<long>& outOfRange);

// How a syslog record of a driver event names its filters and interfaces.
class CSyslogNames {
public:
    virtual ~CSyslogNames() = default;
    virtual bool PacketFilter(int id, wxString& name, int& action) = 0;
    virtual bool PayloadFilter(int id, wxString& name, int& severity, wxString& identifier, bool& incoming) = 0;
    virtual bool InterfaceName(const std::string& mac, wxString& name) = 0;
    virtual int HostId() = 0;
};

// The syslog message of an event record in the format (0 plain text, 1 CEF,
// 2 CEF with labels and the packet data), without the syslog header. Empty
// for bytes that do not hold a whole record header.
std::string FormatDriverSyslogMessage(const CDriverLogRecord& record, int format, CSyslogNames& names);

// One line of an old packet ("hva_mpf") or payload ("hva_mpld") log in the
// current layout, without its date prefix and tail, with its first and last
// time (microseconds) and repeat count. False for a line that is not usable.
struct COldLogLine {
    std::string text;
    std::int64_t firstTime = 0;
    std::int64_t lastTime = 0;
    std::uint32_t count = 0;
};
bool ConvertOldLogLine(const char* line, size_t length, bool packet, COldLogLine& converted);

// The text of an event record: its fields, each followed by ", ", then the
// payload in hexadecimal, as many whole bytes as fit in 1023 characters. Empty for bytes that do not
// hold a whole record header.
std::string FormatEventRecordText(const CDriverLogRecord& record, int interfaceId);

// The texts of the event log: a frame's EtherType ("IP", "ARP", "RevARP",
// "NetBEUI", else "%#x"), an IP protocol ("TCP", ..., else its number) and the
// payload event flags of the record flags.
std::string FrameTypeName(std::uint16_t etherType);
std::string ProtocolName(std::uint8_t protocol);
unsigned PayloadEventFlags(std::uint16_t recordFlags);

// Whether an IPv4 address (network byte order) lies in one of the ranges.
bool IsAddressInList(const std::vector<CIpRange>& list, std::uint32_t address);

} // namespace ZorAgent
