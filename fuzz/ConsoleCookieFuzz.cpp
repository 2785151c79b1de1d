// A console request's cookie header, as the browser sends it. The first
// byte (modulo 3) chooses the reader of the rest (UTF-8): 0 the login
// parser's segments, 1 the cookie-set splitter, 2 the whole login record
// (sign-on data included, whose server is absent here).
#include <string>

#include "FuzzSupport.h"
#include "platform/WideText.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/libCGIConsoleCommon/cgi_CookieText.h"

using namespace ZorPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 3, input))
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
    default: {
        LoginCookieInfo record;
        ParseCookieValue(text.c_str(), record, false);
        break;
    }
    }
    return 0;
}
