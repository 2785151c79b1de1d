/*
 * Checks the process-wide command table. Registration must give each built-in command its flag
 * word and a handler, and lookup by name must be exact and must stop working once the table is
 * freed. Registering a name again must replace its entry. The file also checks the content-type
 * text of each code and how a request URL splits into path and query. Each fixture test registers
 * the built-in commands in SetUp and frees the table in TearDown, so every test starts from the
 * same table.
 */
#include <gtest/gtest.h>

#include "comm/CommandTable.h"
#include "comm/ConnectionThread.h"

using namespace ZorAgent;

namespace {

class CommandTable : public testing::Test {
protected:
    void SetUp() override { RegisterCommands(); }
    void TearDown() override { FreeCommandTable(); }
};

// A handler with the registered signature whose address the replacement test compares; nothing
// here calls it.
bool Answer(CConnectionThread&, const wxString&, wxInputStream&, int&, wxString&, wxOutputStream&,
            std::unique_ptr<wxInputStream>&)
{
    return true;
}

} // namespace

TEST_F(CommandTable, TheElevenCommandsCarryTheirFlagWords)
{
    const struct {
        const wchar_t* name;
        std::uint32_t flags;
    } commands[] = {
        {L"ActivateAgent", 0x222C},   {L"cmd", 0x3045},        {L"ExecuteScript", 0x200F},
        {L"GetConfiguration", 0x304C}, {L"GetDiagnostic", 0x404C}, {L"GetHostInfo", 0x200C},
        {L"GetLogData", 0x104C},       {L"ResetAgent", 0x004C},    {L"SetAgentCredentials", 0x003D},
        {L"SetHVMCert", 0x003D},       {L"UpdateAgentSoftware", 0x2149 | (200u << 20)},
    };
    // The trace names the command, so a failed flag comparison shows which of the eleven entries
    // differs.
    for (const auto& command : commands) {
        SCOPED_TRACE(wxString(command.name));
        CCommandEntry entry;
        ASSERT_TRUE(FindCommand(command.name, entry));
        EXPECT_EQ(entry.flags, command.flags);
        EXPECT_NE(entry.handler, nullptr);
    }
    CCommandEntry update;
    ASSERT_TRUE(FindCommand(wxS("UpdateAgentSoftware"), update));
    // 200u << 20 in UpdateAgentSoftware's flag word above comes back as a body limit of 200, so
    // the MiB limit is read from bit 20 upward.
    EXPECT_EQ(update.BodyLimitMiB(), 200u);
    EXPECT_EQ(update.CallerClass(), CALLER_AUTHENTICATED);
    EXPECT_EQ(update.Activation(), ACTIVATION_REQUIRED);
    EXPECT_FALSE(update.ReadsBody());
}

TEST_F(CommandTable, NamesMatchExactlyAndVanishWithTheTable)
{
    CCommandEntry entry;
    EXPECT_FALSE(FindCommand(wxS("CMD"), entry));
    EXPECT_FALSE(FindCommand(wxS("cmd "), entry));
    EXPECT_FALSE(FindCommand(wxString(), entry));
    EXPECT_TRUE(FindCommand(wxS("cmd"), entry));
    // TearDown frees the table again after this, so FreeCommandTable must accept a table that is
    // already freed.
    FreeCommandTable();
    EXPECT_FALSE(FindCommand(wxS("cmd"), entry));
}

TEST_F(CommandTable, RegisteringANameAgainReplacesItsEntry)
{
    // Replaces the built-in cmd entry. The ninth argument, 3, reappears below as 3u << 20, the
    // same place that holds UpdateAgentSoftware's body limit.
    RegisterCommand(wxS("cmd"), Answer, CONTENT_TEXT, false, CALLER_MANAGER, ACTIVATION_REQUIRED, true, false, 3, false);
    CCommandEntry entry;
    ASSERT_TRUE(FindCommand(wxS("cmd"), entry));
    EXPECT_EQ(entry.handler, &Answer);
    EXPECT_EQ(entry.flags, 0x1112u | (3u << 20));
}

TEST(ContentTypeText, OfEachCode)
{
    EXPECT_EQ(ContentTypeText(CONTENT_NONE), wxString());
    EXPECT_EQ(ContentTypeText(CONTENT_TEXT), wxS("text/plain"));
    EXPECT_EQ(ContentTypeText(CONTENT_TEXT_UTF8), wxS("text/plain; charset=\"UTF-8\""));
    EXPECT_EQ(ContentTypeText(CONTENT_XML_UTF8), wxS("text/xml; charset=\"UTF-8\""));
    EXPECT_EQ(ContentTypeText(CONTENT_ZIP), wxS("application/zip"));
    // A code past the known ones gives an empty text, like CONTENT_NONE.
    EXPECT_EQ(ContentTypeText(9), wxString());
}

TEST(SplitURL, PathAndQuery)
{
    const struct {
        const wchar_t* url;
        const wchar_t* path;
        const wchar_t* query;
    } cases[] = {
        {L"/cmd?x=1", L"cmd", L"x=1"}, {L"/cmd", L"cmd", L""},         {L"/", L"", L""},
        {L"/a?b?c", L"a", L"b?c"},     {L"/GetLogData?", L"GetLogData", L""}, {L"", L"", L""},
    };
    // The leading slash is dropped and only the first question mark splits, so "/a?b?c" gives path
    // "a" and query "b?c". A trailing '?' or an empty URL leaves the query empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.url));
        wxString path;
        wxString query;
        CConnectionThread::SplitURL(c.url, path, query);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(query, c.query);
    }
}
