// Event objects, as CreateEvent makes them with manual reset: set, an event
// stays set until it is reset. Its descriptor is readable while it is set, so
// a thread can wait on it beside sockets and devices.
#pragma once

namespace ZorPlatform {

class CEvent {
public:
    CEvent();
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool IsValid() const { return m_descriptor >= 0; }
    void Set();
    void Reset();
    int Descriptor() const { return m_descriptor; }

private:
    int m_descriptor = -1;
};

} // namespace ZorPlatform
