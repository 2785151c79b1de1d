// The command envelope: the command table with the payload each direction
// creates, whole messages, their counts, and payload ownership.
#include <typeinfo>

#include <expat.h>
#include <gtest/gtest.h>

#include "StatusFixtures.h"
#include "rpc/status/AgentEvents.h"
#include "rpc/status/AgentStatus.h"
#include "rpc/status/AntiMalwareEvents.h"
#include "rpc/status/Diagnostics.h"
#include "rpc/integrity/Entities.h"
#include "rpc/status/Envelope.h"
#include "rpc/status/Events.h"
#include "rpc/status/HostMetaData.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/config/Interfaces.h"
#include "rpc/config/SSLConfiguration.h"
#include "rpc/config/SecurityConfiguration.h"
#include "rpc/status/UpdateComponents.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using namespace HvaTest;

namespace {

// One row of the command table: the text of the cmd attribute, and the dynamic class of the
// payload a request or a response creates when it reads that command.
struct CCommandCase {
    const char* text;
    const std::type_info* request;   // null: no payload
    const std::type_info* response;
};

// The command types in order, with the class of the payload each direction creates.
const CCommandCase COMMANDS[] = {
    {"Uninitialized", nullptr, nullptr},
    {"GetAgentEvents", nullptr, &typeid(CAgentEvents)},
    {"GetAgentStatus", nullptr, &typeid(CAgentStatus)},
    {"GetInstallResult", nullptr, &typeid(CInstallResult)},
    {"GetInterfaces", nullptr, &typeid(CInterfaces)},
    {"SetSecurityConfiguration", &typeid(CSignedSecurityConfiguration), nullptr},
    {"GetSSLCredentialInfo", nullptr, &typeid(CSSLCredentials)},
    {"SetSSLCredential", &typeid(CSSLCredential), &typeid(CSSLCredential)},
    {"GetHostMetaData", &typeid(CHostMetaDataQuerys), &typeid(CHostMetaDataQueryResults)},
    {"GetHostMetaDataQueryCapabilities", nullptr, &typeid(CHostMetaDataQueryCapabilitys)},
    {"CreateDiagnostic", &typeid(CCreateDiagnostic), &typeid(CDiagnostic)},
    {"ScanForChanges", &typeid(CScanForChanges), nullptr},
    {"RebuildBaseline", nullptr, nullptr},
    {"GetEntitys", &typeid(CEntityState), &typeid(CEntitys)},
    {"GetEvents", &typeid(CEventState), &typeid(CEvents)},
    {"GetDatabases", nullptr, &typeid(CDatabaseInfos)},
    {"AmManualScanEnqueue", nullptr, nullptr},
    {"AmScheduledScanEnqueue", nullptr, nullptr},
    {"AmScanCancel", nullptr, nullptr},
    {"AmDeleteQuarantinedFile", &typeid(CAmQuarantinedFileDeleteRequest), nullptr},
    {"UpdateComponent", &typeid(CQfUpdateComponents), nullptr},
    {"GetComponentInfo", nullptr, &typeid(CQfComponentInfoResult)},
};

// The payload a request or response got from reading, as its class.
const std::type_info* PayloadType(const XMLObject* payload)
{
    // typeid on the dereferenced pointer gives the dynamic class, so a payload held as XMLObject
    // is matched by its concrete type. Null stays null and is never dereferenced.
    return payload ? &typeid(*payload) : nullptr;
}

std::string Name(const std::type_info* type)
{
    // Turns a type into comparable text. "none" stands for no payload, so a missing payload and an
    // unexpected one both print readably on failure.
    return type ? type->name() : "none";
}

// Exposes the first child, whatever the command.
class CInspectedResponse : public CResponse {
public:
    using CRequest::GetFirstChild;
};

// Inheriting the constructors lets tests build it with a command type. Making GetFirstChild public
// shows whatever payload the request holds.
class CInspectedRequest : public CRequest {
public:
    using CRequest::CRequest;
    using CRequest::GetFirstChild;
};

// Builds a Message with count copies of a GetAgentStatus request. attributes is pasted right after
// the element name, so it must start with a space. For example, 2 with "" gives <Message> holding
// two Request elements.
wxString RequestsOf(int count, const wxString& attributes)
{
    wxString text = "<Message" + attributes + ">";
    for (int i = 0; i < count; ++i)
        text << "<Request cmd=\"GetAgentStatus\" />";
    return text + "</Message>";
}

} // namespace

// toString indexes the command texts in the same order as COMMANDS, so the 22 entries are numbers
// 0 to 21. Numbers outside that range give an empty text and a log line naming the number. A
// request constructed from a type fills m_Command with its text and writes itself as an empty
// element plus CRLF.
TEST(Envelope, CommandTexts)
{
    ASSERT_EQ(std::size(COMMANDS), 22u);
    for (int type = 0; type < 22; ++type)
        EXPECT_EQ(CRequest::toString(type), COMMANDS[type].text);
    CLogCapture log;
    EXPECT_EQ(CRequest::toString(-1), "");
    EXPECT_EQ(CRequest::toString(22), "");
    EXPECT_TRUE(log.Contains("CRequest::toString(-1) - value out of range."));
    EXPECT_TRUE(log.Contains("CRequest::toString(22) - value out of range."));

    CRequest request(CRequest::ctGetEvents);
    EXPECT_EQ(request.m_Command, "GetEvents");
    EXPECT_EQ(request.toString(), "<Request cmd=\"GetEvents\" />\r\n");
    EXPECT_EQ(CRequest().toString(), "<Request cmd=\"Uninitialized\" />\r\n");
}

// Reading each command text sets m_CommandType to its table index. It also creates the payload the
// table declares for that direction, even though the XML has no payload element. The log capture
// absorbs the report for "Uninitialized", which still ends at type 0.
TEST(Envelope, EachCommandCreatesThePayloadOfItsDirection)
{
    CLogCapture log;  // "Uninitialized" is reported as unrecognized
    for (int type = 0; type < 22; ++type) {
        const CCommandCase& command = COMMANDS[type];
        CInspectedRequest request;
        ASSERT_EQ(request.FromXML(wxString::Format("<Request cmd=\"%s\" />", command.text)), 0) << command.text;
        EXPECT_EQ(request.m_CommandType, type) << command.text;
        EXPECT_EQ(Name(PayloadType(request.GetFirstChild())), Name(command.request)) << command.text;

        CInspectedResponse response;
        ASSERT_EQ(response.FromXML(wxString::Format("<Response cmd=\"%s\" code=\"0\" />", command.text)), 0);
        EXPECT_EQ(response.m_CommandType, type) << command.text;
        EXPECT_EQ(Name(PayloadType(response.GetFirstChild())), Name(command.response)) << command.text;
    }
}

// Matching is exact: different case, the reserved "Uninitialized" text, an empty text and a
// trailing space all miss. On a miss the type drops to zero even though the request was built as
// GetEvents. No payload is created, so the AgentStatus child is ignored, and FromXML still returns
// 0.
TEST(Envelope, UnknownCommandsLeaveTypeZeroAndTheParseGoesOn)
{
    for (const char* text : {"getagentstatus", "Uninitialized", "", "GetAgentStatus "}) {
        CLogCapture log;
        CInspectedRequest request(CRequest::ctGetEvents);
        ASSERT_EQ(request.FromXML(wxString::Format("<Request cmd=\"%s\"><AgentStatus /></Request>", text)), 0) << text;
        EXPECT_EQ(request.m_CommandType, CRequest::ctUninitialized) << text;
        EXPECT_EQ(request.GetFirstChild(), nullptr);
        EXPECT_TRUE(log.Contains(wxString("CRequest::EndAttributes() - Unrecognized command ") + text)) << text;
    }
}

TEST(Envelope, PayloadElementsFillThePayloadOfTheirDirectionOnly)
{
    // A request for the status carries nothing: the element is skipped.
    CInspectedRequest request;
    // The request direction of GetAgentStatus has no payload class, so the AgentStatus element has
    // nothing to fill.
    ASSERT_EQ(request.FromXML(wxString("<Request cmd=\"GetAgentStatus\"><AgentStatus agentState=\"3\" /></Request>")), 0);
    EXPECT_EQ(request.GetFirstChild(), nullptr);

    CResponse response;
    // In the response direction the element fills the created payload; the unknown Other sibling
    // before it is skipped.
    ASSERT_EQ(response.FromXML(wxString("<Response cmd=\"GetAgentStatus\" code=\"0\"><Other />"
                                        "<AgentStatus agentState=\"3\" /></Response>")),
              0);
    // This getter takes the payload out of the response, so the test owns it and deletes it.
    CAgentStatus* status = response.GetResponseAgentStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->ElementWasParsed());
    EXPECT_EQ(status->GetAgentStatus(), 3);
    delete status;

    // The signed configuration keeps its text for the agent to open.
    CRequest configuration;
    ASSERT_EQ(configuration.FromXML(wxString("<Request cmd=\"SetSecurityConfiguration\">"
                                             "<SignedSecurityConfiguration>TUlJQg==</SignedSecurityConfiguration>"
                                             "</Request>")),
              0);
    ASSERT_NE(configuration.GetSignedSecurityConfiguration(), nullptr);
    // The element text is returned exactly as written, with no decoding.
    EXPECT_EQ(configuration.GetSignedSecurityConfiguration()->GetCharacterData(), "TUlJQg==");

    // Without its element the payload stays at its defaults.
    CRequest credential;
    // SetSSLCredential creates its payload from the command alone, so the getter is non-null but
    // reports its element unparsed. A second FromXML on the same request then fills it from the
    // element.
    ASSERT_EQ(credential.FromXML(wxString("<Request cmd=\"SetSSLCredential\" />")), 0);
    ASSERT_NE(credential.GetSSLCredential(), nullptr);
    EXPECT_FALSE(credential.GetSSLCredential()->ElementWasParsed());
    ASSERT_EQ(credential.FromXML(wxString("<Request cmd=\"SetSSLCredential\"><SSLCredential id=\"4\" name=\"c\" />"
                                          "</Request>")),
              0);
    EXPECT_EQ(credential.GetSSLCredential()->GetID(), 4);
}

TEST(Envelope, RequestMessageRoundTrips)
{
    CMessageRequest message;
    // After the fixture round trip the message holds four requests, and m_Count mirrors the count
    // attribute.
    ExpectFixtureRoundTrip(message, "message-request.xml");
    ASSERT_EQ(message.GetCount(), 4u);
    EXPECT_EQ(message.m_Count, 4);

    const CRequest* metadata = message.Get(0);
    EXPECT_EQ(metadata->m_CommandType, CRequest::ctGetHostMetaData);
    EXPECT_EQ(metadata->GetHostMetaDataQuerys()->GetFirst()->GetQuery(), "GetUsers");
    EXPECT_EQ(message.Get(1)->GetEventState()->GetLastEntityId(), 40);
    EXPECT_EQ(message.Get(2)->GetScanForChanges()->GetIntegrityRuleIDs(), "1,2");
    EXPECT_EQ(message.Get(3)->m_CommandType, CRequest::ctGetAgentStatus);
    // A getter for a payload class the request does not hold returns null.
    EXPECT_EQ(message.Get(3)->GetEventState(), nullptr);

    // The copy duplicates every request with its command type and writes the same text.
    CMessageRequest copy(message);
    EXPECT_EQ(copy.toString(), message.toString());
    EXPECT_EQ(copy.Get(2)->m_CommandType, CRequest::ctScanForChanges);

    // A request built by the sender writes the same.
    CMessageRequest built;
    // A sender constructs the request with its command type and attaches the payload with
    // AddChild. The written count follows the number of appended requests, here 1.
    auto* scan = new CRequest(CRequest::ctScanForChanges);
    auto* payload = new CScanForChanges();
    payload->SetIntegrityRuleIDs("1,2");
    scan->AddChild(payload);
    built.Append(scan);
    EXPECT_EQ(built.toString(), "<Message count=\"1\">\r\n\t<Request cmd=\"ScanForChanges\">\r\n"
                                "\t\t<ScanForChanges integrityRuleIDs=\"1,2\" />\r\n\t</Request>\r\n</Message>\r\n");
}

TEST(Envelope, ResponseMessageRoundTrips)
{
    CMessageResponse message;
    ExpectFixtureRoundTrip(message, "message-response.xml");
    ASSERT_EQ(message.GetCount(), 4u);
    // The refusal carries code -2 and a message containing quotes, which must survive the round
    // trip escaped.
    CResponse* failed = message.GetLast();
    EXPECT_EQ(failed->m_Code, -2);
    EXPECT_EQ(failed->m_Message, "Scan \"x\" refused");
    EXPECT_EQ(failed->m_CommandType, CRequest::ctScanForChanges);
    // Both getters hand over their object, so both are deleted here, innermost first.
    CEvents* events = message.Get(2)->GetResponseEvents();
    ASSERT_NE(events, nullptr);
    CSqlIntegrityEvents* integrity = events->GetSqlIntegrityEvents();
    ASSERT_NE(integrity, nullptr);
    EXPECT_EQ(integrity->GetFirst()->GetIsEntity(), 9);
    delete integrity;
    delete events;

    // The answering side's way: command text copied, payload handed over.
    CMessageResponse built;
    // Preset to 99 to show it does not survive: after appending and writing, it reads 4, the
    // number of responses.
    built.m_Count = 99;
    const char* commands[] = {"GetAgentStatus", "GetHostMetaData", "GetEvents"};
    for (const char* command : commands) {
        auto* response = new CResponse();
        // Only the command text is set. The type has been derived from it by the time the message
        // is written, as the Get(1) check shows.
        response->m_Command = command;
        built.Append(response);
    }
    auto* status = new CAgentStatus();
    ASSERT_EQ(status->FromXML(wxString("<AgentStatus agentState=\"1\" currentTime=\"1700000100\" driverState=\"1\" />")), 0);
    // SetResponseData takes ownership of each payload. The built message must match the fixture
    // byte for byte as UTF-8.
    built.Get(0)->SetResponseData(status);
    auto* results = new CHostMetaDataQueryResults();
    results->Append(new CHostMetaDataQueryResult());
    results->GetFirst()->SetID(1);
    results->GetFirst()->ComputeHash();
    built.Get(1)->SetResponseData(results);
    auto* answer = new CEvents();
    auto* found = new CSqlIntegrityEvents();
    found->Append(new CSqlIntegrityEvent());
    ASSERT_EQ(found->GetFirst()->FromXML(wxString("<IntegrityEvent integrityEventId=\"2\" severity=\"1\" wasEntity=\"3\" "
                                                   "isEntity=\"9\" change=\"5\" />")),
              0);
    answer->AddEvents(found);
    built.Get(2)->SetResponseData(answer);
    auto* refused = new CResponse();
    refused->m_Command = "ScanForChanges";
    refused->m_Code = -2;
    refused->m_Message = "Scan \"x\" refused";
    built.Append(refused);
    EXPECT_EQ(Utf8(built.toString()), Utf8(ReadStatusFixture("message-response.xml")));
    EXPECT_EQ(built.m_Count, 4);
    EXPECT_EQ(built.Get(1)->m_CommandType, CRequest::ctGetHostMetaData);
}

// A host-metadata result with a computed hash and one attribute is written inside a response and
// read back through the envelope. The read payload is found by class with dynamic_cast, and its
// hash, its attribute and the whole written text must all match.
TEST(Envelope, HostMetaDataAnswersAreReadAsWritten)
{
    CResponse response;
    response.m_Command = CRequest::toString(CRequest::ctGetHostMetaData);
    auto* results = new CHostMetaDataQueryResults();
    auto* result = new CHostMetaDataQueryResult();
    result->SetID(3);
    auto* item = new CHostMetaData();
    item->SetType("User");
    item->SetIdentifier("root");
    item->AppendAttribute(L"uid", L"0");
    result->m_HostMetaDatas.AddChild(item);
    result->ComputeHash();
    results->Append(result);
    response.SetResponseData(results);

    CInspectedResponse read;
    ASSERT_EQ(read.FromXML(response.toString()), 0);
    auto* readResults = dynamic_cast<CHostMetaDataQueryResults*>(read.GetFirstChild());
    ASSERT_NE(readResults, nullptr);
    ASSERT_EQ(readResults->GetCount(), 1u);
    EXPECT_EQ(readResults->GetFirst()->GetHash(), result->GetHash());
    EXPECT_EQ(readResults->GetFirst()->m_HostMetaDatas.GetFirst()->GetAttribute(L"uid"), "0");
    EXPECT_EQ(read.toString(), response.toString());
}

TEST(Envelope, MessageCounts)
{
    struct Case {
        int items;
        const char* attributes;
        int result;
        size_t read;
        const char* message;
    };
    // A count above 10 or below zero aborts at the attributes with nothing read. A missing count,
    // or one smaller than the items sent, is not enforced, so 5 items under count 3 read all 5.
    // The hard limit is 10 children: an eleventh is dropped with a log line while parsing goes on.
    // A count beyond the int range fails as an attribute error.
    const Case cases[] = {
        {3, " count=\"11\"", XML_ERROR_ABORTED, 0, "CMessageRequest::EndAttributes() - request count too large."},
        {5, " count=\"3\"", 0, 5, nullptr},
        {2, "", 0, 2, nullptr},
        {10, " count=\"10\"", 0, 10, nullptr},
        {11, " count=\"10\"", 0, 10, "XMLObjectList::ElementNameMatches() - Too many child elements encountered."},
        {1, " count=\"-1\"", XML_ERROR_ABORTED, 0, "CMessageRequest::EndAttributes() - request count negative."},
        {1, " count=\"-2147483648\"", XML_ERROR_ABORTED, 0, "CMessageRequest::EndAttributes() - request count negative."},
        {1, " count=\"4294967297\"", XML_ERROR_ABORTED, 0, "Aborting parsing of element <Message> due to attribute errors"},
    };
    for (const Case& c : cases) {
        CLogCapture log;
        CMessageRequest message;
        EXPECT_EQ(message.FromXML(RequestsOf(c.items, c.attributes)), c.result) << c.attributes;
        EXPECT_EQ(message.GetCount(), c.read) << c.attributes;
        if (c.message)
            EXPECT_TRUE(log.Contains(c.message)) << c.attributes;
        else
            EXPECT_TRUE(log.Records().empty()) << c.attributes;
    }

    // The response list applies the same limits, with its own class name in the log messages.
    CLogCapture log;
    CMessageResponse responses;
    EXPECT_EQ(responses.FromXML(wxString("<Message count=\"12\" />")), XML_ERROR_ABORTED);
    EXPECT_TRUE(log.Contains("CMessageResponse::EndAttributes() - request count too large."));
    EXPECT_EQ(responses.FromXML(wxString("<Message count=\"-3\" />")), XML_ERROR_ABORTED);
    EXPECT_TRUE(log.Contains("CMessageResponse::EndAttributes() - request count negative."));
}

TEST(Envelope, ResponsesOwnTheirPayloadUntilItIsTakenOut)
{
    int destroyed = 0;
    auto* first = new CCounted<CEvents>(destroyed);
    auto* second = new CCounted<CEvents>(destroyed);
    auto* response = new CInspectedResponse();
    // SetResponseData sets the command type from the payload's class but leaves m_Command
    // untouched.
    response->SetResponseData(first);
    EXPECT_EQ(response->m_CommandType, CRequest::ctGetEvents);
    EXPECT_EQ(response->m_Command, "Uninitialized");  // the text is the caller's to copy
    // Replacing the payload deletes the old one, so the shared counter reaches 1.
    response->SetResponseData(second);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(response->GetFirstChild(), second);

    // Asked for as another class, the payload stays where it is.
    EXPECT_EQ(response->GetResponseAgentStatus(), nullptr);
    // Asking with the wrong class returns null and leaves the payload in place. The matching
    // getter then detaches it, leaving no child.
    EXPECT_EQ(response->GetFirstChild(), second);
    // Taken out, the payload outlives the response.
    EXPECT_EQ(response->GetResponseEvents(), second);
    EXPECT_EQ(response->GetFirstChild(), nullptr);
    // Deleting the response does not touch the detached payload, so the counter stays 1 until the
    // test deletes the payload itself.
    delete response;
    EXPECT_EQ(destroyed, 1);
    second->AddEvents(new CSqlIntegrityEvents());
    delete second;
    EXPECT_EQ(destroyed, 2);

    // A payload that is never taken out is deleted with its owner when the response leaves scope.
    auto* third = new CCounted<CAgentEvents>(destroyed);
    {
        CResponse owner;
        owner.SetResponseData(third);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(Envelope, CopiesKeepTheCommandAndTheResult)
{
    CResponse response;
    response.m_Command = "CreateDiagnostic";
    response.m_Code = 7;
    response.m_Message = "busy";
    auto* diagnostic = new CDiagnostic();
    diagnostic->SetToken("t1");
    response.SetResponseData(diagnostic);

    // The copy keeps code, message and command type, and holds its own payload object carrying the
    // same token.
    CResponse copy(response);
    EXPECT_EQ(copy.m_CommandType, CRequest::ctCreateDiagnostic);
    EXPECT_EQ(copy.m_Code, 7);
    EXPECT_EQ(copy.m_Message, "busy");
    EXPECT_EQ(copy.GetDiagnostic()->GetToken(), "t1");
    EXPECT_NE(copy.GetDiagnostic(), response.GetDiagnostic());

    CRequest request(CRequest::ctCreateDiagnostic);
    auto* create = new CCreateDiagnostic();
    create->SetItems("logs");
    request.AddChild(create);
    CRequest assigned;
    // Copy assignment of a request duplicates the command type and the payload in the same way.
    assigned = request;
    EXPECT_EQ(assigned.m_CommandType, CRequest::ctCreateDiagnostic);
    EXPECT_EQ(assigned.GetCreateDiagnostic()->GetItems(), "logs");
    EXPECT_EQ(assigned.toString(), request.toString());

    CResponses responses;
    responses.Append(new CResponse(copy));
    CResponses copies(responses);
    EXPECT_EQ(copies.GetFirst()->GetDiagnostic()->GetToken(), "t1");
    // Within a Response the attributes are written as code, message, cmd, in that order.
    EXPECT_EQ(copies.toString(), "<Responses>\r\n\t<Response code=\"7\" message=\"busy\" cmd=\"CreateDiagnostic\">\r\n"
                                 "\t\t<Diagnostic token=\"t1\" />\r\n\t</Response>\r\n</Responses>\r\n");
    CRequests requests;
    // CRequests reads a plain list of Request children, each resolving its command type.
    ASSERT_EQ(requests.FromXML(wxString("<Requests><Request cmd=\"RebuildBaseline\" /></Requests>")), 0);
    EXPECT_EQ(requests.GetFirst()->m_CommandType, CRequest::ctRebuildBaseline);
}
