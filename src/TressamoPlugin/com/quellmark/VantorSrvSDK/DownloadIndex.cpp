/*
 * Reads the version of an add-on package from the server's download index, an INI file under the
 * server folder named in the registry. LookUpDownloadIndexVersion reads the product value for the
 * QFID and turns it into a number with ProductVersionNumber. That number is part of the section
 * name whose Version and Build keys are read. The sizes NumberAfterFirstComma takes from the
 * Update_Path and Path values are only logged.
 */
#include "com/quellmark/VantorSrvSDK/DownloadIndex.h"

#include <string_view>
#include <vector>

#include "platform/CRuntime.h"
#include "platform/ProfileFiles.h"
#include "platform/WinPrintf.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"vantorsrvsdk_ClientNotificationSession";
constexpr DWORD PRODUCT_SIZE = 1024;
constexpr DWORD PATH_SIZE = 2048;
constexpr DWORD VERSION_SIZE = 16;

std::u16string ReadIndexValue(const std::u16string& file, const std::u16string& section, const char16_t* key, DWORD size)
{
    // The buffer has one slot beyond size, so a value of exactly size characters keeps its
    // terminator. A missing key gives the empty default.
    std::vector<char16_t> value(size + 1, u'\0');
    GetPrivateProfileString(section.c_str(), key, u"", value.data(), size + 1, file.c_str());
    return value.data();
}

// The server folder, or "" with the failure logged.
std::u16string ServerFolder()
{
    OS::CRegKey key;
    std::u16string folder;
    // Either failure, opening the key or reading the path, gives "", which makes the lookup leave
    // the version unchanged.
    if (key.Open(HKEY_LOCAL_MACHINE, SERVER_INFORMATION_KEY) != ERROR_SUCCESS || key.QueryLocalPath(folder) != ERROR_SUCCESS) {
        WriteDebugLog('E', SOURCE, __LINE__, u"open registry failed:[%s]", SERVER_INFORMATION_KEY);
        WriteDebugLog('E', SOURCE, __LINE__, u"open failed:[%s]", u"");
        return u"";
    }
    return folder;
}

} // namespace

int ProductVersionNumber(const char16_t* value)
{
    std::u16string text(value ? value : u"");
    size_t firstComma = text.find(u',');
    if (firstComma == std::u16string::npos)
        return 0;
    std::u16string between = text.substr(firstComma + 1);
    // Only the text between the first and second comma counts. Without a second comma, the rest of
    // the value is used.
    between = between.substr(0, between.find(u','));
    size_t dot = between.find(u'.');
    if (dot == std::u16string::npos)
        return 0;
    int major = _wtoi(between.substr(0, dot).c_str());
    int minor = _wtoi(between.substr(dot + 1).c_str());
    // For example, "Prod,3.5,x" gives major 3 and minor 5, so 3*10000 + 5*1000 = 35000. A value
    // with no comma or no dot gives 0.
    int number = static_cast<int>(static_cast<unsigned>(major) * 10000u + static_cast<unsigned>(minor) * 1000u);
    WriteDebugLog('D', SOURCE, __LINE__, u"pFirstComma+1=[%s], pDot+1=[%s], nVer=[%d]", between.c_str(),
                  between.c_str() + dot + 1, number);
    return number;
}

int NumberAfterFirstComma(const char16_t* value)
{
    std::u16string_view text(value ? value : u"");
    size_t comma = text.find(u',');
    // _wtoi reads the leading number after the first comma, so "pkg.zip,2048,x" gives 2048 and a
    // value with no comma gives 0.
    return comma == std::u16string_view::npos ? 0 : _wtoi(value + comma + 1);
}

void LookUpDownloadIndexVersion(const std::u16string& qfid, const std::u16string& language, const std::u16string& platform,
                                std::u16string& version)
{
    std::u16string folder = ServerFolder();
    if (folder.empty())
        return;
    // A backslash is added only when the folder lacks one, so "C:\Srv" gives
    // "C:\Srv\.\Download\server.ini".
    std::u16string file = folder + (folder.back() == u'\\' ? u"" : u"\\") + u".\\Download\\server.ini";
    std::u16string product = ReadIndexValue(file, u"All_Product", (u"Product." + qfid).c_str(), PRODUCT_SIZE);
    WriteDebugLog('D', SOURCE, __LINE__, u"retrieve server.ini, [All_Product][Product.%s]=[%s]", qfid.c_str(), product.c_str());
    // For example, qfid "12", product number 35000, language "en" and platform "1" name the
    // section "Info_12_35000_en_1".
    std::u16string section = FormatText(u"Info_%s_%d_%s_%s", qfid.c_str(), ProductVersionNumber(product.c_str()),
                                        language.c_str(), platform.c_str());
    std::u16string updatePath = ReadIndexValue(file, section, u"Update_Path", PATH_SIZE);
    std::u16string path = ReadIndexValue(file, section, u"Path", PATH_SIZE);
    std::u16string indexVersion = ReadIndexValue(file, section, u"Version", VERSION_SIZE);
    std::u16string build = ReadIndexValue(file, section, u"Build", VERSION_SIZE);
    WriteDebugLog('D', SOURCE, __LINE__, u"retrieve server.ini, [%s][Update_Path]=[%s], [Path]=[%s], [Version]=[%s]",
                  section.c_str(), updatePath.c_str(), path.c_str(), indexVersion.c_str());
    // The version is overwritten whenever the folder was found. Version "3.0" and Build "1200"
    // give "3.0.1200", and two missing keys give ".".
    version = indexVersion + u"." + build;
    // These sizes are only logged. Their total is added as unsigned for the log line.
    int agentSize = NumberAfterFirstComma(updatePath.c_str());
    int packageSize = NumberAfterFirstComma(path.c_str());
    WriteDebugLog('D', SOURCE, __LINE__, u"return, PatchAgent size = [%d], Package size = [%d], Total = [%d]", agentSize,
                  packageSize, static_cast<int>(static_cast<unsigned>(agentSize) + static_cast<unsigned>(packageSize)));
}
