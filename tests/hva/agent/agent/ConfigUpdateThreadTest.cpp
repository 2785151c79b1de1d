// The configuration store thread: queue order, outcomes and time-outs, the rule
// writers' passes, interface matching, overrides and a missing driver.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include "AgentTestSupport.h"
#include "ConfigTestSupport.h"
#include "DatabaseTestSupport.h"
#include "core/SchemaUpgrade.h"
#include "support/LogCapture.h"
#include "support/SimulatedDriver.h"

namespace {

using HvaTest::CRecordingWriter;
using HvaTest::CRunningConfigThread;
using HvaTest::WaitUntil;
using Journal = CRecordingWriter::CJournal;

// Parses the XML into a new configuration that the caller owns. A parse failure is recorded as a
// test failure, but the object is still returned, so the test goes on.
ZorRpc::CSecurityConfiguration* ConfigurationFrom(const char* xml)
{
    auto* configuration = new ZorRpc::CSecurityConfiguration();
    EXPECT_EQ(0, configuration->FromXML(wxString::FromUTF8(xml)));
    return configuration;
}

// Builds a configuration holding only the agent heartbeat. For example, 9 gives
// <AgentConfiguration heartbeat="9"/>, which GetHeartbeatSeconds later reports as 9.
ZorRpc::CSecurityConfiguration* WithHeartbeat(int heartbeat)
{
    std::string xml = "<SecurityConfiguration><AgentConfiguration heartbeat=\"" + std::to_string(heartbeat) +
                      "\"/></SecurityConfiguration>";
    return ConfigurationFrom(xml.c_str());
}

// Both writers share one journal, so a snapshot shows how their calls interleave. m_packet and
// m_payload point to writers the thread owns, and they stay valid only while that thread lives.
class ConfigUpdateThreadTest : public HvaTest::CAgentAppFixture {
protected:
    // Wires the packet and payload writers that record into the journal.
    std::function<void(ZorAgent::CConfigUpdateThread&)> Writers()
    {
        // The raw pointers are taken before the unique_ptrs move into the thread, so the test can
        // still steer each writer after ownership has passed.
        return [this](ZorAgent::CConfigUpdateThread& thread) {
            auto packet = std::make_unique<CRecordingWriter>(wxS("Packet"), m_journal);
            auto payload = std::make_unique<CRecordingWriter>(wxS("Payload"), m_journal);
            m_packet = packet.get();
            m_payload = payload.get();
            thread.SetRuleWriter(ZorAgent::CConfigUpdateThread::PacketWriterSlot, std::move(packet));
            thread.SetRuleWriter(ZorAgent::CConfigUpdateThread::PayloadWriterSlot, std::move(payload));
        };
    }
    // Counts the journal through a locked snapshot, because the writers append from the
    // configuration thread.
    size_t JournalSize() { return m_journal->Snapshot().size(); }
    // Returns once the thread has finished an update (Update waits for it),
    // with an empty journal and the earlier messages delivered.
    void Settle(CRunningConfigThread& running)
    {
        // Update returns only after the thread has applied this request, so the start-up pass is
        // over by then. Clearing the journal and the broadcast count afterwards leaves each test
        // counting only its own calls.
        ASSERT_TRUE(running.thread->Update(WithHeartbeat(0), wxString(), wxString(), nullptr));
        m_journal->Clear();
        running.broadcasts = 0;
        wxLog::FlushActive();
    }

    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
    CRecordingWriter* m_packet = nullptr;
    CRecordingWriter* m_payload = nullptr;
};

// At start-up the thread runs one update, which calls each writer once per pass.
TEST_F(ConfigUpdateThreadTest, WritersAreCalledInThreePassesInSlotOrder)
{
    HvaTest::CLogCapture log;
    CRunningConfigThread running(Writers());
    // Six entries means two writers times three passes. Each pass finishes across all slots before
    // the next pass begins.
    ASSERT_TRUE(WaitUntil([&] { return JournalSize() >= 6; }));
    const std::vector<std::string> expected = {"Packet.PreUpdate",         "Payload.PreUpdate",
                                               "Packet.Update",            "Payload.Update",
                                               "Packet.PostUpdateCleanup", "Payload.PostUpdateCleanup"};
    EXPECT_EQ(expected, m_journal->Snapshot());
    EXPECT_EQ(3u, running.thread->GetDriverState());
    // Event 2000 is the success event; the failing-writer test checks that no failed update logs
    // it.
    ASSERT_TRUE(WaitUntil([&] {
        wxLog::FlushActive();
        return log.Contains(wxS("2000|"));
    }));
    // Deleted right after the event is logged.
    EXPECT_TRUE(WaitUntil([&] { return !wxFileExists(App().GetWorkDirectory() + wxS("/config.zorc")); }));
}

// Payload's Update returns false, while Packet's still succeeds.
TEST_F(ConfigUpdateThreadTest, FailingWriterFailsTheUpdateAndCleansUpAgain)
{
    CRunningConfigThread running(Writers());
    Settle(running);
    m_payload->SetUpdateResult(false);
    HvaTest::CLogCapture log;
    wxString error;
    EXPECT_FALSE(running.thread->Update(WithHeartbeat(9), wxString(), wxString(), &error));
    EXPECT_EQ(wxS("Update failed - check agent events for cause"), error);
    // Both writers see all three passes, then a second cleanup pass after the failed update, so
    // each PostUpdateCleanup appears twice.
    const std::vector<std::string> expected = {
        "Packet.PreUpdate",          "Payload.PreUpdate",        "Packet.Update", "Payload.Update",
        "Packet.PostUpdateCleanup",  "Payload.PostUpdateCleanup", "Packet.PostUpdateCleanup",
        "Payload.PostUpdateCleanup"};
    EXPECT_EQ(expected, m_journal->Snapshot());
    wxLog::FlushActive();
    EXPECT_FALSE(log.Contains(wxS("2000|")));
    // The new configuration stays current.
    EXPECT_EQ(9, running.thread->GetHeartbeatSeconds());
    EXPECT_EQ(0, running.broadcasts.load());
}

// Only the configuration with heartbeat 2 fails, so the two queued requests must end with
// different outcomes.
TEST_F(ConfigUpdateThreadTest, UpdatesFromTwoThreadsAreAppliedInQueueOrderWithOwnOutcomes)
{
    CRunningConfigThread running(Writers());
    Settle(running);
    m_payload->SetFailingHeartbeat(2);
    // With Packet held, the kernel update pass blocks inside Packet.Update and leaves the thread
    // busy.
    m_packet->Hold();
    // Keeps the thread busy so that both requests queue behind it.
    running.thread->RequestKernelUpdate();
    ASSERT_TRUE(WaitUntil([&] { return m_packet->IsHeld(); }));
    bool first = false;
    bool second = false;
    std::thread a([&] { first = running.thread->Update(WithHeartbeat(1), wxString(), wxString(), nullptr); });
    // Thread b starts only after a's request is queued, which fixes the queue order at a then b.
    ASSERT_TRUE(WaitUntil([&] { return running.thread->GetPendingRequestCount() == 1; }));
    std::thread b([&] { second = running.thread->Update(WithHeartbeat(2), wxString(), wxString(), nullptr); });
    ASSERT_TRUE(WaitUntil([&] { return running.thread->GetPendingRequestCount() == 2; }));
    m_packet->Release();
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    // Heartbeat 2 wins even though its update failed, because a failed update still becomes
    // current. The one broadcast comes from a's success.
    EXPECT_EQ(2, running.thread->GetHeartbeatSeconds());
    EXPECT_EQ(1, running.broadcasts.load());
}

TEST_F(ConfigUpdateThreadTest, TimedOutUpdateTakenByTheThreadReportsItsRealOutcome)
{
    CRunningConfigThread running(Writers());
    Settle(running);
    // Shortens the wait so that a request still queued times out after about a second.
    running.thread->SetUpdateWaitMs(1000);
    m_packet->Hold();
    bool taken = false;
    wxString takenError = wxS("unset");
    // The thread takes this request and then blocks in Packet's Update, so the next request can
    // only queue.
    std::thread a([&] { taken = running.thread->Update(WithHeartbeat(5), wxString(), wxString(), &takenError); });
    ASSERT_TRUE(WaitUntil([&] { return m_packet->IsHeld(); }));

    // Queued behind the busy thread: removed at the time-out, never applied.
    HvaTest::CLogCapture log;
    wxString queuedError;
    // This call blocks for the whole wait, gives up, and removes its own request from the queue.
    // That is why the pending count below is 0 and event 5002 is logged.
    EXPECT_FALSE(running.thread->Update(WithHeartbeat(7), wxString(), wxString(), &queuedError));
    EXPECT_EQ(wxS("Operation timed out"), queuedError);
    wxLog::FlushActive();
    EXPECT_TRUE(log.Contains(wxS("5002|")));
    EXPECT_EQ(0, running.thread->GetPendingRequestCount());

    m_packet->Release();
    a.join();
    // Request a outlived the time-out but was taken before it, so its caller gets the real result
    // with no error text.
    EXPECT_TRUE(taken);
    EXPECT_TRUE(takenError.empty()) << takenError;
    EXPECT_EQ(5, running.thread->GetHeartbeatSeconds());
    EXPECT_EQ(1, running.broadcasts.load()) << "the other threads re-read the applied configuration";
    // The payload writer never saw heartbeat 7, because the timed-out request was dropped before
    // it was applied.
    EXPECT_NE(7, m_payload->LastHeartbeat());
}

TEST_F(ConfigUpdateThreadTest, RequestKernelUpdateResendsWithoutChangingTheTickOnFailure)
{
    CRunningConfigThread running(Writers());
    Settle(running);
    // The tick of the settled update; a kernel update that succeeds would move it.
    const std::uint32_t tick = running.thread->GetLastUpdateTick();
    m_payload->SetUpdateResult(false);
    EXPECT_TRUE(running.thread->RequestKernelUpdate());
    // Eight entries are the six calls of the failing pass plus the second cleanup of both writers,
    // as in the failing-writer test.
    ASSERT_TRUE(WaitUntil([&] { return JournalSize() >= 8; }));
    EXPECT_EQ(tick, running.thread->GetLastUpdateTick());
}

TEST_F(ConfigUpdateThreadTest, LocalInterfacesAreMatchedToTheConfiguration)
{
    // Six bytes: five fixed ones and a last byte. For example, mac(2) is 00:11:22:33:44:02, the
    // address the configuration gives interface 10.
    auto mac = [](unsigned char last) { return std::string("\x00\x11\x22\x33\x44", 5) + static_cast<char>(last); };
    auto wire = [&](ZorAgent::CConfigUpdateThread& thread) {
        Writers()(thread);
        // The source reports eth1, eth2 and eth3 in that order. It captures mac by reference,
        // which holds because running is destroyed before mac.
        thread.SetLocalInterfaceSource([&](ZorRpc::CInterfaces& interfaces) {
            for (unsigned char last : {1, 2, 3}) {
                auto* item = new ZorRpc::CInterface();
                item->SetName(wxString::Format(wxS("eth%d"), last));
                item->SetMACBinary(mac(last));
                interfaces.Append(item);
            }
            return true;
        });
    };
    CRunningConfigThread running(wire);
    ASSERT_TRUE(running.thread->Update(
        ConfigurationFrom("<SecurityConfiguration><Interfaces><Interface id=\"10\" name=\"LAN\" "
                          "mac=\"00:11:22:33:44:02\" typeId=\"4\"/></Interfaces></SecurityConfiguration>"),
        wxString(), wxString(), nullptr));
    // Pairs are in the local list's order. Only eth2's MAC matches, so it takes id 10 and type 4;
    // eth1 and eth3 get the values the thread gives unmatched interfaces.
    const std::vector<std::pair<int, int>> expected = {{-1, -1}, {10, 4}, {-2, -1}};
    EXPECT_EQ(expected, m_packet->LastInterfaces());
    wxString name;
    // A matched MAC yields the configured name, an unmatched local MAC keeps its local name, and
    // an unknown MAC yields false.
    EXPECT_TRUE(running.thread->GetInterfaceName(mac(2), name));
    EXPECT_EQ(wxS("LAN"), name);
    EXPECT_TRUE(running.thread->GetInterfaceName(mac(1), name));
    EXPECT_EQ(wxS("eth1"), name);
    EXPECT_FALSE(running.thread->GetInterfaceName(mac(9), name));
}

TEST_F(ConfigUpdateThreadTest, LocalOverridesApplyOnlyWhenAllowed)
{
    {
        // The scope closes and flushes the settings file before any thread reads it. The key
        // "IP:office" overrides the list named office; "Other:office" is not applied.
        wxFileConfig settings(wxEmptyString, wxEmptyString, App().Paths().settingsFile, wxEmptyString,
                              wxCONFIG_USE_LOCAL_FILE);
        settings.Write(wxS("/Override/IP:office"), wxS("10.1.1.1"));
        settings.Write(wxS("/Override/Other:office"), wxS("ignored"));
        settings.Flush();
    }
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        // A fresh thread each round that is never started. ReplaceConfiguration applies the
        // overrides without the update queue.
        HvaTest::CTestConfigThread thread;
        std::string xml = std::string("<SecurityConfiguration><AgentConfiguration allowLocalOverrides=\"") +
                          (allowed ? "true" : "false") +
                          "\"/><IPLists><IPList id=\"3\" name=\"office\" items=\"192.0.2.1\"/></IPLists>"
                          "</SecurityConfiguration>";
        thread.ReplaceConfiguration(std::unique_ptr<ZorRpc::CSecurityConfiguration>(ConfigurationFrom(xml.c_str())),
                                    wxString(), wxString());
        ZorRpc::CSecurityConfiguration copy;
        thread.GetSecurityConfiguration(copy);
        ASSERT_NE(nullptr, copy.FindIPList(3));
        // With allowLocalOverrides the list takes the local items; otherwise it keeps the
        // configured 192.0.2.1.
        EXPECT_EQ(allowed ? wxS("10.1.1.1") : wxS("192.0.2.1"), copy.FindIPList(3)->GetItems());
    }
}

// A store outside test mode whose compile step fails as the test says: the
// payload compiler's part of the kernel update.
class CFailingCompilerThread : public ZorAgent::CConfigUpdateThread {
public:
    // false starts the store outside test mode, so a kernel update really compiles and loads
    // rules.
    CFailingCompilerThread() : CConfigUpdateThread(false) {}
    // The default hook does nothing, so updates compile normally unless a case installs a throwing
    // hook.
    std::function<void()> fail = [] {};

protected:
    // A thrown value leaves from here before the real compiler runs, as if the compiler itself had
    // thrown it.
    bool RunPayloadCompiler(const wxString& ruleFile, const wxString& compiled, wxString& output) override
    {
        fail();
        return CConfigUpdateThread::RunPayloadCompiler(ruleFile, compiled, output);
    }
};

// Installs hvc as the payload compiler at the path.
void InstallPayloadCompiler(const wxString& path)
{
    // Writes a shell script that runs the built compiler with all arguments passed through. Mode
    // 0700 lets the agent execute it.
    const std::string compiler(path.utf8_str());
    HvaTest::WriteFileBytes(compiler, std::string("#!/bin/sh\nexec '") + HVA_PAYLOAD_COMPILER + "' \"$@\"\n");
    chmod(compiler.c_str(), 0700);
}

// Failures of a kernel update on the simulated driver that the test makes, and
// the one agent event each becomes: the rule file cannot be created (3007), or
// the compile step throws (5001, by the kind of what it threw).
TEST_F(ConfigUpdateThreadTest, FailedKernelUpdatesBecomeAgentEvents)
{
    ASSERT_TRUE(ZorAgent::UpgradeSchemas(true, false));
    const std::string ruleFile = std::string(App().GetWorkDirectory().utf8_str()) + "/config.zorc";
    struct Case {
        const char* fault;
        std::function<void()> fail;
        bool ruleFileTaken;
        std::string event;  // the event's text, up to its end or to "..."
    };
    // In the first case a folder takes the rule file's path, so creating the file fails with 3007.
    // The other cases throw a runtime_error, a C string, an unsigned number (printed as lowercase
    // hex) or a double (reported as unknown).
    const Case cases[] = {
        {"a folder has the rule file's name", [] {}, true, "3007|" + ruleFile + "|error:"},
        {"the compiler throws a standard exception", [] { throw std::runtime_error("hvc: syntax error in line 3"); },
         false, "5001|hvc: syntax error in line 3"},
        {"the compiler throws a C string", [] { throw "hvc crashed"; }, false, "5001|hvc crashed"},
        {"the compiler throws a number", [] { throw 0xC0000005u; }, false, "5001|0xc0000005"},
        {"the compiler throws anything else", [] { throw 2.5; }, false, "5001|unknown"},
    };
    InstallPayloadCompiler(App().Paths().payloadCompiler);
    HvaTest::CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    // A raw thread beside the simulated driver. The no-op broadcast and zero update spacing keep
    // each Update from waiting between cases.
    auto* thread = new CFailingCompilerThread();
    thread->SetChangedBroadcast([] {});
    thread->SetUpdateSpacingMs(0);
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(WaitUntil([&] { return thread->IsReady(); }));
    ASSERT_TRUE(thread->IsDriverOpen());
    // A signed text, so that the update compiles and loads its rules.
    const wxString signedText = wxS("<SignedSecurityConfiguration>QUJD</SignedSecurityConfiguration>");
    // Past the thread's first update, which writes the rule file too.
    ASSERT_TRUE(thread->Update(WithHeartbeat(0), signedText, wxS("AB"), nullptr));
    HvaTest::CAgentEventCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Drains the events that earlier steps left behind, so only this case's events are
        // counted.
        HvaTest::TakeAgentEvents();
        if (c.ruleFileTaken)
            std::filesystem::create_directory(ruleFile);
        thread->fail = c.fail;
        EXPECT_FALSE(thread->Update(WithHeartbeat(7), signedText, wxS("AB"), nullptr));
        // Resets the hook at once so that a throwing hook cannot reach a later update.
        thread->fail = [] {};
        wxLog::FlushActive();
        const std::vector<std::string> events = HvaTest::TakeAgentEvents();
        ASSERT_EQ(events.size(), 1u) << c.event;
        // Compares only the prefix, because the event text can go on past what the case fixes.
        EXPECT_EQ(events[0].substr(0, c.event.size()), c.event) << events[0];
        // Removes the rule file or folder, so the next case starts without one.
        std::filesystem::remove(ruleFile);
    }
    thread->requestExit();
    thread->join();
    delete thread;
}

TEST_F(ConfigUpdateThreadTest, WithoutDriverTheConfigurationIsStoredAndCurrentButTheUpdateFails)
{
    HvaTest::CLogCapture log;
    // No simulated driver is running, so opening the driver fails, and that is reported as event
    // 1000 with the device path.
    auto* thread = new ZorAgent::CConfigUpdateThread(false);
    thread->SetChangedBroadcast([] {});
    thread->SetUpdateSpacingMs(0);
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(WaitUntil([&] { return thread->IsReady(); }));
    wxLog::FlushActive();
    EXPECT_TRUE(log.Contains(wxS("1000|\\\\.\\Global\\ZorIMHVA|")));
    EXPECT_FALSE(thread->IsDriverOpen());
    EXPECT_EQ(2u, thread->GetLastDriverError());

    wxString error;
    EXPECT_FALSE(thread->Update(WithHeartbeat(44), wxS("<SignedSecurityConfiguration>\nQUJD\n</SignedSecurityConfiguration>\n"),
                                wxS("AB"), &error));
    EXPECT_EQ(wxS("Update failed - check agent events for cause"), error);
    // Even with the update failed, the configuration is current and stored: its heartbeat, its
    // digest and the stored file all remain.
    EXPECT_EQ(44, thread->GetHeartbeatSeconds());
    EXPECT_EQ(wxS("AB"), thread->GetConfigDigest());
    EXPECT_TRUE(wxFileExists(App().Paths().storedConfiguration));

    // The driver comes up, with a compiler for the stored configuration.
    InstallPayloadCompiler(App().Paths().payloadCompiler);
    HvaTest::CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    // Once the driver is up, reopening it and requesting a kernel update compiles the stored
    // configuration. A changed tick shows that the update succeeded.
    EXPECT_TRUE(thread->OpenDriver());
    EXPECT_TRUE(thread->RequestKernelUpdate());
    std::uint32_t before = thread->GetLastUpdateTick();
    EXPECT_TRUE(WaitUntil([&] { return thread->GetLastUpdateTick() != before; }));
    thread->requestExit();
    thread->join();
    delete thread;
}

} // namespace

namespace {

TEST_F(ConfigUpdateThreadTest, UnloadableSslCredentialsFailTheUpdate)
{
    CRunningConfigThread running(Writers());
    Settle(running);
    HvaTest::CLogCapture log;
    wxString error;
    // Credential 1 has a type the agent does not support, and host 6 names credential 9, which is
    // absent.
    EXPECT_FALSE(running.thread->Update(
        ConfigurationFrom("<SecurityConfiguration><SSLCredentials><SSLCredential id=\"1\" name=\"odd|cred\" "
                          "credentialType=\"JKS\"/></SSLCredentials><SSLHostConfigurations>"
                          "<SSLHostConfiguration id=\"5\" name=\"web|1\" sslCredentialId=\"1\"/>"
                          "<SSLHostConfiguration id=\"6\" name=\"web2\" sslCredentialId=\"9\"/>"
                          "</SSLHostConfigurations></SecurityConfiguration>"),
        wxString(), wxString(), &error));
    wxLog::FlushActive();
    // The '|' in host and credential names becomes '_' (web|1 becomes web_1), so the names cannot
    // split the event's '|'-separated fields.
    EXPECT_TRUE(log.Contains(wxS("2088|web_1|odd_cred|${agentErrorUnsupportedCredentialType}")));
    EXPECT_TRUE(log.Contains(wxS("2089|web2")));
    EXPECT_FALSE(log.Contains(wxS("2000|")));
}

TEST_F(ConfigUpdateThreadTest, StartForAgentRunsTheThreadOfTheApplication)
{
    // In test mode StartForAgent uses the NUL: device, so the driver opens without a real one.
    App().SetTestMode(true);
    std::atomic<int> terminations{0};
    std::unique_ptr<ZorAgent::CConfigUpdateThread> thread(
        ZorAgent::CConfigUpdateThread::StartForAgent(App(), [&](bool) { ++terminations; }));
    ASSERT_NE(nullptr, thread);
    ASSERT_TRUE(WaitUntil([&] { return thread->IsReady(); }));
    EXPECT_EQ(wxS("NUL:"), thread->GetDriverDeviceName());
    EXPECT_TRUE(thread->IsDriverOpen());
    EXPECT_TRUE(thread->Update(WithHeartbeat(3), wxString(), wxString(), nullptr));
    thread->Stop();
    // A normal Stop calls the termination callback zero times.
    EXPECT_EQ(0, terminations.load());

    // A stored file that does not verify stops the agent.
    HvaTest::WriteFileBytes(std::string(App().Paths().storedConfiguration.utf8_str()),
                            "<SignedSecurityConfiguration>QUJD</SignedSecurityConfiguration>");
    HvaTest::CLogCapture log;
    // Restarting over a stored signed file that does not verify calls the termination callback
    // once, and the thread never becomes ready.
    thread.reset(ZorAgent::CConfigUpdateThread::StartForAgent(App(), [&](bool) { ++terminations; }));
    ASSERT_NE(nullptr, thread);
    ASSERT_TRUE(WaitUntil([&] { return terminations.load() == 1; }));
    thread->Stop();
    EXPECT_FALSE(thread->IsReady());
}

} // namespace
