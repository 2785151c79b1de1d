// An environment variable of the test process set, or removed, while the
// object lives; programs that the test starts meanwhile inherit it so.
#pragma once

#include <cstdlib>
#include <string>

namespace HvaTest {

class CEnvironmentVariable {
public:
    // value: null removes the variable.
    CEnvironmentVariable(const char* name, const char* value) : m_name(name)
    {
        if (const char* previous = std::getenv(name)) {
            m_hadPrevious = true;
            m_previous = previous;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    CEnvironmentVariable(const char* name, const std::string& value) : CEnvironmentVariable(name, value.c_str()) {}
    ~CEnvironmentVariable()
    {
        if (m_hadPrevious)
            setenv(m_name.c_str(), m_previous.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    CEnvironmentVariable(const CEnvironmentVariable&) = delete;
    CEnvironmentVariable& operator=(const CEnvironmentVariable&) = delete;

private:
    std::string m_name;
    bool m_hadPrevious = false;
    std::string m_previous;
};

} // namespace HvaTest
