// A rule writer: one engine's part of the filter driver's rule document. The
// configuration store thread calls every writer in three passes per kernel
// update (PreUpdate, Update, PostUpdateCleanup), always with the configuration
// lock held.
#pragma once

#include <wx/string.h>

class wxTextOutputStream;

namespace ZorRpc {
class CInterfaces;
class CSecurityConfiguration;
} // namespace ZorRpc

namespace ZorAgent {

class CDriverInterface {
public:
    virtual ~CDriverInterface() = default;

    // The name that the traces show.
    virtual wxString GetName() const = 0;
    // Prepares the writer for a new document.
    virtual void PreUpdate(const ZorRpc::CSecurityConfiguration& configuration, wxTextOutputStream& stream) = 0;
    // Writes the writer's elements; true counts as a change of the rules,
    // false fails the document.
    virtual bool Update(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterfaces& interfaces,
                        wxTextOutputStream& stream) = 0;
    // Releases what the update held; false on failure.
    virtual bool PostUpdateCleanup() = 0;
};

} // namespace ZorAgent
