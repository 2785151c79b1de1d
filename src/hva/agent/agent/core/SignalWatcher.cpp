/*
 * Turns process signals into application calls on an ordinary thread. The loop waits on the
 * receiver until interrupt wakes it. SIGTERM first goes to the service manager as a stop request,
 * SIGHUP ends the session, and every other signal goes to OnSignal.
 */
#include "core/SignalWatcher.h"

#include <csignal>

#include "core/AgentApp.h"
#include "platform/Services.h"

namespace ZorAgent {

CSignalWatcher::CSignalWatcher() : CRunnable(false, -1, false), m_receiver({SIGINT, SIGTERM, SIGHUP}) {}

void CSignalWatcher::interrupt()
{
    m_receiver.Wake();
}

void CSignalWatcher::OnRun()
{
    while (!TestDestroy(0)) {
        const int signal = m_receiver.Wait();
        // A zero carries no signal and only sends the loop back to TestDestroy.
        if (signal != 0)
            Deliver(signal);
    }
}

void CSignalWatcher::Deliver(int signal)
{
    CAgentApp& app = GetAgentApp();
    switch (signal) {
    case SIGTERM:
        // The service manager's stop request when the agent is the service.
        if (!ZorPlatform::ControlService(ZorPlatform::SERVICE_CONTROL_STOP))
            app.OnSignal(signal);
        break;
    case SIGHUP:
        app.RequestEndSession();
        break;
    default:
        app.OnSignal(signal);
        break;
    }
}

} // namespace ZorAgent
