// The other threads' way to the main thread: an event whose descriptor the
// message loop watches. Waking sets the event and calls nothing of the
// message loop, so any thread may wake at any time, also while the main
// thread ends the loop and deletes it.
#pragma once

#include <functional>
#include <memory>

#include "platform/Events.h"

class wxEventLoopSource;

namespace ZorAgent {

class CMainThreadWake {
public:
    CMainThreadWake();
    ~CMainThreadWake();
    CMainThreadWake(const CMainThreadWake&) = delete;
    CMainThreadWake& operator=(const CMainThreadWake&) = delete;

    // On the main thread: from now on the message loop calls the handler,
    // on the main thread, once after one or more wake-ups; a wake-up that
    // came before is handled as soon as the loop runs.
    bool Watch(std::function<void()> handler);
    // On the main thread: the message loop no longer watches.
    void Unwatch();
    // From any thread.
    void Wake();

private:
    class CSource;

    ZorPlatform::CEvent m_event;
    std::unique_ptr<CSource> m_handler;
    wxEventLoopSource* m_source = nullptr;
};

} // namespace ZorAgent
