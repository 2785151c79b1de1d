// The script library binding in process: the stand-in libLuaScript.so loaded
// by the application object, the information object that scripts are given,
// how a script ends, and the test-mode data generator.
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "AgentTestSupport.h"
#include "ConfigurationStoreSupport.h"
#include "core/HvaInfo.h"
#include "core/LuaScript.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace HvaTest {
namespace {

const char MISSING_ENTRY[] = "LuaScriptThreadFactory entry point not found in LuaScript library";

// Exposes m_terminating so a test can make the agent look as if it were stopping. A looping script
// then ends, and the driver-log info strings go empty, without shutting the application down.
class CScriptApp : public ZorAgent::CAgentApp {
public:
    void SetTerminatingFlag(bool terminating) { m_terminating = terminating; }
};

// What a script printed, readable while the script still runs.
class CRecordingOutputStream : public wxOutputStream {
public:
    // Copies the text under the lock, because OnSysWrite runs on the script's thread while the
    // test thread reads.
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }
    // Polls Text until part appears anywhere in it. Gives false if WaitUntil gives up first.
    bool WaitFor(const std::string& part) const
    {
        return WaitUntil([&] { return Text().find(part) != std::string::npos; });
    }

protected:
    // Keeps every byte and reports the whole size as written, so the stream never sees a short
    // write.
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_text.append(static_cast<const char*>(buffer), size);
        return size;
    }

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

// A script with its streams, as a caller of CreateLuaScriptThread keeps them.
class CScript {
public:
    // The members are built in declaration order. m_text exists before m_in points into it, and
    // m_thread is made last. m_thread is also destroyed first, before the streams it was given.
    // The thread may be null when the library does not load; Run asserts on that.
    CScript(ZorAgent::CAgentApp& app, const std::string& text, ZorRpc::MapStringToString* parameters = nullptr)
        : m_text(text), m_in(m_text.data(), m_text.size()), m_thread(app.CreateLuaScriptThread(&m_in, &m_out, parameters))
    {
    }
    ZorLua::ILuaScriptThread* Thread() const { return m_thread.get(); }
    const CRecordingOutputStream& Output() const { return m_out; }
    // Runs the script to its end.
    void Run()
    {
        // A failed ASSERT here returns only from Run, not from the calling test, so the test's
        // later expectations on output and error text report the failure instead.
        ASSERT_TRUE(m_thread);
        ASSERT_TRUE(m_thread->start());
        m_thread->join();
    }
    // Only polls isRunning. The caller still has to join the thread afterwards.
    bool WaitForEnd() const
    {
        return WaitUntil([this] { return !m_thread->isRunning(); });
    }

private:
    std::string m_text;
    wxMemoryInputStream m_in;
    CRecordingOutputStream m_out;
    std::unique_ptr<ZorLua::ILuaScriptThread> m_thread;
};

class ScriptLibrary : public CAgentAppFixtureOf<CScriptApp> {
protected:
    // Every test starts on the built library, before any thread is created. Tests that need
    // another library call UseLibrary again.
    void SetUp() override
    {
        CAgentAppFixtureOf<CScriptApp>::SetUp();
        UseLibrary(HVA_SCRIPT_LIBRARY);
    }
    // Changes only scriptLibrary. It copies the current paths and writes them back, so the other
    // folders stay as the fixture set them.
    void UseLibrary(const std::string& library)
    {
        ZorAgent::CAgentPaths paths = App().Paths();
        paths.scriptLibrary = wxString::FromUTF8(library.c_str());
        App().SetPaths(paths);
    }
    static std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }
};

struct CScriptCase {
    const char* script;
    const char* output;
    // The error check compares only this prefix. An empty prefix also demands that there be no
    // error at all.
    const char* error;  // the start of the error text; empty when none
};

TEST_F(ScriptLibrary, ScriptsRunWithTheirParametersAndPrintToTheirOutput)
{
    // Keys "0" to "2" appear to the script as arg[0] to arg[2], and "k" as arg.k. No key "3" is
    // given, so arg[3] prints nil. The first case's output shows this.
    ZorRpc::MapStringToString parameters;
    parameters[wxS("0")] = wxS("x.lua");
    parameters[wxS("1")] = wxS("a");
    parameters[wxS("2")] = wxString::FromUTF8("\xc3\xa9t\xc3\xa9");
    parameters[wxS("k")] = wxS("v w");
    const CScriptCase cases[] = {
        {"print(arg[0], arg[1], arg[2], arg.k, arg[3])", "x.lua\ta\t\xc3\xa9t\xc3\xa9\tv w\tnil\n", ""},
        {"print() print(1, true, nil)", "\n1\ttrue\tnil\n", ""},
        {"print('before') error('boom')", "before\n", "script:1: boom"},
        {"print('never'", "", "script:1: ')' expected"},
        {"print(setmetatable({}, {__tostring = function() error('no text') end}))", "", "script:1: no text"},
        // Precompiled chunks are refused: only script text runs.
        {"\x1bLua", "", "attempt to load a binary chunk"},
        // Modules come from the library's folder only, never from the
        // current folder or the system's paths.
        {"require('socket')", "", "script:1: module 'socket' not found:"},
        {"", "", ""},
    };
    // Each case gets a fresh thread with the same parameters, so no state from one script reaches
    // the next.
    for (const CScriptCase& c : cases) {
        CScript script(App(), c.script, &parameters);
        script.Run();
        EXPECT_EQ(script.Output().Text(), c.output) << c.script;
        const std::string error = Utf8(script.Thread()->GetErrorText());
        // With an empty c.error, substr(0, 0) is "" and this always passes; the next line then
        // requires the error text to be empty.
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.script << "\n" << error;
        EXPECT_EQ(error.empty(), *c.error == '\0') << c.script << "\n" << error;
        // The module-not-found message lists the places searched. Neither the current folder nor a
        // system path may be among them.
        EXPECT_EQ(error.find("./socket"), std::string::npos) << error;
        EXPECT_EQ(error.find("/usr/"), std::string::npos) << error;
    }
}

TEST_F(ScriptLibrary, TheThreadKeepsWhatItWasGiven)
{
    ZorRpc::MapStringToString parameters;
    // This thread is never started; only what its getters hand back is checked.
    wxMemoryInputStream in("", 0);
    CRecordingOutputStream out;
    std::unique_ptr<ZorLua::ILuaScriptThread> withMap(App().CreateLuaScriptThread(&in, &out, &parameters));
    ASSERT_TRUE(withMap);
    EXPECT_EQ(withMap->GetScriptStream(), &in);
    EXPECT_EQ(withMap->GetOutputStream(), &out);
    EXPECT_EQ(withMap->GetParameterMap(), &parameters);
    std::unique_ptr<ZorLua::ILuaScriptThread> withoutMap(App().CreateLuaScriptThread(&in, &out, nullptr));
    ASSERT_TRUE(withoutMap);
    EXPECT_EQ(withoutMap->GetParameterMap(), nullptr);
    // Without a map the script's arguments are an empty table.
    CScript script(App(), "print(#arg, next(arg))");
    script.Run();
    EXPECT_EQ(script.Output().Text(), "0\tnil\n");
}

TEST_F(ScriptLibrary, ALibraryThatDoesNotLoadIsSilentAndTriedAgain)
{
    // The first attempt finds no file at all, and the second finds a file that is not a library.
    // Both give null and log nothing. The real library is then copied to the same path and loads,
    // so the earlier failure was not kept.
    CTempDir folder;
    const std::string library = folder.File("libLuaScript.so");
    UseLibrary(library);
    wxMemoryInputStream in("", 0);
    CRecordingOutputStream out;
    {
        CLogCapture log;
        EXPECT_EQ(App().CreateLuaScriptThread(&in, &out, nullptr), nullptr);
        WriteFileBytes(library, "not a library\n");
        EXPECT_EQ(App().CreateLuaScriptThread(&in, &out, nullptr), nullptr);
        wxLog::FlushActive();
        EXPECT_TRUE(log.Records().empty());
    }
    std::filesystem::copy_file(HVA_SCRIPT_LIBRARY, library, std::filesystem::copy_options::overwrite_existing);
    CScript script(App(), "print('loaded')");
    script.Run();
    EXPECT_EQ(script.Output().Text(), "loaded\n");
}

TEST_F(ScriptLibrary, ALibraryWithoutTheEntryIsReportedAtEachAttempt)
{
    UseLibrary(HVA_SCRIPT_LIBRARY_WITHOUT_FACTORY);
    wxMemoryInputStream in("", 0);
    CRecordingOutputStream out;
    CLogCapture log;
    // Unlike a file that does not load, a missing entry point is logged as an error on every
    // attempt. The count grows by one each time round.
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(App().CreateLuaScriptThread(&in, &out, nullptr), nullptr);
        wxLog::FlushActive();
        EXPECT_EQ(log.Count(MISSING_ENTRY), attempt);
    }
    EXPECT_EQ(log.Records().size(), 2u);
    EXPECT_EQ(log.Records()[0].level, wxLOG_Error);
}

TEST_F(ScriptLibrary, InfoStringsNameTheAgentsFoldersAndFiles)
{
    const ZorAgent::CAgentPaths& paths = App().Paths();
    struct Case {
        int type;
        wxString expected;
    };
    // Codes between and beyond the named ones, such as 4, 15, 21, -1 and 1000, give an empty
    // string. Code 16 stays empty until a key is set, and codes 32 and 33 stay empty while no
    // driver log reader runs.
    const Case cases[] = {
        {0, paths.binaryDirectory},
        {1, paths.diagFolder},
        {2, paths.quarantineDirectory},
        {3, paths.workDirectory},
        {4, wxString()},
        {15, wxString()},
        {16, wxString()},  // no database key
        {17, paths.antiMalwareDatabase},
        {18, paths.logInspectionDatabase},
        {19, paths.mainDatabase},
        {20, paths.integrityDatabase},
        {21, wxString()},
        {32, wxString()},  // no driver log reader
        {33, wxString()},
        {-1, wxString()},
        {1000, wxString()},
    };
    ZorAgent::CHvaInfo info;
    for (const Case& c : cases)
        EXPECT_EQ(info.GetInfoString(c.type), c.expected) << c.type;
    EXPECT_FALSE(paths.binaryDirectory.empty());
    EXPECT_NE(paths.binaryDirectory, paths.workDirectory);
    // The same reach a script.
    CScript script(App(), "for _, t in ipairs({3, 4, 19}) do print(t, '[' .. hva.GetInfoString(t) .. ']') end");
    script.Run();
    EXPECT_EQ(script.Output().Text(), "3\t[" + Utf8(paths.workDirectory) + "]\n4\t[]\n19\t[" +
                                          Utf8(paths.mainDatabase) + "]\n");

    wxMemoryBuffer key;
    // The key is six bytes: four ASCII ones and a two-byte UTF-8 character. Code 16 answers with
    // it decoded as UTF-8.
    key.AppendData("k3y-\xc3\xa9", 6);
    App().SetDatabaseKey(key);
    EXPECT_EQ(info.GetInfoString(16), wxString::FromUTF8("k3y-\xc3\xa9"));
}

// Scripts read the database key on their threads while other threads use it.
TEST_F(ScriptLibrary, ScriptsReadTheDatabaseKeyAtOnce)
{
    // Both scripts are started before either is joined, so their reads of the key can overlap.
    wxMemoryBuffer key;
    key.AppendData("k3y", 3);
    App().SetDatabaseKey(key);
    CScript first(App(), "print(hva.GetInfoString(16))");
    CScript second(App(), "print(hva.GetInfoString(16))");
    for (const CScript* script : {&first, &second})
        ASSERT_TRUE(script->Thread() && script->Thread()->start());
    for (const CScript* script : {&first, &second}) {
        script->Thread()->join();
        EXPECT_EQ(script->Output().Text(), "k3y\n");
    }
}

TEST_F(ScriptLibrary, InfoStringsNameTheDriverLogsWhileTheReaderRuns)
{
    // Codes 32 and 33 need a running configuration store and a log reader whose writers are up.
    UseCompilerBeside(App(), HVA_AGENT_PROGRAM);
    CTestConfigurationStore store(App());
    ASSERT_TRUE(store.Started());
    CTestLogReader reader(App());
    ASSERT_TRUE(reader.WaitForWriters());
    ZorAgent::CHvaInfo info;
    // Code 32 is the work directory's log/hva_mpnp folder, and code 33 is the app's driver log
    // file number 2.
    EXPECT_EQ(info.GetInfoString(32), App().GetWorkDirectory() + wxS("/log/hva_mpnp"));
    EXPECT_EQ(info.GetInfoString(33), App().GetDriverLogFilename(2));
    EXPECT_FALSE(info.GetInfoString(33).empty());
    EXPECT_NE(info.GetInfoString(33), info.GetInfoString(32));
    // Not once the agent stops.
    App().SetTerminatingFlag(true);
    EXPECT_EQ(info.GetInfoString(32), wxString());
    EXPECT_EQ(info.GetInfoString(33), wxString());
}

// What a visitor saw of the configuration.
struct CVisit {
    int calls = 0;
    bool present = false;
    std::string xml;
};

// Matches the visitor callback that VisitSecurityConfiguration takes, with userData being a
// CVisit. It counts the calls and records whether a configuration came. It also copies the
// configuration's XML out of the memory stream's buffer, using the stream's length.
void RecordVisit(const ZorRpc::CSecurityConfiguration* configuration, void* userData)
{
    auto* visit = static_cast<CVisit*>(userData);
    ++visit->calls;
    visit->present = configuration != nullptr;
    if (configuration) {
        wxMemoryOutputStream xml;
        configuration->ToXML(xml);
        visit->xml.assign(static_cast<const char*>(xml.GetOutputStreamBuffer()->GetBufferStart()), xml.GetLength());
    }
}

TEST_F(ScriptLibrary, TheVisitorSeesTheCurrentConfiguration)
{
    UseCompilerBeside(App(), HVA_AGENT_PROGRAM);
    ZorAgent::CHvaInfo info;
    std::unique_ptr<CTestConfigurationStore> store;
    // The stages run in order and share store. Each stage builds on what the one before left
    // behind.
    struct Stage {
        const char* name;
        std::function<void()> enter;
        bool present;
        const char* shows;  // in the configuration's XML
    };
    const Stage stages[] = {
        {"before the store", [] {}, false, ""},
        {"the store's first start",
         [&] {
             store = std::make_unique<CTestConfigurationStore>(App());
             ASSERT_TRUE(store->Started());
         },
         true, "<SecurityConfiguration"},
        {"a configuration from the manager", [&] { store->Configure("", "heartbeat=\"77\""); }, true,
         "heartbeat=\"77\""},
    };
    for (const Stage& stage : stages) {
        // The visitor is called exactly once even when there is no configuration; it then gets
        // null. The first stage shows "", and find("") is 0, so its XML check passes with no text.
        stage.enter();
        CVisit visit;
        info.VisitSecurityConfiguration(RecordVisit, &visit);
        EXPECT_EQ(visit.calls, 1) << stage.name;
        EXPECT_EQ(visit.present, stage.present) << stage.name;
        EXPECT_NE(visit.xml.find(stage.shows), std::string::npos) << stage.name << "\n" << visit.xml;

        // A script sees the same as text, or nil.
        CScript script(App(), "hva.VisitSecurityConfiguration(function(xml) print(xml == nil, xml) end)");
        script.Run();
        // The script's callback gets nil, or the same XML text the C++ visitor produced.
        EXPECT_EQ(script.Output().Text(), stage.present ? "false\t" + visit.xml + "\n" : "true\tnil\n") << stage.name;
    }
}

TEST_F(ScriptLibrary, ALoopingScriptEndsWhenAskedOrWhenTheAgentStops)
{
    for (bool agentStops : {false, true}) {
        // Each round starts with the flag cleared, because a round can leave it set.
        App().SetTerminatingFlag(false);
        CScript script(App(), "print('looping') while true do end");
        ASSERT_TRUE(script.Thread());
        ASSERT_TRUE(script.Thread()->start());
        // Waiting for the print makes sure the script is inside its loop before it is asked to
        // end.
        ASSERT_TRUE(script.Output().WaitFor("looping\n"));
        EXPECT_TRUE(script.Thread()->isRunning());
        if (agentStops)
            App().SetTerminatingFlag(true);
        else
            script.Thread()->requestExit();
        EXPECT_TRUE(script.WaitForEnd()) << agentStops;
        script.Thread()->join();
        // Both ways of ending give the same error text.
        EXPECT_EQ(Utf8(script.Thread()->GetErrorText()), "script stopped: the agent asked it to exit") << agentStops;
    }
}

TEST_F(ScriptLibrary, AScriptHearsOfConfigurationChanges)
{
    // requestExit ends the script with an error rather than making WaitForConfigurationChange
    // return false. That is why "not reached" never prints.
    CScript script(App(), "print('waiting')\n"
                          "while hva.WaitForConfigurationChange() do print('changed') end\n"
                          "print('not reached')\n");
    ASSERT_TRUE(script.Thread());
    ASSERT_TRUE(script.Thread()->start());
    ASSERT_TRUE(script.Output().WaitFor("waiting\n"));
    // Each notice adds exactly one "changed" line. On change 2 the whole text must read
    // "waiting\nchanged\nchanged\n".
    for (int change = 1; change <= 2; ++change) {
        script.Thread()->OnSecurityConfigurationChanged();
        std::string expected = "waiting\n";
        for (int i = 0; i < change; ++i)
            expected += "changed\n";
        EXPECT_TRUE(WaitUntil([&] { return script.Output().Text() == expected; })) << script.Output().Text();
    }
    script.Thread()->requestExit();
    script.Thread()->join();
    EXPECT_EQ(script.Output().Text(), "waiting\nchanged\nchanged\n");
    EXPECT_EQ(Utf8(script.Thread()->GetErrorText()), "script stopped: the agent asked it to exit");
}

// A copy of the library in a folder of its own, where the generator's script
// finds a dataGen module ahead of the built-in one. A module's note(text)
// appends a line to the folder's file "notes".
class CLibraryCopy {
public:
    // m_folder is declared before m_library, so File() can be called in the initializer. The
    // folder is new, so the copy never meets an existing file.
    CLibraryCopy() : m_library(m_folder.File("libLuaScript.so"))
    {
        std::filesystem::copy_file(HVA_SCRIPT_LIBRARY, m_library);
    }
    const std::string& Library() const { return m_library; }
    // The module for the next script (empty: none), with no notes yet.
    void SetDataGen(const std::string& dataGen) const
    {
        // Old notes are removed so that WaitForNotes starts from nothing. An empty dataGen also
        // removes the module, so the built-in one runs; remove on a missing file does not fail.
        std::filesystem::remove(Notes());
        std::filesystem::remove(m_folder.File("dataGen.lua"));
        if (!dataGen.empty())
            WriteFileBytes(m_folder.File("dataGen.lua"), "local function note(text)\n"
                                                          "  local file = io.open('" + Notes() + "', 'a')\n"
                                                          "  file:write(text, '\\n')\n"
                                                          "  file:close()\n"
                                                          "end\n" + dataGen);
    }
    std::string Notes() const { return m_folder.File("notes"); }
    bool WaitForNotes(const std::string& notes) const
    {
        // Compares the whole file, so any extra or missing line fails the wait.
        return WaitUntil([&] { return ReadFileBytes(Notes()) == notes; });
    }

private:
    CTempDir m_folder;
    std::string m_library;
};

const char TELLING_DATA_GEN[] = "dataGen = {}\n"
                                "function dataGen.main()\n"
                                "  note('started')\n"
                                "  while hva.WaitForConfigurationChange() do note('changed') end\n"
                                "end\n"
                                "return dataGen\n";

TEST_F(ScriptLibrary, TheDataGeneratorRunsOnlyInTestModeAndHearsTheBroadcast)
{
    CLibraryCopy copy;
    copy.SetDataGen(TELLING_DATA_GEN);
    UseLibrary(copy.Library());
    // Outside test mode a start does nothing.
    App().StartTestModeDataGen();
    EXPECT_FALSE(App().IsTestModeDataGenRunning());

    App().SetTestMode(true);
    CLogCapture log;
    CTraceMasks traces({"Appl"});
    App().StartTestModeDataGen();
    EXPECT_TRUE(App().IsTestModeDataGenRunning());
    ASSERT_TRUE(copy.WaitForNotes("started\n"));
    App().OnSecurityConfigurationChanged();
    EXPECT_TRUE(copy.WaitForNotes("started\nchanged\n")) << ReadFileBytes(copy.Notes());
    // A new start ends the earlier generator first.
    App().StartTestModeDataGen();
    EXPECT_TRUE(copy.WaitForNotes("started\nchanged\nstarted\n")) << ReadFileBytes(copy.Notes());
    wxLog::FlushActive();
    EXPECT_EQ(log.Count(wxS("Shutting down TestModeDataGen thread...")), 1u);
    App().OnSecurityConfigurationChanged();
    EXPECT_TRUE(copy.WaitForNotes("started\nchanged\nstarted\nchanged\n")) << ReadFileBytes(copy.Notes());

    App().ShutdownTestModeDataGen();
    EXPECT_FALSE(App().IsTestModeDataGenRunning());
    wxLog::FlushActive();
    EXPECT_EQ(log.Count(wxS("Shutting down TestModeDataGen thread...")), 2u);
    // A second shutdown finds none.
    log.Clear();
    // Nothing is running, so nothing is logged.
    App().ShutdownTestModeDataGen();
    wxLog::FlushActive();
    EXPECT_TRUE(log.Records().empty());
}

// Without a module of its own beside the library the built-in one runs,
// silently, until the thread is asked to exit.
TEST_F(ScriptLibrary, TheBuiltInDataGenLoopsUntilAskedToExit)
{
    // The built-in main never returns on its own. A configuration change does not end it and
    // "returned" never prints; only requestExit ends it.
    CScript script(App(), "require('dataGen') print(type(dataGen.main)) dataGen.main() print('returned')");
    ASSERT_TRUE(script.Thread());
    ASSERT_TRUE(script.Thread()->start());
    ASSERT_TRUE(script.Output().WaitFor("function\n"));
    script.Thread()->OnSecurityConfigurationChanged();
    script.Thread()->requestExit();
    script.Thread()->join();
    EXPECT_EQ(script.Output().Text(), "function\n");
    EXPECT_EQ(Utf8(script.Thread()->GetErrorText()), "script stopped: the agent asked it to exit");
}

TEST_F(ScriptLibrary, AGeneratorThatPrintedIsWarnedAboutAtItsEnd)
{
    struct Case {
        const char* dataGen;
        bool warned;
    };
    // The empty case runs the built-in module, which has no note. A warning is expected only for a
    // generator that printed.
    const Case cases[] = {
        {"", false},
        {"dataGen = { main = function() note('started') while hva.WaitForConfigurationChange() do end end }", false},
        {"dataGen = { main = function() print('data') note('started') while hva.WaitForConfigurationChange() do end "
         "end }",
         true},
        // One that has ended by itself is still shut down.
        {"dataGen = { main = function() print('data') note('started') end }", true},
    };
    App().SetTestMode(true);
    // The library loads once; its folder is where every script looks.
    CLibraryCopy copy;
    UseLibrary(copy.Library());
    for (const Case& c : cases) {
        copy.SetDataGen(c.dataGen);
        CLogCapture log;
        App().StartTestModeDataGen();
        ASSERT_TRUE(App().IsTestModeDataGenRunning()) << c.dataGen;
        // The built-in module writes no notes, so there is nothing to wait for.
        if (*c.dataGen) {
            ASSERT_TRUE(copy.WaitForNotes("started\n")) << c.dataGen;
        }
        // The generator is shut down even when its main has already returned.
        App().ShutdownTestModeDataGen();
        wxLog::FlushActive();
        EXPECT_EQ(log.Count(wxS("TestModeDataGen script generated output but it went nowhere")), c.warned ? 1u : 0u)
            << c.dataGen;
    }
}

} // namespace
} // namespace HvaTest
