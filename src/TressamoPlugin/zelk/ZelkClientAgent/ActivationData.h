// The texts from outside that the registration and activation entries take:
// the agent package's CustomActionData, and the antivirus client's server
// address and client identity, which become arguments of the control utility.
#pragma once

#include <string>

// "<plug-in version>;<agent version>;<client folder>", each field cut to what
// the registration keeps (63, 63 and 259 units).
struct CRegistrationData {
    std::u16string pluginVersion;
    std::u16string agentVersion;
    std::u16string clientFolder;
};

enum class ERegistrationDataFormat { Valid, NoSeparator, NoSecondSeparator };

// Splits at the first ";" and the rest at its first ";"; the client folder
// keeps any further ";".
ERegistrationDataFormat ParseRegistrationData(const std::u16string& text, CRegistrationData& data);

// A host name (labels of letters, digits and "-", not starting or ending in
// "-", up to 63 units, joined by dots, up to 253 units) or a dotted IPv4
// address, which has the same form.
bool IsServerAddress(const std::u16string& server);
// 1 to 64 letters, digits, "-", "{" and "}".
bool IsClientGuid(const std::u16string& guid);
