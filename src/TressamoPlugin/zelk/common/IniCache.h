// An INI file whose values are kept for a while: a value read once is given
// again from memory until its time to live (30 seconds unless Open sets
// another) has passed on the tick count, so pages and calls that read many
// settings do not reopen the file for each. It may be shared between threads.
#pragma once

#include <map>
#include <string>

#include "platform/WinTypes.h"
#include "zelk/common/os_CriticalSection.h"
#include "zelk/common/os_RegKey.h"

class CIniCache {
public:
    using DWORD = ZorPlatform::DWORD;

    // The mode that reads the file itself, past the cache and its lock.
    static constexpr int READ_DIRECT = 1;
    static constexpr DWORD DEFAULT_TIME_TO_LIVE = 30000;

    CIniCache();
    ~CIniCache();
    CIniCache(const CIniCache&) = delete;
    CIniCache& operator=(const CIniCache&) = delete;

    // Keeps the path, also when the file is missing (false then, and reads
    // give their defaults); seconds above 0 set the time to live. A path
    // longer than MAX_PATH_UNITS - 1 is not kept (false).
    bool Open(const char16_t* path, int seconds);
    // GetPrivateProfileInt of the file.
    int GetInt(const char16_t* section, const char16_t* key, int defaultValue, int mode);
    // GetPrivateProfileString of the file into out (size units with the NUL);
    // the units written without the NUL.
    DWORD GetString(char16_t* out, const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                    DWORD size, int mode);

    DWORD TimeToLive() const { return m_timeToLive; }

private:
    template <typename Value>
    struct CEntry {
        Value value;
        DWORD stamp;
    };

    static std::u16string CacheKey(const char16_t* section, const char16_t* key);
    bool IsFresh(DWORD stamp) const;
    int ReadInt(const char16_t* section, const char16_t* key, int defaultValue) const;

    std::u16string m_path;
    std::map<std::u16string, CEntry<int>> m_intCache;
    std::map<std::u16string, CEntry<std::u16string>> m_textCache;
    OS::CRITICAL_SECTION* m_lock = nullptr;
    DWORD m_timeToLive = DEFAULT_TIME_TO_LIVE;
};
