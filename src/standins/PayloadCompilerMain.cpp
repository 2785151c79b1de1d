// hvc: the stand-in of the payload compiler, run by the agent on its rule
// file. It exits 0 once the compiled configuration is written, 1 when the
// rule file does not compile (the reason on standard error, which the agent
// reports) and 2 for a wrong command line.
//
//   hvc -c <rule file> -o <output>
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "standins/PayloadCompiler.h"

namespace {

bool ParseArguments(int argc, char** argv, std::string& ruleFile, std::string& outputFile)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string& target = std::strcmp(argv[i], "-c") == 0 ? ruleFile : outputFile;
        if ((std::strcmp(argv[i], "-c") != 0 && std::strcmp(argv[i], "-o") != 0) || !target.empty())
            return false;
        target = argv[i + 1];
    }
    return argc == 5 && !ruleFile.empty() && !outputFile.empty();
}

} // namespace

int main(int argc, char** argv)
{
    std::string ruleFile;
    std::string outputFile;
    if (!ParseArguments(argc, argv, ruleFile, outputFile)) {
        std::fprintf(stderr, "usage: %s -c <rule file> -o <output>\n", argv[0]);
        return ZorPlatform::USAGE;
    }
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "hvc: cannot start\n");
        return ZorPlatform::NOT_COMPILED;
    }
    std::string report;
    const int status = ZorPlatform::CompileRuleFile(ruleFile, outputFile, report);
    if (status != ZorPlatform::COMPILED)
        std::fprintf(stderr, "hvc: %s\n", report.c_str());
    return status;
}
