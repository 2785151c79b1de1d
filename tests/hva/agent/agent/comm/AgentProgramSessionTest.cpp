// The command session of hv_agent itself: the program runs as a child process
// with credentials of the test, and curl talks to it as the local utility.
#include <csignal>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "SessionTestSupport.h"
#include "platform/Environment.h"
#include "platform/ComputerName.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SSLConfiguration.h"
#include "support/ChildProcess.h"

namespace HvaTest {
namespace {

// Bounds, in milliseconds, how long the agent's output is read after it has exited, so a child
// that never closes its output cannot hang the test.
constexpr int START_TIMEOUT_MS = 60000;
// The count attribute matches the single Request inside, so the agent answers with exactly one
// Response.
const char STATUS_BATCH[] = "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>";

// Builds and runs one curl call. "-D -" prints the response headers to stdout ahead of the body,
// so the returned text holds the status line, the headers and the body together. "-k" accepts the
// agent's test certificate unverified, and "-m 30" stops a stalled call after 30 seconds. curl's
// exit code is ignored, so a failed call shows up only as missing text in the caller's checks.
std::string Curl(std::uint16_t port, const std::string& path, std::vector<std::string> arguments,
                 bool withCertificate)
{
    std::vector<std::string> command = {"curl", "-s", "-S", "-k", "-D", "-", "-m", "30"};
    // Without the test identity the agent sees a client with no certificate, which is how the
    // stranger case gets its 403.
    if (withCertificate)
        command.insert(command.end(), {"--cert", AgentIdentity().certFile, "--key", AgentIdentity().keyFile});
    // Caller options go before the URL, which curl takes as the last argument.
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back("https://127.0.0.1:" + std::to_string(port) + "/" + path);
    std::string output;
    RunProgram(command, output);
    return output;
}

bool Has(const std::string& text, const std::string& part)
{
    // An empty part is always found, so callers pass text that cannot be empty.
    return text.find(part) != std::string::npos;
}

TEST(AgentProgramSession, TheLocalUtilityGetsTheStatusAndOthersAreTurnedAway)
{
    CTempDir scratch;
    const std::string work = scratch.File("work");
    std::filesystem::create_directory(work);
    // The agent starts with these credentials (and protects the key on disk).
    WriteFileBytes(work + "/hv_agent.crt", AgentIdentity().Credentials());
    const std::uint16_t port = FreePort();
    // Test mode with debug output, the work directory prepared above and a free port, so parallel
    // runs do not collide.
    CAgentProcess agent({"--testmode", "--debug", "--workdir", work, "--port", std::to_string(port)});
    ASSERT_TRUE(agent.WaitUntilListening(port));

    std::string status = Curl(port, "cmd", {"-H", "Content-Type: text/xml", "--data-binary", STATUS_BATCH}, true);
    EXPECT_TRUE(Has(status, "HTTP/1.1 200 OK\r\n")) << status;
    // Headers whose values vary by run (time, platform, user agent) are checked by name only; the
    // others must match exactly, including the port the agent was given.
    for (const std::string& header : std::vector<std::string>{
             "Content-Type: text/xml; charset=\"UTF-8\"\r\n", "X-HVA-Capabilities: 125\r\n",
          "X-HVM-Minimum-HVM-Version: 7.0.0\r\n", "X-HVA-ListenPort: " + std::to_string(port) + "\r\n",
             "X-HVA-Time: ", "Platform: ", "User-Agent: "})
        EXPECT_TRUE(Has(status, header)) << header << "\n" << status;
    EXPECT_TRUE(Has(status, "<Message count=\"1\">")) << status;
    EXPECT_TRUE(Has(status, "<Response code=\"0\" cmd=\"GetAgentStatus\">")) << status;
    EXPECT_TRUE(Has(status, "<AgentStatus ")) << status;

    // The same batch without a client certificate (and without a content type) must be refused
    // before any command runs.
    std::string stranger = Curl(port, "cmd", {"--data-binary", STATUS_BATCH}, false);
    EXPECT_TRUE(Has(stranger, "HTTP/1.1 403 Forbidden\r\n")) << stranger;
    // With a valid certificate, an unknown path gives 404 and a wrong method on a known path gives
    // 405, so the three refusals are told apart.
    std::string unknown = Curl(port, "NoSuchCommand", {}, true);
    EXPECT_TRUE(Has(unknown, "HTTP/1.1 404 Not Found\r\n")) << unknown;
    std::string put = Curl(port, "cmd", {"-X", "PUT"}, true);
    EXPECT_TRUE(Has(put, "HTTP/1.1 405 Method Not Allowed\r\n")) << put;

    // An exit code of 0 after SIGINT shows the agent shut down cleanly rather than crashing.
    ASSERT_TRUE(agent.Signal(SIGINT));
    EXPECT_EQ(agent.Wait(), 0);
}

// The body of an answer that curl printed after its headers.
std::string Body(const std::string& output)
{
    // Splits at the first blank line, e.g. "HTTP/1.1 200 OK\r\nA: b\r\n\r\n<x/>" gives "<x/>".
    // Output with no blank line gives an empty body.
    const size_t end = output.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : output.substr(end + 4);
}

TEST(AgentProgramSession, HostMetaDataIsAnsweredToCurl)
{
    CTempDir scratch;
    const std::string work = scratch.File("work");
    std::filesystem::create_directory(work);
    WriteFileBytes(work + "/hv_agent.crt", AgentIdentity().Credentials());
    WriteFileBytes(scratch.File("file.txt"), "hello");
    // The agent reads the same platform root, so it sees this key.
    ZorPlatform::CRegistryKey key;
    ASSERT_EQ(key.Create(ZorPlatform::HKEY_LOCAL_MACHINE, u"Software\\Halvane\\Curl", ZorPlatform::KEY_ALL_ACCESS),
              ZorPlatform::ERROR_SUCCESS);
    // Sets both the default value (the empty name) and "Name" to "curl", so query 2 can only pass
    // by reading the value it names.
    for (const char16_t* name : {u"", u"Name"}) {
        ASSERT_EQ(key.SetValue(name, ZorPlatform::REG_SZ, ZorPlatform::RegStringData(u"curl")), ZorPlatform::ERROR_SUCCESS);
    }
    // Set only around the start of the agent so that it inherits them, then removed so later tests
    // in this process do not see them.
    setenv("HVA_TEST_FIRST", "1", 1);
    setenv("HVA_TEST_THIRD", "3", 1);
    const std::uint16_t port = FreePort();
    CAgentProcess agent({"-t", "--workdir", work, "--port", std::to_string(port)});
    unsetenv("HVA_TEST_FIRST");
    unsetenv("HVA_TEST_THIRD");
    ASSERT_TRUE(agent.WaitUntilListening(port));

    // Six queries are sent but only four results are expected: the unknown query 4 and the
    // one-argument WMI query 5 give no result entry, which the count check confirms.
    const std::string batch = Batch({
        "<Request cmd=\"GetHostMetaData\"><HostMetaDataQueries>"
        // Arguments 1 and 3 set: the count is 3, so the third is read.
        "<HostMetaDataQuery id=\"1\" query=\"getEnvironment\" arg1=\"HVA_TEST_FIRST\" arg3=\"HVA_TEST_THIRD\"/>"
        // Arguments 1 and 2 set: the count is 2, so the empty third (the default value) is not read.
        "<HostMetaDataQuery id=\"2\" query=\"GETREGISTRYVALUE\" arg1=\"HKLM\\Software\\Halvane\\Curl\" "
        "arg2=\"Name\" arg3=\"\"/>"
        "<HostMetaDataQuery id=\"3\" query=\"getFileInfo\" arg1=\"" + scratch.File("file.txt") + "\"/>"
        "<HostMetaDataQuery id=\"4\" query=\"getNothing\" arg1=\"x\"/>"
        "<HostMetaDataQuery id=\"5\" query=\"getWmiData\" arg1=\"SELECT * FROM Win32_OperatingSystem\"/>"
        "<HostMetaDataQuery id=\"6\" query=\"getWmiData\" arg1=\"root\\cimv2\" "
        "arg2=\"select Name from Win32_Process where ProcessId = " + std::to_string(agent.Pid()) + "\"/>"
        "</HostMetaDataQueries></Request>"});
    const std::string answer = Curl(port, "cmd", {"-H", "Content-Type: text/xml", "--data-binary", batch}, true);
    ASSERT_TRUE(Has(answer, "HTTP/1.1 200 OK\r\n")) << answer;
    ZorRpc::CHostMetaDataQueryResults results;
    // Parses the response body into result objects; a failure here means the XML did not have the
    // expected shape.
    ASSERT_TRUE(ReadHostMetaDataResults(answer, results)) << answer;
    // Each row holds a query id, the command version the agent reports and the identifiers in
    // order. For query 6 on host H with agent pid 1234, the identifier is
    // \\H\root\cimv2:Win32_Process.Handle="1234".
    const struct {
        int id;
        int commandVersion;
        std::vector<wxString> identifiers;
    } expected[] = {
        {1, 1, {wxS("HVA_TEST_FIRST"), wxS("HVA_TEST_THIRD")}},
        {2, 1, {wxS("HKLM\\Software\\Halvane\\Curl\\Name")}},
        {3, 2, {wxString::FromUTF8(scratch.File("file.txt"))}},
        {6, 1, {wxString::Format(wxS("\\\\%s\\root\\cimv2:Win32_Process.Handle=\"%d\""),
                                 wxString::FromUTF8(ZorPlatform::GetComputerName()), static_cast<int>(agent.Pid()))}},
    };
    ASSERT_EQ(results.GetCount(), std::size(expected)) << answer;
    size_t i = 0;
    // Results are matched to rows by position, so the agent must answer in the order the queries
    // were sent.
    for (ZorRpc::CHostMetaDataQueryResult* result : results) {
        const auto& e = expected[i++];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(result->GetID(), e.id);
        EXPECT_EQ(result->GetCommandVersion(), e.commandVersion);
        std::vector<wxString> identifiers;
        for (const ZorRpc::CHostMetaData* entry : result->m_HostMetaDatas)
            identifiers.push_back(entry->GetIdentifier());
        EXPECT_EQ(identifiers, e.identifiers);
        // The digest is the one over what was sent.
        const wxString hash = result->GetHash();
        EXPECT_EQ(result->GetHashAlg(), wxS("SHA1"));
        // 59 characters is a SHA-1 digest as 20 hex pairs joined by 19 separators, the same shape
        // taken from openssl below. Recomputing the hash over the parsed result must reproduce the
        // transmitted value.
        EXPECT_EQ(hash.length(), 59u);
        ASSERT_TRUE(result->ComputeHash());
        EXPECT_EQ(result->GetHash(), hash);
    }

    const std::string capabilities = Curl(port, "cmd", {"-H", "Content-Type: text/xml", "--data-binary",
                                                        Batch({"<Request cmd=\"GetHostMetaDataQueryCapabilities\"/>"})},
                                          true);
    // The capabilities body is compared byte for byte against the fixture, so any change in
    // formatting or order fails the test.
    EXPECT_EQ(Body(capabilities), ReadFileBytes(std::string(HVA_FIXTURES_DIR) + "/host/capabilities-answer.xml"))
        << capabilities;

    ASSERT_TRUE(agent.Signal(SIGINT));
    EXPECT_EQ(agent.Wait(), 0);
}

// Platform credentials with curl: the certificates with usable keys of the
// platform's stores, traced where skipped, with the hashes openssl gives.
TEST(AgentProgramSession, PlatformCredentialsAreAnsweredToCurl)
{
    CTempDir scratch;
    const std::string work = scratch.File("work");
    std::filesystem::create_directory(work);
    WriteFileBytes(work + "/hv_agent.crt", AgentIdentity().Credentials());
    // Turns on the CAPI trace lines that are checked in the log after the agent exits.
    WriteFileBytes(work + "/hv_agent.ini", "Trace=CAPI\n");
    // The agent reads its certificate stores from these directories under the platform root; each
    // directory name is the store name.
    const std::string my = ZorPlatform::PlatformPath("certstores/My");
    const std::string other = ZorPlatform::PlatformPath("certstores/Other");
    std::filesystem::create_directories(my);
    std::filesystem::create_directories(other);
    // A null keyUsage means no keyUsage extension is added to the certificate.
    struct CCertificate {
        const char* name;
        std::vector<std::string> keyOptions;
        const char* keyUsage;
    };
    // Only 1-plain, 4-encipher and 6-friendly are expected back. 2-signonly lacks key exchange
    // usage and 3-ec has the other key type, and the trace lines below record both skips.
    const CCertificate certificates[] = {
        {"1-plain", {"-newkey", "rsa:2048"}, nullptr},
        {"2-signonly", {"-newkey", "rsa:2048"}, "critical,digitalSignature"},
        {"3-ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, nullptr},
        {"4-encipher", {"-newkey", "rsa:2048"}, "digitalSignature,keyEncipherment"},
        {"6-friendly", {"-newkey", "rsa:2048"}, nullptr},
    };
    std::map<std::string, std::string> fingerprints, encodings;
    for (const CCertificate& certificate : certificates) {
        const std::string base = scratch.File(certificate.name);
        // Self-signed, with "-nodes" leaving the key unencrypted so the agent can load it.
        std::vector<std::string> command = {"openssl", "req", "-x509", "-sha256", "-days", "30", "-nodes",
                                            "-subj", std::string("/CN=") + certificate.name, "-keyout", base + ".key",
                                            "-out", base + ".pem"};
        command.insert(command.end(), certificate.keyOptions.begin(), certificate.keyOptions.end());
        if (certificate.keyUsage)
            command.insert(command.end(), {"-addext", std::string("keyUsage=") + certificate.keyUsage});
        std::string output;
        ASSERT_EQ(RunProgram(command, output), 0) << output;
        ASSERT_EQ(RunProgram({"openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", base + ".pem"}, output), 0);
        // openssl prints "SHA1 Fingerprint=AB:CD:..."; the 59 characters after '=' are the
        // colon-separated digest the agent puts in the identifier.
        fingerprints[certificate.name] = output.substr(output.find('=') + 1, 59);
        ASSERT_EQ(RunProgram({"openssl", "x509", "-outform", "DER", "-in", base + ".pem", "-out", base + ".der"}, output),
                  0);
        // The base64 of the DER encoding is what the agent must return as the credential itself.
        encodings[certificate.name] = std::string(ZorRpc::toBase64String(ReadFileBytes(base + ".der")).utf8_str());
        const std::string pair = ReadFileBytes(base + ".pem") + ReadFileBytes(base + ".key");
        // Certificate and key share one PEM file in My. 6-friendly is stored instead as PKCS#12
        // with the friendly name "Friendly Six" and an empty password, and that name is what the
        // agent must report.
        if (std::string(certificate.name) != "6-friendly")
            WriteFileBytes(my + "/" + certificate.name + ".pem", pair);
    }
    std::string output;
    ASSERT_EQ(RunProgram({"openssl", "pkcs12", "-export", "-name", "Friendly Six", "-passout", "pass:", "-in",
                          scratch.File("6-friendly.pem"), "-inkey", scratch.File("6-friendly.key"), "-out",
                          my + "/6-friendly.p12"},
                         output),
              0)
        << output;
    // A certificate without its key, and the first one in a second store.
    WriteFileBytes(my + "/5-nokey.pem", ReadFileBytes(scratch.File("1-plain.pem")));
    // The same certificate in a second store must be listed again, told apart only by the store
    // prefix of its identifier.
    WriteFileBytes(other + "/plain.pem", ReadFileBytes(scratch.File("1-plain.pem")) + ReadFileBytes(scratch.File("1-plain.key")));

    const std::uint16_t port = FreePort();
    CAgentProcess agent({"-t", "-d", "--workdir", work, "--port", std::to_string(port)});
    ASSERT_TRUE(agent.WaitUntilListening(port));
    const std::string answer = Curl(port, "cmd",
                                    {"-H", "Content-Type: text/xml", "--data-binary",
                                     Batch({"<Request cmd=\"GetSSLCredentialInfo\"/>"})},
                                    true);
    ASSERT_TRUE(Has(answer, "<Response code=\"0\" cmd=\"GetSSLCredentialInfo\">")) << answer;
    // 17 is the length of "</SSLCredentials>", so the substring keeps the closing tag that FromXML
    // needs.
    const size_t start = answer.find("<SSLCredentials");
    const size_t end = answer.find("</SSLCredentials>");
    ASSERT_NE(end, std::string::npos) << answer;
    ZorRpc::CSSLCredentials credentials;
    ASSERT_EQ(credentials.FromXML(wxString::FromUTF8(answer.substr(start, end + 17 - start))), 0) << answer;
    // Stores in name order, each listing its certificates in file-name order; 5-nokey has no key
    // and must not appear at all.
    const struct {
        const char* store;
        const char* certificate;
        const char* name;
    } expected[] = {
        {"My", "1-plain", "1-plain"},
        {"My", "4-encipher", "4-encipher"},
        {"My", "6-friendly", "Friendly Six"},
        {"Other", "1-plain", "1-plain"},
    };
    ASSERT_EQ(credentials.GetCount(), std::size(expected)) << answer;
    size_t i = 0;
    for (const ZorRpc::CSSLCredential* credential : credentials) {
        const auto& e = expected[i++];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(credential->GetName(), e.name);
        EXPECT_EQ(credential->GetDetails(), e.name);
        EXPECT_EQ(credential->GetCredentialType(), wxS("CAPI"));
        // The identifier is "store;fingerprint", e.g. "Other;" followed by the 59-character digest
        // of 1-plain.
        EXPECT_EQ(credential->GetIdentifier(), wxString(e.store) + wxS(";") + fingerprints[e.certificate]);
        EXPECT_EQ(credential->GetCredential(), wxString::FromUTF8(encodings[e.certificate].c_str()));
    }

    ASSERT_TRUE(agent.Signal(SIGINT));
    EXPECT_EQ(agent.Wait(), 0);
    // Read only after the exit, so every trace line the agent wrote is in the log.
    const std::string log = agent.ReadAll(START_TIMEOUT_MS);
    for (const char* trace :
         {"[CAPI] GetPlatformCredentials() - enumerating local machine certificate stores.",
          "[CAPI] GetPlatformCredentialsStoreCB() - Looking at certificates in store 'Other'",
          "[CAPI] GetPlatformCredentialsStoreCB() - Examining certificate 'My\\2-signonly'",
          "[CAPI] GetPlatformCredentialsStoreCB() - skipping cert with key usage bits that do not allow key exchange "
          "(80:00)",
          "[CAPI] GetPlatformCredentialsStoreCB() - Examining certificate 'My\\3-ec'",
          "[CAPI] GetPlatformCredentialsStoreCB() - skipping cert with dwKeySpec of 0x2"})
        EXPECT_TRUE(Has(log, trace)) << trace << "\n" << log;
    EXPECT_FALSE(Has(log, "5-nokey")) << log;
}

// The agent run as the service finds itself among the services, running.
TEST(AgentProgramSession, TheServiceFindsItselfRunning)
{
    // The program is copied into a fresh directory with its ini and credentials beside it and
    // started with no arguments, as the installed service runs.
    CTempDir bin;
    const std::string program = bin.File("hv_agent");
    std::filesystem::copy_file(CAgentProcess::AgentProgram(), program);
    const std::uint16_t port = FreePort();
    WriteFileBytes(bin.File("hv_agent.ini"), "ListenPort=" + std::to_string(port) + "\n");
    WriteFileBytes(bin.File("hv_agent.crt"), AgentIdentity().Credentials());
    CAgentProcess agent({}, program);
    ASSERT_TRUE(agent.WaitUntilListening(port));
    // Running once its start-up has ended.
    ASSERT_TRUE(agent.WaitFor("the service record to say running", [] {
        ZorPlatform::SERVICE_STATUS status;
        return ZorPlatform::QueryServiceStatus("hv_agent", status) == ZorPlatform::ERROR_SUCCESS &&
               status.dwCurrentState == ZorPlatform::SERVICE_RUNNING;
    }));

    const std::string answer = Curl(port, "cmd",
                                    {"-H", "Content-Type: text/xml", "--data-binary",
                                     Batch({"<Request cmd=\"GetHostMetaData\"><HostMetaDataQueries>"
                                            "<HostMetaDataQuery id=\"7\" query=\"getServices\" arg1=\"detailed\"/>"
                                            "</HostMetaDataQueries></Request>"})},
                                    true);
    ZorRpc::CHostMetaDataQueryResults results;
    ASSERT_TRUE(ReadHostMetaDataResults(answer, results)) << answer;
    ASSERT_EQ(results.GetCount(), 1u) << answer;
    const ZorRpc::CHostMetaDataQueryResult* result = *results.begin();
    // The detailed services query answers with command version 3.
    EXPECT_EQ(result->GetCommandVersion(), 3);
    std::map<wxString, wxString> values;
    // Only the entry for hv_agent is kept. If it is missing, the map lookups below yield empty
    // strings and each check fails with the answer printed.
    for (const ZorRpc::CHostMetaData* entry : result->m_HostMetaDatas) {
        if (entry->GetIdentifier() != wxS("hv_agent"))
            continue;
        for (const ZorRpc::CHostMetaDataAttribute* attribute : entry->m_Attributes)
            values[attribute->GetName()] = attribute->GetValue();
    }
    EXPECT_EQ(values[wxS("running")], wxS("true")) << answer;
    EXPECT_EQ(values[wxS("state")], wxS("4"));
    EXPECT_EQ(values[wxS("stateFriendly")], wxS("running"));
    EXPECT_EQ(values[wxS("processId")], wxString::Format(wxS("%d"), static_cast<int>(agent.Pid())));

    // SIGTERM stands for the service stop; exit code 0 shows the stop path completed.
    ASSERT_TRUE(agent.Signal(SIGTERM));
    EXPECT_EQ(agent.Wait(), 0);
}

} // namespace
} // namespace HvaTest
