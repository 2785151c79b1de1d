/*
 * Sends every log message of the application to standard error.
 */
#include "config/AgentAppTraits.h"

#include <wx/log.h>

namespace ZorAgent {

wxLog* AgentAppTraits::CreateLogTarget()
{
    return new wxLogStderr();
}

} // namespace ZorAgent
