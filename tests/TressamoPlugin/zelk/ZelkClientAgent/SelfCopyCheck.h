// What the agent's removal leaves for the restart: its module's copy in one
// new owner-only folder of the temporary folder, and the copy and the folder
// in the reboot ledger.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/NetworkConfiguration.h"

namespace ClientAgentTest {

// folders: the folders of the temporary folder that may hold the copy.
// Call it under ASSERT_NO_FATAL_FAILURE.
inline void CheckSelfCopy(const std::vector<std::string>& folders)
{
    ASSERT_EQ(folders.size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat(folders[0].c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const std::string copy = folders[0] + "/ZelkClientAgent.dll";
    EXPECT_TRUE(std::filesystem::exists(copy));
    ZorPlatform::CNetConfigState state;
    ASSERT_EQ(ZorPlatform::ReadNetConfigState(state), 0);
    EXPECT_EQ(state.rebootDeletes, (std::vector<std::string>{copy, folders[0]}));
}

} // namespace ClientAgentTest
