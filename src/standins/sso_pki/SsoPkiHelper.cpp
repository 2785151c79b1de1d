// The management console's sign-on library, "SSO_PKIHelper.dll", as the
// console's CGI library calls it. Its rules are ours: session data
// "<verdict>:<session>" is judged by its leading number (the result of
// En_SSO_PKI_IsSessionExpired), the parsed session is the data's first 36
// bytes, and the response is the header line
// "X-Sso-Session: <second value>/<session>". Each load, call and unload is
// recorded as a line of $HVA_PLATFORM_ROOT/sso_pki/calls:
//   load | unload
//   <function without En_SSO_PKI_> TAB first TAB data TAB second TAB <timeout or output size>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/Environment.h"

namespace {

void Record(const std::string& line)
{
    const std::string folder = ZorPlatform::PlatformPath("sso_pki");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (FILE* file = std::fopen((folder + "/calls").c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string Text(const char* text)
{
    return text ? text : "(null)";
}

void RecordCall(const char* function, const char* first, const char* data, const char* second, int last)
{
    Record(std::string(function) + "\t" + Text(first) + "\t" + Text(data) + "\t" + Text(second) + "\t" +
           std::to_string(last));
}

constexpr int PARSED_SIZE = 37;
constexpr int RESPONSE_SIZE = 256;

__attribute__((constructor)) void OnLoad()
{
    Record("load");
}

__attribute__((destructor)) void OnUnload()
{
    Record("unload");
}

} // namespace

extern "C" __attribute__((visibility("default"))) int En_SSO_PKI_IsSessionExpired(const char* first, const char* data,
                                                                                   const char* second, int timeout)
{
    RecordCall("IsSessionExpired", first, data, second, timeout);
    return data ? std::atoi(data) : 1;
}

extern "C" __attribute__((visibility("default"))) int En_SSO_PKI_ParseSessionData(const char* first, const char* data,
                                                                                   const char* second, char* out)
{
    RecordCall("ParseSessionData", first, data, second, PARSED_SIZE);
    std::strncpy(out, Text(data).c_str(), PARSED_SIZE - 1);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int En_SSO_PKI_CreateSessionResponse(const char* first, const char* data,
                                                                                       const char* second, char* out)
{
    RecordCall("CreateSessionResponse", first, data, second, RESPONSE_SIZE);
    const std::string session = Text(data);
    const size_t colon = session.find(':');
    std::snprintf(out, RESPONSE_SIZE, "X-Sso-Session: %s/%s", Text(second).c_str(),
                  session.substr(colon == std::string::npos ? 0 : colon + 1).c_str());
    return 0;
}
