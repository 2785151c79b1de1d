// Each module keeps its own library state: the add-on library is linked with
// hidden visibility, so even modules loaded into the global scope do not
// bind to each other's copy.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "AddonTestSupport.h"
#include "support/ModuleEntry.h"
#include "zelk/common/DebugLog.h"

namespace {

struct CModule {
    void* handle;
    void (*write)();
    bool (*sendEnabled)();

    explicit CModule(const char* path)
        : handle(dlopen(path, RTLD_NOW | RTLD_GLOBAL)),
          write(HvaTest::ModuleEntry<void (*)()>(handle, "ProbeWriteDebugLog")),
          sendEnabled(HvaTest::ModuleEntry<bool (*)()>(handle, "ProbeDebugLogSendEnabled"))
    {
    }
    ~CModule()
    {
        if (handle)
            dlclose(handle);
    }
};

} // namespace

TEST(ModuleState, EachModuleHasItsOwnDebugLog)
{
    AddonTest::ResetDebugLog();
    CModule first(HVA_ADDON_MODULE_A);
    CModule second(HVA_ADDON_MODULE_B);
    ASSERT_TRUE(first.write && first.sendEnabled) << dlerror();
    ASSERT_TRUE(second.write && second.sendEnabled) << dlerror();
    // No log server: the first module's send fails and pauses its log only.
    first.write();
    EXPECT_FALSE(first.sendEnabled());
    EXPECT_TRUE(second.sendEnabled());
    EXPECT_TRUE(DebugLogState().sendEnabled);
    // Nothing but the probes is exported.
    EXPECT_EQ(dlsym(first.handle, "_Z13DebugLogStatev"), nullptr);
}
