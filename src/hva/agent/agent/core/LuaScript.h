// The binary interface between the agent and the script library
// (libLuaScript.so), which the agent loads at run time: the information
// object that the agent hands to every script, the script thread that the
// library returns, and the library's factory entry. Both sides compile this
// header, so it holds only abstract classes; their slot order is the
// interface, and a slot is never moved or removed.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include "rpc/base/HashMap.h"
#include "rpc/base/Runnable.h"

namespace ZorRpc {
class CSecurityConfiguration;
}

namespace ZorLua {

// What a script may learn from the agent.
class IHvaInfo {
public:
    // Called with the current security configuration (null when there is
    // none) while the agent's configuration cannot change.
    using SecurityConfigurationVisitor = void (*)(const ZorRpc::CSecurityConfiguration* configuration, void* userData);

    // The types of GetInfoString; any other type gives an empty text.
    enum EInfoType {
        INFO_BINARY_DIRECTORY = 0,
        INFO_DIAGNOSTIC_FOLDER = 1,
        INFO_QUARANTINE_FOLDER = 2,
        INFO_WORK_DIRECTORY = 3,
        INFO_DATABASE_KEY = 16,
        INFO_ANTI_MALWARE_DATABASE = 17,
        INFO_LOG_INSPECTION_DATABASE = 18,
        INFO_MAIN_DATABASE = 19,
        INFO_INTEGRITY_DATABASE = 20,
        INFO_PACKET_EVENT_LOG_FILE = 32,
        INFO_PACKET_CAPTURE_FILE = 33,
    };

    virtual void VisitSecurityConfiguration(SecurityConfigurationVisitor visitor, void* userData) = 0;
    virtual wxString GetInfoString(int type) = 0;
    // The agent is stopping: a script should end.
    virtual bool IsTerminating() = 0;
    virtual ~IHvaInfo() = default;
};

// A script run on a thread of its own: created by the factory, started and
// joined (or asked to exit) by the agent, then deleted by it.
class ILuaScriptThread : public ZorRpc::CRunnable {
public:
    virtual wxInputStream* GetScriptStream() = 0;
    // The name that the script's error texts carry; the agent leaves the
    // library's default.
    virtual void SetScriptName(const wxString& name) = 0;
    // Receives what the script prints.
    virtual wxOutputStream* GetOutputStream() = 0;
    // Null when the script was given none.
    virtual ZorRpc::MapStringToString* GetParameterMap() = 0;
    // The agent's security configuration has changed (any thread).
    virtual void OnSecurityConfigurationChanged() = 0;
    // Why the script failed; empty when it ran to its end.
    virtual wxString GetErrorText() = 0;

protected:
    ILuaScriptThread() = default;
};

} // namespace ZorLua

// The library's entry, exported under this plain name: a new thread, not yet
// started, for the script (or null). The streams, the map (may be null) and
// the information object stay the caller's unless takeOwnership is set, when
// the thread deletes the streams and the map with itself.
extern "C" __attribute__((visibility("default"))) ZorLua::ILuaScriptThread*
LuaScriptThreadFactory(wxInputStream* script, wxOutputStream* output, ZorRpc::MapStringToString* parameters,
                       ZorLua::IHvaInfo* info, bool takeOwnership);

namespace ZorLua {

using LuaScriptThreadFactoryFunction = decltype(&LuaScriptThreadFactory);
constexpr const char* LUA_SCRIPT_THREAD_FACTORY = "LuaScriptThreadFactory";

} // namespace ZorLua
