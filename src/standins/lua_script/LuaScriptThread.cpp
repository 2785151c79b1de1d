// The script library (libLuaScript.so) that the agent loads beside itself:
// a script thread that runs its script with Lua 5.4.
//
// What a script sees besides Lua's own libraries:
//   arg        the parameter map; a decimal key is an integer key (arg[0],
//              arg[1], ...), any other a string key (arg.k)
//   print      writes to the thread's output stream
//   hva.GetInfoString(type)              the agent's text of the type
//   hva.VisitSecurityConfiguration(f)    calls f with the agent's security
//                                        configuration as XML text, or nil
//   hva.IsTerminating()                  the agent is stopping
//   hva.WaitForConfigurationChange()     true when the agent's configuration
//                                        changed since the last call (waits
//                                        for it), false once the script is to
//                                        end
// require finds modules only in the library's own folder, and then the
// built-in "dataGen", which sets the global dataGen, whose main() runs until
// the thread is asked to exit.
// A script ends at its next line once the thread is asked to exit or the
// agent stops.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <wx/mstream.h>

#include "core/LuaScript.h"
#include "platform/Module.h"
#include "rpc/config/SecurityConfiguration.h"

namespace ZorLua {

namespace {

// How often a wait for a configuration change looks at the agent's
// terminating flag, which wakes no one.
constexpr unsigned long TERMINATION_CHECK_MS = 1000;

// The generator's script calls dataGen.main() after its require: the module
// sets its global.
constexpr char BUILT_IN_DATA_GEN[] =
    "dataGen = {}\n"
    "function dataGen.main()\n"
    "  while hva.WaitForConfigurationChange() do end\n"
    "end\n"
    "return dataGen\n";

// The folder of this library, whose own data lies in its image.
std::string LibraryFolder()
{
    const std::string path = ZorPlatform::GetModuleFileNameOf(BUILT_IN_DATA_GEN);
    return path.substr(0, path.rfind('/'));
}

// A number's own text ("0", "12", not "012"), small enough for an int.
bool IsDecimal(const std::string& text)
{
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos &&
           (text == "0" || text[0] != '0');
}

class CLuaScriptThread final : public ILuaScriptThread {
public:
    CLuaScriptThread(wxInputStream* script, wxOutputStream* output, ZorRpc::MapStringToString* parameters,
                     IHvaInfo* info, bool takeOwnership)
        : m_script(script), m_output(output), m_parameters(parameters), m_info(info), m_owner(takeOwnership)
    {
    }
    ~CLuaScriptThread() override
    {
        if (m_owner) {
            delete m_script;
            delete m_output;
            delete m_parameters;
        }
    }

    const char* GetName() override { return "CLuaScriptThread"; }
    wxInputStream* GetScriptStream() override { return m_script; }
    void SetScriptName(const wxString& name) override { m_scriptName = name.utf8_string(); }
    wxOutputStream* GetOutputStream() override { return m_output; }
    ZorRpc::MapStringToString* GetParameterMap() override { return m_parameters; }
    void OnSecurityConfigurationChanged() override
    {
        ++m_configurationChanges;
        Awaken();
    }
    wxString GetErrorText() override { return wxString::FromUTF8(m_errorText.c_str()); }

    // The script should end now.
    bool StopRequested() { return TestDestroy(0) || (m_info && m_info->IsTerminating()); }
    bool WaitForConfigurationChange();
    IHvaInfo* Info() const { return m_info; }
    void Write(const char* text, size_t length)
    {
        if (m_output)
            m_output->Write(text, length);
    }

protected:
    void OnRun() override;

private:
    std::string ReadScript();
    void SetUp(lua_State* state);
    void PushParameters(lua_State* state);

    wxInputStream* const m_script;
    wxOutputStream* const m_output;
    ZorRpc::MapStringToString* const m_parameters;
    IHvaInfo* const m_info;
    const bool m_owner;
    std::string m_scriptName = "script";
    std::string m_errorText;
    std::atomic<unsigned> m_configurationChanges{0};
    unsigned m_seenChanges = 0;
};

// The functions below are called by Lua, whose errors unwind with longjmp:
// no object with a destructor may live in them across a Lua call that can
// raise an error, but for the pushing of a copied text, which fails only
// for lack of memory.

CLuaScriptThread& Self(lua_State* state)
{
    return **static_cast<CLuaScriptThread**>(lua_getextraspace(state));
}

void StopAtNextLine(lua_State* state, lua_Debug*)
{
    // Without a position: the line it stops at is of no interest.
    if (Self(state).StopRequested()) {
        lua_pushliteral(state, "script stopped: the agent asked it to exit");
        lua_error(state);
    }
}

int LuaPrint(lua_State* state)
{
    const int count = lua_gettop(state);
    luaL_Buffer line;
    luaL_buffinit(state, &line);
    for (int i = 1; i <= count; ++i) {
        if (i > 1)
            luaL_addchar(&line, '\t');
        luaL_tolstring(state, i, nullptr);
        luaL_addvalue(&line);
    }
    luaL_addchar(&line, '\n');
    luaL_pushresult(&line);
    size_t length = 0;
    const char* text = lua_tolstring(state, -1, &length);
    Self(state).Write(text, length);
    return 0;
}

int LuaGetInfoString(lua_State* state)
{
    const lua_Integer type = luaL_checkinteger(state, 1);
    IHvaInfo* info = Self(state).Info();
    {
        const std::string text = info ? info->GetInfoString(static_cast<int>(type)).utf8_string() : std::string();
        lua_pushlstring(state, text.data(), text.size());
    }
    return 1;
}

void CopyConfigurationXml(const ZorRpc::CSecurityConfiguration* configuration, void* userData)
{
    if (!configuration)
        return;
    wxMemoryOutputStream xml;
    configuration->ToXML(xml);
    auto* text = static_cast<std::string*>(userData);
    text->assign(static_cast<const char*>(xml.GetOutputStreamBuffer()->GetBufferStart()), xml.GetLength());
}

// The text is copied under the agent's configuration lock; the script's
// function runs after it is released, so that no script holds the lock.
void PushConfigurationXml(lua_State* state)
{
    IHvaInfo* info = Self(state).Info();
    std::string xml;
    if (info)
        info->VisitSecurityConfiguration(CopyConfigurationXml, &xml);
    if (xml.empty())
        lua_pushnil(state);
    else
        lua_pushlstring(state, xml.data(), xml.size());
}

int LuaVisitSecurityConfiguration(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TFUNCTION);
    lua_settop(state, 1);
    PushConfigurationXml(state);
    lua_call(state, 1, LUA_MULTRET);
    return lua_gettop(state);
}

int LuaIsTerminating(lua_State* state)
{
    IHvaInfo* info = Self(state).Info();
    lua_pushboolean(state, info && info->IsTerminating());
    return 1;
}

int LuaWaitForConfigurationChange(lua_State* state)
{
    lua_pushboolean(state, Self(state).WaitForConfigurationChange());
    return 1;
}

int FindBuiltInModule(lua_State* state)
{
    const char* name = luaL_checkstring(state, 1);
    if (std::strcmp(name, "dataGen") != 0) {
        lua_pushfstring(state, "no built-in module '%s'", name);
        return 1;
    }
    if (luaL_loadbufferx(state, BUILT_IN_DATA_GEN, sizeof BUILT_IN_DATA_GEN - 1, "=dataGen", "t") != LUA_OK)
        return lua_error(state);
    lua_pushliteral(state, ":built-in:");
    return 2;
}

bool CLuaScriptThread::WaitForConfigurationChange()
{
    while (!StopRequested()) {
        const unsigned changes = m_configurationChanges;
        if (changes != m_seenChanges) {
            m_seenChanges = changes;
            return true;
        }
        TestDestroy(TERMINATION_CHECK_MS);
    }
    return false;
}

std::string CLuaScriptThread::ReadScript()
{
    std::string text;
    if (!m_script)
        return text;
    char buffer[4096];
    do {
        m_script->Read(buffer, sizeof buffer);
        text.append(buffer, m_script->LastRead());
    } while (m_script->LastRead() > 0);
    return text;
}

void CLuaScriptThread::PushParameters(lua_State* state)
{
    lua_newtable(state);
    if (!m_parameters)
        return;
    for (const auto& [key, value] : *m_parameters) {
        const std::string name = key.utf8_string();
        if (IsDecimal(name))
            lua_pushinteger(state, std::atoi(name.c_str()));
        else
            lua_pushlstring(state, name.data(), name.size());
        const std::string text = value.utf8_string();
        lua_pushlstring(state, text.data(), text.size());
        lua_settable(state, -3);
    }
}

void CLuaScriptThread::SetUp(lua_State* state)
{
    *static_cast<CLuaScriptThread**>(lua_getextraspace(state)) = this;
    luaL_openlibs(state);
    lua_register(state, "print", LuaPrint);
    PushParameters(state);
    lua_setglobal(state, "arg");

    static const luaL_Reg hva[] = {{"GetInfoString", LuaGetInfoString},
                                   {"VisitSecurityConfiguration", LuaVisitSecurityConfiguration},
                                   {"IsTerminating", LuaIsTerminating},
                                   {"WaitForConfigurationChange", LuaWaitForConfigurationChange},
                                   {nullptr, nullptr}};
    luaL_newlib(state, hva);
    lua_setglobal(state, "hva");

    // Modules come from the library's folder only, never from the agent's
    // current folder or the system's Lua paths; C modules not at all.
    lua_getglobal(state, "package");
    const std::string path = LibraryFolder() + "/?.lua";
    lua_pushlstring(state, path.data(), path.size());
    lua_setfield(state, -2, "path");
    lua_pushliteral(state, "");
    lua_setfield(state, -2, "cpath");
    lua_getfield(state, -1, "searchers");
    lua_pushcfunction(state, FindBuiltInModule);
    lua_rawseti(state, -2, static_cast<lua_Integer>(lua_rawlen(state, -2) + 1));
    lua_pop(state, 2);

    lua_sethook(state, StopAtNextLine, LUA_MASKLINE, 0);
}

void CLuaScriptThread::OnRun()
{
    std::unique_ptr<lua_State, decltype(&lua_close)> state(luaL_newstate(), lua_close);
    if (!state) {
        m_errorText = "not enough memory for the script";
        return;
    }
    const std::string script = ReadScript();
    const std::string chunkName = "=" + m_scriptName;
    SetUp(state.get());
    // A script is text: a precompiled chunk is refused.
    if (luaL_loadbufferx(state.get(), script.data(), script.size(), chunkName.c_str(), "t") != LUA_OK ||
        lua_pcall(state.get(), 0, 0, 0) != LUA_OK) {
        const char* error = lua_tostring(state.get(), -1);
        m_errorText = error ? error : "script error";
    }
}

} // namespace

} // namespace ZorLua

#ifndef LUA_SCRIPT_WITHOUT_FACTORY
ZorLua::ILuaScriptThread* LuaScriptThreadFactory(wxInputStream* script, wxOutputStream* output,
                                                 ZorRpc::MapStringToString* parameters, ZorLua::IHvaInfo* info,
                                                 bool takeOwnership)
{
    return new (std::nothrow) ZorLua::CLuaScriptThread(script, output, parameters, info, takeOwnership);
}
#endif
