// The conditions of the installer's sequence and its formatted texts.
#include <string>

#include <gtest/gtest.h>

#include "standins/installer/InstallerConditions.h"

using namespace ZorPlatform;

namespace {

// Properties shared by both tests. EMPTY is present but holds no text, and the case "Installed AND
// NOT EMPTY" expects it to read as false. TARGETDIR ends in a backslash, which formatting copies
// unchanged.
const InstallerProperties PROPERTIES = {{"REMOVE", "ALL"}, {"Installed", "1"}, {"VersionNT", "600"},
                                        {"TARGETDIR", "C:\\Zelk Client\\"}, {"EMPTY", ""}};

// One case. The value is checked only when parses is true; a case that must not parse sets both
// flags to false.
struct CCondition {
    const char* text;
    bool parses;
    bool value;
};

} // namespace

TEST(InstallerConditions, AreReadAsTheSequenceReadsThem)
{
    // One hundred opening parentheses that never close, so it must fail to parse.
    const std::string deep(100, '(');
    // Notable cases: an empty condition is true. "REMOVE = \"all\"" is false, so string comparison
    // keeps case. "VersionNT > 60" is true, so 600 and 60 compare as numbers. "NOTICE" is read as
    // a missing property, not as NOT followed by ICE.
    const CCondition cases[] = {
        {"", true, true},
        {"NOT REMOVE", true, false},
        {"REMOVE=\"ALL\"", true, true},
        {"REMOVE = \"all\"", true, false},
        {"REMOVE<>\"ALL\"", true, false},
        {"NOT Installed OR REMOVE=\"ALL\"", true, true},
        {"Installed AND NOT EMPTY", true, true},
        {"MISSING", true, false},
        {"not (VersionNT >= 600) or VersionNT < 500", true, false},
        {"VersionNT > 60", true, true},
        {"0", true, false},
        {"1", true, true},
        {"NOTICE", true, false},
        {"(REMOVE", false, false},
        {"REMOVE = \"ALL", false, false},
        {"REMOVE ==", false, false},
        {"AND", false, false},
        {deep.c_str(), false, false},
    };
    for (const CCondition& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from the opposite of the expected value, so a call that parses but never sets
        // value fails the check.
        bool value = !c.value;
        EXPECT_EQ(EvaluateInstallerCondition(c.text, PROPERTIES, value), c.parses);
        if (c.parses) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// [MISSING] becomes nothing, [\\[] gives a literal "[", and [#file] and a trailing lone "[" stay
// as written.
TEST(InstallerConditions, FormattedTextTakesThePropertiesValues)
{
    EXPECT_EQ(FormatInstallerText("1.5.2373;7.5.0.5914;[TARGETDIR]", PROPERTIES), "1.5.2373;7.5.0.5914;C:\\Zelk Client\\");
    EXPECT_EQ(FormatInstallerText("[TARGETDIR]hv_agent.exe [MISSING]|[\\[]|[#file]|[", PROPERTIES),
              "C:\\Zelk Client\\hv_agent.exe |[|[#file]|[");
}
