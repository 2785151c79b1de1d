/*
 * Reads the state file afresh on each Read and answers lookups, trying a command's own knob first.
 */
#include "State.h"

#include <cstdlib>
#include <fstream>

#include "platform/LineEscapes.h"

namespace ZorPlatform::Standins {

std::map<std::string, std::string> CState::Read() const
{
    std::map<std::string, std::string> values;
    std::ifstream file(m_path);
    std::string line;
    while (std::getline(file, line)) {
        size_t equals = line.find('=');
        // Blank lines, '#' comments and lines without '=' are skipped; the key ends at the first
        // '=', so values may hold '='.
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        values[line.substr(0, equals)] = UnescapeLineText(line.substr(equals + 1));
    }
    return values;
}

std::string CStateView::Value(const std::string& key, const std::string& fallback) const
{
    auto found = m_values.find(key);
    return found == m_values.end() ? fallback : found->second;
}

std::string CStateView::Knob(const std::string& knob, const std::string& fallback) const
{
    // For command "x" and knob "reply.text", "x.reply.text" wins over "reply.text", which wins
    // over the fallback.
    return Value(m_command + "." + knob, Value(knob, fallback));
}

long CStateView::KnobNumber(const std::string& knob, long fallback) const
{
    std::string text = Knob(knob);
    // Only an empty or missing knob gives the fallback; text that is not a number gives 0.
    return text.empty() ? fallback : std::strtol(text.c_str(), nullptr, 10);
}

} // namespace ZorPlatform::Standins
