// The error report: the agent's message table in ten languages with the
// platform's inserts and language fallback, and the three values recorded in
// the add-on's component record.
#include <string>

#include "PatchAgentTestSupport.h"
#include "platform/LastError.h"
#include "platform/MessageTables.h"
#include "platform/WideText.h"
#include "support/EnvironmentVariable.h"
#include "zelk/ZelkPatchAgent/ErrorReport.h"

using namespace ZorPlatform;
using namespace PatchAgentTest;

namespace {

// Every message id that the format loop below checks in each language; an id left out of this list
// is never formatted by that loop.
constexpr DWORD ALL_MESSAGES[] = {
    MSG_BRIX_VERSION_TOO_OLD, MSG_DISK_SPACE,            MSG_COMPONENTS_MISSING, MSG_WINDOWS_INSTALLER,
    MSG_MDAC,                 MSG_DOTNET,                MSG_NO_SYSTEM_FOLDER,   MSG_REGISTRY_NOT_WRITABLE,
    MSG_SQL_RESTART,          MSG_SQL_FAILED,            MSG_ADDON_FAILED,
};

class ErrorReport : public CPatchAgentFixture {
protected:
    std::u16string Message(DWORD id, DWORD language, const ZelkMessageInserts& inserts = {}) const
    {
        // Goes through LoadMessageText with the test program as the module, so unlike the raw
        // FormatMessageFromModule it applies the locale and English fallback that the second test
        // checks.
        return LoadMessageText(id, language, PatchAgentState().moduleFile, inserts);
    }
};

ZelkMessageInserts DiskInserts()
{
    // Inserts in the order the disk message uses them: the minimum MB, the available MB, then a
    // folder of which the text shows only the drive, "D:".
    return {NumberInsert(1536), NumberInsert(812), TextInsert(u"D:\\Program Files\\Zelkora\\")};
}

} // namespace

TEST_F(ErrorReport, EveryMessageFormatsInEveryLanguageWithItsInserts)
{
    // Three distinct texts cover messages with up to three inserts; the search for '%' below then
    // catches any placeholder left unreplaced.
    const ZelkMessageInserts inserts = {TextInsert(u"<one>"), TextInsert(u"<two>"), TextInsert(u"<three>")};
    for (DWORD language : ZELK_MESSAGE_LANGUAGES) {
        for (DWORD id : ALL_MESSAGES) {
            // The conditional yields a temporary that the const reference keeps alive for the rest
            // of the loop body.
            const ZelkMessageInserts& used = id == MSG_DISK_SPACE ? DiskInserts() : inserts;
            const std::u16string text = FormatMessageFromModule(id, language, PatchAgentState().moduleFile, used);
            // The raw call has no fallback, so a zero last error shows that each listed id exists
            // in each listed language.
            EXPECT_EQ(GetLastError(), 0u) << std::hex << id << " " << std::dec << language;
            EXPECT_FALSE(text.empty()) << std::hex << id << " " << std::dec << language;
            EXPECT_EQ(text.find(u'%'), std::u16string::npos) << Utf16ToUtf8(text);
            if (id == MSG_DISK_SPACE) {
                for (const char16_t* insert : {u"1536", u"812", u"D:"})
                    EXPECT_NE(text.find(insert), std::u16string::npos) << Utf16ToUtf8(text);
                // The folder's backslash is absent, so only the drive of the inserted folder
                // reaches the text.
                EXPECT_EQ(text.find(u"D:\\"), std::u16string::npos) << Utf16ToUtf8(text);
            }
        }
    }
    EXPECT_EQ(Message(MSG_DISK_SPACE, 1033, DiskInserts()),
              u"Unable to proceed. A minimum of 1536 MB of free disk space is required and only 812 MB is available on drive D:");
    // The header ends with a blank line, and the two inserts "4" and "5" come out as the version
    // "4.5".
    EXPECT_EQ(Message(MSG_COMPONENTS_MISSING, 1033) + Message(MSG_WINDOWS_INSTALLER, 1033, {TextInsert(u"4"), TextInsert(u"5")}),
              u"Unable to proceed. The following system components must be installed or upgraded:\r\n\r\n"
              u"Windows Installer. Version 4.5 or higher is required.");
}

TEST_F(ErrorReport, ALanguageOutsideTheTableFallsBackToTheLocaleOrEnglish)
{
    // Each case sets LANG and asks for a language, and start is the expected beginning of the
    // text: 1031 has its own text even under the C locale, 1046 has none and follows the locale,
    // or English when the locale gives nothing, and language 0 also follows the locale.
    struct Case {
        const char* lang;
        DWORD language;
        const char16_t* start;
    } cases[] = {
        {"C.UTF-8", 1031, u"Der Vorgang"},
        {"C.UTF-8", 1046, u"Unable to proceed"},
        {"de_DE.UTF-8", 1046, u"Der Vorgang"},
        {"fr_FR.UTF-8", 0, u"Impossible"},
    };
    for (const Case& c : cases) {
        // Clearing LC_ALL and LC_MESSAGES, which take precedence over LANG, leaves LANG alone to
        // decide the locale.
        HvaTest::CEnvironmentVariable all("LC_ALL", nullptr);
        HvaTest::CEnvironmentVariable messages("LC_MESSAGES", nullptr);
        HvaTest::CEnvironmentVariable lang("LANG", c.lang);
        EXPECT_EQ(Message(MSG_NO_SYSTEM_FOLDER, c.language).rfind(c.start, 0), 0u) << c.lang << " " << c.language;
    }
    // The raw call does not fall back: a missing language gives an empty text and
    // ERROR_RESOURCE_LANG_NOT_FOUND.
    EXPECT_EQ(FormatMessageFromModule(MSG_NO_SYSTEM_FOLDER, 1046, PatchAgentState().moduleFile, {}), u"");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
}

TEST_F(ErrorReport, TheFinalFullStopIsDroppedAndTheValuesAreRecorded)
{
    struct Case {
        DWORD language;
        DWORD id;
        ZelkMessageInserts inserts;
        DWORD code;
    } cases[] = {
        {1031, MSG_NO_SYSTEM_FOLDER, {}, 1},
        {1041, MSG_NO_SYSTEM_FOLDER, {}, 1},
        {1033, MSG_DISK_SPACE, DiskInserts(), 1},
        {1033, MSG_SQL_FAILED, {TextInsert(u"100")}, 0},
    };
    for (const Case& c : cases) {
        const std::u16string text = Message(c.id, c.language, c.inserts);
        // back() needs a non-empty text; the first test checks that every id and language gives
        // one.
        const bool endsWithStop = text.back() == u'.' || text.back() == u'\u3002';
        EXPECT_EQ(endsWithStop, c.id == MSG_NO_SYSTEM_FOLDER) << Utf16ToUtf8(text);
        ASSERT_EQ(ReportError(text, c.code), REPORT_RECORDED);
        // One final stop is dropped before recording, so a text ending in '。' is stored without
        // it; texts without a stop are stored unchanged.
        EXPECT_EQ(ComponentValue(u"LastErrorMsg"), endsWithStop ? text.substr(0, text.size() - 1) : text);
        // The code is stored as its decimal text, and LastErrorOccurred is "1" for any non-zero
        // code.
        EXPECT_EQ(ComponentValue(u"LastErrorCode"), Utf8ToUtf16(std::to_string(c.code)));
        EXPECT_EQ(ComponentValue(u"LastErrorOccurred"), c.code ? u"1" : u"0");
    }
}

TEST_F(ErrorReport, AnotherPluginVersionOrAMissingRegistryChangesNothing)
{
    PatchAgentState().pluginVersion = u"1.5.2372";
    // A plugin version with no matching component variant records nothing and logs the version it
    // looked for.
    EXPECT_EQ(ReportError(u"Failed.", 5), REPORT_NO_COMPONENT);
    EXPECT_EQ(ComponentValue(u"LastErrorMsg"), u"");
    EXPECT_TRUE(VantorTest::Logged(m_server, u"Can not find the specified version of the specified PLS: TRESSA_ADDON_ZELK, PLS Ver: 1.5.2372"));

    CRegistryKey root;
    ASSERT_EQ(root.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Tressamo\\service", KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0u);
    // Keys are deleted deepest first, so each key is empty when it is deleted.
    ASSERT_EQ(root.DeleteKey(u"Vantor\\TRESSA_ADDON_ZELK\\1_1033_1.5.2373"), 0u);
    ASSERT_EQ(root.DeleteKey(u"Vantor\\TRESSA_ADDON_ZELK"), 0u);
    ASSERT_EQ(root.DeleteKey(u"Vantor"), 0u);
    // With the right version restored, the second refusal comes from the missing record alone.
    PatchAgentState().pluginVersion = PLUGIN_VERSION;
    EXPECT_EQ(ReportError(u"Failed.", 5), REPORT_NO_COMPONENT);
}

TEST_F(ErrorReport, TextsOf4098CharactersOrMoreAreRefused)
{
    // A length of 4097 is accepted, yet the record then holds 4096 characters.
    const std::u16string longest(4097, u'x');
    ASSERT_EQ(VantorSrv_SetLastError(longest.c_str(), 7, longest.size()), REPORT_RECORDED);
    EXPECT_EQ(ComponentValue(u"LastErrorMsg"), std::u16string(4096, u'x'));
    const std::u16string tooLong(4098, u'y');
    // One more character is refused, and the code 7 from the accepted call stays, so a refused
    // text changes no value.
    EXPECT_EQ(VantorSrv_SetLastError(tooLong.c_str(), 8, tooLong.size()), REPORT_TEXT_TOO_LONG);
    EXPECT_EQ(ComponentValue(u"LastErrorCode"), u"7");
}
