// The simulated filter driver's state and its answers to the control
// requests: the compiled configuration it holds (whose settings become the
// variables of the same names), its variables by id, the context variables,
// its interface table, an expiring blacklist, and the records waiting on its
// log and SSL channels. Tests also make it fail a request and read what each
// request carried.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

class CSimulatedDriver {
public:
    using Bytes = std::vector<BYTE>;
    using Clock = std::chrono::steady_clock;

    struct CRequest {
        DWORD code = 0;
        Bytes input;
        // The buffer of a direct request, which the driver reads.
        Bytes data;
        DWORD outputLength = 0;
        // The answer's bytes, no more than outputLength.
        Bytes output;
    };

    static constexpr const char* IMAGE_NAME = "zorimhva.sys";
    static constexpr const char16_t* SERVICE_KEY = u"System\\CurrentControlSet\\Services\\zorimhva";

    struct CInterface {
        DWORD index = 0;
        Bytes mac;
    };

    // version: the four numbers GET_VERSION answers, as "1.2.3.4".
    explicit CSimulatedDriver(std::string version);

    // From now on the driver is the image that the network configuration
    // installed in the drivers folder (NetworkConfiguration.h): present only
    // while that image is loaded, answering the image's file version, and
    // loading at each load the compiled configuration that its service
    // key's "ConfigBinary" names.
    void FollowInstalledImage() { m_followImage = true; }
    // Whether the driver is loaded; its devices exist only then.
    bool Present();

    // Answers a control request: 0 or a Win32 code, the output in the request.
    DWORD Control(CRequest& request);

    // The channels: 0 the log channel, 1 the SSL channel. Injected bytes wait
    // until the channel's reader takes them; held log bytes wait for FLUSH_LOGS.
    static constexpr size_t CHANNELS = 2;
    void Inject(size_t channel, bool held, Bytes bytes);
    // The next piece of bytes ready for the channel's reader; false when none.
    bool TakeChannelBytes(size_t channel, Bytes& bytes);

    // Every later request with the code fails with the error (0: no more).
    void SetFailure(DWORD code, DWORD error);
    // Replaces the interface table (at most 32 entries are answered).
    void SetInterfaces(std::vector<CInterface> interfaces);
    // Each request so far: code, status, output length, input and data.
    Bytes Journal() const;
    size_t ConfigurationSize() const { return m_configuration.size(); }

private:
    using Handler = DWORD (CSimulatedDriver::*)(CRequest&);
    static const std::map<DWORD, Handler>& Handlers();

    DWORD SetConfig(CRequest& request);
    DWORD SetVariable(CRequest& request);
    DWORD GetVariable(CRequest& request);
    DWORD GetInterfaces(CRequest& request);
    DWORD GetStats(CRequest& request);
    DWORD BlacklistAdd(CRequest& request);
    DWORD BlacklistGet(CRequest& request);
    DWORD ClearConfig(CRequest& request);
    DWORD SslResponse(CRequest& request);
    DWORD GetTcpConnCounts(CRequest& request);
    DWORD GetConnStates(CRequest& request);
    DWORD FlushLogs(CRequest& request);
    DWORD GetVersion(CRequest& request);
    DWORD SetContextVariable(CRequest& request);

    void ForgetConfigurationVariables();
    void LoadInstalledImage();
    void PruneBlacklist();
    void Record(const CRequest& request, DWORD status);
    static std::vector<CInterface> HostInterfaces();

    std::string m_version;
    bool m_followImage = false;
    bool m_imageLoaded = false;
    Bytes m_configuration;
    std::map<DWORD, DWORD> m_variables;
    // The variables the configuration held set.
    std::set<DWORD> m_configurationVariables;
    std::map<std::pair<std::string, std::string>, DWORD> m_contextVariables;
    std::vector<CInterface> m_interfaces;
    // Blocked IPv4 addresses (network byte order) and when each expires.
    std::map<DWORD, Clock::time_point> m_blacklist;
    std::deque<Bytes> m_ready[CHANNELS];
    std::deque<Bytes> m_heldLog;
    std::map<DWORD, DWORD> m_failures;
    Bytes m_journal;
};

} // namespace ZorPlatform
