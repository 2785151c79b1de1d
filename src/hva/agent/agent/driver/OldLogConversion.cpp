// The conversion of the packet ("hva_mpf") and payload ("hva_mpld") logs of
// older agents into the event log of today.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include <unistd.h>

#include "driver/LogMpnpThread.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

// A usable old line: its date prefix ends in commas at these positions, and
// it has this many commas in all.
constexpr size_t DATE_COMMA = 10;
constexpr size_t TIME_COMMA = 20;
constexpr size_t MIN_COMMAS = 16;
constexpr size_t MAX_COMMAS = 40;
// Counting stops at the first comma beyond these.
constexpr size_t COMMA_LIMIT = 41;
// Times of old lines are seconds below this value, milliseconds from it on.
constexpr std::uint64_t SECONDS_LIMIT = 0xFFFFFFFF;
// The old packet line's fields that moved: X after comma 13, Y after comma 14.
constexpr size_t PACKET_X_COMMA = 13;
constexpr size_t PACKET_Y_COMMA = 14;
constexpr size_t PACKET_Y_END_COMMA = 15;
constexpr size_t INTERFACE_COMMA = 2;
constexpr size_t PROTOCOL_COMMA = 3;
constexpr size_t SEPARATOR_LENGTH = 2;  // ", "
const char* const PACKET_TAIL = ", , , 0, 0, 0, 0, , ";

std::int64_t Microseconds(std::uint64_t oldTime)
{
    return static_cast<std::int64_t>(oldTime < SECONDS_LIMIT ? oldTime * 1000000 : oldTime * 1000);
}

// The text between two positions, both within the line.
std::string Between(const std::string& line, size_t from, size_t to)
{
    return from < to ? line.substr(from, to - from) : std::string();
}

std::string ConvertPacketLine(std::string line, const std::vector<size_t>& commas)
{
    const size_t xStart = commas[PACKET_X_COMMA] + SEPARATOR_LENGTH;
    std::string x = Between(line, xStart, commas[PACKET_Y_COMMA]);
    const std::string y = Between(line, commas[PACKET_Y_COMMA] + SEPARATOR_LENGTH, commas[PACKET_Y_END_COMMA]);
    line.resize(std::min(line.size(), xStart));
    line += y;
    int number = 0;
    const size_t minus = x.find('-');
    if (std::sscanf(x.c_str(), "%d", &number) == 1 && number < 0 && minus != std::string::npos) {
        x[minus] = ' ';
        line += "," + x + ", 0";
    } else {
        line += ", 0, " + x;
    }
    line += PACKET_TAIL;
    line.insert(commas[INTERFACE_COMMA], ", ");
    return "f, " + line.substr(CLoggerThread::LINE_PREFIX_LENGTH);
}

std::string ConvertPayloadLine(std::string line, const std::vector<size_t>& commas)
{
    const size_t count = commas.size();
    line.resize(commas[count - 3]);
    line.insert(commas[count - 5], ", 0");
    line.insert(commas[PROTOCOL_COMMA], ", IP");
    return "d, , " + line.substr(CLoggerThread::LINE_PREFIX_LENGTH);
}

} // namespace

bool ConvertOldLogLine(const char* text, size_t length, bool packet, COldLogLine& converted)
{
    const std::string line(text, length);
    std::vector<size_t> commas;
    for (size_t at = line.find(','); at != std::string::npos; at = line.find(',', at + 1)) {
        commas.push_back(at);
        if (commas.size() > COMMA_LIMIT)
            return false;
    }
    if (commas.size() < MIN_COMMAS || commas.size() > MAX_COMMAS || commas[0] != DATE_COMMA ||
        commas[1] != TIME_COMMA)
        return false;
    int count = 0;
    std::uint64_t lastTime = 0;
    std::uint64_t firstTime = 0;
    if (std::sscanf(line.c_str() + commas[commas.size() - 3] + 1, " %d, %" SCNu64 ", %" SCNu64, &count, &lastTime,
                    &firstTime) != 3)
        return false;
    converted.count = static_cast<std::uint32_t>(count);
    converted.lastTime = Microseconds(lastTime);
    converted.firstTime = Microseconds(firstTime);
    converted.text = packet ? ConvertPacketLine(line, commas) : ConvertPayloadLine(line, commas);
    return true;
}

bool CLogMpnpThread::PrepareLogFiles()
{
    return ConvertOldLogs(wxS("hva_mpf"), true) && ConvertOldLogs(wxS("hva_mpld"), false);
}

bool CLogMpnpThread::ConvertOldLogs(const wxString& oldName, bool packet)
{
    Trace(L"ConvertOldLogs()");
    std::vector<CLogFile> files;
    if (GetLogFiles(oldName, files) < 0) {
        ZorRpc::LogWarning(L"3300|%.128s", ZorRpc::ErrnoToString(errno));
        return false;
    }
    CAgentApp* app = FindAgentApp();
    for (auto file = files.rbegin(); file != files.rend() && !(app && app->IsTerminating()); ++file) {
        const wxString path = PathOf(file->name);
        Trace(L"ConvertOldLogs() - Looking at file %.128s", path);
        bool good = true;
        bool nonPrintable = false;
        COldLogLine converted;
        const bool read = ReadLogLines(path, file->name, [&](long, const char* line, size_t length) {
            if (!ConvertOldLogLine(line, length, packet, converted))
                good = false;
            else
                WriteLine(converted.text, converted.firstTime, converted.lastTime, converted.count);
            return true;
        }, nonPrintable);
        if (!read)
            continue;
        CloseAndCheckSize();
        if (good && !nonPrintable)
            RemoveConvertedFile(path);
        else
            SetAsideBadFile(path, file->name);
    }
    return true;
}

void CLogMpnpThread::RemoveConvertedFile(const wxString& path)
{
    if (unlink(path.fn_str()) != 0)
        ZorRpc::LogError(L"6006|%.128s|%.128s", path, ZorRpc::ErrnoToString(errno));
    else
        Trace(L"Deleted log file %.128s", path);
}

// Moved to a name that no longer matches the old names, so that it is not
// converted again. Only the file's name changes, never its folder.
void CLogMpnpThread::SetAsideBadFile(const wxString& path, const wxString& name)
{
    wxString badName = name;
    badName.Replace(wxS("hva_mp"), wxS("hva_bad_mp"));
    const wxString target = PathOf(badName);
    if (rename(path.fn_str(), target.fn_str()) == 0) {
        Trace(L"Renamed log file to %.128s because it contained malformatted logs.", target);
        ZorRpc::SecureFileOrDirectory(target);
        return;
    }
    ZorRpc::LogError(L"6007|%.128s|%.128s|%.128s", path, target, ZorRpc::ErrnoToString(errno));
    Trace(L"Will now attempt to delete %.128s to avoid reconverting it again.", target);
    RemoveConvertedFile(path);
}

} // namespace ZorAgent
