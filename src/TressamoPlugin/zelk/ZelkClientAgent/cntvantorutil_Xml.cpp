/*
 * Works out which MSXML DOM document class can be created and keeps the answer in the registry.
 * RunCheckXmlVersion first trusts a stored version above 2. Otherwise it enters a single-threaded
 * apartment and tries the 4.0 class, then the 3.0 class, recording 4, 3 or 2. It writes that
 * result back with PutRegSetting and returns 1 only for 3 or more. A _com_error caught during the
 * probe is passed to DoDumpComError; the version then keeps whatever a branch had set, 0 if none,
 * and that value is stored.
 */
#include "zelk/ZelkClientAgent/cntvantorutil_Xml.h"

#include <memory>

#include "platform/CallFrames.h"
#include "platform/MsXml.h"
#include "platform/WideText.h"
#include "zelk/ZelkClientAgent/cntvantorutil_RegKey.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

constexpr char16_t SOURCE[] = u"cntvantorutil_Xml";
constexpr int TRACE = 8;
constexpr int FAILURE = 5;
// The lowest version the check accepts; RunCheckXmlVersion returns 0 below it.
constexpr DWORD REQUIRED_VERSION = 3;
// Recorded when neither the 4.0 nor the 3.0 class could be created; a stored 2 is not above this
// value, so it never short-circuits a later check.
constexpr DWORD TOO_OLD_VERSION = 2;

// True when CoCreateInstance's HRESULT is non-negative, i.e. any success code; the created object
// is released when document leaves scope.
bool CanCreate(const CLSID& clsid)
{
    std::shared_ptr<IUnknown> document;
    // Any server context; the object goes again at once.
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument, document) >= 0;
}

} // namespace

int CVANTORUtilXml::RunCheckXmlVersion(DWORD& version)
{
    version = 0;
    DWORD stored = 0;
    // A failed read or a stored 0 or 2 falls through to a fresh probe, so a machine that later
    // gains MSXML 3 or 4 is detected again; a stored 3 or 4 returns 1 at once without entering
    // COM.
    if (GetRegDWSetting(stored) && stored > TOO_OLD_VERSION) {
        version = stored;
        WriteDebugLog(TRACE, SOURCE, __LINE__,
                      u"[VANTOR Client Util][RunCheckXmlVersion] MSXML version \"%d\" already met the requirement and "
                      u"it will be used",
                      int(version));
        return 1;
    }
    // Any non-negative result, including the one for a thread already in this apartment, must be
    // balanced by the CoUninitialize below; a negative result is not balanced.
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Stays value-initialised when no class could be created; it is only used for the trace at the
    // end.
    CLSID created{};
    try {
        if (CanCreate(CLSID_DOMDocument40)) {
            version = 4;
            created = CLSID_DOMDocument40;
            WriteDebugLog(TRACE, SOURCE, __LINE__,
                          u"[VANTOR Client Util][RunCheckXmlVersion] The attempt to create DOMDocument 4.x was "
                          u"successful.");
        } else if (CanCreate(CLSID_DOMDocument30)) {
            version = 3;
            created = CLSID_DOMDocument30;
            WriteDebugLog(TRACE, SOURCE, __LINE__,
                          u"[VANTOR Client Util][RunCheckXmlVersion] The attempt to create DOMDocument 3.x was "
                          u"successful.");
        } else {
            version = TOO_OLD_VERSION;
            WriteDebugLog(FAILURE, SOURCE, __LINE__,
                          u"[VANTOR Client Util][RunCheckXmlVersion] DOMDocument can not be created. MSXML version is "
                          u"too old. ( < ver 3).");
        }
    } catch (const _com_error& error) {
        WriteDebugLog(FAILURE, SOURCE, __LINE__, u"[VANTOR Client Util][RunCheckXmlVersion] Failed to Detect XML Version.");
        DoDumpComError(error);
    }
    // A thread that was in the other apartment stays there.
    if (entered >= 0)
        CoUninitialize();
    WriteDebugLog(TRACE, SOURCE, __LINE__, u"[VANTOR Client Util][RunCheckXmlVersion] DOMDocument type is: \"%s\"",
                  GuidText(created).c_str());
    // The result is stored even when it is too old, so a stored 2 records the failed probe, though
    // the next call probes again.
    PutRegSetting(version);
    if (version < REQUIRED_VERSION) {
        WriteDebugLog(FAILURE, SOURCE, __LINE__,
                      u"[VANTOR Client Util][RunCheckXmlVersion] The system does not have adequate version of MSXML "
                      u"installed. MSXML version: < ver 3");
        return 0;
    }
    WriteDebugLog(TRACE, SOURCE, __LINE__, u"[VANTOR Client Util][RunCheckXmlVersion] MSXML version \"%d\" will be used",
                  int(version));
    return 1;
}

// Writes the HRESULT as eight hex digits and its message through the wide log, then the source and
// description converted to UTF-8 through the narrow log.
void CVANTORUtilXml::DoDumpComError(const _com_error& error)
{
    WriteDebugLog(FAILURE, SOURCE, __LINE__,
                  u"[VANTOR Client Util][DoDumpComError] Error has occurred when parsing local svc info XML");
    WriteDebugLog(FAILURE, SOURCE, __LINE__, u"tCode = %08lx", error.Error());
    WriteDebugLog(FAILURE, SOURCE, __LINE__, u"Code meaning = %s", error.ErrorMessage().c_str());
    WriteDebugLogA(FAILURE, "cntvantorutil_Xml", __LINE__, "tSource = %s", Utf16ToUtf8(error.Source()).c_str());
    WriteDebugLogA(FAILURE, "cntvantorutil_Xml", __LINE__, "tDescription = %s",
                   Utf16ToUtf8(error.Description()).c_str());
}
