// SSL credentials, host configurations and their assignments; secrets of the
// configuration never reach a log or a trace.
#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/AgentConfiguration.h"
#include "rpc/config/SSLConfiguration.h"
#include "support/LogCapture.h"

using namespace ZorRpc;

// The passphrase attribute is absent until it is set. Once set, it is written XML-escaped and
// reads back unescaped.
TEST(SSLCredential, ThePassPhraseIsWrittenOnlyWhenSet)
{
    CSSLCredential credential;
    credential.SetID(3);
    credential.SetCredentialType("PEM");
    EXPECT_EQ(credential.toString(), "<SSLCredential id=\"3\" credentialType=\"PEM\" />\r\n");
    credential.SetPassphrase("s3cr&t");
    wxString written = credential.toString();
    EXPECT_TRUE(written.Contains(" passphrase=\"s3cr&amp;t\"")) << written;

    CSSLCredentials credentials;
    // The written credential is joined with a second one in a list document, so both the escaped
    // passphrase and the other attributes are read back.
    ASSERT_EQ(credentials.FromXML("<SSLCredentials>" + written + "<SSLCredential id=\"4\" credentialType=\"CAPI\" "
                                  "identifier=\"MY;AB:CD\" details=\"web\" name=\"web\" credential=\"MIIB\"/>"
                                  "</SSLCredentials>"),
              0);
    ASSERT_EQ(credentials.GetCount(), 2u);
    EXPECT_EQ(credentials.Get(0)->GetPassphrase(), "s3cr&t");
    EXPECT_EQ(credentials.Get(1)->GetIdentifier(), "MY;AB:CD");
    EXPECT_EQ(credentials.Get(1)->GetCredential(), "MIIB");
    CSSLCredentials copy(credentials);
    EXPECT_EQ(copy.toString(), credentials.toString());
}

// Without an AddressInfo child the member stays unparsed, with portAny and empty ports.
TEST(SSLHostConfiguration, WithoutAddressInfoItMeansAllPorts)
{
    CSSLHostConfiguration host;
    ASSERT_EQ(host.FromXML(wxString("<SSLHostConfiguration id=\"2\" sslCredentialId=\"3\" specificIP=\"10.0.0.5\" />")),
              0);
    EXPECT_EQ(host.GetSSLCredentialID(), 3);
    EXPECT_EQ(host.GetSpecificIP(), "10.0.0.5");
    EXPECT_FALSE(host.m_AddressInfo.ElementWasParsed());
    EXPECT_EQ(host.m_AddressInfo.GetPortType(), CIpPortInfo::portAny);
    EXPECT_TRUE(host.m_AddressInfo.GetPorts().empty());

    const wxString text = "<SSLHostConfiguration sslCredentialId=\"3\" allInterfaces=\"true\" id=\"2\">\r\n"
                          "\t<AddressInfo ports=\"443,8443\" portType=\"1\" />\r\n"
                          "</SSLHostConfiguration>\r\n";
    // Reading again starts from the defaults: specificIP from the first document is gone, since
    // the output equals this text exactly.
    ASSERT_EQ(host.FromXML(text), 0);
    EXPECT_TRUE(host.GetAllInterfaces());
    EXPECT_EQ(host.m_AddressInfo.GetPortType(), CIpPortInfo::portValues);
    EXPECT_EQ(host.m_AddressInfo.GetPorts(), "443,8443");
    EXPECT_EQ(host.toString(), text);
}

// The id is read only under the attribute name spelled "sSLHostConfigurationId", case included.
// Other spellings leave it at 0 while interfaceId still reads as 2.
TEST(SSLHostConfigurationAssignment, TheConfigurationIdIsReadOnlyUnderItsExactName)
{
    const struct {
        const char* element;
        int configuration;
    } cases[] = {
        {"<SSLHostConfigurationAssignment sSLHostConfigurationId=\"7\" interfaceId=\"2\" />", 7},
        {"<SSLHostConfigurationAssignment sslHostConfigurationId=\"7\" interfaceId=\"2\" />", 0},
        {"<SSLHostConfigurationAssignment sSLhostConfigurationId=\"7\" interfaceId=\"2\" />", 0},
    };
    for (const auto& c : cases) {
        CSSLHostConfigurationAssignment assignment;
        ASSERT_EQ(assignment.FromXML(wxString(c.element)), 0) << c.element;
        EXPECT_EQ(assignment.GetSSLHostConfigurationID(), c.configuration) << c.element;
        EXPECT_EQ(assignment.GetInterfaceID(), 2) << c.element;
    }
    CSSLHostConfigurationAssignments assignments;
    ASSERT_EQ(assignments.FromXML(wxString("<SSLHostConfigurationAssignments><SSLHostConfigurationAssignment "
                                           "sSLHostConfigurationId=\"7\"/></SSLHostConfigurationAssignments>")),
              0);
    // The absent interfaceId is not written, so only the configuration id appears.
    EXPECT_EQ(assignments.toString(), "<SSLHostConfigurationAssignments>\r\n"
                                      "\t<SSLHostConfigurationAssignment sSLHostConfigurationId=\"7\" />\r\n"
                                      "</SSLHostConfigurationAssignments>\r\n");
}

// With every trace mask on and log output captured, the test parses a full agent configuration and
// several credential documents, two of which fail. It then checks that trace and error lines
// arrived and that none of them holds a secret.
TEST(ConfigurationSecrets, NeverReachALogOrATrace)
{
    // The masks are cleared on leaving scope, so later tests do not run with every trace enabled.
    struct TraceMasks {
        TraceMasks() { wxLog::AddTraceMask("*"); }
        ~TraceMasks() { wxLog::ClearTraceMasks(); }
    } masks;
    HvaTest::CLogCapture log;

    const wxString secrets[] = {"pr<0xy\"Pass", "credential-passphrase", "LS2vWR3JIMsQQzZPNoHCIHPOXZD="};
    CAgentConfiguration config;
    ASSERT_EQ(config.FromXML(HvaTest::ReadConfigFixture("agent-configuration.xml")), 0);
    CAgentConfiguration copy(config);
    EXPECT_EQ(copy.toString(), config.toString());

    CSSLCredentials credentials;
    const wxString document = "<SSLCredentials><SSLCredential id=\"1\" passphrase=\"credential-passphrase\" "
                              "credential=\"LS2vWR3JIMsQQzZPNoHCIHPOXZD=\"/>";
    ASSERT_EQ(credentials.FromXML(document + "</SSLCredentials>"), 0);
    CSSLCredentials credentialsCopy(credentials);
    // Documents that fail, in the credential's element and after it.
    EXPECT_NE(credentials.FromXML(wxString("<SSLCredentials><SSLCredential passphrase=\"credential-passphrase\" "
                                           "id=\"x1\" /></SSLCredentials>")),
              0);
    // The earlier failing document has the non-numeric id "x1" after the passphrase. This one ends
    // inside a start tag, so the XML parser itself fails.
    EXPECT_NE(credentials.FromXML(document + "<SSLCredential"), 0);

    // The traces and errors did arrive.
    EXPECT_TRUE(log.Contains("[XML] Parsing XML Element <LodraneSetting>"));
    // These checks prove that logging produced output, so the missing secrets below mean
    // something.
    EXPECT_TRUE(log.Contains("[XML] Parsing XML Element <SSLCredential>"));
    EXPECT_TRUE(log.Contains("Parse() - Bad integer value: x1"));
    EXPECT_TRUE(log.Contains("XML_ParseBuffer() failed."));
    for (const wxString& text : log.Texts()) {
        // Every captured line is checked against every secret.
        for (const wxString& secret : secrets)
            EXPECT_FALSE(text.Contains(secret)) << text;
    }
}
