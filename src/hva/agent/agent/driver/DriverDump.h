// The printers that turn the driver's answers into the text files of the
// diagnostic package: its variables, connection counts, memory statistics,
// connection states and blacklist. The records come from the driver and are
// read only within the bytes it returned.
#pragma once

#include <cstddef>
#include <string>

#include "platform/WinTypes.h"
#include "rpc/base/Format.h"

namespace ZorAgent {

// Where the printers write: each call's text, formatted with the Windows
// printf conventions and cut to 1024 bytes, is appended.
class CDriverPrintSink {
public:
    static constexpr size_t MAX_CALL_TEXT = 1024;

    virtual ~CDriverPrintSink() = default;

    template <typename... Args>
    void Print(const char* format, const Args&... args)
    {
        std::string text = ZorRpc::FormatNarrow(format, args...);
        if (text.size() > MAX_CALL_TEXT)
            text.resize(MAX_CALL_TEXT);
        Append(text);
    }

protected:
    virtual void Append(const std::string& text) = 0;
};

// A sink that keeps the text.
class CTextPrintSink : public CDriverPrintSink {
public:
    const std::string& Text() const { return m_text; }

protected:
    void Append(const std::string& text) override { m_text += text; }

private:
    std::string m_text;
};

// One variable record (8 bytes, or null): its row of the variable table and
// its value; nothing for an id without a row.
void DrvPrintVariable(CDriverPrintSink& sink, const ZorPlatform::BYTE* record);
// A count buffer of GET_TCP_CONN_COUNTS, as many bytes long as given.
void DrvPrintTcpConnCounts(CDriverPrintSink& sink, const ZorPlatform::BYTE* buffer, size_t length);
// The memory classes of a statistics record (1616 bytes).
void DrvPrintMemoryStats(CDriverPrintSink& sink, const ZorPlatform::BYTE* record);
// A connection state record (1480 bytes).
void DrvPrintStats(CDriverPrintSink& sink, const ZorPlatform::BYTE* record);
// One table of the connection state record: at most as many entries as there
// are state names.
void DrvPrintConnTable(CDriverPrintSink& sink, const char* name, ZorPlatform::DWORD count,
                       const ZorPlatform::BYTE* entries, const char* const* stateNames, size_t stateCount);
// A time of the connection state tables: "now" for a negative value, else the
// microseconds since 1970 as years, days, hours, minutes and seconds since then
// ("1d2h3.250s"); "ERR" when they cannot be broken down.
std::string DrvFormatDuration(ZorPlatform::LONGLONG microseconds);
// Table 0 (IPv4 addresses) of a blacklist header with its data area, as many
// bytes long as given.
void DrvPrintBlacklist(CDriverPrintSink& sink, const ZorPlatform::BYTE* blacklist, size_t length);

} // namespace ZorAgent
