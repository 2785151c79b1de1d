/*
 * Gives every caller the same state object, built on first use.
 */
#include "zelk/ZelkPatchAgent/PatchAgentState.h"

CPatchAgentState& PatchAgentState()
{
    static CPatchAgentState state;
    return state;
}
