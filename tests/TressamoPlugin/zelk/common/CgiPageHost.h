// What the console CGI library's page tests share: a host installation in a
// platform root of the test's own, with the test page program and the
// resource library placed in its web folders, the server's TEMP folder, and
// upload bytes that a careless reader would mangle.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "support/TempDir.h"

namespace CgiTest {

const char16_t* const PAGE_FOLDER = u"C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV\\Web_TRESSA\\Web\\CGI\\";
const char16_t* const WRIX_FOLDER = u"C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV\\Web_Wrix\\Web_Console\\CGI\\";
const char* const TEMP_FOLDER = "C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV\\TEMP\\";

// Bytes that a careless reader would take for line ends, ends of text or the
// boundary (all of it but its last character).
inline std::string AwkwardBytes(size_t size, const std::string& boundary)
{
    const std::string nearBoundary = "\r\n--" + boundary;
    const std::string pieces[] = {std::string("\0\r\n", 3), "--", nearBoundary.substr(0, nearBoundary.size() - 1),
                                  "\r\n--", "text", std::string(1, '\xff')};
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes += pieces[i % 6] + std::to_string(i);
    bytes.resize(size);
    return bytes;
}

class CCgiPageHost {
public:
    // The upload limits: 1 KB for URL-encoded bodies, 1 MB for uploads;
    // sessions expire after 30 minutes. The sign-on library stands beside the
    // page.
    CCgiPageHost()
    {
        m_host.WriteServerFile(u"private\\plovserver.ini", "[INI_SERVER_SECTION]\r\nMaxCGIPostSizeInK=1\r\n");
        m_host.WriteServerFile(u"plovscan.ini", "[INI_SERVER_SECTION]\r\nMaxUploadSize=1\r\nCookie_Expire_Period=30\r\n");
        m_page = PlacePage(PAGE_FOLDER);
        PlaceResources(PAGE_FOLDER, "CGIResUTF8.dll");
        std::filesystem::copy_file(HVA_SSO_LIBRARY, HvaTest::CHostInstallation::LinuxPath(PAGE_FOLDER) + "/SSO_PKIHelper.dll");
        m_temp = HvaTest::CHostInstallation::LinuxPath(std::u16string(HvaTest::CHostInstallation::SERVER_FOLDER) + u"TEMP");
        chmod(m_temp.c_str(), 0700);
    }

    // The page program in a folder of Windows path; its Linux path.
    static std::string PlacePage(const std::u16string& folder)
    {
        const std::string page = HvaTest::CHostInstallation::LinuxPath(folder + u"page.cgi");
        std::filesystem::create_directories(std::filesystem::path(page).parent_path());
        std::filesystem::copy_file(HVA_CGI_FACADE_PAGE, page);
        return page;
    }

    static std::string PlaceResources(const std::u16string& folder, const std::string& name)
    {
        const std::string library = HvaTest::CHostInstallation::LinuxPath(folder) + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(library).parent_path());
        std::filesystem::copy_file(HVA_RESOURCE_LIBRARY, library);
        return library;
    }

    const std::string& RootPath() const { return m_root.Directory().Path(); }
    const std::string& Page() const { return m_page; }
    const std::string& TempFolder() const { return m_temp; }

    // The names in the server's TEMP folder, sorted.
    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(m_temp))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string TempFile(const std::string& name) const { return HvaTest::ReadFileBytes(m_temp + "/" + name); }

private:
    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CHostInstallation m_host;
    std::string m_page;
    std::string m_temp;
};

} // namespace CgiTest
