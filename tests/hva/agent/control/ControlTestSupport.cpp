/*
 * Runs hva_control as a child process and captures its exit status, standard output and standard
 * error separately. It can also copy the program into a private folder, optionally with the script
 * library beside it. CStandInAgent is an HTTPS server for tests that takes the agent's role: it
 * writes the agent certificate and key into one credentials file and serves TLS with a context
 * built from the same test PKI. Its Arguments pass that file and its URL to the tool, so tests can
 * run the tool against it.
 */
#include "ControlTestSupport.h"

#include <algorithm>
#include <filesystem>

#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"
#include "support/ChildProcess.h"

namespace HvaTest {

namespace {

// Any failure throws: a null context, or either Use call not returning 1. A CStandInAgent is
// therefore never built without server credentials.
CContextPtr AgentServerContext()
{
    const CTestPKI& pki = CTestPKI::Get();
    CContextPtr context(ZorRpc::CSSLContext::New(TLS_server_method()));
    if (!context || context->UseCertificate(ZorRpc::CSSLCert::New(pki.AgentCert())) != 1 ||
        context->UsePrivateKey(pki.AgentKey()) != 1)
        throw std::runtime_error("stand-in agent: server credentials");
    return context;
}

} // namespace

std::string ControlProgram()
{
    return HVA_CONTROL_PROGRAM;
}

std::string Describe(const CControlRun& run)
{
    return "exit " + std::to_string(run.status) + "\n--- out:\n" + run.out + "\n--- err:\n" + run.err;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

CControlRun RunControl(const std::vector<std::string>& arguments, const std::string& program,
                       const std::vector<std::string>& launcher)
{
    // The shell keeps standard error apart in a file; the run's own exit
    // status comes back through exec.
    CTempDir scratch;
    const std::string errors = scratch.File("stderr");
    // The error file's path is the first word after the script, so the shell binds it to $0 and
    // the rest to "$@". Example: sh -c '...' /tmp/d/stderr env -u DISPLAY hva_control -h.
    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" 2>\"$0\"", errors};
    // Launcher words go first so that they run the program, such as env or setpriv.
    command.insert(command.end(), launcher.begin(), launcher.end());
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    CControlRun run;
    run.status = RunProgram(command, run.out);
    // Read here, while scratch still exists; its folder goes away when the function returns.
    run.err = ReadFileBytes(errors);
    return run;
}

// m_program can use m_folder here because m_folder is declared first in the class and so is built
// first.
CControlCopy::CControlCopy(bool withScriptLibrary) : m_program(m_folder.File("hva_control"))
{
    namespace fs = std::filesystem;
    // copy_file with default options throws if the source is missing or the target already exists.
    fs::copy_file(ControlProgram(), m_program);
    if (withScriptLibrary)
        fs::copy_file(HVA_SCRIPT_LIBRARY, m_folder.File("libLuaScript.so"));
}

std::string AgentCredentialsText()
{
    // The certificate comes first and the key follows, in the same order as the combined file.
    return ReadFileBytes(CTestPKI::Get().AgentCertFile()) + ReadFileBytes(CTestPKI::Get().AgentKeyFile());
}

// m_context is declared before m_server, so the context outlives the server that holds its raw
// pointer.
CStandInAgent::CStandInAgent()
    : m_credentials(m_folder.File("hv_agent.crt")), m_context(AgentServerContext()), m_server(m_context.get())
{
    WriteFileBytes(m_credentials, AgentCredentialsText());
}

std::vector<std::string> CStandInAgent::Arguments(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> all = {"-c", m_credentials};
    if (std::find(arguments.begin(), arguments.end(), "-g") == arguments.end())
        all.insert(all.end(), {"-g", Url()});
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

std::string CommandAnswer(const std::string& command, int code, const std::string& message, const std::string& payload)
{
    // The texts are inserted as they are, with no XML escaping. CommandAnswer("status", 0, "OK")
    // gives <Message count="1"><Response cmd="status" code="0" message="OK"></Response></Message>.
    return "<Message count=\"1\"><Response cmd=\"" + command + "\" code=\"" + std::to_string(code) + "\" message=\"" +
           message + "\">" + payload + "</Response></Message>";
}

} // namespace HvaTest
