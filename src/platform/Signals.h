// Signals received as messages instead of in a handler: the signals are
// blocked in every thread of the process and read from a descriptor by one
// thread, which may then do anything (take locks, log, post events).
#pragma once

#include <initializer_list>

namespace ZorPlatform {

class CSignalReceiver {
public:
    // Blocks the signals in the calling thread and in the threads it creates
    // from now on (call it before the first thread starts).
    explicit CSignalReceiver(std::initializer_list<int> signals);
    ~CSignalReceiver();
    CSignalReceiver(const CSignalReceiver&) = delete;
    CSignalReceiver& operator=(const CSignalReceiver&) = delete;

    bool IsValid() const { return m_signals >= 0 && m_wake >= 0; }
    // The next signal; 0 when woken by Wake or on an error.
    int Wait();
    // Makes the current or next Wait return 0.
    void Wake();

private:
    int m_signals = -1;
    int m_wake = -1;
};

} // namespace ZorPlatform
