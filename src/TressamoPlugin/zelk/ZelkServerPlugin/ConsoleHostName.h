// The host name that the console's redirect page names: the one under which
// the console was reached, when it names this machine, else the machine's own.
#pragma once

#include <string>

// The host of a host text without its port: the text up to its first ":",
// or a bracketed IPv6 address with its brackets.
std::u16string HostWithoutPort(const std::u16string& hostText);

// Whether the host text (a port allowed) is a plain host name or address that
// names this machine: its host name or fully qualified name (any case),
// "localhost", or an address of one of its adapters.
bool NamesThisMachine(const std::u16string& hostText);

// The machine's DNS host name, else its NetBIOS name, else "127.0.0.1".
std::u16string SystemHostName();

// The host for the redirect page: the host text without its port when one
// came and it names this machine (a refused one is logged), else the
// machine's own name.
std::u16string RedirectHostName(bool hostSeen, const std::u16string& hostText);
