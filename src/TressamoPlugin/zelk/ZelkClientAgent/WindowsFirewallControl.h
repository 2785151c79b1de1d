// The Windows Firewall around the agent: its inbound allow entry, the
// firewall switched off or on, and the state in which the installer found it.
// The entries are the module's exports.
#pragma once

#include "platform/InstallerCalls.h"

#define ZELK_FIREWALL_EXPORT extern "C" __attribute__((visibility("default")))

// The installer's "failed" code: the entry name or path cannot be found.
constexpr ZorPlatform::UINT FIREWALL_NAMES_NOT_FOUND = 1603;
// EnableFirewall's code for a COM or firewall call that failed.
constexpr ZorPlatform::UINT FIREWALL_CALL_FAILED = 5;

// With an installer handle, the names come from its "CustomActionData"
// ("<entry name>;<program path>"); 1603 when they cannot be found, else 0
// whatever the firewall did (logged).
ZELK_FIREWALL_EXPORT ZorPlatform::UINT FwAddException(ZorPlatform::MSIHANDLE installer);
ZELK_FIREWALL_EXPORT ZorPlatform::UINT FwDelException(ZorPlatform::MSIHANDLE installer);
// Exported as "_EnableFirewall@8", "_GetOriginalFirewallEnabled@0" and
// "_SetOriginalFirewallEnabled@4".
// Switches the firewall on (nonzero) or off; found receives the state it
// had. 0 when done or not needed, 5 when a call failed, 1603 without names.
ZorPlatform::UINT EnableFirewall(ZorPlatform::BYTE requested, ZorPlatform::BYTE* found);
// The stored state, which reading takes out; false when none is stored.
ZorPlatform::BYTE GetOriginalFirewallEnabled();
// The registry's error, 0 on success.
ZorPlatform::LONG SetOriginalFirewallEnabled(ZorPlatform::BYTE enabled);
// The deployment agent's rundll32 entries (WindowsFirewallEntries.cpp; the
// arguments are not used). The client plug-in has none.
ZELK_FIREWALL_EXPORT void Rundll_FwAddException(void* window, void* instance, char* arguments, int show);
ZELK_FIREWALL_EXPORT void Rundll_FwDelException(void* window, void* instance, char* arguments, int show);
