/*
 * Turns user-facing failures into a record in the add-on manager's registry. AgentMessage loads a
 * text from the module's message table in the state's language. ReportError drops one final full
 * stop and passes the text to VantorSrv_SetLastError. That function refuses overlong texts and
 * cuts the description, add-on id and plug-in version to their limits. RecordInComponent then
 * writes the three LastError values into the component record matching the add-on id and that
 * version.
 */
#include "zelk/ZelkPatchAgent/ErrorReport.h"

#include <algorithm>

#include "platform/LastError.h"
#include "platform/MessageTables.h"
#include "zelk/ZelkPatchAgent/PatchAgentState.h"
#include "zelk/ZelkServerPlugin/VantorSrvRegistration.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/util_brix_compList.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"VantorSrvSDK";

// The longest add-on id and plug-in version recorded, in characters.
constexpr std::size_t ADDON_ID_LIMIT = 127;
constexpr std::size_t PLUGIN_VERSION_LIMIT = 15;
// A text this long or longer is refused whole.
constexpr std::size_t REFUSED_LENGTH = REPORT_TEXT_LIMIT + 2;

std::u16string Limited(std::u16string_view text, std::size_t limit)
{
    // Cuts at the first NUL or at limit, whichever comes first; find gives npos when there is no
    // NUL, so then limit wins. Example: "1.2\0x" with limit 15 gives "1.2".
    return std::u16string(text.substr(0, std::min(text.find(u'\0'), limit)));
}

std::int32_t RecordInComponent(const std::u16string& text, DWORD code, const std::u16string& version)
{
    OS::CRegKey registry;
    if (registry.Open(HKEY_LOCAL_MACHINE, VANTOR_COMPONENT_ROOT) != ERROR_SUCCESS) {
        WriteDebugLog('W', SOURCE, __LINE__, u"failed on regVantor.Open(%s)", VANTOR_COMPONENT_ROOT);
        return REPORT_NO_COMPONENT;
    }
    CVantorComponentList components(registry);
    // The lookup uses the version already cut to 15 characters, not the state's full text.
    CVantorComponent* component = components.GetTargetVersion(ZELK_VANTOR_ID, version.c_str());
    if (!component) {
        WriteDebugLog('W', SOURCE, __LINE__,
                      u"[BRIX Server SDK][VantorSrv_SetLastError] Can not find the specified version of the specified PLS: %s, PLS Ver: %s",
                      ZELK_VANTOR_ID, version.c_str());
        return REPORT_NO_COMPONENT;
    }
    // LastErrorOccurred is "1" for any nonzero code and "0" for code 0.
    component->SetValue(u"LastErrorOccurred", CVar(code != 0 ? u"1" : u"0"), true);
    component->SetValue(u"LastErrorCode", CVar(static_cast<std::int32_t>(code)), true);
    component->SetValue(u"LastErrorMsg", CVar(text.c_str()), true);
    component->SaveToRegistry(true);
    return REPORT_RECORDED;
}

} // namespace

std::u16string AgentMessage(DWORD messageId, const ZelkMessageInserts& inserts)
{
    const CPatchAgentState& state = PatchAgentState();
    return LoadMessageText(messageId, state.languageId, state.moduleFile, inserts);
}

std::int32_t ReportError(const std::u16string& text, DWORD code)
{
    std::u16string recorded = text;
    if (!recorded.empty() && (recorded.back() == u'.' || recorded.back() == u'\u3002'))
        recorded.pop_back();
    return VantorSrv_SetLastError(recorded.c_str(), code, recorded.size());
}

std::int32_t VantorSrv_SetLastError(const char16_t* text, DWORD code, std::size_t length)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> VantorSrv_SetLastError()");
    // A length of 4097 is still accepted and cut to 4096 below; 4098 or more is refused before the
    // component record is touched.
    if (length >= REFUSED_LENGTH)
        return REPORT_TEXT_TOO_LONG;
    // A null text gives an empty description, and its length is ignored.
    const std::u16string description = Limited(std::u16string_view(text ? text : u"", text ? length : 0), REPORT_TEXT_LIMIT);
    const std::u16string id = Limited(ZELK_VANTOR_ID, ADDON_ID_LIMIT);
    const std::u16string version = Limited(PatchAgentState().pluginVersion, PLUGIN_VERSION_LIMIT);
    WriteDebugLog('D', SOURCE, __LINE__, u"PLS ID: %s, PLS Ver: %s, Error Code: %d, Description: %s", id.c_str(),
                  version.c_str(), static_cast<int>(code), description.c_str());
    const std::int32_t result = RecordInComponent(description, code, version);
    WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_SetLastError(), %d", result);
    return result;
}
