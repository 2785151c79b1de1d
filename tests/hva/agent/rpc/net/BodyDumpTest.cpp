// The "HTTPData" dump of message bodies: secret values masked wherever they
// stand, a peer's body shown only once the connection says so, compressed
// answers by their length.
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "RawSocket.h"
#include "rpc/net/BodyDump.h"
#include "rpc/net/HTTPServer.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"
#include "support/TraceDump.h"

using namespace ZorRpc;

namespace {

const std::string KEY_BLOCK = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBOBgkqhkiG9w0BBQ0wQTApBgkq\n"
                              "-----END ENCRYPTED PRIVATE KEY-----\n";
const std::string CERTIFICATE_BLOCK = "-----BEGIN CERTIFICATE-----\nMIIDazCCAlOgAwIBAgIU\n-----END CERTIFICATE-----\n";

struct CMaskCase {
    const char* name;
    std::string body;
    std::string masked;
};

class MaskBodySecrets : public testing::TestWithParam<CMaskCase> {};

TEST_P(MaskBodySecrets, LeavesLengthsWhereSecretsStood)
{
    EXPECT_EQ(ZorRpc::MaskBodySecrets(GetParam().body), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MaskBodySecrets,
    testing::Values(
        CMaskCase{"Credential", "<SSLCredential id=\"4\" passphrase=\"s3cret\" credential=\"PEMTEXT\" name=\"web\"/>",
                  "<SSLCredential id=\"4\" passphrase=\"(6 bytes masked)\" credential=\"(7 bytes masked)\" "
                  "name=\"web\"/>"},
        CMaskCase{"QuotesSpacesAndCase", "<C\n PassPhrase = 'it''s' CREDENTIAL\t=\"x\"/>",
                  "<C\n PassPhrase = '(2 bytes masked)''s' CREDENTIAL\t=\"(1 bytes masked)\"/>"},
        CMaskCase{"OtherNamesAndTexts", "<C xpassphrase=\"a\" passphrases=\"b\" credentialType=\"PEM\">passphrase</C>",
                  "<C xpassphrase=\"a\" passphrases=\"b\" credentialType=\"PEM\">passphrase</C>"},
        CMaskCase{"ValueCutOff", "<C passphrase=\"abc", "<C passphrase=\"(3 bytes masked)"},
        CMaskCase{"SignedConfiguration",
                  "<Request cmd=\"SetSecurityConfiguration\"><SignedSecurityConfiguration>\nTUlJQ0\n"
                  "</SignedSecurityConfiguration></Request>",
                  "<Request cmd=\"SetSecurityConfiguration\"><SignedSecurityConfiguration>(8 bytes masked)"
                  "</SignedSecurityConfiguration></Request>"},
        CMaskCase{"SignedConfigurationTagWithAttributes",
                  "<SignedSecurityConfiguration a=\"x>y\">ABC</SignedSecurityConfiguration>",
                  "<SignedSecurityConfiguration a=\"x>y\">(3 bytes masked)</SignedSecurityConfiguration>"},
        CMaskCase{"SignedConfigurationEmptyOrCutOff",
                  "<SignedSecurityConfiguration/><SignedSecurityConfigurations>A</SignedSecurityConfigurations>"
                  "<SignedSecurityConfiguration>ABCD",
                  "<SignedSecurityConfiguration/><SignedSecurityConfigurations>A</SignedSecurityConfigurations>"
                  "<SignedSecurityConfiguration>(4 bytes masked)"},
        CMaskCase{"CredentialsFile", CERTIFICATE_BLOCK + KEY_BLOCK +
                                         "-----BEGIN Zor PARAMETERS-----\nVersion: 1\n\nAAEC\n"
                                         "-----END Zor PARAMETERS-----\n",
                  CERTIFICATE_BLOCK +
                      "-----BEGIN ENCRYPTED PRIVATE KEY-----(34 bytes masked)-----END ENCRYPTED PRIVATE KEY-----\n"
                      "-----BEGIN Zor PARAMETERS-----(18 bytes masked)-----END Zor PARAMETERS-----\n"},
        CMaskCase{"KeyCutOff", "-----BEGIN RSA PRIVATE KEY-----\nMIIEow", "-----BEGIN RSA PRIVATE KEY-----(7 bytes masked)"},
        CMaskCase{"NoPemLabel", "-----BEGIN nothing here\n-----", "-----BEGIN nothing here\n-----"},
        CMaskCase{"Empty", "", ""},
        CMaskCase{"Binary", std::string("\x1f\x8b\x08\0\x01\x02", 6), std::string("\x1f\x8b\x08\0\x01\x02", 6)}),
    [](const testing::TestParamInfo<CMaskCase>& info) { return std::string(info.param.name); });

std::string Request(const std::string& headers, const std::string& body)
{
    return "POST /cmd HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string SECRET_BODY = "<Message><Request cmd=\"SetSSLCredential\"><SSLCredential passphrase=\"pass-4711\" "
                                "credential=\"" + KEY_BLOCK + "\"/></Request></Message>";

// A server connection with the body dump on, the test as its peer.
class HttpDataDump : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Http.Accept(m_Pair.near)); }

    std::string ReadRequest(const std::string& headers, const std::string& body)
    {
        // From a thread of its own: a long body does not fit the socket's buffer.
        bool sent = false;
        std::thread peer([&] { sent = HvaTest::SendAll(m_Pair.far, Request(headers, body)); });
        EXPECT_TRUE(m_Http.ReadCommand() && m_Http.ReadHeaders());
        wxMemoryOutputStream out;
        int status = 0;
        wxString text;
        EXPECT_TRUE(m_Http.ReadContent(out, status, text));
        peer.join();
        EXPECT_TRUE(sent);
        std::string read(out.GetSize(), '\0');
        out.CopyTo(read.data(), read.size());
        return read;
    }
    std::string Log() const
    {
        std::string text;
        for (const wxString& line : m_Log.Texts())
            text += std::string(line.utf8_str()) + "\n";
        return text;
    }
    std::string Dumped() const { return HvaTest::DumpedBytes(Log(), "HTTPData"); }

    HvaTest::CTraceMasks m_Masks{"HTTPData"};
    HvaTest::CLogCapture m_Log;
    HvaTest::CSocketPair m_Pair;
    CHTTPServer m_Http{nullptr};
};

TEST_F(HttpDataDump, AnAuthenticatedPeersBodyIsShownWithItsSecretsMasked)
{
    m_Http.SetPeerBodiesShown(true);
    EXPECT_EQ(ReadRequest("", SECRET_BODY), SECRET_BODY);
    const std::string log = Log();
    EXPECT_NE(log.find("read body of " + std::to_string(SECRET_BODY.size()) + " bytes, secret values masked"),
              std::string::npos)
        << log;
    EXPECT_EQ(Dumped(), ZorRpc::MaskBodySecrets(SECRET_BODY));
    EXPECT_EQ(log.find("pass-4711"), std::string::npos) << log;
    EXPECT_EQ(log.find("MIIFHDBOBgkq"), std::string::npos) << log;
}

TEST_F(HttpDataDump, ACompressedBodyIsShownDecodedAndMasked)
{
    m_Http.SetPeerBodiesShown(true);
    EXPECT_EQ(ReadRequest("Content-Encoding: gzip\r\n", HvaTest::Compress(SECRET_BODY, wxZLIB_GZIP)), SECRET_BODY);
    EXPECT_EQ(Dumped(), ZorRpc::MaskBodySecrets(SECRET_BODY));
}

TEST_F(HttpDataDump, NothingOfAnUnknownPeersBodyButItsLength)
{
    const std::string body = "<Message><Request cmd=\"GetAgentStatus\"/></Message> anonymous-marker";
    EXPECT_EQ(ReadRequest("", body), body);
    const std::string log = Log();
    EXPECT_NE(log.find("read body of " + std::to_string(body.size()) +
                       " bytes, not shown: the peer has not authenticated"),
              std::string::npos)
        << log;
    EXPECT_EQ(Dumped(), "");
    EXPECT_EQ(log.find("anonymous-marker"), std::string::npos) << log;
    EXPECT_EQ(log.find("GetAgentStatus"), std::string::npos) << log;
}

TEST_F(HttpDataDump, AnswersAreShownMaskedUnlessCompressed)
{
    m_Http.SetPeerBodiesShown(true);
    ReadRequest("", "<Message/>");
    m_Log.Clear();
    wxMemoryInputStream answer(SECRET_BODY.data(), SECRET_BODY.size());
    ASSERT_TRUE(m_Http.Respond(200, "OK", answer));
    EXPECT_FALSE(HvaTest::ReceiveWaiting(m_Pair.far).empty());
    const std::string log = Log();
    // The head still passes the raw dump.
    EXPECT_EQ(Dumped().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << log;
    EXPECT_NE(Dumped().find(ZorRpc::MaskBodySecrets(SECRET_BODY)), std::string::npos) << log;
    EXPECT_EQ(log.find("pass-4711"), std::string::npos) << log;

    m_Log.Clear();
    const std::string compressed = HvaTest::Compress(SECRET_BODY, wxZLIB_GZIP);
    m_Http.AddHTTPHeader(CHTTP::m_HeaderContentEncoding, CHTTP::m_EncodingGzip);
    wxMemoryInputStream coded(compressed.data(), compressed.size());
    ASSERT_TRUE(m_Http.Respond(200, "OK", coded));
    EXPECT_FALSE(HvaTest::ReceiveWaiting(m_Pair.far).empty());
    EXPECT_NE(Log().find("write body of " + std::to_string(compressed.size()) + " bytes, not shown: it is gzip-coded"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Dumped().find(compressed), std::string::npos);
}

TEST_F(HttpDataDump, OfALongBodyItsBeginningIsShown)
{
    m_Http.SetPeerBodiesShown(true);
    const std::string body(CBodyDump::s_ShownBytes + 100, 'b');
    EXPECT_EQ(ReadRequest("", body), body);
    EXPECT_EQ(Dumped(), std::string(CBodyDump::s_ShownBytes, 'b'));
    EXPECT_TRUE(m_Log.Contains(wxS("... 100 more bytes not shown")));
}

} // namespace
