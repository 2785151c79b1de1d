// A whole file mapped read-only into memory (the credentials file, the
// compiled configuration).
#pragma once

#include <cstddef>

#include <wx/string.h>

namespace ZorAgent {

class CMappedFile {
public:
    // A new mapped file object, owned by the caller.
    static CMappedFile* Create();
    virtual ~CMappedFile() = default;

    // The view of the whole file and its size, or null (the reason is an agent
    // event); any earlier view is released first.
    virtual const void* Map(const wxString& path, size_t& size) = 0;
    // Releases the view; always true.
    virtual bool Unmap() = 0;

protected:
    const void* m_view = nullptr;
};

} // namespace ZorAgent
