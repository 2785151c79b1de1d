// A console request's cookie header, as the browser sends it, and its host
// header. The first byte (modulo 5) chooses the reader of the rest (UTF-8):
// 0 the login parser's segments, 1 the cookie-set splitter, 2 the whole login
// record (sign-on data included, whose server is absent here), 3 the server
// plug-in's session and key reader with the cookie's masked log form, 4 the
// server plug-in's check of the host text.
#include <string>

#include "FuzzSupport.h"
#include "platform/WideText.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/libCGIConsoleCommon/cgi_CookieText.h"
#include "zelk/ZelkServerPlugin/ConsoleHostName.h"
#include "zelk/ZelkServerPlugin/SessionRequest.h"

using namespace ZorPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 5, input))
        return 0;
    const std::u16string text = Utf8ToUtf16(input.Bytes());
    switch (input.kind) {
    case 0:
        ForEachLoginCookie(text, 1023, [](const std::u16string&, const std::u16string&) {});
        break;
    case 1: {
        CookieMap cookies;
        SplitCookieText(text, cookies);
        break;
    }
    case 2: {
        LoginCookieInfo record;
        ParseCookieValue(text.c_str(), record, false);
        break;
    }
    case 3: {
        std::u16string session;
        std::u16string key;
        ParseConsoleCookie(text, session, key);
        // The masked form keeps every separator and hides what it masks.
        const std::u16string masked = MaskedConsoleCookie(text);
        if (SplitTokens(masked, u";").size() != SplitTokens(text, u";").size())
            __builtin_trap();
        break;
    }
    default: {
        const std::u16string host = HostWithoutPort(text);
        if (host.size() > text.size() || text.compare(0, host.size(), host) != 0)
            __builtin_trap();
        NamesThisMachine(text);
        break;
    }
    }
    return 0;
}
