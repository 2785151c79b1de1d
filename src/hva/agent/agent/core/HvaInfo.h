// The information object that every script thread is given: what a script
// may learn from the agent, read from the application object at each call.
#pragma once

#include "core/LuaScript.h"

namespace ZorAgent {

class CHvaInfo : public ZorLua::IHvaInfo {
public:
    // Runs the visitor under the configuration store's lock; null without a store.
    void VisitSecurityConfiguration(SecurityConfigurationVisitor visitor, void* userData) override;
    // A folder, file or the database key by its type (ZorLua::IHvaInfo::EInfoType).
    wxString GetInfoString(int type) override;
    bool IsTerminating() override;
};

} // namespace ZorAgent
