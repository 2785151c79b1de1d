// The settings file that the agent's threads share: reads of keys in
// different groups at once, each of which moves the file's current path.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/SharedFileConfig.h"
#include "support/TempDir.h"

namespace {

constexpr int GROUPS = 6;
constexpr int READS = 3000;

TEST(SharedFileConfigTest, ThreadsReadKeysOfDifferentGroupsAtOnce)
{
    HvaTest::CTempDir dir;
    std::string text;
    for (int group = 0; group < GROUPS; ++group)
        text += "[Group" + std::to_string(group) + "]\nValue=" + std::to_string(group) + "\nName=g" +
                std::to_string(group) + "\n";
    HvaTest::WriteFileBytes(dir.File("agent.ini"), text);
    ZorAgent::CSharedFileConfig settings(wxEmptyString, wxEmptyString, wxString::FromUTF8(dir.File("agent.ini")),
                                         wxEmptyString, wxCONFIG_USE_LOCAL_FILE);

    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int group = 0; group < GROUPS; ++group) {
        readers.emplace_back([&settings, &wrong, group] {
            const wxString prefix = wxString::Format(wxS("Group%d/"), group);
            const wxString name = wxString::Format(wxS("g%d"), group);
            for (int i = 0; i < READS; ++i) {
                if (settings.ReadLong(prefix + wxS("Value"), -1) != group ||
                    settings.Read(prefix + wxS("Name"), wxString()) != name)
                    ++wrong;
            }
        });
    }
    // A writer beside them, in a group of its own.
    readers.emplace_back([&settings] {
        for (int i = 0; i < READS; ++i)
            settings.Write(wxS("Writer/Count"), static_cast<long>(i));
    });
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(settings.ReadLong(wxS("Writer/Count"), -1), READS - 1);
    EXPECT_EQ(settings.GetPath(), wxS(""));
}

} // namespace
