// Libraries loaded at run time: absolute paths only, entries by name, unloaded.
#include <string>

#include <gtest/gtest.h>

#include "platform/DynamicLibraries.h"
#include "platform/LastError.h"
#include "support/ProcessMaps.h"

using namespace ZorPlatform;

// HVA_TRACE_LIBRARY is an absolute path. IsMappedHere confirms that the image is mapped into this
// process only while it is loaded.
TEST(DynamicLibraries, AnAbsolutePathLoadsAndUnloads)
{
    const std::string path = HVA_TRACE_LIBRARY;
    HMODULE library = LoadLibraryA(path.c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(HvaTest::IsMappedHere(path));
    EXPECT_NE(GetProcAddress(library, "SD_TraceW"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "SD_Missing"), nullptr);
    // A failed lookup sets the last error that GetLastError reads.
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_FALSE(HvaTest::IsMappedHere(path));
}

TEST(DynamicLibraries, ARelativeOrMissingPathLoadsNothing)
{
    const std::string path = HVA_TRACE_LIBRARY;
    // The bare file name after the last slash, which is relative and so must be refused.
    const std::string name = path.substr(path.rfind('/') + 1);
    struct Case {
        const char* path;
        DWORD error;
    };
    const Case cases[] = {
        {name.c_str(), ERROR_INVALID_PARAMETER},
        {"./libqkdbg20.so", ERROR_INVALID_PARAMETER},
        {"", ERROR_INVALID_PARAMETER},
        {nullptr, ERROR_INVALID_PARAMETER},
        {"/nonexistent/libqkdbg20.so", ERROR_MOD_NOT_FOUND},
    };
    // Every case returns no module, with the error given for it. A relative, empty or null path is
    // refused as a parameter; an absolute path that does not exist is reported as not found.
    for (const Case& c : cases) {
        EXPECT_EQ(LoadLibraryA(c.path), nullptr) << (c.path ? c.path : "null");
        EXPECT_EQ(GetLastError(), c.error) << (c.path ? c.path : "null");
    }
    // No attempt mapped the library, not even the one given by its bare name.
    EXPECT_FALSE(HvaTest::IsMappedHere(path));
}

// A thread of the module that has returned is gone before the module's image
// is unmapped, however soon after the wait the module is unloaded.
TEST(DynamicLibraries, AModuleUnloadedRightAfterItsThreadEndsIsNotUnmappedUnderIt)
{
    // Three hundred rounds of load, run and unload give a race between the thread's end and the
    // unmapping many chances to show.
    for (int round = 0; round < 300; ++round) {
        HMODULE library = LoadLibraryA(HVA_THREAD_MODULE);
        ASSERT_NE(library, nullptr);
        const auto run = reinterpret_cast<int (*)()>(GetProcAddress(library, "RunAndWaitForThread"));
        ASSERT_NE(run, nullptr);
        ASSERT_EQ(run(), 0);
        ASSERT_TRUE(FreeLibrary(library));
    }
}
