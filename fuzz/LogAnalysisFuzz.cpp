// The log inspection engine on outside text. LOGANALYSIS_CONFIG: the input is a
// decoder file (when it holds "<decoder") or a rules file, read beside the
// other file of the fixture set, one engine run per input. Otherwise the input
// is log lines, decoded and matched by one run on the fixture set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "loganalysis/engine/EngineHost.h"

using namespace ZorAgent;

namespace {

struct CEngineFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const std::string FIXTURES = HVA_FIXTURES_DIR "/loganalysis/";

std::string WorkFile(const char* name)
{
    return HvaFuzz::PlatformRoot() + "/" + name;
}

#ifdef LOGANALYSIS_CONFIG
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
#endif

void WriteConfiguration(const std::string& rules)
{
    std::ofstream(WorkFile("LAconf.xml"), std::ios::binary)
        << "<vordak_config>\n<rules>\n<include>" << rules << "</include>\n</rules>\n</vordak_config>\n";
}

void CopyPath(char (&field)[ENGINE_PATH_SIZE], const std::string& path)
{
    snprintf(field, sizeof field, "%s", path.c_str());
}

EngineHost& Host()
{
    static EngineHost host{};
    CopyPath(host.workDirectory, HvaFuzz::PlatformRoot());
    CopyPath(host.configPath, WorkFile("LAconf.xml"));
    host.fatal = [](void*, const char* text, int length) {
        throw CEngineFatal(std::string(text, strnlen(text, static_cast<size_t>(length))));
    };
    return host;
}

// False when the engine refused the configuration (a fatal error, which
// leaves the engine reset).
bool StartEngine(const std::string& decoders, const std::string& rules)
{
    EngineHost& host = Host();
    CopyPath(host.decoderPath, decoders);
    WriteConfiguration(rules);
    try {
        VordakInit(&host);
        return true;
    } catch (const CEngineFatal&) {
        return false;
    }
}

void SendLines(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        try {
            SendMSG(1, line.c_str(), "fuzz", '1');
        } catch (const CEngineFatal&) {
            // A fatal error reset the engine: it runs again for the next input.
            StartEngine(FIXTURES + "sshd_decoders.xml", FIXTURES + "sshd_rules.xml");
        }
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
#ifdef LOGANALYSIS_CONFIG
    const std::string input = WorkFile("input.xml");
    WriteFile(input, data, size);
    const bool decoders = std::string(reinterpret_cast<const char*>(data), size).find("<decoder") != std::string::npos;
    if (StartEngine(decoders ? input : FIXTURES + "sshd_decoders.xml", decoders ? FIXTURES + "sshd_rules.xml" : input)) {
        static const std::string sample = "Dec 13 10:00:00 host sshd[1]: Invalid user root from 10.0.0.1 port 22";
        SendLines(reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size());
        ResetEngine();
    }
#else
    static const bool started = StartEngine(FIXTURES + "sshd_decoders.xml", FIXTURES + "sshd_rules.xml");
    if (!started)
        std::abort();
    SendLines(data, size);
#endif
    return 0;
}
