/*
 * Loads the update library from a folder, binds its entries by name into one process-wide table,
 * and counts the loads not yet released. The last release unloads the library and clears the
 * table. QKuLoader_Load and QKuLoader_Release change that state only while holding a named mutex
 * built from the process id. Each wrapper takes one reference through CLibraryUse, so it works
 * only while some caller has loaded the library with a folder. QKuCreateContext and
 * QKuReleaseContext read the table without the mutex or a reference. QKuLoader_JoinPath builds the
 * library file's path and can also be called on its own.
 */
#include "zelk/common/QKuLoader.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/DynamicLibraries.h"
#include "platform/Environment.h"
#include "platform/NamedMutex.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

namespace {

// The entries, in binding order; all but "QKuClearCacheEx" must be there.
const char* const ENTRY_NAMES[] = {
    "QKuGetVersion", "QKuUpdate", "QKuDuplicate", "QKuRollback", "QKuIsRollbackable", "QKuGetErrorString",
    "QKuSetProperty", "QKuGetConfig", "QKuSetConfig", "QKuGetRollbackInfo", "QKuGetServer", "QKuMakeVersionString",
    "QKuMakeVersion", "QKuClearCache", "QKuGetPatternVer", "QKuGetEngineVer", "QKuGetPatternVerEx", "QKuGetEngineVerEx",
    "CreateServerIni", "QKuGetPatchInfo", "SetImpersonateHandle", "QKuCreateContext", "QKuReleaseContext",
    "QKuMakeVersionBuildString", "QKuMakeVersionBuild", "QKuUpdateEx", "QKuGetRollbackInfoEx", "QKuRollbackEx",
    "QKuGetPatchInfoEx", "QKuSetPropertyEx", "QKuGetPropertyEx", "QKuAddTrusted", "QKuDelTrusted", "QKuEnumTrustedInfo",
    "QKuDmpTrusted", "QKuClearCacheEx", "QKuGetLastError", "QKuDuplicateEx", "QKuGetUpdateInfo", "QKuGetServerInfo",
    "QKuMakeKromletPtnVersion", "QKuMakeKromletPtnVersionString", "QKuReloadSetting", "QKuGetIncrementalInfo",
    "QKuUnpublished",
};
// ENTRY_COUNT sizes the table of bound entries; each EntryIndex value must equal its name's
// position in ENTRY_NAMES, e.g. 6 is "QKuSetProperty".
constexpr std::size_t ENTRY_COUNT = std::size(ENTRY_NAMES);
const char* const OPTIONAL_ENTRY = "QKuClearCacheEx";

enum EntryIndex : std::size_t {
    SET_PROPERTY = 6,
    CREATE_CONTEXT = 21,
    RELEASE_CONTEXT = 22,
    MAKE_VERSION_BUILD_STRING = 23,
    MAKE_VERSION_BUILD = 24,
    GET_LAST_ERROR = 36,
    DUPLICATE_EX = 37,
};

// The loader's mutex wait when no setting shortens it.
constexpr unsigned DEFAULT_MUTEX_WAIT_MS = 60000;
const char* const MUTEX_WAIT_SETTING = "HVA_QKU_LOADER_WAIT_MS";

// Changed only under the loader mutex.
struct CLoaderState {
    // Null while unloaded, when loads is 0 as well; the first successful load sets loads to 1.
    HMODULE library = nullptr;
    unsigned loads = 0;
    // Parallel to ENTRY_NAMES; only the optional entry may stay null while the library is loaded.
    FARPROC entries[ENTRY_COUNT] = {};
};

CLoaderState g_loader;

template <typename Entry>
Entry BoundEntry(EntryIndex index)
{
    // Reads the slot without the mutex; every slot is null while unloaded, so callers that may run
    // then must test the result.
    return reinterpret_cast<Entry>(g_loader.entries[index]);
}

// The loader mutex of this process ("QK_QF_%s_%x" with "///LOADER"). Mutex
// names are file names here, so each slash becomes "_".
std::string LoaderMutexName()
{
    char name[260];
    // The process id in hexadecimal makes the name differ between processes, so loaders in
    // separate processes do not wait on each other.
    std::snprintf(name, sizeof name, "QK_QF_%s_%x", "///LOADER", static_cast<unsigned>(::getpid()));
    std::string text = name;
    // With the fixed text "///LOADER", process 0x1a2b gets "QK_QF____LOADER_1a2b".
    for (char& c : text) {
        if (c == '\\' || c == '/')
            c = '_';
    }
    return text;
}

// Holds the loader mutex for a scope.
class CLoaderLock {
public:
    CLoaderLock()
    {
        // Acquire runs only after Open succeeded, waiting as long as the HVA_QKU_LOADER_WAIT_MS
        // setting gives, DEFAULT_MUTEX_WAIT_MS by default; any failure leaves m_taken false and
        // callers then leave the state alone.
        m_taken = m_mutex.Open(LoaderMutexName()) == ERROR_SUCCESS &&
                  IsTaken(m_mutex.Acquire(MillisecondsSetting(MUTEX_WAIT_SETTING, DEFAULT_MUTEX_WAIT_MS)));
    }
    ~CLoaderLock()
    {
        if (m_taken)
            m_mutex.Release();
        // Close runs even when acquiring failed, since Open may still have succeeded.
        m_mutex.Close();
    }
    CLoaderLock(const CLoaderLock&) = delete;
    CLoaderLock& operator=(const CLoaderLock&) = delete;

    bool Taken() const { return m_taken; }

private:
    CNamedMutex m_mutex;
    bool m_taken = false;
};

void Unload()
{
    if (g_loader.library)
        FreeLibrary(g_loader.library);
    // Resetting the whole state clears loads and every bound entry, so a later BoundEntry returns
    // null rather than an address in the freed library.
    g_loader = CLoaderState();
}

bool IsEmpty(const char* text)
{
    return !text || !*text;
}

// The Linux path of an existing folder given as an absolute Windows path text.
bool FolderExists(const std::string& folder, std::string& linuxPath)
{
    struct stat status {};
    // The text is converted to UTF-16 and mapped to a Linux path, which must name a directory; a
    // file or an unmapped path fails.
    return MapWindowsPath(Utf8ToUtf16(folder), linuxPath) == ERROR_SUCCESS && ::stat(linuxPath.c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode);
}

// Loads the library file of the folder unless others than its owner may
// change it: code they could swap in would run in this process.
HMODULE LoadFromFolder(const std::string& folder)
{
    char joined[QKU_PATH_SIZE];
    std::string path;
    struct stat status {};
    // A join that does not fit QKU_PATH_SIZE, an unmapped path, a missing file or one writable by
    // group or others all give null, which LoadLocked reports as QKU_LOAD_NOT_LOADED.
    if (QKuLoader_JoinPath(folder.c_str(), UPDATE_LIBRARY_FILE, joined, sizeof joined) != 0 ||
        MapWindowsPath(Utf8ToUtf16(joined), path) != ERROR_SUCCESS || ::stat(path.c_str(), &status) != 0 ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return nullptr;
    return LoadLibraryA(path.c_str());
}

bool BindEntries()
{
    for (std::size_t index = 0; index < ENTRY_COUNT; ++index) {
        // Binding stops at the first missing required entry; later slots stay null and the caller
        // unloads, which clears them all.
        g_loader.entries[index] = GetProcAddress(g_loader.library, ENTRY_NAMES[index]);
        if (!g_loader.entries[index] && std::strcmp(ENTRY_NAMES[index], OPTIONAL_ENTRY) != 0)
            return false;
    }
    return true;
}

DWORD LoadLocked(const char* libraryFolder, const char* pathFolder)
{
    // Already loaded: both folders are ignored and only a reference is added.
    if (g_loader.library) {
        ++g_loader.loads;
        return QKU_LOAD_OK;
    }
    std::string ignored;
    // Null and empty are treated alike and fail with QKU_LOAD_BAD_LIBRARY_FOLDER, which is why
    // CLibraryUse's load with no folders succeeds only when the library is loaded already.
    const std::string folder = IsEmpty(libraryFolder) ? std::string() : libraryFolder;
    if (folder.empty() || !FolderExists(folder, ignored))
        return QKU_LOAD_BAD_LIBRARY_FOLDER;
    // Without a path folder, the library folder serves as both.
    const std::string paths = IsEmpty(pathFolder) ? folder : std::string(pathFolder);
    if (!FolderExists(paths, ignored))
        return QKU_LOAD_BAD_PATH_FOLDER;
    g_loader.library = LoadFromFolder(folder);
    if (!g_loader.library && folder.size() < QKU_PATH_SIZE)
        g_loader.library = LoadFromFolder(folder + "\\");
    if (!g_loader.library)
        return QKU_LOAD_NOT_LOADED;
    // Every failure after the library is in memory unloads it, so a failed load leaves no library
    // and loads at 0.
    if (!BindEntries()) {
        Unload();
        return QKU_LOAD_ENTRY_MISSING;
    }
    const auto setProperty = BoundEntry<QKuSetPropertyEntry>(SET_PROPERTY);
    // The library is given both folders before the load counts; false from either call unloads it.
    if (!setProperty("QuenfeldLib_FromLoader", folder.c_str())) {
        Unload();
        return QKU_LOAD_LIBRARY_PROPERTY_REFUSED;
    }
    if (!setProperty("QuenfeldPath_FromLoader", paths.c_str())) {
        Unload();
        return QKU_LOAD_PATH_PROPERTY_REFUSED;
    }
    // Set rather than incremented, since this point is reached only from the unloaded state.
    g_loader.loads = 1;
    return QKU_LOAD_OK;
}

// One reference for a wrapper's call.
class CLibraryUse {
public:
    // Passing no folders only adds a reference to a library already loaded; Release runs only when
    // that reference was taken, keeping the count balanced, e.g. loads 2 becomes 3 during the call
    // and 2 again after.
    CLibraryUse() : m_loaded(QKuLoader_Load(nullptr, nullptr) == QKU_LOAD_OK) {}
    ~CLibraryUse()
    {
        if (m_loaded)
            QKuLoader_Release();
    }
    CLibraryUse(const CLibraryUse&) = delete;
    CLibraryUse& operator=(const CLibraryUse&) = delete;

    bool Loaded() const { return m_loaded; }

private:
    bool m_loaded;
};

bool StartsWithIgnoringCase(const char* text, const char* prefix)
{
    return ::strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

DWORD QKuLoader_Load(const char* libraryFolder, const char* pathFolder)
{
    CLoaderLock lock;
    if (!lock.Taken())
        return QKU_LOAD_MUTEX_FAILED;
    return LoadLocked(libraryFolder, pathFolder);
}

void QKuLoader_Release()
{
    CLoaderLock lock;
    // A release with no outstanding load is ignored, so loads never wraps below 0.
    if (!lock.Taken() || g_loader.loads == 0)
        return;
    if (--g_loader.loads == 0)
        Unload();
}

unsigned QKuLoader_LoadCount()
{
    CLoaderLock lock;
    // Also 0 when the mutex could not be taken, so 0 alone does not prove the library is unloaded.
    return lock.Taken() ? g_loader.loads : 0;
}

void QKuLoader_MakeVersionBuildString(DWORD version, DWORD build, DWORD reserved, char* buffer, DWORD size)
{
    CLibraryUse use;
    if (use.Loaded())
        BoundEntry<QKuMakeVersionBuildStringEntry>(MAKE_VERSION_BUILD_STRING)(version, build, reserved, buffer, size);
}

QKU_VERSION QKuLoader_MakeVersionBuild(const char* text)
{
    CLibraryUse use;
    // A value-initialised record, all zero, when no reference could be taken.
    return use.Loaded() ? BoundEntry<QKuMakeVersionBuildEntry>(MAKE_VERSION_BUILD)(text) : QKU_VERSION{};
}

DWORD QKuLoader_DuplicateEx(BYTE* items, DWORD count, BYTE* source, DWORD reserved1, QKuProgress progress,
                            DWORD reserved2, void* context, DWORD reserved3)
{
    CLibraryUse use;
    if (!use.Loaded())
        return QKU_NOT_LOADED_RESULT;
    return BoundEntry<QKuDuplicateExEntry>(DUPLICATE_EX)(items, count, source, reserved1, progress, reserved2, context,
                                                         reserved3);
}

DWORD QKuLoader_GetLastError(BYTE* errorRecord, void* context)
{
    CLibraryUse use;
    return use.Loaded() ? BoundEntry<QKuGetLastErrorEntry>(GET_LAST_ERROR)(errorRecord, context) : QKU_NOT_LOADED_RESULT;
}

void* QKuCreateContext(DWORD flags)
{
    // Neither the mutex nor a reference is taken here: the caller must keep the library loaded
    // while the context is in use.
    const auto create = BoundEntry<QKuCreateContextEntry>(CREATE_CONTEXT);
    return create ? create(flags) : nullptr;
}

void QKuReleaseContext(void* context)
{
    if (const auto release = BoundEntry<QKuReleaseContextEntry>(RELEASE_CONTEXT))
        release(context);
}

// The ANSI code page is UTF-8 here: no byte of a multi-byte character is a
// separator, so every "\" or "/" byte is one.
std::size_t QKuLoader_JoinPath(const char* folder, const char* name, char* out, std::size_t size)
{
    // Only one leading separator of the name is dropped.
    if (*name == '\\' || *name == '/')
        ++name;
    // A URL folder joins with "/" and turns every "\" into "/"; any other folder does the reverse.
    const bool url = (StartsWithIgnoringCase(folder, "http://") || StartsWithIgnoringCase(folder, "https://") ||
                      StartsWithIgnoringCase(folder, "ftp://")) &&
                     std::strncmp(folder, "\\\\", 2) != 0;
    const char separator = url ? '/' : '\\';
    const char other = url ? '\\' : '/';
    std::string joined = folder;
    // A separator is added only when the folder has no trailing one: "C:\App" with "/lib.dll" and
    // "C:\App\" with "lib.dll" both give "C:\App\lib.dll".
    if (joined.empty() || (joined.back() != '\\' && joined.back() != '/'))
        joined += separator;
    joined += name;
    for (char& c : joined) {
        if (c == other)
            c = separator;
    }
    // A size of 0 only asks for the room needed: the joined length plus the NUL.
    if (size == 0)
        return joined.size() + 1;
    // Copies what fits and always terminates: a 14-byte join into size 10 copies 9 bytes and
    // returns 15, while a join that fits returns 0.
    const std::size_t copied = std::min(joined.size(), size - 1);
    std::memcpy(out, joined.data(), copied);
    out[copied] = '\0';
    return joined.size() < size ? 0 : joined.size() + 1;
}
