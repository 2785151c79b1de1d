/*
 * Exercises the agent's connection to a manager over loopback sockets. The cases are a listener
 * that accepts, a port nobody listens at, a name the resolver rejects, and malformed URLs. Attempt
 * wraps each Connect call and checks that the result agrees with the socket handed back. Codes
 * reduces the returned messages to their event codes, so a test can follow which failures were
 * reported across repeated calls on one CManagerContact. ShuffleUrls is checked on its own for
 * keeping a single URL and reaching every order.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "comm/ManagerContact.h"
#include "support/TestHttpServer.h"

using ZorAgent::CManagerContact;
using ZorPlatform::INVALID_SOCKET;
using ZorPlatform::SOCKET;

namespace {

// A name that the resolver refuses before it asks any name server.
const std::string s_unresolvable = std::string(70, 'a') + ".test";

// The agent event code of each message, in order ("^time^code|..." gives code).
std::vector<std::string> Codes(const wxArrayString& messages)
{
    std::vector<std::string> codes;
    for (const wxString& message : messages) {
        // The two AfterFirst calls drop the leading field and the time, and BeforeFirst keeps the
        // code: ^T^4011|rest gives 4011.
        wxString rest = message.AfterFirst('^').AfterFirst('^');
        codes.push_back(std::string(rest.BeforeFirst('|').utf8_str()));
    }
    return codes;
}

// A loopback port where nobody listens.
int ClosedPort()
{
    // The listener closes when the function returns, leaving its port without a listener.
    HvaTest::CLoopbackListener listener;
    return listener.Port();
}

struct CAttempt {
    bool connected;
    wxArrayString messages;
};

CAttempt Attempt(CManagerContact& contact, const std::string& url)
{
    SOCKET socket = INVALID_SOCKET;
    wxString peer;
    CAttempt attempt;
    attempt.connected = contact.Connect(wxString::FromUTF8(url), socket, peer, attempt.messages);
    // Connect must return a valid socket exactly when it reports success. A connected socket is
    // closed here, so the caller sees only the outcome and the messages.
    EXPECT_EQ(attempt.connected, socket != INVALID_SOCKET) << url;
    if (attempt.connected) {
        EXPECT_EQ(peer, "127.0.0.1");
        ZorPlatform::CloseSocket(socket);
    }
    return attempt;
}

} // namespace

TEST(ManagerContactTest, ShuffleKeepsOneUrlAndReachesEveryOrderOfThree)
{
    wxArrayString one;
    one.Add(wxS("https://a:1/"));
    ZorAgent::ShuffleUrls(one);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], "https://a:1/");

    std::set<std::string> orders;
    // Three URLs have 3! = 6 orders. Drawing up to 5000 times, and stopping once all six have
    // appeared, checks that no order is unreachable.
    for (int draw = 0; draw < 5000 && orders.size() < 6; ++draw) {
        wxArrayString urls;
        for (const char* url : {"a", "b", "c"})
            urls.Add(url);
        ZorAgent::ShuffleUrls(urls);
        orders.insert(std::string((urls[0] + urls[1] + urls[2]).utf8_str()));
    }
    EXPECT_EQ(orders.size(), 6u);
}

TEST(ManagerContactTest, ConnectsToAListeningManager)
{
    HvaTest::CLoopbackListener manager;
    CManagerContact contact;
    CAttempt attempt = Attempt(contact, "https://127.0.0.1:" + std::to_string(manager.Port()) + "/");
    EXPECT_TRUE(attempt.connected);
    EXPECT_TRUE(attempt.messages.empty());
    // Accepting within the bound shows that the connect reached the listener.
    int accepted = manager.Accept(10000);
    EXPECT_GE(accepted, 0);
    ZorPlatform::CloseSocket(accepted);
}

// Each kind of failure is reported once while the same URL or host keeps
// failing; a different one is reported again.
TEST(ManagerContactTest, RepeatedFailuresAreReportedOnce)
{
    const std::string refused = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    const std::string unresolved = "https://" + s_unresolvable + ":4119/";
    struct CStep {
        std::string url;
        std::vector<std::string> codes;
    } steps[] = {
        {"https//nohost", {"4010"}},
        {"https//nohost", {}},
        {"https://:4119/", {"4010"}},
        {"https//nohost", {"4010"}},
        {unresolved, {"3006"}},
        {unresolved, {}},
        {refused, {"4011"}},
        {refused, {}},
    };
    CManagerContact contact;
    for (const CStep& step : steps) {
        CAttempt attempt = Attempt(contact, step.url);
        EXPECT_FALSE(attempt.connected) << step.url;
        EXPECT_EQ(Codes(attempt.messages), step.codes) << step.url;
    }
}

TEST(ManagerContactTest, MessagesCarryTheirTimeAndDetails)
{
    const int port = ClosedPort();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    CManagerContact contact;
    CAttempt attempt = Attempt(contact, url);
    ASSERT_EQ(attempt.messages.size(), 1u);
    wxString message = attempt.messages[0];
    EXPECT_TRUE(message.StartsWith("^"));
    long long time = 0;
    EXPECT_TRUE(message.AfterFirst('^').BeforeFirst('^').ToLongLong(&time));
    // The time field must parse as an integer above this bound.
    EXPECT_GT(time, 1600000000);
    // The URL appears with its scheme shown as hvm, followed by the host.
    wxString expected = wxString::Format("^4011|hvm://127.0.0.1:%d/|127.0.0.1|", port);
    EXPECT_NE(message.Find(expected), wxNOT_FOUND) << message;

    // A success forgets the failure, so the next one is reported again.
    HvaTest::CLoopbackListener manager;
    EXPECT_TRUE(Attempt(contact, "https://127.0.0.1:" + std::to_string(manager.Port()) + "/").connected);
    // After the success, the same refused URL reports 4011 again.
    EXPECT_EQ(Codes(Attempt(contact, url).messages), std::vector<std::string>{"4011"});
}
