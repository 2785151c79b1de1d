// A console page of the tests, run by lighttpd as a CGI program from a
// console's CGI folder. Its query string and body ("name=value" pairs joined
// by "&", values percent-decoded; the body for values that the server keeps
// out of URLs) choose what it does:
//   mode=login&<name>=<value>...  creates a session, the pairs (the login
//                                 information among them) as extra cookies
//   mode=check                    verifies the request's session, then
//                                 refreshes its cookies (on the sign-on path
//                                 when a sign-on was validated)
//   mode=refresh                  refreshes the cookies without a check
// It answers the Set-Cookie lines and a plain-text body of "name=value" lines:
// result (the check's code, else 0), console, cookiePath, cgiPath, found,
// ssoResult and ssoResponse.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/WideText.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/libCGIConsoleCommon/cgi_GetParameter.h"

using namespace ZorPlatform;

namespace {

// The query string, "&" and the body.
std::string RequestPairsText()
{
    const char* query = std::getenv("QUERY_STRING");
    std::string text = query ? query : "";
    const char* length = std::getenv("CONTENT_LENGTH");
    std::string body(length ? std::strtoul(length, nullptr, 10) : 0, '\0');
    body.resize(std::fread(body.data(), 1, body.size(), stdin));
    return body.empty() ? text : text + "&" + body;
}

CookieList RequestPairs()
{
    const std::string text = RequestPairsText();
    CookieList pairs;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t equals = item.find('=');
        if (equals != std::string::npos)
            pairs.emplace_back(Utf8ToUtf16(item.substr(0, equals)), Utf8ToUtf16(brix::PercentDecode(item.substr(equals + 1))));
        start = end + 1;
    }
    return pairs;
}

} // namespace

int main()
{
    CookieList pairs = RequestPairs();
    std::u16string mode;
    if (!pairs.empty() && pairs.front().first == u"mode") {
        mode = pairs.front().second;
        pairs.erase(pairs.begin());
    }
    LoginCookieInfo record{};
    record.ssoResult = 1;
    std::int32_t result = 0;
    if (mode == u"check")
        result = VerifyLoginCookie(record, false);
    std::string header;
    std::string cookiePath;
    CookieMap cookies;
    ShowSetCookieInHeader(mode == u"login", header, mode == u"login" ? &pairs : nullptr, cookies, record.ssoResult != 1,
                          record.ssoVirtualPath, &cookiePath);
    char16_t cgiPath[260];
    bool found = false;
    GetConsoleCgiPath(u"res.dll", found, cgiPath);
    std::printf("%sContent-Type: text/plain\r\n\r\n", header.c_str());
    std::printf("result=%d\nconsole=%d\ncookiePath=%s\ncgiPath=%s\nfound=%d\nssoResult=%d\nssoResponse=%s\n",
                static_cast<int>(result), static_cast<int>(GetConsoleType()), cookiePath.c_str(),
                Utf16ToUtf8(cgiPath).c_str(), found ? 1 : 0, static_cast<int>(record.ssoResult), record.ssoResponse);
    return 0;
}
