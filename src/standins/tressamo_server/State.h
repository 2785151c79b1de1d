// The stand-in's state file, which tests write: one "key=value" per line in
// UTF-8, values escaped as platform/LineEscapes.h does. It is read again for every
// request, so a test may change it between requests.
#pragma once

#include <map>
#include <string>

namespace ZorPlatform::Standins {

class CState {
public:
    explicit CState(std::string path) : m_path(std::move(path)) {}

    // The values as the file holds them now; none when it is missing.
    std::map<std::string, std::string> Read() const;

private:
    std::string m_path;
};

// A request's view of the state: knobs may be given per command
// ("<command>.<knob>") or for every command ("<knob>").
class CStateView {
public:
    CStateView(std::map<std::string, std::string> values, std::string command)
        : m_values(std::move(values)), m_command(std::move(command))
    {
    }

    std::string Value(const std::string& key, const std::string& fallback = "") const;
    std::string Knob(const std::string& knob, const std::string& fallback = "") const;
    long KnobNumber(const std::string& knob, long fallback) const;

private:
    std::map<std::string, std::string> m_values;
    std::string m_command;
};

} // namespace ZorPlatform::Standins
