// Each module keeps its own library state: the add-on library is linked with
// hidden visibility, so even modules loaded into the global scope do not
// bind to each other's copy.
#include <cstring>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "AddonTestSupport.h"
#include "zelk/common/DebugLog.h"

namespace {

// A function of a loaded module (copied: a cast from an object pointer is not portable C++).
template <typename Function>
Function Entry(void* module, const char* name)
{
    void* symbol = module ? dlsym(module, name) : nullptr;
    Function entry = nullptr;
    static_assert(sizeof entry == sizeof symbol, "function and object pointers have one size here");
    memcpy(&entry, &symbol, sizeof entry);
    return entry;
}

struct CModule {
    void* handle;
    void (*write)();
    bool (*sendEnabled)();

    explicit CModule(const char* path)
        : handle(dlopen(path, RTLD_NOW | RTLD_GLOBAL)), write(Entry<void (*)()>(handle, "ProbeWriteDebugLog")),
          sendEnabled(Entry<bool (*)()>(handle, "ProbeDebugLogSendEnabled"))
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
