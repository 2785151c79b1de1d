// The thread that receives the process's signals as messages: the interrupt
// signal, the termination signal (the service stop when the agent runs as the
// service) and the hang-up of the controlling terminal (the end of the
// session). Nothing runs inside a signal handler.
#pragma once

#include "platform/Signals.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

class CSignalWatcher : public ZorRpc::CRunnable {
public:
    // Blocks the signals in the calling thread and its future threads: make
    // it on the main thread before any other thread starts.
    CSignalWatcher();
    const char* GetName() override { return "CSignalWatcher"; }
    void interrupt() override;

protected:
    void OnRun() override;

private:
    void Deliver(int signal);

    ZorPlatform::CSignalReceiver m_receiver;
};

} // namespace ZorAgent
