// Objects of one class constructed, read, copied and written from eight
// threads at once. The classes share their attribute registries, which the
// first construction of each class builds: each test runs in a process of its
// own, so here the threads make those first constructions together.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rpc/config/SecurityConfiguration.h"
#include "support/FixtureText.h"

using namespace ZorRpc;

TEST(ConfigurationThreads, EightThreadsFromTheFirstConstructionWriteWhatOneThreadWrites)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 10;
    const wxString fixture = HvaTest::ReadFixtureText("config", "security-configuration.xml");

    std::atomic<int> ready{0};
    std::vector<std::vector<wxString>> written(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t, text = wxString(fixture.wc_str())] {
            // Every thread waits for the others, so that they meet on the
            // first constructions.
            ++ready;
            while (ready.load() < THREADS)
                std::this_thread::yield();
            for (int round = 0; round < ROUNDS; ++round) {
                CSecurityConfiguration configuration;
                written[t].push_back(configuration.FromXML(text) == 0 ? configuration.toString() : wxString("parse failed"));
                CSecurityConfiguration copy(configuration);
                written[t].push_back(copy.toString());
                CPacketFilters filters;
                filters = configuration.m_PacketFilters;
                written[t].push_back(filters.toString());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    CSecurityConfiguration alone;
    ASSERT_EQ(alone.FromXML(fixture), 0);
    EXPECT_EQ(alone.toString(), fixture);
    CPacketFilters filters;
    filters = alone.m_PacketFilters;
    ASSERT_GT(filters.GetCount(), 0u);
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(written[t].size(), static_cast<size_t>(ROUNDS * 3));
        for (size_t i = 0; i < written[t].size(); ++i)
            EXPECT_EQ(written[t][i], i % 3 == 2 ? filters.toString() : fixture) << "thread " << t << ", text " << i;
    }
}
