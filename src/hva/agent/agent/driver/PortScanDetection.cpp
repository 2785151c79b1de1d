// The port-scan detection of the packet and payload event writer.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <wx/config.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "driver/DriverLogRecord.h"
#include "driver/LogMpnpThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/config/RuleContexts.h"

namespace ZorAgent {

using namespace DriverLog;

namespace {

// The characters that may separate the values of the IgnoreTcpFlags setting.
const char* const TCP_FLAG_SEPARATORS = ",; \t";
constexpr long TCP_FLAGS_MAX = 255;

// Crafted TCP flag bytes.
constexpr std::uint8_t TCP_FIN = 0x01;
constexpr std::uint8_t TCP_SYN = 0x02;
constexpr std::uint8_t FINGERPRINT_FLAGS = 0x2B;  // URG ACK SYN FIN
constexpr std::uint8_t XMAS_FLAGS = 0x29;         // URG SYN FIN
constexpr std::uint8_t ALL_FLAGS = 0xFF;

// Reasons and event types that are no sign of probing.
constexpr std::int16_t REASON_CONNECTION_CLOSED = 10000;
constexpr std::int16_t REASON_CONNECTION_CLOSE_NOTICE = 10001;
constexpr std::int16_t REASON_NOT_COUNTED = 139;
constexpr std::uint16_t EVENT_TYPE_NOT_COUNTED = 6;
constexpr std::uint8_t PACKET_SOURCE_IN_HISTORY = 0x80;

// Compared with the top byte of the address in host order.
constexpr std::uint32_t LOOPBACK_FIRST_OCTET = 127;
constexpr std::uint32_t MILLISECONDS_PER_SECOND = 1000;

std::string DottedAddress(std::uint32_t networkOrder)
{
    ZorPlatform::BYTE bytes[4];
    std::memcpy(bytes, &networkOrder, sizeof bytes);
    return ZorRpc::FormatNarrow("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// The probe kind that a TCP flags byte shows, or -1.
int ProbeKindOfTcpFlags(std::uint8_t flags, bool dontFragment)
{
    // The order of the tests matters. 0x2B and 0x29 also hold SYN and FIN, so they must be matched
    // before the SYN-FIN test. A flags byte of 0 is fingerprinting when the don't-fragment bit is
    // set and a null scan otherwise.
    if (flags == FINGERPRINT_FLAGS || (flags == 0 && dontFragment))
        return CLogMpnpThread::FINGERPRINT_SCAN;
    if (flags == XMAS_FLAGS || flags == ALL_FLAGS)
        return CLogMpnpThread::XMAS_SCAN;
    if ((flags & (TCP_SYN | TCP_FIN)) == (TCP_SYN | TCP_FIN))
        return CLogMpnpThread::SYN_FIN_SCAN;
    if (flags == 0)
        return CLogMpnpThread::NULL_SCAN;
    return -1;
}

// The events of probes are 7000 + kind.
constexpr int PROBE_EVENT_BASE = 7000;

const wchar_t* ProbeName(int kind)
{
    return ZorRpc::CProbeConfiguration::toString(static_cast<ZorRpc::CProbeConfiguration::_ProbeType>(kind));
}

// Gives text such as "3|40" for three addresses and forty ports, added to the probe event.
std::string TouchedCounts(size_t addresses, size_t ports)
{
    return std::to_string(addresses) + "|" + std::to_string(ports);
}

} // namespace

// Values are parsed by strtol with base 0, so "0x12", "022" and "18" are all accepted. Tokens that
// are not wholly numeric are dropped silently. Text "0x12; 300, abc" gives flags {0x12} and
// out-of-range {300}.
void ParseIgnoreTcpFlags(const std::string& text, std::set<std::uint8_t>& flags, std::vector<long>& outOfRange)
{
    for (size_t start = text.find_first_not_of(TCP_FLAG_SEPARATORS); start != std::string::npos;) {
        // find_first_of returns npos for the last token, so the end is clamped to the text's size.
        const size_t end = std::min(text.find_first_of(TCP_FLAG_SEPARATORS, start), text.size());
        const std::string token = text.substr(start, end - start);
        start = text.find_first_not_of(TCP_FLAG_SEPARATORS, end);
        char* rest = nullptr;
        // errno is reset so that an ERANGE comes only from this conversion.
        errno = 0;
        const long value = std::strtol(token.c_str(), &rest, 0);
        if (rest == token.c_str() || *rest != '\0')
            continue;
        if (value < 0 || value > TCP_FLAGS_MAX || errno == ERANGE)
            outOfRange.push_back(value);
        else
            flags.insert(static_cast<std::uint8_t>(value));
    }
}

CLogMpnpThread::CScanSettings CLogMpnpThread::CScanSettings::Read()
{
    CScanSettings settings;
    // Without a configuration object, all defaults stand. Each Read also keeps the default when
    // its key is absent.
    const wxConfigBase* file = wxConfigBase::Get(false);
    if (file == nullptr)
        return settings;
    file->Read(wxS("Analysis/ScanPrY0H0"), &settings.benignBinOfBenign);
    file->Read(wxS("Analysis/ScanPrY0H1"), &settings.benignBinOfScanner);
    file->Read(wxS("Analysis/ScanningIpsRetentionMsec"), &settings.retentionMs);
    file->Read(wxS("Analysis/ScanTimeBinMillisec"), &settings.binMs);
    file->Read(wxS("Analysis/ScanIpsPerPort"), &settings.ipsPerPort);
    file->Read(wxS("Analysis/ScanPortsPerIp"), &settings.portsPerIp);
    file->Read(wxS("Analysis/ScanPortsPerIpFlagNow"), &settings.portsPerIpFlagNow);
    file->Read(wxS("Analysis/ScanLikelihoodRatioFloor"), &settings.likelihoodFloor);
    file->Read(wxS("Analysis/ScanLikelihoodRatioCeiling"), &settings.likelihoodCeiling);
    std::vector<long> outOfRange;
    ParseIgnoreTcpFlags(std::string(file->Read(wxS("Analysis/IgnoreTcpFlags"), wxString()).utf8_str()),
                        settings.ignoredTcpFlags, outOfRange);
    // The value in full: "%ld" is 32 bits wide in the system's formats.
    for (long value : outOfRange)
        ZorRpc::LogWarning(L"IgnoreTcpFlags value %I64d is out of range - ignoring it.",
                           static_cast<std::int64_t>(value));
    return settings;
}

void CLogMpnpThread::OnRun()
{
    // The first bin's start is taken before the logger loop begins calling DoPeriodicWork.
    m_binStart = CurrentTick();
    CLoggerThread::OnRun();
}

void CLogMpnpThread::RefreshScanSettings()
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    std::vector<ZorRpc::CProbeConfiguration> probes;
    if (CConfigUpdateThread* store = FindConfigurationStore())
        store->GetTrafficAnalysisSettings(m_destinations, m_whitelist, probes);
    // The masks and block times are rebuilt from scratch, so probes that were removed stop
    // counting.
    m_configuredProbes = 0;
    m_notifiedProbes = 0;
    std::fill(std::begin(m_blockSeconds), std::end(m_blockSeconds), 0);
    for (const ZorRpc::CProbeConfiguration& probe : probes) {
        const int kind = probe.GetProbeID();
        // Out-of-range kinds are skipped, which keeps the bit shift and the array index in range.
        if (kind < 0 || kind >= PROBE_KINDS)
            continue;
        const unsigned bit = 1u << kind;
        // A negative block time counts as 0, which means no blocking.
        m_blockSeconds[kind] = static_cast<std::uint32_t>(std::max(probe.GetBlockAttackerSeconds(), 0));
        m_configuredProbes |= bit;
        // When two probes share a kind, the later one decides both the notify bit and the block
        // time.
        m_notifiedProbes = probe.GetNotifyImmediately() ? m_notifiedProbes | bit : m_notifiedProbes & ~bit;
    }
}

bool CLogMpnpThread::AnyProbeConfigured()
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_configuredProbes != 0;
}

bool CLogMpnpThread::IsWatched(std::uint32_t source, std::uint32_t destination)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    // A whitelisted source is never watched. An empty destination list watches every destination.
    if (IsAddressInList(m_whitelist, source))
        return false;
    return m_destinations.empty() || IsAddressInList(m_destinations, destination);
}

bool CLogMpnpThread::AnalyzeLogEntry(const std::string&, std::int64_t, std::int64_t, const CDriverLogRecord& record)
{
    ScanTrace(L"CLogMpnpThread::AnalyzeLogEntry()");
    // Only inbound IPv4 packet events with ports are analyzed. Every path returns true.
    if (record.IsPayloadEvent() || record.HasPacketFlag(PACKET_OUTGOING) || !record.HasPacketFlag(PACKET_HAS_IPV4) ||
        !record.HasPorts())
        return true;
    const std::uint32_t source = record.SourceAddress();
    const std::uint32_t destination = record.DestinationAddress();
    if ((source == 0 && destination == 0) || (record.SourcePort() == 0 && record.DestinationPort() == 0))
        return true;
    if (!AnyProbeConfigured() || !IsWatched(source, destination))
        return true;
    const std::int16_t reason = record.Reason();
    if (reason == REASON_CONNECTION_CLOSED)
        return true;
    const std::uint8_t protocol = record.Protocol();
    if (protocol == PROTOCOL_TCP && reason != REASON_CONNECTION_CLOSE_NOTICE) {
        const std::uint8_t flags = record.Transport()[TCP_FLAGS];
        const int kind = ProbeKindOfTcpFlags(flags, record.DontFragment());
        // A reported probe, or one already known, ends the analysis. A kind that is not configured
        // goes on to the counting below.
        if (kind >= 0 && ReportProbe(kind, source, protocol))
            return true;
        // Ignored flag values only apply to packets that match no probe kind.
        if (kind < 0 && m_scanSettings.ignoredTcpFlags.count(flags) > 0) {
            ScanTrace(L"Ignoring packet with TCP flags of 0x%X.", flags);
            return true;
        }
    }
    // The detect-only bit is masked off first, so detect-only events of the uncounted type are
    // skipped too.
    if ((record.EventType() & ~EVENT_TYPE_DETECT_ONLY) == EVENT_TYPE_NOT_COUNTED || reason == REASON_NOT_COUNTED)
        return true;
    if (record.HasPacketFlag(PACKET_SOURCE_IN_HISTORY)) {
        ScanTrace(L"Ignoring packet with bSrcIPInHistoryList set.");
        return true;
    }
    // Sources are counted per (address, protocol), so TCP and UDP from one host are judged apart.
    CountSource({source, protocol}, destination, record.DestinationPort());
    return true;
}

void CLogMpnpThread::CountSource(const CSourceKey& source, std::uint32_t destination, std::uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_binLock);
    // A source's first packet in the bin creates its entry.
    CTouched& touched = m_bin[source];
    touched.addresses.insert(destination);
    touched.ports.insert(port);
    ScanTrace(L"Source IP %hs protocol %d has visited %Iu unique IPs and %Iu unique ports.",
              DottedAddress(source.first), source.second, touched.addresses.size(), touched.ports.size());
}

// The caller must hold m_attackerLock.
bool CLogMpnpThread::IsKnownAttacker(std::uint32_t source, int kind)
{
    return m_knownAttackers.count({source, kind}) > 0;
}

// Returns false only when the kind is not configured. A probe suppressed as already known still
// returns true.
bool CLogMpnpThread::ReportProbe(int kind, std::uint32_t source, std::uint8_t protocol, const std::string& extra)
{
    bool notify;
    std::uint32_t blockSeconds;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        if ((m_configuredProbes & (1u << kind)) == 0)
            return false;
        notify = (m_notifiedProbes & (1u << kind)) != 0;
        blockSeconds = m_blockSeconds[kind];
    }
    {
        std::lock_guard<std::mutex> lock(m_attackerLock);
        // A fingerprinted source is not reported again for the probes that
        // fingerprinting sends.
        if (IsKnownAttacker(source, kind) ||
            ((kind == NULL_SCAN || kind == XMAS_SCAN) && IsKnownAttacker(source, FINGERPRINT_SCAN)))
            return true;
        // The source is remembered until its block time runs out, or for the retention time when
        // there is no block. A block of 30 s keeps it 30000 ms past now.
        const std::uint32_t keepMs = blockSeconds >= 1 ? blockSeconds * MILLISECONDS_PER_SECOND
                                                       : static_cast<std::uint32_t>(m_scanSettings.retentionMs);
        m_knownAttackers[{source, kind}] = CurrentTick() + keepMs;
    }
    const std::string address = DottedAddress(source);
    bool local = false;
    CConfigUpdateThread* store = FindConfigurationStore();
    // Any configured block marks the event local when a store exists, so its last field becomes 0.
    // Loopback sources (127.x) are never added to the blacklist.
    if (blockSeconds >= 1 && store != nullptr) {
        local = true;
        if ((ntohl(source) >> 24) != LOOPBACK_FIRST_OCTET)
            store->DriverBlacklistAdd(ntohl(source), wxString::FromUTF8(address.c_str()), blockSeconds, local);
    }
    // Kind 2 is logged as event 7002.
    wxString event = ZorRpc::Format(L"%d|%.64s|%hs|%d|%d", PROBE_EVENT_BASE + kind, ProbeName(kind), address,
                                    protocol, local ? 0u : blockSeconds);
    if (!extra.empty())
        event += wxS("|") + wxString::FromUTF8(extra.c_str());
    ZorRpc::LogInfo(L"%.2048s", event);
    if (notify) {
        if (CAgentApp* app = FindAgentApp())
            app->HeartbeatNow();
    }
    return true;
}

bool CLogMpnpThread::DoPeriodicWork()
{
    const std::uint32_t now = CurrentTick();
    // The unsigned subtraction stays right across a tick wraparound. The bin is closed once it is
    // older than binMs.
    if (now - m_binStart > static_cast<std::uint32_t>(m_scanSettings.binMs)) {
        CloseBin();
        m_binStart = now;
    }
    ExpireKnownAttackers(now);
    return CLoggerThread::DoPeriodicWork();
}

void CLogMpnpThread::CloseBin()
{
    std::lock_guard<std::mutex> lock(m_binLock);
    // An empty bin counts as a benign interval for every suspect. Suspects whose likelihood leaves
    // the band are dropped. A non-empty bin only updates the sources it holds.
    if (m_bin.empty()) {
        std::lock_guard<std::mutex> suspects(m_suspectLock);
        for (auto suspect = m_suspects.begin(); suspect != m_suspects.end();) {
            if (UpdateLikelihood(suspect->first, suspect->second, false))
                ++suspect;
            else
                suspect = m_suspects.erase(suspect);
        }
        return;
    }
    for (const auto& entry : m_bin)
        EvaluateSource(entry.first, entry.second);
    m_bin.clear();
}

void CLogMpnpThread::EvaluateSource(const CSourceKey& source, const CTouched& bin)
{
    bool scansConfigured;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        scansConfigured = (m_configuredProbes & (1u << HOST_OR_PORT_SCAN)) != 0;
    }
    std::lock_guard<std::mutex> suspects(m_suspectLock);
    // With host and port scanning not configured, every suspect is dropped.
    if (!scansConfigured) {
        m_suspects.clear();
        return;
    }
    {
        std::lock_guard<std::mutex> attackers(m_attackerLock);
        if (IsKnownAttacker(source.first, HOST_OR_PORT_SCAN))
            return;
    }
    // Both sizes are at least 1, because CountSource always inserts an address and a port.
    const double addresses = static_cast<double>(bin.addresses.size());
    const double ports = static_cast<double>(bin.ports.size());
    const bool suspicious =
        ports / addresses > m_scanSettings.portsPerIp || addresses / ports > m_scanSettings.ipsPerPort;
    const auto suspect = m_suspects.find(source);
    // A ratio above the flag-now threshold, such as 1 address with 50 ports, is reported at once
    // without waiting for the likelihood.
    if (ports / addresses > m_scanSettings.portsPerIpFlagNow) {
        ReportProbe(HOST_OR_PORT_SCAN, source.first, source.second,
                    TouchedCounts(bin.addresses.size(), bin.ports.size()));
        if (suspect != m_suspects.end())
            m_suspects.erase(suspect);
    } else if (suspect != m_suspects.end()) {
        // An existing suspect builds up its touched sets before its likelihood is updated.
        suspect->second.touched.addresses.insert(bin.addresses.begin(), bin.addresses.end());
        suspect->second.touched.ports.insert(bin.ports.begin(), bin.ports.end());
        if (!UpdateLikelihood(source, suspect->second, suspicious))
            m_suspects.erase(suspect);
    } else if (suspicious) {
        // A new suspect starts at one suspicious step of likelihood.
        m_suspects[source] = CSuspect{bin, m_scanSettings.SuspiciousFactor()};
    }
}

bool CLogMpnpThread::UpdateLikelihood(const CSourceKey& source, CSuspect& suspect, bool suspicious)
{
    // Each bin multiplies the likelihood by one factor. Three suspicious bins in a row give the
    // suspicious factor cubed.
    suspect.likelihood *= suspicious ? m_scanSettings.SuspiciousFactor() : m_scanSettings.BenignFactor();
    const std::string address = DottedAddress(source.first);
    ScanTrace(L"Likelihood ratio for IP %hs protocol %d is currently %f", address, source.second, suspect.likelihood);
    // Above the ceiling, the source is reported and stops being a suspect. Below the floor, it is
    // dropped silently.
    if (suspect.likelihood > m_scanSettings.likelihoodCeiling) {
        ReportProbe(HOST_OR_PORT_SCAN, source.first, source.second,
                    TouchedCounts(suspect.touched.addresses.size(), suspect.touched.ports.size()));
        return false;
    }
    if (suspect.likelihood < m_scanSettings.likelihoodFloor) {
        ScanTrace(L"Removed IP %hs protocol %d from consideration as a host/port scanner", address, source.second);
        return false;
    }
    return true;
}

void CLogMpnpThread::ExpireKnownAttackers(std::uint32_t now)
{
    std::lock_guard<std::mutex> lock(m_attackerLock);
    for (auto attacker = m_knownAttackers.begin(); attacker != m_knownAttackers.end();) {
        // The signed difference keeps expiries that lie just past a tick wraparound counted as
        // still ahead.
        if (static_cast<std::int32_t>(attacker->second - now) > 0) {
            ++attacker;
            continue;
        }
        ScanTrace(L"Removing IP %hs from list of known probing/attacking hosts for attack %.64s.",
                  DottedAddress(attacker->first.first), ProbeName(attacker->first.second));
        attacker = m_knownAttackers.erase(attacker);
    }
}

} // namespace ZorAgent
