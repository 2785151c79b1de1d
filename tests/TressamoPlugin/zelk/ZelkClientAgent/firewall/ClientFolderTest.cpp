// The client folder from the registry's two sources and the Program Files
// folder, on Windows 10.0 (the client's key in the 64-bit view) and 5.0
// (no 64-bit view asked for).
#include <functional>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/WideText.h"
#include "platform/WindowsVersion.h"
#include "support/PlatformRoot.h"
#include "zelk/ZelkClientAgent/AgentModule.h"
#include "zelk/ZelkClientAgent/ClientFolder.h"

using namespace ZorPlatform;

namespace {

// The client's own key; its InstallationFolder value is the first source, written in the 64-bit
// view for 10.0 and in both views for the 5.0 case.
constexpr char16_t CLIENT_KEY[] = u"SOFTWARE\\Quellmark\\Zelk Client";
// The antivirus client's key, always written in the 32-bit view; its Application Path is the
// second source, and the client folder becomes a sibling of that path's last folder.
constexpr char16_t ANTIVIRUS_KEY[] = u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion";

// Creates the key under HKEY_LOCAL_MACHINE in the given view and writes one REG_SZ value; an
// ASSERT failure here returns from this helper only, so the case still reaches its expectation.
void SetText(const char16_t* key, REGSAM view, const char16_t* name, const std::u16string& value)
{
    CRegistryKey opened;
    ASSERT_EQ(opened.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | view), ERROR_SUCCESS);
    ASSERT_EQ(opened.SetValue(name, REG_SZ, RegStringData(value)), ERROR_SUCCESS);
}

TEST(ClientFolder, ComesFromTheFirstSourceThatHasAnAbsoluteFolder)
{
    struct CCase {
        const char* name;
        DWORD major, minor;
        std::function<void()> arrange;
        std::u16string folder;
    };
    // Worked example for the second source: Application Path C:\AV\GantrelNT loses its last folder
    // and gains Zelk Client, giving C:\AV\Zelk Client; with no source at all the folder is
    // C:\Program Files\Quellmark\Zelk Client.
    const CCase cases[] = {
        {"trailing separator", 10, 0,
         [] { SetText(CLIENT_KEY, KEY_WOW64_64KEY, u"InstallationFolder", u"D:\\Agents\\Zelk\\"); },
         u"D:\\Agents\\Zelk"},
        {"absent: beside the antivirus client", 10, 0,
         [] { SetText(ANTIVIRUS_KEY, KEY_WOW64_32KEY, u"Application Path", u"C:\\Program Files\\Quellmark\\GantrelNT\\"); },
         u"C:\\Program Files\\Quellmark\\Zelk Client"},
        {"both absent: Program Files", 10, 0,
         [] {
             // ProgramFilesDir E:\Programs plus Quellmark\Zelk Client is the third source's
             // folder.
             SetText(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", KEY_WOW64_64KEY, u"ProgramFilesDir",
                     u"E:\\Programs");
         },
         u"E:\\Programs\\Quellmark\\Zelk Client"},
        {"both absent, no Program Files folder", 10, 0, [] {}, u"C:\\Program Files\\Quellmark\\Zelk Client"},
        {"an empty value is missing", 10, 0,
         [] {
             SetText(CLIENT_KEY, KEY_WOW64_64KEY, u"InstallationFolder", u"");
             SetText(ANTIVIRUS_KEY, KEY_WOW64_32KEY, u"Application Path", u"C:\\AV\\GantrelNT");
         },
         u"C:\\AV\\Zelk Client"},
        {"a relative value is missing", 10, 0,
         [] { SetText(CLIENT_KEY, KEY_WOW64_64KEY, u"InstallationFolder", u"Zelk\\"); },
         u"C:\\Program Files\\Quellmark\\Zelk Client"},
        {"5.0 reads the 32-bit view", 5, 0,
         [] {
             // Both views hold a value, so the expected D:\Wow shows which view 5.0 reads.
             SetText(CLIENT_KEY, KEY_WOW64_64KEY, u"InstallationFolder", u"D:\\Native");
             SetText(CLIENT_KEY, KEY_WOW64_32KEY, u"InstallationFolder", u"D:\\Wow");
         },
         u"D:\\Wow"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh platform root for each case, so registry values from one case never reach the
        // next.
        HvaTest::CTempPlatformRoot root;
        ASSERT_EQ(SetWindowsVersion(c.major, c.minor, 2195), 0);
        // Read again after SetWindowsVersion so the folder lookup sees this case's version.
        ReadOsVersion();
        c.arrange();
        EXPECT_EQ(Utf16ToUtf8(GetInstallationFolder()), Utf16ToUtf8(c.folder));
    }
}

} // namespace
