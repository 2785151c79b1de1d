// lca_replay: runs log lines through the log inspection engine with a decoder
// file and rules files, and prints one line per alert (rule, level, decoder and
// decoded fields). Engine errors go to standard error. A developer's tool,
// built with the tests and not installed.
//
//   lca_replay [--location NAME] DECODERS RULES... < lines
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "loganalysis/engine/EngineHost.h"

#include "AlertLine.h"

namespace {

constexpr int EXIT_USAGE = 64;
constexpr int EXIT_ENGINE_FATAL = 2;

std::filesystem::path g_workDirectory;

void RemoveWorkDirectory()
{
    std::error_code ignored;
    if (!g_workDirectory.empty())
        std::filesystem::remove_all(g_workDirectory, ignored);
}

int Usage()
{
    std::cerr << "usage: lca_replay [--location NAME] DECODERS RULES... < lines\n";
    return EXIT_USAGE;
}

// Copies into a field of the host record; false when it does not fit.
bool SetPath(char (&field)[ZorAgent::ENGINE_PATH_SIZE], const std::string& path)
{
    if (path.size() >= sizeof field)
        return false;
    strcpy(field, path.c_str());
    return true;
}

// The main configuration naming the rules files; the engine's XML reader
// decodes no references, so a path cannot hold "<".
bool WriteConfiguration(const std::filesystem::path& file, const std::vector<std::string>& rules)
{
    std::ofstream out(file, std::ios::binary);
    out << "<vordak_config>\n<rules>\n";
    for (const std::string& path : rules) {
        if (path.find('<') != std::string::npos) {
            std::cerr << "lca_replay: cannot name " << path << " in the configuration\n";
            return false;
        }
        out << "<include>" << path << "</include>\n";
    }
    out << "</rules>\n</vordak_config>\n";
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    std::string location = "stdin";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--location" && i + 1 < argc)
            location = argv[++i];
        else if (argument.rfind("--", 0) == 0)
            return Usage();
        else
            files.push_back(std::filesystem::absolute(argument).string());
    }
    if (files.size() < 2)
        return Usage();

    std::string pattern = (std::filesystem::temp_directory_path() / "lca_replay-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        perror("lca_replay: mkdtemp");
        return EXIT_FAILURE;
    }
    g_workDirectory = pattern;
    const std::filesystem::path config = g_workDirectory / "LAconf.xml";

    ZorAgent::EngineHost host{};
    if (!WriteConfiguration(config, std::vector<std::string>(files.begin() + 1, files.end())) ||
        !SetPath(host.workDirectory, g_workDirectory.string()) || !SetPath(host.configPath, config.string()) ||
        !SetPath(host.decoderPath, files[0])) {
        RemoveWorkDirectory();
        return EXIT_USAGE;
    }
    host.warning = [](void*, const char* text, int) { std::cerr << text << '\n'; };
    host.fatal = [](void*, const char* text, int) {
        std::cerr << text << '\n';
        RemoveWorkDirectory();
        exit(EXIT_ENGINE_FATAL);
    };
    host.alert = [](void*, ZorAgent::EngineEvent* event) { std::cout << HvaTest::FormatAlertLine(event) << '\n'; };

    ZorAgent::VordakInit(&host);
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ZorAgent::SendMSG(1, line.c_str(), location.c_str(), '1');
    }
    ZorAgent::ResetEngine();
    RemoveWorkDirectory();
    return EXIT_SUCCESS;
}
