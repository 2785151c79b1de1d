/*
 * Holds the filter driver's variable table and the lookups over it, plus the checksum of a context
 * variable record. The table keeps the rows in their written order, so both lookups scan it from
 * the top and return the first row that matches. An id or name that is not in the table gives
 * null. The checksum covers every word of a 300-byte record except word 0, which holds the sum
 * itself.
 */
#include "platform/FilterDriver.h"

#include <strings.h>

namespace ZorPlatform {
namespace FilterDriver {

// Rows are in table order, not id order: 72 and 73 come before 67, and no row has id 26. Id 63 has
// two rows whose setting names differ only in letter case. A new row placed after an earlier row
// with the same id or name is never returned by either lookup.
const CDriverVariable DRIVER_VARIABLES[] = {
    {0, "MSEC_TIMEOUT_FRAGMENT", "timeoutFragment"},
    {1, "MSEC_TIMEOUT_CLOSED", "timeoutClosed"},
    {2, "MSEC_TIMEOUT_SYN_SENT", "timeoutSynSent"},
    {3, "MSEC_TIMEOUT_SYN_RCVD", "timeoutSynRcvd"},
    {4, "MSEC_TIMEOUT_FIN_WAIT1", "timeoutFinWait"},
    {5, "MSEC_TIMEOUT_CLOSE_WAIT", "timeoutCloseWait"},
    {6, "MSEC_TIMEOUT_CLOSING", "timeoutClosing"},
    {7, "MSEC_TIMEOUT_ESTAB", "timeoutEstab"},
    {8, "MSEC_TIMEOUT_LAST_ACK", "timeoutLastAck"},
    {9, "MSEC_TIMEOUT_UDP", "timeoutUdp"},
    {10, "MSEC_TIMEOUT_ICMP", "timeoutIcmp"},
    {11, "MSEC_TIMEOUT_DISCONNECT", "timeoutDisconnect"},
    {12, "MSEC_TIMEOUT_ERROR", "timeoutError"},
    {13, "MSEC_TIMEOUT_BOOTSTART", "timeoutBootStart"},
    {14, "MSEC_TIMEOUT_COLDSTART", "timeoutColdStart"},
    {15, "PASSIVE_MODE", "passiveMode"},
    {16, "HOST_DETECT_MODE", "networkDriverDetectOnlyMode"},
    {17, "PERIODIC_CLEANUP_MSECS", "timeoutConnCleanup"},
    {18, "MAX_IPFRAG", "maxIPFrag"},
    {19, "IPFRAG_SENDTIMEEXCEEDED", "ipFragSendTimeExceeded"},
    {20, "BLOCK_IPV6", "blockIPV6"},
    {21, "PASS_NULL_IP", "passNullIP"},
    {22, "BLOCK_SAME_SRCDST_IP", "blockSameSrcDstIP"},
    {23, "hvxMode", "hvxMode"},
    {24, "transpo", "transpo"},
    {25, "pcapMode", "pcapMode"},
    {27, "MSEC_TIMEOUT_ENDPOINT_HISTORY", "timeoutEndPointHistory"},
    {28, "MAX_LOGS_PER_SEC", "logsPerSec"},
    {29, "THROTTLE_MEM_LOW_KB", "throttleMemLwm"},
    {30, "THROTTLE_MEM_HIGH_KB", "throttleMem"},
    {31, "THROTTLE_TCP_LOW_CONN", "maxConnectionsTcpLwm"},
    {32, "THROTTLE_TCP_HIGH_CONN", "maxConnectionsTcp"},
    {33, "THROTTLE_UDP_LOW_CONN", "maxConnectionsUdpLwm"},
    {34, "THROTTLE_UDP_HIGH_CONN", "maxConnectionsUdp"},
    {35, "THROTTLE_ICMP_LOW_CONN", "maxConnectionsIcmpLwm"},
    {36, "THROTTLE_ICMP_HIGH_CONN", "maxConnectionsIcmp"},
    {37, "PERIODIC_CLEANUP_MAX_COUNT", "maxConnectionsPeriodicCleanup"},
    {38, "HOOK_CLEANUP_MAX_COUNT", "maxConnectionsPacketizedCleanup"},
    {39, "TCP_NSQUEUE_MAX", "tcpNsQueueMax"},
    {40, "TCP_MSS_LIMIT", "tcpMssLimit"},
    {41, "MAX_LOG_NODES", "logNodeMax"},
    {42, "LOCKED_IFMASK", "lockedIfMask"},
    {43, "TCP_SILENT_RST", "tcpSilentRst"},
    {44, "DEBUG_MODE", "debugMode"},
    {45, "DEBUG_PACKET_MAX", "debugPacketMax"},
    {46, "TRACE_SEVERITY", "traceSeverity"},
    {47, "pduStateful", "pduStateful"},
    {48, "pduStatefulFirst", "pduStatefulFirst"},
    {49, "pduStatefulPeriod", "pduStatefulPeriod"},
    {50, "pduSnapLength", "pduSnapLength"},
    {51, "standby", "standby"},
    {52, "slim", "slim"},
    {53, "standbyPulse", "standbyPulse"},
    {54, "standbyPulseTimeout", "standbyPulseTimeout"},
    {55, "standbyStablePulse", "standbyStablePulse"},
    {56, "standbySecret1_hi", "standbySecret1_hi"},
    {57, "standbySecret1_lo", "standbySecret1_lo"},
    {58, "standbySecret2_hi", "standbySecret2_hi"},
    {59, "standbySecret2_lo", "standbySecret2_lo"},
    {60, "standbyDestIp", "standbyDestIp"},
    {61, "standbyAdapter", "standbyAdapter"},
    {62, "profileMode", "profileMode"},
    {63, "MSEC_TIMEOUT_ACKSTORM", "timeoutAckStorm"},
    {63, "MSEC_TIMEOUT_ACKSTORM", "timeoutAckstorm"},
    {64, "connectionEventsTcp", "connectionEventsTcp"},
    {65, "connectionEventsUdp", "connectionEventsUdp"},
    {66, "connectionEventsIcmp", "connectionEventsIcmp"},
    {72, "fragMinOffset", "fragMinOffset"},
    {73, "fragMinSize", "fragMinSize"},
    {67, "bypassWaasConnections", "bypassWaasConnections"},
    {68, "reassemblyOverlapFragAct", "reassemblyOverlapFragAct"},
    {69, "reassemblyFragStreaming", "reassemblyFragStreaming"},
    {70, "dropEvasiveRetransmit", "dropEvasiveRetransmit"},
    {71, "verifyTcpChecksum", "verifyTcpChecksum"},
    {74, "riverbedSeqUpdate", "riverbedSeqUpdate"},
};

// Derived from the array's size, so it follows any row that is added or removed without a separate
// edit.
const size_t DRIVER_VARIABLE_COUNT = sizeof DRIVER_VARIABLES / sizeof DRIVER_VARIABLES[0];

// A linear scan over every row, with no index or sort. For id 63 it always returns the first row,
// "timeoutAckStorm".
const CDriverVariable* FindDriverVariable(DWORD id)
{
    for (const CDriverVariable& variable : DRIVER_VARIABLES) {
        if (variable.id == id)
            return &variable;
    }
    return nullptr;
}

// The same scan by setting name. Because strcasecmp ignores case, "TIMEOUTACKSTORM" and
// "timeoutAckstorm" both match the first id-63 row, so the second id-63 row is never reached this
// way.
const CDriverVariable* FindDriverVariable(const std::string& configurationName)
{
    for (const CDriverVariable& variable : DRIVER_VARIABLES) {
        // The argument must not contain an embedded NUL, since only the text before it is
        // compared.
        if (strcasecmp(variable.configurationName, configurationName.c_str()) == 0)
            return &variable;
    }
    return nullptr;
}

// The record must hold at least CONTEXT_VARIABLE_WORDS × 4 = 300 readable bytes.
DWORD ContextVariableChecksum(const BYTE* record)
{
    DWORD sum = 0;
    // Starts at word 1 because word 0 is the checksum being computed. The DWORD sum wraps: words 1
    // = 0xFFFFFFFF and 2 = 2, with all others 0, give 1.
    for (size_t word = 1; word < CONTEXT_VARIABLE_WORDS; ++word)
        sum += ReadLE32(record + 4 * word);
    return sum;
}

} // namespace FilterDriver
} // namespace ZorPlatform
