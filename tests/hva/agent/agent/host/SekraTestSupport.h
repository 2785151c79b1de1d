// What the NT security tests share: catching a sekra::ex as plain values, and
// the calling thread's capabilities.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/capability.h>

#include "host/sekra/Ex.h"

namespace HvaTest {

struct CCaught {
    bool thrown = false;
    ZorAgent::sekra::errCode code = ZorAgent::sekra::errNone;
    ZorAgent::sekra::DWORD win32 = 0;
    ZorAgent::sekra::DWORD data = 0;
    std::vector<std::string> frames;  // "module: message", the thrower's first
    bool linesSet = true;             // every frame has a line
};

// Runs the action; a thrown ex becomes values and is deleted.
template <typename Action>
CCaught Catch(Action action)
{
    CCaught caught;
    try {
        action();
    } catch (ZorAgent::sekra::ex* e) {
        caught.thrown = true;
        caught.code = e->GetErrCode();
        caught.win32 = e->GetErrWin32();
        caught.data = e->GetData();
        for (const ZorAgent::sekra::ex::frame& frame : e->GetFrames()) {
            caught.frames.push_back(std::string(ZorAgent::sekra::ModuleName(frame.mod)) + ": " + frame.message);
            caught.linesSet = caught.linesSet && frame.line > 0;
        }
        e->Delete();
    }
    return caught;
}

// The effective capabilities of a thread of this process (the calling one
// by default), as /proc shows them.
inline std::uint64_t EffectiveCapabilities(const std::string& thread = "thread-self")
{
    std::ifstream status(thread == "thread-self" ? std::string("/proc/thread-self/status")
                                                 : "/proc/self/task/" + thread + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "CapEff:") == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

inline bool HasEffective(cap_value_t capability, const std::string& thread = "thread-self")
{
    return (EffectiveCapabilities(thread) >> capability) & 1;
}

// Clears the capabilities from the calling thread's effective set, and from
// its permitted set too when asked (for good, on this thread).
inline bool DropCapabilities(std::initializer_list<cap_value_t> capabilities, bool fromPermitted)
{
    cap_t caps = cap_get_proc();
    std::vector<cap_value_t> values(capabilities);
    int count = static_cast<int>(values.size());
    bool done = caps && cap_set_flag(caps, CAP_EFFECTIVE, count, values.data(), CAP_CLEAR) == 0 &&
                (!fromPermitted || cap_set_flag(caps, CAP_PERMITTED, count, values.data(), CAP_CLEAR) == 0) &&
                cap_set_proc(caps) == 0;
    if (caps)
        cap_free(caps);
    return done;
}

} // namespace HvaTest
