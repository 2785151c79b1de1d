// What the log4x tests share: a library initialised for one test with its
// two types registered, a platform root of its own with the folder C:\logs,
// the library's diagnostic lines, UTF-16 property texts and a fixed clock.
#pragma once

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SystemClock.h"
#include "platform/WideText.h"
#include "support/PlatformRoot.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"

namespace Log4xTest {

// The lines the library reported through its diagnostic sink (defined by
// the test program, as a module defines it).
std::vector<std::string> DiagnosticLines();
void ClearDiagnosticLines();

// The property blob of a file appender: the UTF-16 text with its terminator.
inline std::u16string Props(const std::string& text)
{
    return ZorPlatform::Utf8ToUtf16(text);
}

inline unsigned int PropsLength(const std::u16string& props)
{
    return static_cast<unsigned int>((props.size() + 1) * sizeof(char16_t));
}

// The wall clock standing still at the time while the object lives.
class CFixedClock {
public:
    explicit CFixedClock(std::time_t time) { ZorPlatform::FixClock(time); }
    ~CFixedClock() { ZorPlatform::ReleaseClock(); }
    CFixedClock(const CFixedClock&) = delete;
    CFixedClock& operator=(const CFixedClock&) = delete;
};

class CLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        ClearDiagnosticLines();
        std::filesystem::create_directories(LogFolder());
        ASSERT_EQ(log4x_init(), LOG4X_OK);
        ASSERT_EQ(log4x_register_appender_type(__file_app_query), LOG4X_OK);
        ASSERT_EQ(log4x_register_appender_type(__ods_app_query), LOG4X_OK);
    }
    void TearDown() override { log4x_deinit(); }

    // C:\logs as the sandbox holds it.
    std::string LogFolder() const { return m_root.Directory().Path() + "/drives/c/logs"; }
    std::string LogFile(const std::string& name) const { return LogFolder() + "/" + name; }

    // A file appender in C:\logs with the rest of the property text.
    log4x_handle OpenFileAppender(const std::string& name, const std::string& rest)
    {
        const std::u16string props = Props("C:\\logs;" + rest);
        log4x_handle handle = 0;
        int error = 0;
        EXPECT_EQ(log4x_open_appender(name.c_str(), "file", props.c_str(), PropsLength(props), &handle, &error),
                  LOG4X_OK);
        EXPECT_EQ(error, 0);
        return handle;
    }

    // The configuration dump as UTF-8.
    std::string Dump()
    {
        unsigned int size = 0;
        EXPECT_EQ(log4x_get_conf_xml(nullptr, &size, nullptr), LOG4X_NO_MEMORY);
        std::u16string xml(size, u'\0');
        EXPECT_EQ(log4x_get_conf_xml(xml.data(), &size, nullptr), LOG4X_OK);
        return ZorPlatform::Utf16ToUtf8(ZorPlatform::UpToFirstZero(xml));
    }

    HvaTest::CTempPlatformRoot m_root;
};

} // namespace Log4xTest
