// The packet and payload event writer of the driver log reader: every driver
// record that is not a capture record becomes a line of the log file
// "hva_mpnp" (firewall events "f", payload events "d") and a syslog record,
// unless it is a notification or comes from an ignored source. The manager's
// log queries read its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/DriverInterface.h"
#include "driver/LoggerThread.h"

namespace ZorAgent {

class CLogMpnpThread : public CLoggerThread {
public:
    CLogMpnpThread();

    const char* GetName() override { return "CLogMpnpThread"; }

protected:
    bool FormatRecord(const CDriverLogRecord& record, std::string& text, std::int64_t& firstTime,
                      std::int64_t& lastTime) override;
    bool ProcessLogEntry(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                         const CDriverLogRecord& record) override;

private:
    // The configured interface id of a driver index, asked for only when the
    // index differs from the previous record's.
    int InterfaceIdOf(std::uint32_t driverIndex);

    std::uint32_t m_lastConfigurationTick = 0;
    std::uint32_t m_lastInterfaceIndex = 0;
    int m_lastInterfaceId = 0;
    std::vector<CIpRange> m_ignoredSources;
};

// The text of an event record: its fields, each followed by ", ", then the
// payload in hexadecimal, as many whole bytes as fit in 1023 characters. Empty for bytes that do not
// hold a whole record header.
std::string FormatEventRecordText(const CDriverLogRecord& record, int interfaceId);

// Whether an IPv4 address (network byte order) lies in one of the ranges.
bool IsAddressInList(const std::vector<CIpRange>& list, std::uint32_t address);

} // namespace ZorAgent
