// Running programs for their output, and the operating system's description.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "host/PlatformServices.h"
#include "support/LogCapture.h"

namespace HvaTest {
namespace {

using ZorAgent::RunProcessWithOutput;

TEST(RunProcessWithOutputTest, CollectsTheOutputAndTheExitCode)
{
    struct Case {
        const char* script;
        bool result;
        const wchar_t* output;
    };
    const Case cases[] = {
        {"printf 'out'; printf ' err' >&2", true, L"out err"},
        // A character cut between two writes (and reads) arrives whole, once.
        {"printf 'a\\303'; sleep 0.2; printf '\\251b'", true, L"a\u00e9b"},
        {"printf 'failed'; exit 1", false, L"failed"},
        {"exit 0", true, L""},
    };
    for (const Case& c : cases) {
        wxString output;
        // Each case gets a fresh output string, so one case's text can't carry into the next;
        // stderr is expected merged into the same text as stdout.
        EXPECT_EQ(RunProcessWithOutput(wxS("/bin/sh"), {wxS("-c"), wxString::FromUTF8(c.script)}, output), c.result)
            << c.script;
        EXPECT_EQ(output, wxString(c.output)) << c.script;
    }
}

TEST(RunProcessWithOutputTest, AMissingProgramIsEvent3003)
{
    CLogCapture log;
    wxString output;
    // The path does not exist, so the call must fail and log event 3003 with the program path
    // between bar separators.
    EXPECT_FALSE(RunProcessWithOutput(wxS("/nonexistent/hvc"), {}, output));
    // Log messages may be held back until flushed, so the capture only sees them after this.
    wxLog::FlushActive();
    EXPECT_TRUE(log.Contains(wxS("3003|/nonexistent/hvc|")));
}

// A program that closes its output but keeps running is killed at the end
// of the wait and reaped; the answer is false.
TEST(RunProcessWithOutputTest, AProgramPastItsWaitIsKilled)
{
    wxString output;
    const auto started = std::chrono::steady_clock::now();
    // The script closes stdout and stderr so the output reaches its end while the shell still
    // sleeps; the wait of 300 ends long before the 60-second sleep would.
    EXPECT_FALSE(RunProcessWithOutput(wxS("/bin/sh"), {wxS("-c"), wxS("printf 'x'; exec >&- 2>&-; sleep 60")},
                                      output, 300));
    // Finishing well under 30 seconds shows the process was killed rather than left to finish its
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(output, wxS("x"));
}

TEST(OSDescriptionTest, NamesTheKernelVersionAndArchitecture)
{
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const wxString description = ZorAgent::GetOSDescription();
    // A '\0' escape character turns escaping off, so every ';' splits a field.
    wxArrayString fields = wxSplit(description, ';', '\0');
    ASSERT_EQ(fields.size(), 8u) << description;
    EXPECT_EQ(fields[0], wxString::FromUTF8(names.sysname));
    // A kernel release such as "A.B.rest" must start with fields 1 and 2 joined by a dot.
    EXPECT_TRUE(wxString::FromUTF8(names.release).StartsWith(fields[1] + wxS(".") + fields[2]));
    EXPECT_EQ(fields[5], ZorAgent::ArchitectureText(wxString::FromUTF8(names.machine)));
}

TEST(OSDescriptionTest, ArchitectureTexts)
{
    // Names not in the table, such as aarch64, give "unknown".
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"x86_64", L"x86_64"}, {L"i686", L"i386"}, {L"i386", L"i386"}, {L"ia64", L"ia64"}, {L"aarch64", L"unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZorAgent::ArchitectureText(c.first), wxString(c.second)) << c.first;
}

} // namespace
} // namespace HvaTest
