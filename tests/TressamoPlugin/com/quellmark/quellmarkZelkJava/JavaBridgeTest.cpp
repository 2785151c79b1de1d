// The JNI library in a real virtual machine: the test programs of the Java
// harness run under java -Xcheck:jni in a platform root of the test's own,
// against the fixtures and peers that this driver prepares.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

constexpr int LINE_WAIT_MS = 120000;
constexpr const char* UPDATE_MUTEX = "Tressamo Download Process";

std::vector<std::string> JavaCommand(const std::string& program, const std::string& testCase)
{
    return {HVA_JAVA,
            "-Xcheck:jni",
            "-Djava.library.path=" HVA_JNI_LIBRARY_DIR,
            "-cp",
            HVA_JAVA_HARNESS,
            "zelktest." + program,
            testCase};
}

// The virtual machine's own checks of the library's JNI use print warnings.
void ExpectNoJniWarning(const std::string& output)
{
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    EXPECT_EQ(output.find("FATAL ERROR"), std::string::npos) << output;
}

// A test program that the driver steps through: it says where it is and
// waits for a line before it goes on.
class CJavaProgram {
public:
    CJavaProgram(const std::string& program, const std::string& testCase)
        : m_process(JavaCommand(program, testCase))
    {
    }
    // Reads up to the line; what came before it is kept for the end.
    bool Reaches(const std::string& expected)
    {
        for (std::string line; m_process.ReadLine(line, LINE_WAIT_MS);) {
            m_output += line + "\n";
            if (line == expected)
                return true;
        }
        return false;
    }
    void GoOn() { m_process.WriteInput("\n"); }
    // The program ended with "passed" and status 0, without a JNI warning.
    void ExpectPassed()
    {
        m_output += m_process.ReadAll(LINE_WAIT_MS);
        EXPECT_EQ(m_process.Wait(), 0) << m_output;
        EXPECT_NE(m_output.find("passed\n"), std::string::npos) << m_output;
        ExpectNoJniWarning(m_output);
    }

private:
    HvaTest::CChildProcess m_process;
    std::string m_output;
};

void ExpectPasses(const std::string& program, const std::string& testCase = "-")
{
    CJavaProgram java(program, testCase);
    java.ExpectPassed();
}

class JavaBridge : public testing::Test {
protected:
    HvaTest::CTempPlatformRoot m_root;
};

// Whether the update mutex is free for another process: this one's thread
// takes and gives it back.
DWORD TryUpdateMutex()
{
    CNamedMutex mutex;
    if (mutex.Open(UPDATE_MUTEX) != ERROR_SUCCESS)
        return WAIT_FAILED;
    const DWORD result = mutex.Acquire(0);
    if (IsTaken(result))
        mutex.Release();
    return result;
}

} // namespace

TEST_F(JavaBridge, TwoJavaThreadsShareTheWorkersOwnershipOfTheUpdateLock)
{
    CJavaProgram java("UpdateLockCases", "twoThreads");
    ASSERT_TRUE(java.Reaches("held once"));
    EXPECT_EQ(TryUpdateMutex(), WAIT_TIMEOUT);
    java.GoOn();
    ASSERT_TRUE(java.Reaches("released"));
    EXPECT_EQ(TryUpdateMutex(), WAIT_OBJECT_0);
    java.GoOn();
    java.ExpectPassed();
    // Nothing was left owned when the machine ended.
    EXPECT_EQ(TryUpdateMutex(), WAIT_OBJECT_0);
}

TEST_F(JavaBridge, AnUpdateLockHeldByAnotherProcessTimesOut)
{
    HvaTest::CEnvironmentVariable wait("HVA_UPDATE_LOCK_WAIT_MS", "50");
    CNamedMutex held;
    ASSERT_EQ(held.Open(std::string("Global\\") + UPDATE_MUTEX), ERROR_SUCCESS);
    ASSERT_EQ(held.Acquire(0), WAIT_OBJECT_0);
    ExpectPasses("UpdateLockCases", "heldElsewhere");
    EXPECT_EQ(held.Release(), ERROR_SUCCESS);
}

TEST_F(JavaBridge, AnUpdateLockAbandonedByAKilledHolderFailsOnceAndIsFreeAfter)
{
    HvaTest::CChildProcess holder({HVA_MUTEX_HOLDER, UPDATE_MUTEX, "1"});
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line, LINE_WAIT_MS));
    ASSERT_EQ(line, "held");
    ASSERT_TRUE(holder.Signal(SIGKILL));
    holder.Wait();
    ExpectPasses("UpdateLockCases", "abandoned");
    EXPECT_EQ(TryUpdateMutex(), WAIT_OBJECT_0);
}

TEST_F(JavaBridge, RegistryStringsComeFromThe32BitViewAsStored)
{
    CRegistryKey native;
    ASSERT_EQ(native.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(native.SetValue(u"View", REG_SZ, RegStringData(u"native view")), ERROR_SUCCESS);
    CRegistryKey view32;
    ASSERT_EQ(view32.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark", KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    const struct {
        std::u16string name;
        DWORD type;
        std::string data;
    } values[] = {
        {u"View", REG_SZ, RegStringData(u"32-bit view")},
        {u"Expand", REG_EXPAND_SZ, RegStringData(u"%SystemRoot%\\tmp")},
        {u"Multi", REG_MULTI_SZ, RegMultiStringData({u"one", u"two"})},
        {u"Bare", REG_SZ, Utf16LeBytes(u"no terminator")},
        {u"Empty", REG_SZ, ""},
        {u"", REG_SZ, RegStringData(u"default")},
        {u"Wide", REG_SZ, RegStringData(u"\U0001F600\u00E9")},
        {u"Number", REG_DWORD, RegDwordData(7)},
    };
    for (const auto& value : values)
        ASSERT_EQ(view32.SetValue(value.name, value.type, value.data), ERROR_SUCCESS);
    ExpectPasses("RegistryCases");
}

TEST_F(JavaBridge, EachArgumentCheckThrowsItsMessage)
{
    ExpectPasses("SdkCases", "arguments");
}

TEST_F(JavaBridge, WithoutARegisteredServerEachMethodReportsTheMissingObject)
{
    ExpectPasses("SdkCases", "unregistered");
}
