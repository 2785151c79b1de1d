// A module that starts a thread of the platform and waits for its handle, as
// a module's detach code waits for its threads before it is unloaded. The
// thread's function holds an object whose destructor, the thread's last work
// in this image, takes a while.
#include <memory>

#include <sched.h>

#include "platform/Handles.h"
#include "platform/Threads.h"
#include "platform/Waits.h"

namespace {

struct CSlowEnd {
    ~CSlowEnd()
    {
        for (int i = 0; i < 2000; ++i)
            sched_yield();
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) int RunAndWaitForThread()
{
    auto slowEnd = std::make_shared<CSlowEnd>();
    const ZorPlatform::HANDLE thread = ZorPlatform::CreateThread([slowEnd] {}, nullptr);
    // The thread's function now holds the last reference.
    slowEnd.reset();
    if (thread == nullptr)
        return 1;
    const ZorPlatform::DWORD waited = ZorPlatform::WaitForSingleObject(thread, ZorPlatform::INFINITE);
    ZorPlatform::CloseHandle(thread);
    return waited == ZorPlatform::WAIT_OBJECT_0 ? 0 : 2;
}
