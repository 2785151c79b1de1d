// Runs the current test again in a process that a wrapper program prepared
// (capsh without a capability, unshare with namespaces of its own), where
// the test finds the marker variable set and makes its checks.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/ChildProcess.h"

namespace HvaTest {

// Whether this process is the rerun of the marker.
inline bool IsRerun(const char* marker) { return std::getenv(marker) != nullptr; }

// The wrapper of a rerun in a network namespace of its own, its loopback up.
inline std::vector<std::string> OwnNetworkWrapper()
{
    return {"unshare", "--net", "/bin/sh", "-c", "ip link set lo up && exec \"$@\"", "sh"};
}

// The wrapper's arguments, then env with the marker set, this program and
// the filter of the current test. Expects the rerun to pass within the time,
// which stays below the tests' CTest limit (300 s in the main pass of
// scripts/test.sh) so that a rerun slowed by a loaded machine still ends with
// its output, not with the limit.
inline void RerunCurrentTest(std::vector<std::string> wrapper, const char* marker, int timeoutMs = 240000)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    wrapper.insert(wrapper.end(), {"/usr/bin/env", std::string(marker) + "=1", self,
                                   std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    std::string output;
    const int status = RunProgram(wrapper, output, "", timeoutMs);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace HvaTest
