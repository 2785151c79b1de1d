// The machine's name as GetComputerName and GetComputerNameEx give it.
#pragma once

#include <string>

namespace ZorPlatform {

// Empty when the host name cannot be read.
std::string GetComputerName();

// The forms of the name that GetComputerNameEx gives.
enum COMPUTER_NAME_FORMAT {
    // The host name without its domain part, in upper case, at most 15 characters.
    ComputerNameNetBIOS = 0,
    // The host name without its domain part.
    ComputerNameDnsHostname = 1,
    // The host name with its domain part: the host name as the system holds
    // it when it has one, else the name the resolver gives as canonical.
    ComputerNameDnsFullyQualified = 3,
};

// False when the host name cannot be read.
bool GetComputerNameEx(COMPUTER_NAME_FORMAT format, std::string& name);

} // namespace ZorPlatform
