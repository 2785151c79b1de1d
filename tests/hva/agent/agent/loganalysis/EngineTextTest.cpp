// The comma splitter, the sorted name list and the prefix test.
#include <string>
#include <vector>

#include "loganalysis/engine/EngineText.h"

#include "EngineTestSupport.h"

using namespace ZorAgent;

namespace {

// The base fixture supplies the host callbacks and allocation tracking that these functions use.
class EngineTextTest : public HvaTest::CEngineTest {};

// Reads a null-terminated array of strings; a null array gives an empty result.
std::vector<std::string> Parts(char** parts)
{
    std::vector<std::string> result;
    for (char** part = parts; part && *part; ++part)
        result.emplace_back(*part);
    return result;
}

} // namespace

TEST_F(EngineTextTest, SplitTextMakesAtMostEightParts)
{
    // Only eight parts are made, so from the eighth comma on, the rest stays joined in the last
    // part ("h,i"). Spaces and empty parts are kept, and a trailing comma gives an empty final
    // part.
    const struct {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"a,b,c,d,e,f,g,h,i", {"a", "b", "c", "d", "e", "f", "g", "h,i"}},
        {"srcip,user", {"srcip", "user"}},
        {"a,,b", {"a", "", "b"}},
        {" a , b", {" a ", " b"}},
        {"single", {"single"}},
        {"", {""}},
        {"a,", {"a", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parts(SplitText(c.text)), c.parts) << c.text;
    EXPECT_EQ(SplitText(nullptr), nullptr);
}

TEST_F(EngineTextTest, NameListKeepsNamesSortedByByteOnce)
{
    // Adding a name that is already present still returns 1 and stores it once.
    for (const char* name : {"sshd", "pam", "Windows", "hostcheck", "pam", "apache-errorlog"})
        EXPECT_EQ(AddName(name), 1) << name;
    const struct {
        const char* name;
        int position;
    } cases[] = {
        {"Windows", 1}, {"apache-errorlog", 2}, {"hostcheck", 3}, {"pam", 4}, {"sshd", 5},
        {"windows", 0}, {"", 0},               {"ssh", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NamePosition(c.name), c.position) << c.name;

    // A reset forgets the list.
    ResetEngine();
    // Tracking is restarted after the reset, as SetUp does, before the list is used again.
    zor_InitTracking();
    EXPECT_EQ(NamePosition("sshd"), 0);
}

TEST_F(EngineTextTest, StartsWithReturnsThePositionAfterAShorterPrefix)
{
    const struct {
        const char* text;
        const char* prefix;
        // A pointer past the prefix comes back only when the text is longer than the prefix:
        // "Host: " against itself gives none. An empty prefix on non-empty text gives offset 0,
        // and on empty text gives none.
        int after;    // -1: none
    } cases[] = {
        {"Host: 10.0.0.1 ()", "Host: ", 6},
        {"Host: ", "Host: ", -1},
        {"Host:", "Host: ", -1},
        {"host: x", "Host: ", -1},
        {"abc", "", 0},
        {"", "", -1},
    };
    for (const auto& c : cases) {
        const char* after = StartsWith(c.text, c.prefix);
        EXPECT_EQ(after ? static_cast<int>(after - c.text) : -1, c.after) << c.text << " / " << c.prefix;
    }
}
