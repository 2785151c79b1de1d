/*
 * Maps command names to answer functions; adding the same name again replaces its function, and a
 * lookup by tokens[0] gives nothing for empty tokens or unknown names.
 */
#include "CommandTable.h"

namespace ZorPlatform::Standins {

void CCommandTable::Add(const std::u16string& command, CommandAnswer answer)
{
    m_answers[command] = std::move(answer);
}

std::optional<std::u16string> CCommandTable::Answer(const std::vector<std::u16string>& tokens, const CStateView& state) const
{
    auto found = tokens.empty() ? m_answers.end() : m_answers.find(tokens[0]);
    if (found == m_answers.end())
        return std::nullopt;
    return found->second(tokens, state);
}

} // namespace ZorPlatform::Standins
