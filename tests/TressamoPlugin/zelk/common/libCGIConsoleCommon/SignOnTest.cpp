// Single sign-on through the sign-on library stand-in (SSO_PKIHelper.dll)
// placed in the server's CGI folder of a host installation: what the
// library is given and gives back, where it is looked for, and that it is
// mapped only while the call runs.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/Registry.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "support/ProcessMaps.h"
#include "zelk/common/libCGIConsoleCommon/cgi_SSOImp.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;

namespace {

const std::u16string LIBRARY = u"C:\\P\\GANTSRV\\Web_TRESSA\\Web\\CGI\\SSO_PKIHelper.dll";

class ConsoleSignOn : public ::testing::Test {
protected:
    // copy_file fails if the destination already exists, so any caller that places the library
    // twice must remove it in between.
    static std::string PlaceLibrary(const char* source)
    {
        const std::string path = CHostInstallation::LinuxPath(LIBRARY);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(source, path);
        return path;
    }
    static std::vector<std::string> Calls()
    {
        std::vector<std::string> lines;
        std::string line;
        std::ifstream file(PlatformPath("sso_pki/calls"));
        while (std::getline(file, line))
            lines.push_back(line);
        return lines;
    }

    HvaTest::CTempPlatformRoot m_root;
};

} // namespace

TEST_F(ConsoleSignOn, TheLibraryBelowTheInstallFolderJudgesTheSessionAndIsUnmappedAfterTheCall)
{
    // The installation folder is tried with and without its trailing backslash, and both must lead
    // to the same library.
    for (const char16_t* folder : {u"C:\\P\\GANTSRV\\", u"C:\\P\\GANTSRV"}) {
        CHostInstallation::SetLocalPath(folder);
        const std::string library = PlaceLibrary(HVA_SSO_LIBRARY);
        struct SCase {
            const char16_t* sessionData;
            const char* data;
            std::int32_t verdict;
            const char* response;
        };
        const SCase cases[] = {
            {u"0:alpha", "0:alpha", 0, "X-Sso-Session: second/alpha"},
            {u"2:beta", "2:beta", 2, "X-Sso-Session: second/beta"},
        };
        for (const SCase& c : cases) {
            // The call log is removed before each case, so the expected list holds only that
            // case's calls.
            std::filesystem::remove(PlatformPath("sso_pki/calls"));
            // Prefilled, so that a response the library never wrote would show up as "untouched".
            char response[SSO_RESPONSE_SIZE] = "untouched";
            EXPECT_EQ(ValidateSSO(c.sessionData, "second", "first", response, true), c.verdict);
            EXPECT_STREQ(response, c.response);
            const std::string data = c.data;
            // The library is loaded for the call and unloaded at its end. In between, three
            // functions each receive the same "first", session data and "second", each with the
            // number shown last.
            EXPECT_EQ(Calls(), (std::vector<std::string>{
                                   "load",
                                   "IsSessionExpired\tfirst\t" + data + "\tsecond\t30000",
                                   "ParseSessionData\tfirst\t" + data + "\tsecond\t37",
                                   "CreateSessionResponse\tfirst\t" + data + "\tsecond\t256",
                                   "unload",
                               }));
            EXPECT_FALSE(HvaTest::IsMappedHere(library));
        }
        // Removed so that the next folder's PlaceLibrary can copy it again.
        std::filesystem::remove(library);
    }
}

TEST_F(ConsoleSignOn, WithoutTheLibraryItsFunctionsOrTheInstallFolderTheVerdictIsOneAndTheResponseUntouched)
{
    struct SCase {
        const char* name;
        const char* library;
        bool localPath;
    };
    const SCase cases[] = {
        {"no install folder", HVA_SSO_LIBRARY, false},
        {"no library", nullptr, true},
        {"a library without the functions", HVA_TRACE_LIBRARY, true},
    };
    for (const SCase& c : cases) {
        // A fresh platform root for each case, so nothing placed by an earlier case remains.
        HvaTest::CTempPlatformRoot root;
        if (c.localPath)
            CHostInstallation::SetLocalPath(u"C:\\P\\GANTSRV\\");
        if (c.library)
            PlaceLibrary(c.library);
        char response[SSO_RESPONSE_SIZE] = "untouched";
        EXPECT_EQ(ValidateSSO(u"0:alpha", "second", "first", response, true), 1) << c.name;
        EXPECT_STREQ(response, "untouched") << c.name;
        EXPECT_EQ(Calls(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(ConsoleSignOn, AProgramOutsideTheDrivesHasNoFolderToLoadTheLibraryFrom)
{
    char response[SSO_RESPONSE_SIZE] = "untouched";
    // With the last argument false, ValidateSSO has no folder to load from and answers 1 without
    // touching the response.
    EXPECT_EQ(ValidateSSO(u"0:alpha", "second", "first", response, false), 1);
    EXPECT_STREQ(response, "untouched");
}
