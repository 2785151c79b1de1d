// The producer/consumer queue on which a KIPC object delivers its requests in
// the background: producers push send jobs, workers hand them one at a time,
// in push order, to the handler.
//
// Its stop and data events are named after the queue's name and the process,
// so two queues of one name in one process share them: stopping either stops
// the workers of both.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

class CmdQueue {
public:
    struct CEntry {
        ZorPlatform::DWORD tag;
        void* job;
    };
    using Handler = std::function<void(CEntry&)>;

    // Creates the events; the workers start with StartWorkers.
    CmdQueue(ZorPlatform::DWORD workerCount, const std::string& name);
    ~CmdQueue();
    CmdQueue(const CmdQueue&) = delete;
    CmdQueue& operator=(const CmdQueue&) = delete;

    // Starts the workers, each handing entries to handler. discard frees the
    // job of an entry that is still queued when the queue stops.
    void StartWorkers(Handler handler, Handler discard);
    // 0, or -2 when the queue is stopped.
    int push(ZorPlatform::DWORD tag, void* job);
    // Gives the workers whole seconds, up to milliseconds, to drain the
    // queue, then stops them, waiting up to milliseconds: 0, or -1 when they
    // did not all end in time.
    int stop(ZorPlatform::DWORD milliseconds);

private:
    void WorkerLoop();
    bool Empty();
    void DiscardQueued();

    std::mutex m_lock;
    std::deque<CEntry> m_items;
    ZorPlatform::HANDLE m_stopEvent = nullptr;
    ZorPlatform::HANDLE m_dataEvent = nullptr;
    ZorPlatform::DWORD m_workerCount;
    std::vector<ZorPlatform::HANDLE> m_workers;
    Handler m_handler;
    Handler m_discard;
};
