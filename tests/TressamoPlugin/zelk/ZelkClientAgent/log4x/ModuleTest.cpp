// Each module keeps its own library, and one file appender keeps the lines
// of many printing threads whole.
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "Log4xTestSupport.h"
#include "support/ModuleEntry.h"
#include "support/TempDir.h"

namespace {

// Loads a probe module with dlopen and looks up its four probes in it; when dlopen fails the
// handle stays null and the probe pointers are looked up on that null handle.
struct CProbeModule {
    void* handle;
    int (*init)();
    int (*deinit)();
    int (*openDomain)(const char*);
    unsigned int (*openAppender)(const char*);

    explicit CProbeModule(const char* path)
        : handle(dlopen(path, RTLD_NOW | RTLD_GLOBAL)), init(HvaTest::ModuleEntry<int (*)()>(handle, "ProbeInit")),
          deinit(HvaTest::ModuleEntry<int (*)()>(handle, "ProbeDeinit")),
          openDomain(HvaTest::ModuleEntry<int (*)(const char*)>(handle, "ProbeOpenDomain")),
          openAppender(HvaTest::ModuleEntry<unsigned int (*)(const char*)>(handle, "ProbeOpenAppender"))
    {
    }
    ~CProbeModule()
    {
        // Only a handle that dlopen returned is closed.
        if (handle)
            dlclose(handle);
    }
    // True only when all four probes were found, so a test that asserts it may call any of them.
    bool Loaded() const { return init && deinit && openDomain && openAppender; }
};

TEST(Log4xModules, EachModuleKeepsItsOwnDomainsAndHandles)
{
    CProbeModule first(HVA_LOG4X_MODULE_A);
    CProbeModule second(HVA_LOG4X_MODULE_B);
    // dlerror gives the loader's last message for a failed load or lookup.
    ASSERT_TRUE(first.Loaded()) << dlerror();
    ASSERT_TRUE(second.Loaded()) << dlerror();
    // Nothing but the probes is exported, even into the global scope.
    EXPECT_EQ(dlsym(first.handle, "log4x_init"), nullptr);

    // Three libraries start here: one in each module and the test program's own, and each must
    // start on its own.
    ASSERT_EQ(first.init(), LOG4X_OK);
    ASSERT_EQ(second.init(), LOG4X_OK);
    ASSERT_EQ(log4x_init(), LOG4X_OK);
    // The domain numbers differ between the libraries ("a.b" gives 2 in the first, "q" gives 1 in
    // the second, "x.y.z" gives 3 here), which would not happen if they shared one domain table.
    EXPECT_EQ(first.openDomain("a.b"), 2);
    EXPECT_EQ(second.openDomain("q"), 1);
    ASSERT_EQ(log4x_open_domain("x.y.z"), LOG4X_OK);
    EXPECT_EQ(log4x_current_domain(), 3);
    // Opening a name again returns the same domain, 2, rather than a new one.
    EXPECT_EQ(first.openDomain("a.b"), 2);
    EXPECT_EQ(first.openAppender("one"), 0x01000002u);
    // Both modules hand out the same handles for their first and second appenders, so each counts
    // its handles on its own.
    EXPECT_EQ(second.openAppender("one"), 0x01000002u);
    EXPECT_EQ(first.openAppender("two"), 0x02000003u);
    EXPECT_EQ(second.openAppender("two"), 0x02000003u);

    EXPECT_EQ(first.deinit(), LOG4X_OK);
    // Closing the first module's library leaves the second one working and the program's current
    // domain at 3.
    EXPECT_EQ(second.openDomain("q.r"), 2);
    EXPECT_EQ(log4x_current_domain(), 3);
    EXPECT_EQ(second.deinit(), LOG4X_OK);
    EXPECT_EQ(log4x_deinit(), LOG4X_OK);
}

class Log4xThreads : public Log4xTest::CLibrary {};

TEST_F(Log4xThreads, EightThreadsPrintingIntoOneFileLeaveNoInterleavedLine)
{
    constexpr int THREADS = 8;
    constexpr int LINES = 10000;
    ASSERT_EQ(log4x_open_domain("zelk.client.pagent"), LOG4X_OK);
    // The appender "threads" writes its first file as threads_0.log, which is read at the end.
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("threads", "1;0;0;")), LOG4X_OK);
    const int domain = log4x_current_domain();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, domain] {
            // Odd threads print narrow, even ones wide.
            const char* letters = "abcdefghijklmnopqrstuvwxyz";
            // A thread stops at its first failed print, and the missing lines then make the final
            // count fail.
            for (int i = 0; i < LINES; ++i)
                if (t % 2 ? log4x_print(domain, 3, nullptr, "thread %d line %d %s", t, i, letters)
                          : log4x_print_w(domain, 3, nullptr, u"thread %d line %d %hs", t, i, letters))
                    return;
        });
    for (std::thread& thread : threads)
        thread.join();

    const std::string content = HvaTest::ReadFileBytes(LogFile("threads_0.log"));
    // regex_match must cover the whole line, so a line with text from two prints in it fails.
    const std::regex whole("\\[zelk\\.client\\.pagent\\] thread ([0-7]) line ([0-9]+) abcdefghijklmnopqrstuvwxyz");
    // The line number each thread must print next, since every thread counts up from 0.
    std::vector<int> next(THREADS, 0);
    size_t lines = 0;
    // Each pass takes one line ending in CR LF and counts it.
    for (size_t start = 0; start < content.size(); ++lines) {
        const size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "an unterminated line after " << lines;
        const std::string line = content.substr(start, end - start);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        const int thread = std::stoi(match[1]);
        // Each thread's lines come whole and in its order.
        ASSERT_EQ(std::stoi(match[2]), next[thread]++) << line;
        start = end + 2;
    }
    // All 8 × 10000 = 80000 lines must be there, none lost.
    EXPECT_EQ(lines, static_cast<size_t>(THREADS * LINES));
}

} // namespace
