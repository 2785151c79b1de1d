// What a console CGI page prepares before its body: the login check and the
// session's Set-Cookie lines, the HTTP response header, the resource library
// and the request's parameters. Copies of a brix::CConsoleCommon share one
// state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/libCGIConsoleCommon/cgi_Export.h"
#include "zelk/common/libCGIConsoleCommon/cgi_GetParameter.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ResourceLoader.h"

namespace brix {

// Session modes of a page.
enum ConsoleSessionMode : std::int32_t {
    SESSION_CHECK_AND_REFRESH = 0,
    SESSION_CREATE = 1,
    SESSION_NONE = 2,
};

struct CConsoleCommonImpl {
    std::unique_ptr<CResourceLoader> resourceLoader;
    // Absent when the page asked for no parameters.
    std::unique_ptr<CGetParameter> parameters;
    // A single sign-on validation ran during the login check.
    bool ssoConnection = false;
    // Kept for the pages; this library leaves them empty.
    std::int32_t reservedNumber = 0;
    std::u16string reservedText;
    // The whole response header, ending with its blank line.
    std::string header;
    std::string cookiePath;
    CookieMap cookies;
    std::int32_t errorCode = CONSOLE_SUCCESS;
};

class CGI_CONSOLE_EXPORT CConsoleCommon {
public:
    // contentType 1: "text/x-csv", else "text/html". sessionMode: one of
    // ConsoleSessionMode; any other value refreshes the cookies unchecked.
    // downloadFileName adds a Content-Disposition line. Throws a new
    // CResourceLoaderException when the resource library cannot be loaded.
    explicit CConsoleCommon(std::int32_t contentType = 0, const char16_t* downloadFileName = nullptr,
                            std::int32_t sessionMode = SESSION_CHECK_AND_REFRESH, bool readParameters = true,
                            const char16_t* resourceFolder = nullptr, const char16_t* resourceName = nullptr,
                            bool useRegistryPath = false);

    void EnumParaCallBack(ParaCallBack callback) const;
    void EnumSpecialParaCallBack(const char16_t* name, SpecialParaCallBack callback) const;

    const CConsoleCommonImpl& Implementation() const { return *m_impl; }

private:
    std::shared_ptr<CConsoleCommonImpl> m_impl;
};

} // namespace brix
