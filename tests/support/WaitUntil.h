// Waiting for a state that raises no event a test could wait on.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace HvaTest {

// Polls a condition until it holds or the generous limit passes.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace HvaTest
