/*
 * Both trait forms hand wx a new CAgentLogWatcher whenever it asks for the program's log target.
 */
#include "core/AgentAppTraits.h"

#include "core/AgentLogWatcher.h"

namespace ZorAgent {

wxLog* AgentAppTraits::CreateLogTarget()
{
    return new CAgentLogWatcher();
}

wxLog* AgentGuiAppTraits::CreateLogTarget()
{
    return new CAgentLogWatcher();
}

} // namespace ZorAgent
