/*
 * Backs named sections with files of the named objects: CreateFileMapping and OpenFileMapping wrap
 * a CSection in a handle, MapViewOfFile maps the section's file shared and records each view, and
 * UnmapViewOfFile unmaps it. The views table holds a shared_ptr to each view's section, so a
 * section stays alive while a handle or a view remains.
 */
#include "platform/SharedMemory.h"

#include <map>
#include <memory>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/NamedObjects.h"

namespace ZorPlatform {

namespace {

constexpr const char* SECTIONS_FOLDER = "sections";

class CSection : public CKernelObject {
public:
    CNamedObjectFile file;
};

struct CViews {
    std::mutex lock;
    // Each view keeps its section, and so the name's hold, until unmapped.
    std::map<const void*, std::pair<std::size_t, std::shared_ptr<CSection>>> views;
};

CViews& Views()
{
    // Allocated once and never freed, so the table stays usable while the program exits.
    static auto* views = new CViews;
    return *views;
}

HANDLE SectionHandle(const std::shared_ptr<CSection>& section, DWORD result)
{
    HANDLE handle = CreateHandle(section, 0);
    // Set after CreateHandle, so the caller reads the creation's result, ERROR_ALREADY_EXISTS or
    // ERROR_SUCCESS.
    SetLastError(result);
    return handle;
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

} // namespace

HANDLE CreateFileMapping(DWORD size, const char16_t* name)
{
    if (!name || !*name)
        return Fail(ERROR_INVALID_NAME);
    if (size == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    auto section = std::make_shared<CSection>();
    DWORD result = section->file.Create(SECTIONS_FOLDER, name, size);
    if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS)
        return Fail(result);
    return SectionHandle(section, result);
}

HANDLE OpenFileMapping(const char16_t* name)
{
    if (!name || !*name)
        return Fail(ERROR_INVALID_NAME);
    auto section = std::make_shared<CSection>();
    // Open reports a found section as ERROR_ALREADY_EXISTS; any other result is passed on as the
    // failure.
    if (DWORD error = section->file.Open(SECTIONS_FOLDER, name); error != ERROR_ALREADY_EXISTS)
        return Fail(error);
    return SectionHandle(section, ERROR_SUCCESS);
}

void* MapViewOfFile(HANDLE handle)
{
    std::shared_ptr<CSection> section;
    if (DWORD error = ReferenceHandle(handle, 0, section); error != ERROR_SUCCESS)
        return Fail(error);
    struct stat status {};
    if (::fstat(section->file.Descriptor(), &status) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    if (status.st_size == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    // The view spans the whole file as it is now; mmap refuses length 0, hence the check above.
    const auto size = static_cast<std::size_t>(status.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, section->file.Descriptor(), 0);
    if (view == MAP_FAILED)
        return Fail(Win32ErrorFromErrno(errno));
    CViews& views = Views();
    std::lock_guard<std::mutex> guard(views.lock);
    // Recorded by address so UnmapViewOfFile finds the length munmap needs.
    views.views[view] = {size, section};
    return view;
}

BOOL UnmapViewOfFile(const void* view)
{
    std::shared_ptr<CSection> section;
    {
        CViews& views = Views();
        std::lock_guard<std::mutex> guard(views.lock);
        auto found = views.views.find(view);
        if (found == views.views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return 0;
        }
        ::munmap(const_cast<void*>(view), found->second.first);
        // Moved out so the section is released at return, after the lock is dropped.
        section = std::move(found->second.second);
        views.views.erase(found);
    }
    return 1;
}

std::string SharedMemoryFilePath(const char16_t* name)
{
    return NamedObjectPath(SECTIONS_FOLDER, name ? name : u"");
}

} // namespace ZorPlatform
