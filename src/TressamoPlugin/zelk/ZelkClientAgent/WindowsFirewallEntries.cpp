// The deployment agent's rundll32 entries of the firewall control, apart from
// the control itself, which the client plug-in carries without them.
#include "zelk/ZelkClientAgent/WindowsFirewallControl.h"

void Rundll_FwAddException(void*, void*, char*, int)
{
    FwAddException(0);
}

void Rundll_FwDelException(void*, void*, char*, int)
{
    FwDelException(0);
}
