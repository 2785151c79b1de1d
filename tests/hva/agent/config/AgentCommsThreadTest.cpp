// The communication thread against the agent run as a service: replies in
// order over one connection with the agent's fingerprint, the default
// credentials that replace a deleted file, the queue looked at around every
// wait, and credentials that only another machine could open.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "../rpc/keys/MachineStandIn.h"
#include "../agent/AgentProcessSupport.h"
#include "ConfigWindowSupport.h"
#include "config/MainFrame.h"
#include "rpc/keys/DefaultCredentials.h"
#include "support/ChildProcess.h"
#include "support/TestPKI.h"

namespace HvaTest {
namespace {

const char STATUS_REQUEST[] = "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>";

wxMemoryInputStream* StatusRequest()
{
    return new wxMemoryInputStream(STATUS_REQUEST, sizeof STATUS_REQUEST - 1);
}

// The TCP connections to the port in the state, as ss lists them.
int Connections(std::uint16_t port, const std::string& state)
{
    std::string output;
    RunProgram({"ss", "-tnH", "state", state, "( dport = :" + std::to_string(port) + " )"}, output);
    int lines = 0;
    for (char c : output)
        lines += c == '\n';
    return lines;
}

TEST(AgentCommsThread, RepliesComeInOrderOverOneConnection)
{
    CAgentService agent;
    ASSERT_TRUE(agent.Start());
    CConfigWindow window({"-c", agent.CredentialsPath()});
    ASSERT_TRUE(window.Init());
    ZorAgent::AgentConfigApp& app = window.App();
    ASSERT_TRUE(window.WaitForAgentState(ZorAgent::assRunning));
    EXPECT_TRUE(SaveScreenshot(app.GetMainFrame(), "ConfigWindow", "frame"));

    // Connections that ended before (the probe of the listener's start).
    const int endedBefore = Connections(agent.Port(), "time-wait");
    CReplyRecorder recorder;
    ASSERT_TRUE(app.SendRequest(&recorder, 6005, wxS("cmd"), StatusRequest()));
    ASSERT_TRUE(app.SendRequest(&recorder, 7004, wxS("GetConfiguration"), nullptr));
    ASSERT_TRUE(app.SendRequest(&recorder, 42, wxS("NoSuchCommand"), nullptr));
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 3; }));
    const std::string fingerprint = CertificateFingerprint(agent.CredentialsPath());
    ASSERT_FALSE(fingerprint.empty());
    const std::vector<CReplyRecorder::CReply>& replies = recorder.Replies();
    EXPECT_EQ(replies[0].id, 6005);
    EXPECT_EQ(replies[1].id, 7004);
    EXPECT_EQ(replies[2].id, 42);
    for (const CReplyRecorder::CReply& reply : replies) {
        EXPECT_TRUE(reply.success) << reply.id << " " << reply.statusText;
        EXPECT_EQ(reply.fingerprint, fingerprint) << reply.id;
        EXPECT_FALSE(reply.userAgent.empty()) << reply.id;
    }
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_NE(replies[0].body.find("<AgentStatus"), std::string::npos) << replies[0].body;
    // A path the agent does not know is answered, and the answer carries it.
    EXPECT_EQ(replies[2].status, 404);
    EXPECT_EQ(replies[2].statusText, "Not Found");
    // All three went over the one connection that is still open.
    EXPECT_EQ(Connections(agent.Port(), "established"), 1);
    EXPECT_EQ(Connections(agent.Port(), "time-wait"), endedBefore);

    // A request with no window to take its reply is sent all the same.
    ASSERT_TRUE(app.SendRequest(nullptr, 1, wxS("cmd"), StatusRequest()));
    ASSERT_TRUE(app.SendRequest(&recorder, 2, wxS("cmd"), StatusRequest()));
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 4; }));
    EXPECT_EQ(recorder.Replies()[3].id, 2);

    // The credentials file goes; the next connection writes the default
    // credentials in its place.
    app.StopCommsThread();
    std::filesystem::remove(agent.CredentialsPath());
    ASSERT_TRUE(app.SendRequest(&recorder, 3, wxS("cmd"), StatusRequest()));
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 5; }));
    EXPECT_EQ(CertificateFingerprint(agent.CredentialsPath()), Narrow(ZorRpc::GetDefaultCredentialsFingerprint()));

    // A stopping agent waits for its connections to end: the window drops
    // its connection once the probe no longer finds the service running.
    ZorPlatform::SERVICE_STATUS_PROCESS before;
    ASSERT_EQ(ZorPlatform::StopService("hv_agent", before), ZorPlatform::ERROR_SUCCESS);
    ASSERT_TRUE(window.WaitForAgentState(ZorAgent::assStopped));
    ASSERT_TRUE(window.RunUntil([&] { return agent.Service().State() == ZorPlatform::SERVICE_STOPPED; }));
    EXPECT_EQ(Connections(agent.Port(), "established"), 0);
    // Stopped, the service takes no requests.
    wxMemoryInputStream* body = StatusRequest();
    EXPECT_FALSE(app.SendRequest(&recorder, 4, wxS("cmd"), body));
    delete body;
}

// A thread that queues one more request, from its own side, each time it
// finds the queue empty before a wait: the broadcast of that request comes
// while nobody waits.
class CLateRequestThread : public ZorAgent::CAgentCommsThread {
public:
    CLateRequestThread(wxEvtHandler* handler, int count) : m_handler(handler), m_left(count) {}

protected:
    void OnQueueFoundEmpty() override
    {
        if (m_left > 0)
            QueueRequest(m_handler, m_left--, wxS("cmd"), StatusRequest());
    }

private:
    wxEvtHandler* m_handler;
    int m_left;
};

TEST(AgentCommsThread, RequestsQueuedWhileNobodyWaitsAreSent)
{
    CTempDir folder;
    const std::string credentials = WriteAgentCredentials(folder);
    // Nothing listens on the port: each request fails.
    WriteFileBytes(folder.File("hv_agent.ini"), "ListenPort=" + std::to_string(FreePort()) + "\n");
    CConfigWindow window({"-c", credentials});
    ASSERT_TRUE(window.Init());
    CReplyRecorder recorder;
    CLateRequestThread thread(&recorder, 2);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 2; }));
    for (const CReplyRecorder::CReply& reply : recorder.Replies()) {
        EXPECT_FALSE(reply.success);
        EXPECT_FALSE(reply.statusText.empty());
    }
    EXPECT_EQ(recorder.Replies()[0].id, 2);
    EXPECT_EQ(recorder.Replies()[1].id, 1);

    // Two queued back to back: the first fails and drops the connection, the
    // second stays queued and still goes out.
    ASSERT_TRUE(thread.QueueRequest(&recorder, 10, wxS("cmd"), StatusRequest()));
    ASSERT_TRUE(thread.QueueRequest(&recorder, 11, wxS("cmd"), StatusRequest()));
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 4; }));
    EXPECT_EQ(recorder.Replies()[2].id, 10);
    EXPECT_EQ(recorder.Replies()[3].id, 11);
    thread.RequestStop();
    thread.Wait();
    EXPECT_FALSE(thread.QueueRequest(&recorder, 12, wxS("cmd"), nullptr));
}

// Requests that the thread drops are answered as cancelled, so that no window
// waits for ever: those left when a stop was asked for, and those left when
// the credentials failed, which the frame asks about.
TEST(AgentCommsThread, RequestsTheThreadDropsAreAnsweredAsCancelled)
{
    CTempDir folder;
    const std::string credentials = WriteAgentCredentials(folder);
    CConfigWindow window({"-c", credentials});
    ASSERT_TRUE(window.Init());
    CReplyRecorder recorder;
    CDialogAnswers answers({wxID_CANCEL});
    struct Case {
        const char* what;
        bool stopFirst;
        const char* credentials;
    };
    const Case cases[] = {
        {"a stop", true, nullptr},
        {"credentials that fail", false, "not a certificate\n"},
    };
    for (const Case& c : cases) {
        recorder.Reset();
        if (c.credentials)
            WriteFileBytes(credentials, c.credentials);
        ZorAgent::CAgentCommsThread thread;
        ASSERT_TRUE(thread.QueueRequest(&recorder, 1, wxS("cmd"), StatusRequest())) << c.what;
        ASSERT_TRUE(thread.QueueRequest(&recorder, 2, wxS("GetConfiguration"), nullptr)) << c.what;
        if (c.stopFirst)
            thread.RequestStop();
        ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR) << c.what;
        thread.Wait();
        ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 2; })) << c.what;
        for (int index = 0; index < 2; ++index) {
            const CReplyRecorder::CReply& reply = recorder.Replies()[static_cast<size_t>(index)];
            EXPECT_EQ(reply.id, index + 1) << c.what;
            EXPECT_FALSE(reply.success) << c.what;
            EXPECT_EQ(reply.statusText, "Request cancelled.") << c.what;
        }
        EXPECT_FALSE(thread.QueueRequest(&recorder, 3, wxS("cmd"), nullptr)) << c.what;
    }
    // The credentials failure reached the frame as its question.
    ASSERT_TRUE(window.RunUntil([&] { return !answers.Boxes().empty(); }));
    EXPECT_EQ(answers.Boxes()[0].caption, "Unable to load agent certificate for verification.");
    EXPECT_EQ(answers.Boxes()[0].style, wxYES_NO | wxICON_QUESTION);
}

// The agent's key was protected on another machine: the window asks whether
// to deactivate the agent; Yes resets it, and the window talks to it again
// with the default credentials.
TEST(AgentCommsThread, CredentialsOfAnotherMachineLeadToTheLocalDeactivation)
{
    CAgentService agent;
    ASSERT_TRUE(agent.Start());
    WriteFileBytes(agent.Folder() + "/hv_agent.config", "stored configuration");
    WriteFileBytes(agent.Folder() + "/hv_agent_hvm.crt", ReadFileBytes(CTestPKI::Get().SelfSignedFile()));
    // Seen from this window, the machine is another one than the agent's.
    auto otherMachine = std::make_unique<CMachineStandIn>(SampleMachine());
    // Once the question is answered, window and agent see the same machine.
    CDialogAnswers answers({wxID_YES}, [&](const CDialogAnswers::CBox&) { otherMachine.reset(); });
    CConfigWindow window({"-c", agent.CredentialsPath()});
    ASSERT_TRUE(window.Init());
    ASSERT_EQ(answers.Boxes().size(), 1u);
    const CDialogAnswers::CBox& question = answers.Boxes()[0];
    EXPECT_EQ(question.caption, "Unable to load agent private key.");
    EXPECT_EQ(question.message.rfind("The private key could not be accessed. The most common\ncauses for this are a "
                                     "major change to the system hardware\nor an attempt to move the agent "
                                     "credentials to a\ndifferent machine.\n\n",
                                     0),
              0u)
        << question.message;
    EXPECT_NE(question.message.find("\n\nProblems were encountered with the agent's credentials.\nIt should be "
                                    "deactivated and then reactivated with the manager.\n\nDo you wish to "
                                    "deactivate the agent?"),
              std::string::npos);
    EXPECT_EQ(question.style, wxYES_NO | wxICON_QUESTION);
    EXPECT_FALSE(std::filesystem::exists(agent.Folder() + "/hv_agent.config"));
    EXPECT_FALSE(std::filesystem::exists(agent.Folder() + "/hv_agent_hvm.crt"));

    ZorAgent::AgentConfigApp& app = window.App();
    ASSERT_TRUE(window.WaitForAgentState(ZorAgent::assRunning));
    ASSERT_TRUE(agent.WaitUntilListening());
    CReplyRecorder recorder;
    ASSERT_TRUE(app.SendRequest(&recorder, 6005, wxS("cmd"), StatusRequest()));
    ASSERT_TRUE(window.RunUntil([&] { return recorder.Replies().size() == 1; }));
    EXPECT_TRUE(recorder.Replies()[0].success) << recorder.Replies()[0].statusText;
    EXPECT_EQ(recorder.Replies()[0].status, 200);
    EXPECT_EQ(recorder.Replies()[0].fingerprint, Narrow(ZorRpc::GetDefaultCredentialsFingerprint()));
}

} // namespace
} // namespace HvaTest
