// The commands a command-handler pipe of the stand-in answers: each command
// name maps to a function that makes the reply text from the request's
// tokens and the state file. Each facility of the server adds its commands.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "State.h"

namespace ZorPlatform::Standins {

// tokens[0] is the command, tokens[1] the reply pipe, then its arguments.
using CommandAnswer = std::function<std::u16string(const std::vector<std::u16string>& tokens, const CStateView& state)>;

class CCommandTable {
public:
    void Add(const std::u16string& command, CommandAnswer answer);
    // The reply text; none for a command the table does not know.
    std::optional<std::u16string> Answer(const std::vector<std::u16string>& tokens, const CStateView& state) const;

private:
    std::map<std::u16string, CommandAnswer> m_answers;
};

// The console CGI library's requests to the server's command handler.
void AddTressaCommands(CCommandTable& table);
// The SDK's database requests to the server's command handler.
void AddDatabaseCommands(CCommandTable& table);
// The add-on manager's commands, on its own pipe.
void AddVantorManagerCommands(CCommandTable& table);

} // namespace ZorPlatform::Standins
