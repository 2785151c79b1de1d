/*
 * Checks periodically where the machine is on the network and acts on the result. Each pass reads
 * the adapters, then finds a domain status: by pinging the domain controller or testing an
 * intranet URL, with an internet URL test as a fallback. It writes that status to the driver as
 * context variables, then locks physical interfaces according to the first exclusive-interface
 * rule that matches. When the legacy 3G ban is on, it also enables or disables the modem device
 * class. Two file-wide atomics, the check period and the ban flag, are set both by the
 * configuration and by rule patterns that hold the modem keyword.
 */
#include "comm/LocationThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <wx/regex.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "core/Tokenize.h"
#include "platform/DomainControllers.h"
#include "platform/FilterDriver.h"
#include "platform/Icmp.h"
#include "platform/ModemDevices.h"
#include "platform/Routing.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/config/InterfaceSets.h"
#include "rpc/config/RuleContexts.h"

namespace ZorAgent {

using namespace ZorPlatform;
using ZorRpc::CRuleContext;
using ZorRpc::LogTrace;

namespace {

// Default, lower and upper bounds of the check period. A configured period outside 1 s to 1 h
// falls back to 10 s.
constexpr std::uint32_t DEFAULT_PERIOD_MS = 10000;
constexpr std::uint32_t MIN_PERIOD_MS = 1000;
constexpr std::uint32_t MAX_PERIOD_MS = 3600000;
// The period a legacy-3G rule may set.
constexpr std::uint32_t MAX_MODEM_PERIOD_MS = 10000;
// A limit on the whole URL transfer, connect and response included, not only on idle time.
constexpr long TRANSFER_TIMEOUT_SECONDS = 5;
constexpr size_t ECHO_DATA_SIZE = 16;
constexpr DWORD ECHO_TIMEOUT_MS = 1000;
constexpr const wchar_t* MODEM_KEYWORD = L"!3GModem";
// Case-insensitive basic expressions without subexpression capture, since callers only need to
// know whether something matched.
constexpr int REGEX_FLAGS = wxRE_BASIC | wxRE_ICASE | wxRE_NOSUB;

// Read by the waiting loop, and written both by SetLocationCheckPeriod and by ApplyModemKeyword
// during the same pass.
std::atomic<std::uint32_t> g_checkPeriodMs{DEFAULT_PERIOD_MS};
std::atomic<bool> g_legacy3GBan{false};

void TraceInvalidPeriod()
{
    LogTrace(LocationTraceCategory, L"invalid setting for interface check period, using default");
}

// ---- testUrl ---------------------------------------------------------------------

struct CUrlTest {
    // Null means any successful transfer passes, whatever the content.
    wxRegEx* pattern = nullptr;
    bool matched = false;
    // The IPv4 address, in network byte order, of the last socket curl opened for the test. It
    // stays 0 for IPv6 peers.
    DWORD peer = 0;
};

// Header lines and pieces of the body alike: each is matched on its own.
size_t ScanPiece(char* data, size_t size, size_t count, void* context)
{
    // Serves as both the header and the body callback. A match that spans two pieces is not seen,
    // because each piece is matched on its own.
    CUrlTest& test = *static_cast<CUrlTest*>(context);
    const size_t length = size * count;
    if (test.pattern) {
        const wxString piece = wxString::FromUTF8(data, length);
        LogTrace(LocationTraceCategory, L"scanning http response content: %s", piece);
        if (test.pattern->Matches(piece))
            test.matched = true;
    }
    // Returning the full length lets curl go on; any other value would abort the transfer.
    return length;
}

curl_socket_t OpenSocket(void* context, curlsocktype, curl_sockaddr* address)
{
    CUrlTest& test = *static_cast<CUrlTest*>(context);
    // Reset on each open, so the address kept is that of the last connection attempt.
    test.peer = 0;
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in))
        test.peer = reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr.s_addr;
    // SOCK_CLOEXEC keeps the probe socket out of any child process started meanwhile.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Performs one GET. The curl result code goes to code, or CURLE_FAILED_INIT when no handle could
// be made. An HTTP error page still counts as CURLE_OK, since error statuses are not made to fail
// here.
bool Transfer(const std::string& url, CUrlTest& test, long& code)
{
    CURL* handle = curl_easy_init();
    if (!handle) {
        code = CURLE_FAILED_INIT;
        return false;
    }
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Other schemes would read files or reach other services.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without signals, timeouts work in this multi-threaded process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A fresh connection for each test makes OpenSocket run every time, so peer always belongs to
    // this test.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, TRANSFER_TIMEOUT_SECONDS);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ScanPiece);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &test);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &test);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &test);
    code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return code == CURLE_OK;
}

// ---- Domain status ---------------------------------------------------------------

int StatusOverBestInterface(DWORD address, const CLocationHost& host)
{
    // The routing table picks the interface that would reach the address. Without a route the
    // status is Remote.
    DWORD index = 0;
    if (GetBestInterface(address, index) != ERROR_SUCCESS)
        return CRuleContext::Remote;
    return ClassifyBestInterface(index, host);
}

int PingDomainController(const std::string& controllerAddress, const CLocationHost& host)
{
    const std::string text = controllerAddress.compare(0, 2, "\\\\") == 0 ? controllerAddress.substr(2)
                                                                         : controllerAddress;
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return CRuleContext::NotConnected;
    CIcmpFile icmp;
    DWORD status = 0;
    // The controller counts as reachable only when an echo was sent and its reply status is
    // IP_SUCCESS.
    if (icmp.Open() != 0 || icmp.SendEcho(address.s_addr, ECHO_DATA_SIZE, ECHO_TIMEOUT_MS, status) == 0 ||
        status != IP_SUCCESS)
        return CRuleContext::NotConnected;
    return StatusOverBestInterface(address.s_addr, host);
}

int FindControllerStatus(const ZorRpc::CExInterfaceConfig& config, const CLocationHost& host)
{
    // Without an intranet URL, the domain controller found by DsGetDcName is pinged. With one, the
    // peer that served the URL decides the interface classification.
    if (config.GetTestUrlIntranet().empty()) {
        CDomainControllerInfo controller;
        const DWORD error = DsGetDcName(controller);
        if (error != ERROR_SUCCESS) {
            LogTrace(LocationTraceCategory, L"DsGetDcName: no domain controller detected %d", static_cast<int>(error));
            return CRuleContext::NotConnected;
        }
        return PingDomainController(controller.address, host);
    }
    DWORD peer = 0;
    if (!TestUrl(config.GetTestUrlIntranet(), config.GetResponseRegexIntranet(), &peer)) {
        LogTrace(LocationTraceCategory, L"testUrlIntranet->Not connected");
        return CRuleContext::NotConnected;
    }
    return StatusOverBestInterface(peer, host);
}

// A context variable record of "/sys/connect"; its checksum is the sender's.
std::vector<BYTE> ContextVariable(const wchar_t* name, bool value)
{
    using namespace FilterDriver;
    // Zero-filled, so bytes the path, name and value do not cover stay 0, the checksum among them.
    std::vector<BYTE> record(CONTEXT_VARIABLE_RECORD_SIZE, 0);
    const std::string path = wxString(CRuleContext::sysContext).ToStdString();
    const std::string variable = wxString(name).ToStdString();
    std::copy(path.begin(), path.end(), record.begin() + CONTEXT_PATH_OFFSET);
    std::copy(variable.begin(), variable.end(), record.begin() + CONTEXT_NAME_OFFSET);
    // The value is stored as a little-endian 32-bit word, at the byte offset four times the word
    // index.
    WriteLE32(record.data() + 4 * CONTEXT_VALUE_WORD, value ? 1 : 0);
    return record;
}

// ---- Lock mask -------------------------------------------------------------------

bool IsLockableType(DWORD type)
{
    // Only these adapter types can ever get a bit in the lock mask. Loopback, tunnels and the like
    // are never locked.
    switch (type) {
    case IF_TYPE_ETHERNET_CSMACD:
    case IF_TYPE_PPP:
    case IF_TYPE_IEEE80211:
    case IF_TYPE_USB:
    case IF_TYPE_WWANPP:
    case IF_TYPE_WWANPP2:
        return true;
    default:
        return false;
    }
}

// A pattern with the keyword bans legacy 3G modems; a number among its
// colon-separated parts sets the period of the checks (1 to 10 s).
void ApplyModemKeyword(const wxString& pattern)
{
    LogTrace(LocationTraceCategory, L"pat match !3G keyword, enable ban legacy 3G device function");
    g_legacy3GBan = true;
    std::list<wxString> tokens;
    TokenizeToList(tokens, pattern, wxS(":"));
    for (const wxString& token : tokens) {
        LogTrace(LocationTraceCategory, L"interval=%s", token);
        unsigned long seconds = 0;
        if (token.empty() || !token.IsNumber() || !token.ToULong(&seconds))
            continue;
        // The seconds are clamped before multiplying so the product fits 32 bits. With
        // "!3GModem:5" the token "5" gives 5000 ms; "30" gives 30000, which exceeds 10000, so the
        // period becomes the 10 s default. When several tokens are numbers, the last one wins.
        std::uint32_t period = static_cast<std::uint32_t>(std::min<unsigned long>(seconds, UINT32_MAX / 1000) * 1000);
        LogTrace(LocationTraceCategory, L"check_period_ms=%ld", static_cast<long>(period));
        if (period < MIN_PERIOD_MS || period > MAX_MODEM_PERIOD_MS) {
            period = DEFAULT_PERIOD_MS;
            TraceInvalidPeriod();
        }
        g_checkPeriodMs = period;
    }
}

// Kept across the adapters of a rule and across rules. matchCount is reset for each rule; lockMask
// and exempted are not. exempted only grows on a match, and the first rule that matches ends the
// search.
struct CLockState {
    int matchCount = 0;
    std::uint32_t lockMask = 0;
    int exempted = 0;
};

void ApplyRule(const ZorRpc::CExInterfaceSet& rule, wxRegEx& pattern, const CLocationHost& host,
               const DriverIndexLookup& driverIndex, CLockState& state)
{
    for (const CAdapterAddresses& adapter : host.adapters) {
        const wxString name = wxString::FromUTF8(adapter.name.c_str());
        if (host.IsVirtual(adapter)) {
            LogTrace(LocationTraceCategory, L"skip virtual interface %s", name);
            continue;
        }
        if (!IsLockableType(adapter.type)) {
            LogTrace(LocationTraceCategory, L"skip type %d interface %s", static_cast<int>(adapter.type), name);
            continue;
        }
        // The driver's interface index for the adapter's hardware address; 0 means the driver does
        // not know it, and the adapter is skipped.
        const std::uint32_t index = driverIndex(std::string(adapter.address.begin(), adapter.address.end()));
        if (index == 0)
            continue;
        // The index is taken modulo 32, so index 33 shares bit 1 with index 1.
        const std::uint32_t bit = 1u << (index % 32);
        // Every known lockable adapter is locked first, up or down. Only adapters that are up and
        // whose names match are freed below.
        state.lockMask |= bit;
        LogTrace(LocationTraceCategory, L"ifmask->%x ... look at i/f index %d name=%s status=%s", state.lockMask,
                 static_cast<int>(index), name, adapter.up ? L"up" : L"down");
        if (!adapter.up || !pattern.Matches(name))
            continue;
        ++state.matchCount;
        // With OneOnly only the first matching interface goes free.
        if (!rule.GetOneOnly() || state.exempted == 0) {
            state.lockMask &= ~bit;
            ++state.exempted;
        }
    }
}

// ---- Modems ----------------------------------------------------------------------

// A dial-up link stands for a legacy modem that is connected.
bool IsModemDevice(const CLocationHost& host)
{
    // Any dial-up adapter counts, whether up or down.
    if (!g_legacy3GBan)
        return false;
    for (const CAdapterAddresses& adapter : host.adapters) {
        if (adapter.type == IF_TYPE_PPP) {
            LogTrace(LocationTraceCategory, L"Found a legacy modem device, return bIsModemOnSystem TRUE");
            return true;
        }
    }
    return false;
}

void SetModemClassEnabled(bool enable)
{
    if (!g_legacy3GBan)
        return;
    LogTrace(LocationTraceCategory, enable ? L"Enable modem class" : L"Disable modem class");
    if (SetModemDevicesEnabled(enable) != 0)
        LogTrace(LocationTraceCategory, L"SetupDiCallClassInstaller() failed!");
}

} // namespace

std::uint32_t GetLocationCheckPeriodMs() { return g_checkPeriodMs; }

bool IsLegacy3GBanOn() { return g_legacy3GBan; }

void SetLocationCheckPeriod(int testPeriodSeconds)
{
    // Computed in 64 bits, so large second counts cannot wrap. 5 gives 5000 ms; 0 or 4000
    // (4,000,000 ms) is out of range and gives the 10 s default.
    const long long period = static_cast<long long>(testPeriodSeconds) * 1000;
    if (period < MIN_PERIOD_MS || period > MAX_PERIOD_MS) {
        g_checkPeriodMs = DEFAULT_PERIOD_MS;
        TraceInvalidPeriod();
        return;
    }
    g_checkPeriodMs = static_cast<std::uint32_t>(period);
}

bool TestUrl(const wxString& url, const wxString& pattern, DWORD* peer)
{
    // Cleared first, so callers see 0 on the early returns.
    if (peer)
        *peer = 0;
    // An empty URL means no test is configured, and the test passes.
    if (url.empty())
        return true;
    CUrlTest test;
    wxRegEx compiled;
    if (!pattern.empty()) {
        // The configuration's fault, not the network's: logged, and the test passes.
        if (!compiled.Compile(pattern, REGEX_FLAGS)) {
            ZorRpc::LogError(L"testUrl: invalid regexp %s.", pattern);
            return true;
        }
        test.pattern = &compiled;
    }
    long code = 0;
    // Passing needs a successful transfer and, when a pattern is given, a match somewhere in the
    // headers or the body. peer is reported even when the test fails.
    const bool passed = Transfer(std::string(url.utf8_str()), test, code) && (!test.pattern || test.matched);
    LogTrace(LocationTraceCategory, L"url = '%s'; regex = '%s'; url_ping = %d status %d", url, pattern,
             passed ? 1 : 0, static_cast<int>(code));
    if (peer)
        *peer = test.peer;
    return passed;
}

bool CLocationHost::Read()
{
    // Virtual adapters are tracked by name, so any adapter that shares its name with a
    // non-physical one also counts as virtual.
    virtualAdapters.clear();
    if (GetAdaptersAddresses(adapters) != 0)
        return false;
    for (const CAdapterAddresses& adapter : adapters) {
        if (!adapter.physical)
            virtualAdapters.insert(adapter.name);
    }
    return true;
}

bool CLocationHost::IsVirtual(const CAdapterAddresses& adapter) const
{
    return virtualAdapters.count(adapter.name) != 0;
}

int ClassifyBestInterface(DWORD index, const CLocationHost& host)
{
    LogTrace(LocationTraceCategory, L"best interface is %d (0x%02x)", static_cast<int>(index), index);
    auto adapter = std::find_if(host.adapters.begin(), host.adapters.end(),
                                [index](const CAdapterAddresses& candidate) { return candidate.index == index; });
    // An interface index that no listed adapter has is treated as remote.
    if (adapter == host.adapters.end())
        return CRuleContext::Remote;
    const bool isVirtual = host.IsVirtual(*adapter);
    LogTrace(LocationTraceCategory, L"connected via interface %s type %d (%s) (%s)",
             wxString::FromUTF8(adapter->name.c_str()), static_cast<int>(adapter->type),
             adapter->type == IF_TYPE_PPP ? L"ppp" : L"other", isVirtual ? L"virtual" : L"physical");
    // Dial-up, tunnel and virtual links all count as remote; any other physical link counts as
    // direct.
    const bool remoteLink = adapter->type == IF_TYPE_PPP || adapter->type == IF_TYPE_TUNNEL || isVirtual;
    return remoteLink ? CRuleContext::Remote : CRuleContext::Direct;
}

int FindDomainStatus(const ZorRpc::CExInterfaceConfig& config, const CLocationHost& host)
{
    int status = FindControllerStatus(config, host);
    // The internet URL is tried only when no controller was reached. A failed test turns the
    // status into NoInternet. With an empty internet URL the test passes, so the status stays
    // NotConnected.
    if (status == CRuleContext::NotConnected) {
        LogTrace(LocationTraceCategory, L"DcNotConnected->test internet url");
        if (!TestUrl(config.GetTestUrl(), config.GetResponseRegex()))
            status = CRuleContext::NoInternet;
    }
    return status;
}

void SetDomainStatus(CConfigUpdateThread& store, int status)
{
    LogTrace(LocationTraceCategory, L"set domain status -> %d", status);
    // All five variables are written on every call. For Remote they are connected true,
    // disconnected false, no-internet false, remote true and local false.
    const bool away = status == CRuleContext::NotConnected || status == CRuleContext::NoInternet;
    const std::pair<const wchar_t*, bool> variables[] = {
        {CRuleContext::dc_connected, !away},
        {CRuleContext::dc_disconnected, away},
        {CRuleContext::in_disconnected, status == CRuleContext::NoInternet},
        {CRuleContext::dc_remote, status == CRuleContext::Remote},
        {CRuleContext::dc_local, status == CRuleContext::Direct},
    };
    for (const auto& variable : variables) {
        std::vector<BYTE> record = ContextVariable(variable.first, variable.second);
        store.DriverSetVariable(record.data());
    }
}

std::uint32_t ComputeLockMask(const ZorRpc::CExInterfaceConfig& config, const CLocationHost& host,
                              const DriverIndexLookup& driverIndex)
{
    CLockState state;
    bool matched = false;
    // Rules are tried in order; one whose regex does not compile is logged and skipped. The
    // keyword takes effect only for rules reached before the first match. When no rule matches,
    // the mask is 0 and nothing is locked.
    for (const ZorRpc::CExPhysInterfaceSet* rule : config.m_ExPhysInterfaceSets) {
        state.matchCount = 0;
        const wxString pattern = rule->GetPattern();
        LogTrace(LocationTraceCategory, L"looking at physical i/f exclusive rule %s", pattern);
        wxRegEx compiled;
        if (!compiled.Compile(pattern, REGEX_FLAGS)) {
            ZorRpc::LogError(L"tag_set - invalid regexp %s.", pattern);
            continue;
        }
        if (pattern.Contains(MODEM_KEYWORD))
            ApplyModemKeyword(pattern);
        ApplyRule(*rule, compiled, host, driverIndex, state);
        if (state.matchCount > 0) {
            matched = true;
            break;
        }
    }
    return matched ? state.lockMask : 0;
}

int RunLocationCheck(const ZorRpc::CExInterfaceConfig& config, CConfigUpdateThread* store)
{
    CLocationHost host;
    // When the adapters cannot be read, nothing is updated and 0 is returned.
    if (!host.Read())
        return 0;
    const int status = FindDomainStatus(config, host);
    if (store)
        SetDomainStatus(*store, status);
    const std::uint32_t mask = ComputeLockMask(
        config, host, [store](const std::string& mac) { return store ? store->GetDriverInterfaceIndex(mac) : 0u; });
    LogTrace(LocationTraceCategory, L"using interface lock mask 0x%04x", mask);
    if (store) {
        store->DriverSetLockedInterfaces(mask);
        for (unsigned index = 0; index < 32; ++index) {
            if (mask & (1u << index))
                LogTrace(LocationTraceCategory, L"i/f index=%u locked", index);
        }
    }
    if (g_legacy3GBan) {
        const bool modem = IsModemDevice(host);
        LogTrace(LocationTraceCategory, modem ? L"There's legacy modem on system, disable Modem device class"
                                              : L"There's no modem on system, enable Modem device class");
        SetModemClassEnabled(!modem);
    }
    return status;
}

CLocationThread::CLocationThread() : CRunnable(false, -1, false)
{
    LogTrace(LocationTraceCategory, L"CLocationThread()");
}

void CLocationThread::OnRun()
{
    LogTrace(LocationTraceCategory, L"OnRun()");
    LogTrace(LocationTraceCategory, L"Modem class guid=%hs", MODEM_CLASS_GUID);
    CAgentApp& app = GetAgentApp();
    while (!app.IsTerminating()) {
        // The wait comes before the check, so the first check happens one period after start. A
        // true result ends the loop.
        if (TestDestroy(GetLocationCheckPeriodMs()))
            break;
        CConfigUpdateThread* store = app.GetConfigUpdateThread();
        ZorRpc::CExInterfaceConfig config;
        // Without a store, the check runs on a default-constructed configuration.
        if (store)
            store->GetExInterfaceConfig(config);
        // Takes effect for the next wait. A modem-keyword period set during RunLocationCheck below
        // replaces it for that wait.
        SetLocationCheckPeriod(config.GetTestPeriod());
        LogTrace(LocationTraceCategory, L"checking ex interface status");
        RunLocationCheck(config, store);
    }
}

void CLocationThread::OnExit()
{
    LogTrace(LocationTraceCategory, L"OnExit()");
    // The base class's exit handling still runs after the trace.
    CRunnable::OnExit();
}

} // namespace ZorAgent
