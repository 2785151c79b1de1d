#include "core/AgentAppTraits.h"

#include "core/AgentLogWatcher.h"

namespace ZorAgent {

wxLog* AgentAppTraits::CreateLogTarget()
{
    return new CAgentLogWatcher();
}

} // namespace ZorAgent
