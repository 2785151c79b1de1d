// The first-time-seen and ignore stores: their keys, their files across runs,
// the collapse of ids keys, the key cut and the ignore store's cap.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EventStores.h"

#include "AnalysisTestSupport.h"

using namespace ZorAgent;
using Alerts = std::vector<std::string>;

namespace {

// Four decoders. "plain" has no fts fields. "ids" is of type ids and keys on its name and the id.
// "data" keys on the extra_data value. "sshd" is chosen by program name and pulls srcip out of
// "from ADDRESS".
const char* const STORE_DECODERS = R"(
<decoder name="plain"><prematch>^plain</prematch></decoder>
<decoder name="ids"><type>ids</type><prematch>^alert </prematch><regex>^alert (\S+)</regex><order>id</order><fts>name, id</fts></decoder>
<decoder name="data"><prematch>^data </prematch><regex>^data (\S+)</regex><order>extra_data</order><fts>data</fts></decoder>
<decoder name="sshd"><program_name>^sshd</program_name><regex>from (\S+)</regex><order>srcip</order></decoder>)";

// Rules 1 and 2 are level 0 and noalert. Rule 500 records an alerting line's srcip in the ignore
// store. Rule 501 checks srcip against that store before it alerts.
const char* const STORE_RULES = R"(
<group name="syslog,">
  <rule id="1" level="0" noalert="1"><category>syslog</category><description>all</description></rule>
  <rule id="2" level="0" noalert="1"><category>ids</category><description>all ids</description></rule>
</group>
<group name="sshd,">
  <rule id="500" level="3"><decoded_as>sshd</decoded_as><match>^Failed</match><ignore>srcip</ignore><description>f</description></rule>
  <rule id="501" level="3"><decoded_as>sshd</decoded_as><match>^Accepted</match><check_if_ignored>srcip</check_if_ignored><description>a</description></rule>
</group>)";

class EventStoresTest : public HvaTest::CAnalysisTest {
protected:
    // Starts the engine, which reads any existing store files from the test directory. Tests that
    // plant store contents must write them before calling this.
    void Start() { StartEngine(STORE_DECODERS, STORE_RULES); }

    // Decodes the line and builds its first-time-seen key into a fixed buffer of EVENT_KEY_SIZE
    // bytes. The string ends at the terminating NUL, so it never holds more than EVENT_KEY_SIZE -
    // 1 characters.
    std::string Key(const std::string& line)
    {
        char key[EVENT_KEY_SIZE];
        BuildFtsKey(Decode(line), key);
        return key;
    }

    // Returns the whole store file as it is on disk: "fts-queue" for first-time-seen keys and
    // "ig-queue" for ignored keys, one key per line.
    std::string Queue(const char* name) const { return HvaTest::ReadFileBytes(m_dir.File(name)); }

    // Uses lstat so a symbolic link reports its own mode rather than its target's. The 07777 mask
    // keeps the permission bits plus setuid, setgid and sticky.
    static mode_t Mode(const std::string& path)
    {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }
};

} // namespace

// The expectations show the key layout: the decoder name, then eight slots in fixed order, each
// written as a space and its value. "ids sig-1" puts the id in the first slot and leaves seven
// spaces after it. "data" puts its value in the sixth slot, with six spaces before it and two
// after.
TEST_F(EventStoresTest, KeysNameTheDecoderAndItsChosenFields)
{
    Start();
    EXPECT_EQ(Key("plain text"), "plain        ") << "no fts fields: the name and eight empty fields";
    EXPECT_EQ(Key("alert sig-1"), "ids sig-1       ");
    EXPECT_EQ(Key("data payload"), "data      payload  ");
    // A key's first sighting answers 1 and appends the key to fts-queue. A different line with the
    // same key answers 0 and is not written again.
    EXPECT_EQ(FtsCheck(Decode("plain text")), 1);
    EXPECT_EQ(FtsCheck(Decode("plain other text")), 0) << "the same key";
    EXPECT_EQ(Queue("fts-queue"), "plain        \n");
}

// Ids keys collapse to a common prefix once enough of them share it. The expected queue holds
// three full keys that start alike. The fourth is stored as only "ids sig-123456" but still
// answers 1. From then on the fifth id, and any other id with that prefix, counts as seen.
TEST_F(EventStoresTest, IdsKeysVaryingAfterTheMinimumPrefixCollapse)
{
    Start();
    std::vector<int> results;
    for (const char* id : {"sig-1234567890-a", "sig-1234567890-b", "sig-1234567890-c", "sig-1234567890-d",
                           "sig-1234567890-e", "sig-1234567890-a", "other"})
        results.push_back(FtsCheck(Decode(std::string("alert ") + id)));
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 0, 0, 1}));
    EXPECT_EQ(Queue("fts-queue"), "ids sig-1234567890-a       \nids sig-1234567890-b       \n"
                                  "ids sig-1234567890-c       \nids sig-123456\nids other       \n");

    // The next run knows every stored key.
    ResetEngine();
    // The new run reloads fts-queue. The stored keys, including the collapsed one, answer 0.
    // "plain text" was never stored in this test, so it still answers 1.
    Start();
    EXPECT_EQ(FtsCheck(Decode("alert sig-1234567890-b")), 0);
    EXPECT_EQ(FtsCheck(Decode("alert other")), 0);
    EXPECT_EQ(FtsCheck(Decode("plain text")), 1);
}

// Worked cut: "data" plus six spaces is 10 characters, and 245 of the 300 x's bring the key to
// 255, which is EVENT_KEY_SIZE - 1. The trailing "1" or "2" sits at character 301, past the cut.
TEST_F(EventStoresTest, KeysAreCutAt255Characters)
{
    Start();
    const std::string prefix(300, 'x');
    const std::string first = Key("data " + prefix + "1");
    EXPECT_EQ(first.size(), EVENT_KEY_SIZE - 1);
    EXPECT_EQ(first, "data      " + prefix.substr(0, 245));
    EXPECT_EQ(FtsCheck(Decode("data " + prefix + "1")), 1);
    EXPECT_EQ(FtsCheck(Decode("data " + prefix + "2")), 0) << "they differ only past the cut";
}

TEST_F(EventStoresTest, IgnoredKeysDropLaterEventsAcrossRuns)
{
    Start();
    EXPECT_EQ(Send("Mar  3 10:00:00 web1 sshd[1]: Accepted key from 192.0.2.7").size(), 1u);
    EXPECT_EQ(Send("Mar  3 10:00:00 web1 sshd[1]: Failed password from 192.0.2.7").size(), 1u);
    EXPECT_EQ(Send("Mar  3 10:00:00 web1 sshd[1]: Accepted key from 192.0.2.7"), Alerts{});
    EXPECT_EQ(Send("Mar  3 10:00:00 web1 sshd[1]: Accepted key from 192.0.2.8").size(), 1u);
    EXPECT_EQ(Send("Mar  3 10:00:00 web1 sshd[1]: Failed password from 192.0.2.7").size(), 1u);
    EXPECT_EQ(Queue("ig-queue"), "   192.0.2.7    \n") << "a stored key is not added again";

    // After a restart the ignore store is reloaded from ig-queue, so the address is still dropped.
    ResetEngine();
    Start();
    EXPECT_EQ(Send("Mar  3 10:00:00 web1 sshd[1]: Accepted key from 192.0.2.7"), Alerts{});
}

TEST_F(EventStoresTest, TheIgnoreStoreStopsRecordingAtItsCap)
{
    std::string keys;
    for (int i = 0; i < IGNORE_STORE_MAX_KEYS; ++i)
        keys += "key-" + std::to_string(i) + "\n";
    HvaTest::WriteFileBytes(m_dir.File("ig-queue"), keys);
    Start();
    EXPECT_TRUE(m_warnings.empty());
    for (const char* address : {"192.0.2.9", "192.0.2.10"})
        EXPECT_EQ(Send(std::string("Mar  3 10:00:00 web1 sshd[1]: Failed password from ") + address).size(), 1u);
    EXPECT_EQ(m_warnings, std::vector<std::string>{"HVA: Ignore store holds 10000 keys: further keys are not recorded."});
    EXPECT_EQ(Queue("ig-queue"), keys);
    EXPECT_EQ(Send("Mar  3 10:00:00 web1 sshd[1]: Accepted key from 192.0.2.9").size(), 1u);
}

// A fts-queue created as 0644 comes out 0600 after start, and ig-queue is created 0600. Then
// ig-queue is replaced by a link to a file elsewhere. Start fails with the open warning and a
// fatal error, and the link's target stays empty.
TEST_F(EventStoresTest, StoreFilesAreOwnerOnlyAndNotFollowedThroughLinks)
{
    HvaTest::WriteFileBytes(m_dir.File("fts-queue"), "");
    ASSERT_EQ(chmod(m_dir.File("fts-queue").c_str(), 0644), 0);
    Start();
    EXPECT_EQ(Mode(m_dir.File("fts-queue")), 0600u);
    EXPECT_EQ(Mode(m_dir.File("ig-queue")), 0600u);
    ResetEngine();

    HvaTest::CTempDir elsewhere;
    HvaTest::WriteFileBytes(elsewhere.File("target"), "");
    std::filesystem::remove(m_dir.File("ig-queue"));
    std::filesystem::create_symlink(elsewhere.File("target"), m_dir.File("ig-queue"));
    // Cleared so that only the warnings of the failing start are compared.
    m_warnings.clear();
    EXPECT_EQ(FatalOf([this] { Start(); }), "HVA(1260): Error initiating FTS list");
    EXPECT_EQ(m_warnings, std::vector<std::string>{"HVA(1103): Unable to open file '" + m_dir.File("ig-queue") + "'."});
    EXPECT_EQ(HvaTest::ReadFileBytes(elsewhere.File("target")), "");
}
