// The antivirus server stand-in (tressamo_server, src/standins) as
// the peer of the add-on's pipes (see the stand-in's CommandHandler.h and
// TressaCommands.cpp for its knobs).
#pragma once

#include "support/StandinProcess.h"

namespace HvaTest {

class CTressamoServer : public CStandinProcess {
public:
    // Pipe labels of the records.
    static constexpr const char* LOG_SERVER = "log_server";
    static constexpr const char* COMMAND_HANDLER = "command_handler";

    explicit CTressamoServer(const State& state = {}, const std::vector<std::string>& runAs = {})
        : CStandinProcess(Program(), state, runAs)
    {
    }

    static std::string Program();
};

} // namespace HvaTest
