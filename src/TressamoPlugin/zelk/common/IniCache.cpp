/*
 * Serves GetPrivateProfileInt and GetPrivateProfileString reads of one INI file from two maps
 * keyed by "section:key", each entry stamped with the tick count at which it was read. Any mode
 * other than READ_DIRECT takes the critical section, then returns a fresh entry or reads the file
 * and stores the result with a new stamp. Open must be called first so that m_path names the file;
 * the lock is created in the constructor and deleted in the destructor.
 */
#include "zelk/common/IniCache.h"

#include <algorithm>

#include "platform/FileAttributeFlags.h"
#include "platform/ProfileFiles.h"
#include "platform/TickCount.h"
#include "platform/WindowsPaths.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/os_String.h"

using namespace ZorPlatform;

namespace {

bool FileExists(const std::u16string& windowsPath)
{
    std::string path;
    // The Windows path is mapped to the platform's own path before its attributes are asked for; a
    // path that does not map counts as missing.
    return MapWindowsPath(windowsPath, path) == ERROR_SUCCESS && GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

CIniCache::CIniCache()
{
    OS::SafeInitializeCriticalSection(&m_lock);
}

CIniCache::~CIniCache()
{
    OS::SafeDeleteCriticalSection(&m_lock);
}

bool CIniCache::Open(const char16_t* path, int seconds)
{
    m_path = OS::MakeWString(path);
    // An overlong path is cleared so later reads use an empty file name rather than the refused
    // path.
    if (m_path.size() >= OS::MAX_PATH_UNITS) {
        WriteDebugLogNoSource(69, u"CIniCache::Open: the path %s is longer than %d characters", m_path.c_str(),
                              static_cast<int>(OS::MAX_PATH_UNITS - 1));
        m_path.clear();
        return false;
    }
    // m_path is kept even for a missing file, and the time to live is then left unchanged.
    if (!FileExists(m_path))
        return false;
    // Zero or negative seconds keep the current time to live; 45 gives 45000 ms.
    if (seconds > 0)
        m_timeToLive = static_cast<DWORD>(seconds) * 1000;
    return true;
}

int CIniCache::GetInt(const char16_t* section, const char16_t* key, int defaultValue, int mode)
{
    if (mode == READ_DIRECT)
        return ReadInt(section, key, defaultValue);
    // The guard is told whether entering the critical section returned 0, and it covers both the
    // lookup and the store below.
    const OS::CCriticalSectionLock lock(OS::SafeEnterCriticalSection(m_lock) == 0, m_lock);
    const std::u16string cacheKey = CacheKey(section, key);
    auto entry = m_intCache.find(cacheKey);
    // A stale entry is not removed; it is overwritten by the fresh read below.
    if (entry != m_intCache.end() && IsFresh(entry->second.stamp))
        return entry->second.value;
    const int value = ReadInt(section, key, defaultValue);
    m_intCache[cacheKey] = CEntry<int>{value, GetTickCount()};
    return value;
}

CIniCache::DWORD CIniCache::GetString(char16_t* out, const char16_t* section, const char16_t* key,
                                      const char16_t* defaultValue, DWORD size, int mode)
{
    if (!out || size == 0)
        return 0;
    if (mode == READ_DIRECT)
        return GetPrivateProfileString(section, key, defaultValue, out, size, m_path.c_str());
    const OS::CCriticalSectionLock lock(OS::SafeEnterCriticalSection(m_lock) == 0, m_lock);
    const std::u16string cacheKey = CacheKey(section, key);
    auto entry = m_textCache.find(cacheKey);
    if (entry != m_textCache.end() && IsFresh(entry->second.stamp)) {
        // A cached text longer than the caller's buffer is cut to size - 1 units.
        const DWORD copied = static_cast<DWORD>(std::min<size_t>(entry->second.value.size(), size - 1));
        std::copy_n(entry->second.value.begin(), copied, out);
        out[copied] = u'\0';
        return copied;
    }
    const DWORD copied = GetPrivateProfileString(section, key, defaultValue, out, size, m_path.c_str());
    // The stored text is what fitted this call's buffer, and when the key is missing the default
    // is stored as its value.
    m_textCache[cacheKey] = CEntry<std::u16string>{std::u16string(out, copied), GetTickCount()};
    return copied;
}

std::u16string CIniCache::CacheKey(const char16_t* section, const char16_t* key)
{
    return OS::MakeWString(section) + u":" + OS::MakeWString(key);
}

bool CIniCache::IsFresh(DWORD stamp) const
{
    // Unsigned subtraction keeps the age right across the tick count's wrap: stamp 0xFFFFFF00 and
    // now 0x100 give 512 ms.
    return static_cast<DWORD>(GetTickCount() - stamp) <= m_timeToLive;
}

int CIniCache::ReadInt(const char16_t* section, const char16_t* key, int defaultValue) const
{
    return static_cast<int>(GetPrivateProfileInt(section, key, defaultValue, m_path.c_str()));
}
