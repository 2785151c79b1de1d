/*
 * Builds everything a console page needs before its body, all in the constructor. It runs the
 * cookie login check, then writes the response header in a fixed order: Server line, no-cache
 * lines, Set-Cookie lines, content type, any sign-on response, optional Content-Disposition, and
 * the closing blank line. It then loads the resource library and reads the request parameters. The
 * enumeration methods pass through to the parameter reader and do nothing when none was read.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_ConsolePage.h"

#include <cstdlib>

#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/cmdao_OutputCmd.h"

using namespace ZorPlatform;

namespace brix {

namespace {

const char16_t* const SOURCE = u"..\\libCGIConsoleCommon\\cgi_ConsoleCommon";

bool IsDatabaseBackupInProgress()
{
    bool inProgress = false;
    SYSTEMTIME time{};
    // True only when the query succeeds and reports a backup; a failed query counts as no backup.
    return cmdao_IsDatabaseBackupInProgress(inProgress, time) && inProgress;
}

std::string ServerLine()
{
    const char* software = std::getenv("SERVER_SOFTWARE");
    return std::string("Server: ") + (software ? software : "Tressamo CGI") + "\r\n";
}

// A login record as the cookie check leaves it when no check runs.
LoginCookieInfo UncheckedLogin()
{
    LoginCookieInfo record{};
    // A verdict of 1 marks that no sign-on was validated, so ssoConnection stays false unless the
    // check replaces it.
    record.ssoResult = 1;
    return record;
}

} // namespace

CConsoleCommon::CConsoleCommon(std::int32_t contentType, const char16_t* downloadFileName, std::int32_t sessionMode,
                               bool readParameters, const char16_t* resourceFolder, const char16_t* resourceName,
                               bool useRegistryPath)
    : m_impl(std::make_shared<CConsoleCommonImpl>())
{
    // A backup keeps the session as it is, but a page that asks for the login
    // check still gets it.
    const bool backup = IsDatabaseBackupInProgress();
    const std::int32_t cookieMode = backup ? SESSION_NONE : sessionMode;
    CConsoleCommonImpl& impl = *m_impl;
    LoginCookieInfo record = UncheckedLogin();
    if (sessionMode == SESSION_CHECK_AND_REFRESH)
        impl.errorCode = VerifyLoginCookie(record, useRegistryPath);
    WriteDebugLog(4, SOURCE, __LINE__, u"[cgi init]m_nErrorCode=(%d)", impl.errorCode);
    impl.header = ServerLine() + "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    // Set only when VerifyLoginCookie ran and the sign-on library returned a verdict other than 1.
    impl.ssoConnection = record.ssoResult != 1;
    if (impl.ssoConnection)
        WriteDebugLog(4, SOURCE, __LINE__, u"[init]SSO case");
    WriteDebugLog(4, SOURCE, __LINE__, u"[init]SSO connection=(%d)", impl.ssoConnection ? 1 : 0);
    // SESSION_CREATE starts a new session; every other mode except SESSION_NONE refreshes the
    // request's cookies.
    if (cookieMode != SESSION_NONE)
        ShowSetCookieInHeader(cookieMode == SESSION_CREATE, impl.header, nullptr, impl.cookies, impl.ssoConnection,
                              record.ssoVirtualPath, &impl.cookiePath);
    impl.header += std::string("Content-type: ") + (contentType == 1 ? "text/x-csv" : "text/html") + ";charset=utf-8";
    if (impl.ssoConnection && record.ssoResponse[0]) {
        impl.header += std::string("\r\n") + record.ssoResponse;
        // This overrides the cookie check's code: a verdict of 0 or -1 gives 3900, and a verdict
        // of 5 gives CGI_ERROR_SSO_FAILED.
        impl.errorCode = record.ssoResult != 0 && record.ssoResult != -1 ? CGI_ERROR_SSO_FAILED : CONSOLE_SUCCESS;
        WriteDebugLog(4, SOURCE, __LINE__, u"[init]SSO Pass cookie");
    }
    impl.header += "\r\n";
    if (downloadFileName)
        impl.header += "Content-Disposition: filename=\"" + Utf16ToUtf8(downloadFileName) + "\"\r\n";
    impl.header += "\r\n";
    impl.resourceLoader = std::make_unique<CResourceLoader>(resourceFolder, resourceName);
    if (readParameters) {
        impl.parameters = std::make_unique<CGetParameter>();
        // A parameter error is kept only when no login error came first.
        if (impl.errorCode == CONSOLE_SUCCESS)
            impl.errorCode = impl.parameters->GetErrorCode();
    }
}

void CConsoleCommon::EnumParaCallBack(ParaCallBack callback) const
{
    if (m_impl->parameters)
        m_impl->parameters->EnumParaCallBack(callback);
}

void CConsoleCommon::EnumSpecialParaCallBack(const char16_t* name, SpecialParaCallBack callback) const
{
    if (m_impl->parameters)
        m_impl->parameters->EnumSpecialParaCallBack(name, callback);
}

} // namespace brix
