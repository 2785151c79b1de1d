// The MSXML version check against the DOM document stand-in, its log lines
// as the log server stand-in receives them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "../../../../TressamoPlugin/com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/MsXml.h"
#include "platform/Registry.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "support/PlatformRoot.h"
#include "zelk/ZelkClientAgent/cntvantorutil_Xml.h"

using namespace ZorPlatform;

namespace {

// Opened with KEY_WOW64_32KEY, this key lies under SOFTWARE\WOW6432Node, the tree that each case
// deletes first.
constexpr char16_t VANTOR_KEY[] = u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion\\Vantor";
constexpr char TAG[] = "[VANTOR Client Util]";

void Register(const CLSID& clsid)
{
    // An ASSERT in a void helper ends only the helper, not the test case that called it.
    ASSERT_EQ(RegisterInprocServer(clsid, HVA_MSXML_LIBRARY), S_OK);
}

void Store(DWORD version)
{
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, VANTOR_KEY, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    // The check reads this DWORD value as the version stored earlier.
    ASSERT_EQ(key.SetValue(u"VantorMSXMLVer", REG_DWORD, RegDwordData(version)), ERROR_SUCCESS);
}

// The stored version; -1 when none is stored.
long Stored()
{
    CRegistryKey key;
    DWORD type = 0, value = 0;
    std::string data;
    // A missing key, a missing value or a value that is not a DWORD all give -1.
    if (key.Open(HKEY_LOCAL_MACHINE, VANTOR_KEY, KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS ||
        key.QueryValue(u"VantorMSXMLVer", type, data) != ERROR_SUCCESS || !RegDwordFromData(type, data, value))
        return -1;
    return long(value);
}

std::string Creations()
{
    std::string text;
    // The result of the read is not checked, so cases that expect "" rely on the file being
    // removed before the case runs.
    ReadTextFile(XmlParserCreationsFile(), text);
    return text;
}

// One case of the check: what it sets up, then the return value, the out-version, the stored
// value, the parser creations and the log lines it must produce.
struct CCase {
    const char* name;
    std::function<void()> arrange;
    int result;
    DWORD version;
    long stored;
    const char* created;
    std::vector<std::string> lines;
};

class XmlVersionCheck : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
    }

    // The lines logged since the last call, each from its text on (the
    // module and program names cut off), the test's markers left out;
    // sorted. Each line travels on a connection of its own and the log
    // server may record them out of order, a line among those of before:
    // what is new is what was not there at the last call.
    std::vector<std::string> NewLines()
    {
        std::vector<std::u16string> all = VantorTest::AllLoggedLines(m_server);
        // set_difference needs both ranges sorted, and m_seen is always stored sorted; a line
        // logged once more than before counts as new once.
        std::sort(all.begin(), all.end());
        std::vector<std::u16string> fresh;
        std::set_difference(all.begin(), all.end(), m_seen.begin(), m_seen.end(), std::back_inserter(fresh));
        m_seen = std::move(all);
        std::vector<std::string> lines;
        for (const std::u16string& logged : fresh) {
            const std::string line = Utf16ToUtf8(UpToFirstZero(logged));
            // The text starts after the second ']'; with fewer than two brackets the find gives
            // npos, npos + 1 wraps to 0, and the whole line is kept.
            const size_t second = line.find(']', line.find(']') + 1);
            const std::string text = line.substr(second + 1);
            if (text.find("[test marker") == std::string::npos)
                lines.push_back(text);
        }
        // Sorted so the result can be compared with the sorted expected lines whatever order the
        // lines arrived in.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    HvaTest::CTempPlatformRoot m_root;
    VantorTest::CTressamoServer m_server;
    // Every line logged by the last call, sorted.
    std::vector<std::u16string> m_seen;
};

TEST_F(XmlVersionCheck, FindsTheNewestUsableVersion)
{
    const std::string util = TAG + std::string("[RunCheckXmlVersion] ");
    const std::string keyText = "'HKLM\\SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion\\Vantor";
    const std::string none = "\"{00000000-0000-0000-0000-000000000000}\"";
    // For example, "2 stored with 3.0 only" has a stored 2 that is too old, so the check creates
    // DOMDocument30 and stores and returns 3; with a raised COM error it stores and returns 0 over
    // the stored 2.
    const CCase cases[] = {
        {"4 stored",
         [] {
             Register(CLSID_DOMDocument40);
             Store(4);
         },
         1, 4, 4, "",
         {util + "MSXML version \"4\" already met the requirement and it will be used"}},
        {"2 stored with 3.0 only",
         [] {
             Register(CLSID_DOMDocument30);
             Store(2);
         },
         1, 3, 3, "DOMDocument30\n",
         {util + "The attempt to create DOMDocument 3.x was successful.",
          util + "DOMDocument type is: \"{F5078F32-C551-11D3-89B9-0000F81FE221}\"",
          util + "MSXML version \"3\" will be used"}},
        {"none registered", [] { Store(3 - 1); }, 0, 2, 2, "",
         {util + "DOMDocument can not be created. MSXML version is too old. ( < ver 3).",
          util + "DOMDocument type is: " + none,
          util + "The system does not have adequate version of MSXML installed. MSXML version: < ver 3"}},
        {"the Vantor key missing", [] { Register(CLSID_DOMDocument40); }, 1, 4, 4, "DOMDocument40\n",
         {std::string(TAG) + "[GetRegDWSetting] Unable to query registry key " + keyText + "\\VantorMSXMLVer'. Error=2.",
          util + "The attempt to create DOMDocument 4.x was successful.",
          util + "DOMDocument type is: \"{88D969C0-F192-11D4-A65F-0040963251E5}\"",
          std::string(TAG) + "[PutRegSetting] Registry key " + keyText +
              "' does not exist. Will attempt to create the key. Error=2.",
          std::string(TAG) + "[PutRegSetting] Registry key " + keyText + "' was created.",
          util + "MSXML version \"4\" will be used"}},
        {"a raised COM error",
         [] {
             Register(CLSID_DOMDocument40);
             Store(2);
             std::filesystem::create_directories(std::filesystem::path(XmlParserRaiseFile()).parent_path());
             std::ofstream(XmlParserRaiseFile()) << "80070005\tMsxml.Stand-in\tAccess to the parser denied\n";
         },
         0, 0, 0, "",
         {util + "Failed to Detect XML Version.",
          std::string(TAG) + "[DoDumpComError] Error has occurred when parsing local svc info XML",
          "tCode = 80070005", "Code meaning = Access is denied.", "tSource = Msxml.Stand-in",
          "tDescription = Access to the parser denied", util + "DOMDocument type is: " + none,
          util + "The system does not have adequate version of MSXML installed. MSXML version: < ver 3"}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from no key, no registered parser and no creation or raise file.
        RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Quellmark");
        UnregisterInprocServer(CLSID_DOMDocument40);
        UnregisterInprocServer(CLSID_DOMDocument30);
        std::filesystem::remove(XmlParserCreationsFile());
        std::filesystem::remove(XmlParserRaiseFile());
        c.arrange();
        // Marks what the server already holds as seen, so only the check's own lines count below.
        NewLines();
        CVANTORUtilXml check;
        // Seeded with 9, so a version the check leaves unchanged shows up as a mismatch.
        DWORD version = 9;
        EXPECT_EQ(check.RunCheckXmlVersion(version), c.result);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(Stored(), c.stored);
        EXPECT_EQ(Creations(), c.created);
        std::vector<std::string> expected = c.lines;
        std::sort(expected.begin(), expected.end());
        // Lines may arrive after the marker: gather until all of them came.
        std::vector<std::string> lines;
        // The result of the wait is not checked: if lines are still missing, the comparison below
        // reports them.
        HvaTest::WaitUntil([&] {
            for (const std::string& line : NewLines())
                lines.push_back(line);
            return lines.size() >= expected.size();
        });
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, expected);
    }
}

// A thread that already is in the multithreaded apartment keeps it: the
// check's own initialisation fails, so it undoes nothing.
TEST_F(XmlVersionCheck, LeavesAThreadOfTheOtherApartmentInIt)
{
    Register(CLSID_DOMDocument30);
    // The thread joins the multithreaded apartment before the check does its own initialisation.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CVANTORUtilXml check;
    DWORD version = 0;
    EXPECT_EQ(check.RunCheckXmlVersion(version), 1);
    EXPECT_EQ(version, 3u);
    // S_FALSE means the thread is still in the multithreaded apartment; that call and the one
    // before each need a matching CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

} // namespace
