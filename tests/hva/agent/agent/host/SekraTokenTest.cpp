/*
 * Exercises the sekra token, priv and descriptor-reader code on Linux processes, where an account
 * SID is S-1-22-1 followed by a uid, and SeDebugPrivilege is backed by CAP_SYS_PTRACE.
 * Capabilities belong to a thread, so tests that change them run on a thread of their own and read
 * effective sets from /proc, showing that a raised capability stays on that thread and is put
 * back. ReadSecurityDescriptor is driven through ReadCounting, which records each read call's
 * result and whether CAP_DAC_READ_SEARCH was in effect, showing that a refused read is retried
 * once with the capability and a too-small buffer once with more room. One test reruns itself
 * under capsh, so its checks run in a process whose permitted set lacks CAP_SYS_PTRACE.
 */
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SekraTestSupport.h"
#include "host/sekra/Readers.h"
#include "host/sekra/Token.h"
#include "platform/ObjectSecurity.h"
#include "support/ChildProcess.h"
#include "support/HexBytes.h"
#include "support/RerunSelf.h"
#include "support/TempDir.h"

using namespace ZorAgent::sekra;
using HvaTest::CCaught;
using HvaTest::Catch;
using HvaTest::DropCapabilities;
using HvaTest::IsRerun;
using HvaTest::RerunCurrentTest;
using HvaTest::HasEffective;

namespace {

// Owner, group and DACL; the SACL is added only where a test asks for it.
constexpr SECURITY_INFORMATION OWNER_GROUP_DACL = ZorPlatform::OWNER_SECURITY_INFORMATION |
                                                  ZorPlatform::GROUP_SECURITY_INFORMATION |
                                                  ZorPlatform::DACL_SECURITY_INFORMATION;

// Runs the body on a thread of its own, so that what it does to its
// capabilities stays there.
template <typename Body>
void OnOwnThread(Body body)
{
    // An ASSERT that fails inside the body returns only from the body; the test goes on after
    // join.
    std::thread thread(body);
    thread.join();
}

std::string Gettid()
{
    // The calling thread's id as text, the form HasEffective takes for reading
    // /proc/self/task/<id>/status.
    return std::to_string(gettid());
}

void RunQuietly(const std::vector<std::string>& arguments)
{
    std::string output;
    // The ASSERT macros need a void function; the program's output is printed on failure.
    ASSERT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
}

// A file under a folder that only nobody may enter.
class LockedFolder : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = m_root.File("locked");
        // Mode 0700, and then the owner change below, leave the folder open only to uid 65534 and
        // to threads holding the DAC capabilities.
        ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
        HvaTest::WriteFileBytes(m_folder + "/file", "content");
        ASSERT_EQ(::chown(m_folder.c_str(), 65534, 65534), 0);
    }
    std::string Inside(const char* name) const { return m_folder + "/" + name; }

    HvaTest::CTempDir m_root;
    std::string m_folder;
};

// Each call of the read, with whether the thread had CAP_DAC_READ_SEARCH in
// effect, and what it answered.
struct CRead {
    // Whether CAP_DAC_READ_SEARCH was in effect just after the call returned, while the reader
    // still held whatever it raised.
    bool privileged;
    DWORD error;
};

std::vector<CRead> ReadCounting(const std::string& path, SECURITY_INFORMATION information, sd& descriptor,
                                CCaught& caught)
{
    std::vector<CRead> reads;
    caught = Catch([&] {
        // The second string becomes the frame message when the read fails, giving "apis: cannot
        // read" below.
        ReadSecurityDescriptor({"identify", "cannot read"},
                               [&](void* buffer, DWORD length, DWORD& needed) {
                                   DWORD error =
                                       ZorPlatform::GetFileSecurity(path, information, buffer, length, needed);
                                   reads.push_back(CRead{HasEffective(CAP_DAC_READ_SEARCH), error});
                                   return error;
                               },
                               descriptor);
    });
    return reads;
}

} // namespace

TEST(SekraToken, AChildRunAsNobodyHasItsUserAndPrimaryGroup)
{
    // setpriv switches to uid and gid 65534 with no extra groups; the shell prints ready and then
    // becomes cat, which keeps the process alive until its input closes.
    HvaTest::CChildProcess child({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                                  "-c", "echo ready; exec cat"});
    std::string line;
    // The ready line comes only after the switch, so the token opened next already shows uid
    // 65534.
    ASSERT_TRUE(child.ReadLine(line, 10000));
    ASSERT_EQ(line, "ready");
    token childToken(child.Pid(), ZorPlatform::TOKEN_QUERY);
    EXPECT_EQ(childToken.GetOwner().ToString(), "S-1-22-1-65534");
    EXPECT_EQ(childToken.GetPrimaryGroup().ToString(), "S-1-22-2-65534");
    // Closing its input ends cat, so the child exits with 0.
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);

    token own(getpid(), ZorPlatform::TOKEN_QUERY);
    EXPECT_EQ(own.GetOwner().ToString(), "S-1-22-1-" + std::to_string(geteuid()));
    EXPECT_EQ(own.GetPrimaryGroup().ToString(), "S-1-22-2-" + std::to_string(getegid()));
}

TEST(SekraToken, APrivilegeIsRaisedAndPutBackOnItsOwnThreadOnly)
{
    // A second thread without the capability in effect watches the first.
    std::promise<std::string> watcherReady;
    std::promise<void> done;
    std::thread watcher([&] {
        // Only the effective set is cleared, and only on the watcher's own thread.
        DropCapabilities({CAP_SYS_PTRACE}, false);
        watcherReady.set_value(Gettid());
        // The watcher stays alive until done, so its /proc task entry can still be read.
        done.get_future().wait();
    });
    std::string watcherThread = watcherReady.get_future().get();

    OnOwnThread([&] {
        // Dropped from the effective set only, so the capability stays permitted and can be raised
        // again.
        ASSERT_TRUE(DropCapabilities({CAP_SYS_PTRACE}, false));
        priv debug;
        debug = L"SeDebugPrivilege";
        EXPECT_EQ(debug.GetName(), "SeDebugPrivilege");
        EXPECT_EQ(debug.GetDisplayName(), "Debug programs");
        EXPECT_FALSE(HasEffective(CAP_SYS_PTRACE));
        // Enable returns the state from before the call, false here, yet the capability is now in
        // effect on this thread.
        EXPECT_FALSE(debug.Enable());
        EXPECT_TRUE(HasEffective(CAP_SYS_PTRACE));
        // The watcher thread still lacks it, so raising it touched only this thread.
        EXPECT_FALSE(HasEffective(CAP_SYS_PTRACE, watcherThread));
        // SetState also returns the previous state, true since Enable raised it.
        EXPECT_TRUE(debug.SetState(false));
        EXPECT_FALSE(HasEffective(CAP_SYS_PTRACE));

        // A copy works on the same thread's token.
        priv copy;
        copy = debug;
        EXPECT_FALSE(copy.SetState(true));
        EXPECT_TRUE(HasEffective(CAP_SYS_PTRACE));
        EXPECT_TRUE(copy.SetState(false));
        EXPECT_FALSE(HasEffective(CAP_SYS_PTRACE));
    });
    done.set_value();
    watcher.join();
}

namespace {

// The environment marker that tells the rerun process to make the checks.
constexpr const char* WITHOUT_PTRACE = "HVA_TEST_WITHOUT_PTRACE";

// The checks of a process whose permitted set lacks CAP_SYS_PTRACE.
void CheckStubbornPrivilege()
{
    std::ifstream status("/proc/self/status");
    std::string permitted;
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "CapPrm:") == 0)
            permitted = line.substr(7);
    }
    // Without CAP_SYS_PTRACE in the permitted set the checks below would be meaningless, so the
    // rerun stops here.
    ASSERT_FALSE((std::stoull(permitted, nullptr, 16) >> CAP_SYS_PTRACE) & 1) << "CAP_SYS_PTRACE is permitted";
    priv debug;
    debug = L"SeDebugPrivilege";
    const std::string notSet = "priv: priv::SetState(): AdjustTokenPrivileges() succeeded but did not set the "
                               "privilege state, see ex::GetErrWin32()";
    // The adjusting call succeeds but does not set the privilege, so SetState throws
    // errStubbornPriv; Enable adds its own frame after SetState's.
    CCaught setState = Catch([&] { debug.SetState(true); });
    EXPECT_EQ(setState.code, errStubbornPriv);
    EXPECT_EQ(setState.win32, 1300u);
    EXPECT_EQ(setState.frames, std::vector<std::string>({notSet}));
    CCaught enable = Catch([&] { debug.Enable(); });
    EXPECT_EQ(enable.code, errStubbornPriv);
    EXPECT_EQ(enable.win32, 1300u);
    EXPECT_EQ(enable.frames, std::vector<std::string>({notSet, "priv: priv::Enable(): SetState() failed"}));
}

} // namespace

// The test runs itself again in a process whose capabilities capsh dropped,
// where it makes its checks.
TEST(SekraPrivilege, AProcessWithoutThePermittedCapabilityCannotEnableIt)
{
    if (IsRerun(WITHOUT_PTRACE)) {
        CheckStubbornPrivilege();
        return;
    }
    // capsh drops cap_sys_ptrace, then the shell execs $0 with its arguments, replacing itself
    // with the test program in the reduced process.
    RerunCurrentTest({"/usr/sbin/capsh", "--drop=cap_sys_ptrace", "--", "-c", "exec \"$0\" \"$@\""}, WITHOUT_PTRACE);
}

TEST_F(LockedFolder, AReaderRetriesOnceWithThePrivilegeAndPutsItBack)
{
    OnOwnThread([&] {
        // Dropped from the effective set only, so the reader can raise CAP_DAC_READ_SEARCH again.
        ASSERT_TRUE(DropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}, false));
        CCaught caught;

        // Not refused: the privilege is never touched.
        sd open;
        // The temp root is open to this thread, so a single unprivileged read is enough.
        std::vector<CRead> reads = ReadCounting(m_root.Path(), OWNER_GROUP_DACL, open, caught);
        EXPECT_FALSE(caught.thrown);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_FALSE(reads[0].privileged);

        // Refused: once more with the privilege, which then goes back.
        sd locked;
        // The locked file is refused at first with ERROR_PRIVILEGE_NOT_HELD, and the second read,
        // made with the capability, succeeds.
        reads = ReadCounting(Inside("file"), OWNER_GROUP_DACL | ZorPlatform::SACL_SECURITY_INFORMATION, locked, caught);
        EXPECT_FALSE(caught.thrown);
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0].error, ZorPlatform::ERROR_PRIVILEGE_NOT_HELD);
        EXPECT_FALSE(reads[0].privileged);
        EXPECT_TRUE(reads[1].privileged);
        EXPECT_EQ(reads[1].error, ZorPlatform::ERROR_SUCCESS);
        EXPECT_FALSE(HasEffective(CAP_DAC_READ_SEARCH));
        EXPECT_EQ(locked.GetOwnerSid().ToString(), "S-1-22-1-0");
        // The SACL was asked for, yet the descriptor read has none.
        EXPECT_EQ(locked.GetSacl(), nullptr);

        // The retry fails as well: the privilege goes back all the same.
        sd missing;
        // Missing file: the retry fails too, and the only frame is the reader's own, built from
        // its second string.
        reads = ReadCounting(Inside("missing"), OWNER_GROUP_DACL, missing, caught);
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_TRUE(reads[1].privileged);
        EXPECT_TRUE(caught.thrown);
        EXPECT_EQ(caught.code, errUnreadableSD);
        EXPECT_EQ(caught.win32, ZorPlatform::ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(caught.frames, std::vector<std::string>({"apis: cannot read"}));
        EXPECT_FALSE(HasEffective(CAP_DAC_READ_SEARCH));

        // The reader itself.
        sd read;
        // The public reader goes the same way and also leaves the capability off.
        GetFileSecurity(wxString::FromUTF8(Inside("file").c_str()), OWNER_GROUP_DACL, read);
        EXPECT_EQ(read.GetGroupSid().ToString(), "S-1-22-2-0");
        EXPECT_FALSE(HasEffective(CAP_DAC_READ_SEARCH));
    });
}

TEST(SekraReaders, ThePrivilegeGoesBackAlsoWhenWhatWasReadCannotBeTakenIn)
{
    // A DACL with an ACE that the system accepts but the classes cannot read.
    const std::string unreadable = HvaTest::FromHex("01 00 04 80 00 00 00 00 00 00 00 00 00 00 00 00 14 00 00 00") +
                                   HvaTest::HexFixture("security/layouts.hex", "acl-alarm-object");
    OnOwnThread([&] {
        ASSERT_TRUE(DropCapabilities({CAP_DAC_READ_SEARCH}, false));
        int calls = 0;
        sd descriptor;
        CCaught caught = Catch([&] {
            ReadSecurityDescriptor({"identify", "cannot read"},
                                   [&](void* buffer, DWORD length, DWORD&) {
                                       // The first call pretends a refusal without touching any
                                       // file; the second, made with the capability, copies at
                                       // most length bytes of the prepared descriptor.
                                       if (calls++ == 0)
                                           return ZorPlatform::ERROR_PRIVILEGE_NOT_HELD;
                                       EXPECT_TRUE(HasEffective(CAP_DAC_READ_SEARCH));
                                       unreadable.copy(static_cast<char*>(buffer), length);
                                       return ZorPlatform::ERROR_SUCCESS;
                                   },
                                   descriptor);
        });
        EXPECT_EQ(calls, 2);
        // Taking in the bytes fails inside the sd, so the sid's error code comes out with the sd
        // frame last.
        EXPECT_EQ(caught.code, errInvalidSid);
        EXPECT_EQ(caught.frames.back(), "sd: sd::operator=(SECURITY_DESCRIPTOR *): cannot copy DACL");
        EXPECT_FALSE(HasEffective(CAP_DAC_READ_SEARCH));
    });
}

TEST_F(LockedFolder, AReaderThatCannotEnableThePrivilegeReportsTheRefusal)
{
    OnOwnThread([&] {
        // Also cleared from the permitted set, so the reader's attempt to raise the capability
        // fails.
        ASSERT_TRUE(DropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}, true));
        CCaught caught;
        sd descriptor;
        std::vector<CRead> reads = ReadCounting(Inside("file"), OWNER_GROUP_DACL, descriptor, caught);
        ASSERT_EQ(reads.size(), 2u);
        // The retry still runs without the capability, and the error reported is the original
        // refusal.
        EXPECT_FALSE(reads[1].privileged);
        EXPECT_EQ(caught.code, errUnreadableSD);
        EXPECT_EQ(caught.win32, ZorPlatform::ERROR_PRIVILEGE_NOT_HELD);
    });
}

TEST(SekraReaders, ADescriptorBeyondTheFirstBufferIsReadWithOneRetry)
{
    HvaTest::CTempDir folder;
    std::string file = folder.File("crowded");
    HvaTest::WriteFileBytes(file, "");
    std::string entries;
    // Adds 100 named users, uids 20000 to 20099, each allowed to read, so the descriptor grows
    // large.
    for (int uid = 20000; uid < 20100; ++uid)
        entries += (entries.empty() ? "" : ",") + std::string("u:") + std::to_string(uid) + ":r";
    RunQuietly({"/usr/bin/setfacl", "-m", entries, file});
    sd descriptor;
    CCaught caught;
    std::vector<CRead> reads = ReadCounting(file, OWNER_GROUP_DACL, descriptor, caught);
    EXPECT_FALSE(caught.thrown);
    ASSERT_EQ(reads.size(), 2u);
    // The first read reports the buffer too small; the second, with the needed size, succeeds.
    EXPECT_EQ(reads[0].error, ZorPlatform::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(reads[1].error, ZorPlatform::ERROR_SUCCESS);
    ASSERT_NE(descriptor.GetDacl(), nullptr);
    // user::, 100 users, group::, other::
    EXPECT_EQ(descriptor.GetDacl()->GetAces().size(), 103u);
    EXPECT_GT(descriptor.GetDacl()->GetLength(), 2048u);
}
