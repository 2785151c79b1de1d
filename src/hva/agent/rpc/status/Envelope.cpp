/*
 * Maps each command type to its "cmd" text and to the payload factories for each direction, and
 * parses Request and Response elements with that table. Once the attributes are read, the text
 * picks the type, and a fresh payload of the reading direction becomes the only child. The
 * answering side sets payloads through SetPayload. Callers read them back with the typed getters,
 * which only cast, or take them out with TakePayload, which detaches them. The two Message classes
 * cap their lists at ten and write "count" from the real item count when printing.
 */
#include "rpc/status/Envelope.h"

#include "rpc/status/AgentEvents.h"
#include "rpc/status/AgentStatus.h"
#include "rpc/status/AntiMalwareEvents.h"
#include "rpc/status/Diagnostics.h"
#include "rpc/status/Events.h"
#include "rpc/status/HostMetaData.h"
#include "rpc/integrity/Entities.h"
#include "rpc/config/Interfaces.h"
#include "rpc/base/Log.h"
#include "rpc/config/SSLConfiguration.h"
#include "rpc/config/SecurityConfiguration.h"
#include "rpc/status/UpdateComponents.h"

namespace ZorRpc {

namespace {

using PayloadFactory = XMLObject* (*)();

// Gives each payload class a plain function pointer that the table can hold; the object it returns
// is handed to AddChild and owned by the request from then on.
template <typename Payload>
XMLObject* Create()
{
    return new Payload();
}

// One row of the command table; a null factory means that direction carries no payload. For
// example, a GetAgentStatus request carries nothing, while its response gets a new CAgentStatus.
struct CCommand {
    const wchar_t* text;
    PayloadFactory request;
    PayloadFactory response;
};

// Indexed by command type: the text of "cmd" and the payload that a request
// and a response of the command carry.
const CCommand s_commands[] = {
    {L"Uninitialized", nullptr, nullptr},
    {L"GetAgentEvents", nullptr, Create<CAgentEvents>},
    {L"GetAgentStatus", nullptr, Create<CAgentStatus>},
    {L"GetInstallResult", nullptr, Create<CInstallResult>},
    {L"GetInterfaces", nullptr, Create<CInterfaces>},
    {L"SetSecurityConfiguration", Create<CSignedSecurityConfiguration>, nullptr},
    {L"GetSSLCredentialInfo", nullptr, Create<CSSLCredentials>},
    {L"SetSSLCredential", Create<CSSLCredential>, Create<CSSLCredential>},
    {L"GetHostMetaData", Create<CHostMetaDataQuerys>, Create<CHostMetaDataQueryResults>},
    {L"GetHostMetaDataQueryCapabilities", nullptr, Create<CHostMetaDataQueryCapabilitys>},
    {L"CreateDiagnostic", Create<CCreateDiagnostic>, Create<CDiagnostic>},
    {L"ScanForChanges", Create<CScanForChanges>, nullptr},
    {L"RebuildBaseline", nullptr, nullptr},
    {L"GetEntitys", Create<CEntityState>, Create<CEntitys>},
    {L"GetEvents", Create<CEventState>, Create<CEvents>},
    {L"GetDatabases", nullptr, Create<CDatabaseInfos>},
    {L"AmManualScanEnqueue", nullptr, nullptr},
    {L"AmScheduledScanEnqueue", nullptr, nullptr},
    {L"AmScanCancel", nullptr, nullptr},
    {L"AmDeleteQuarantinedFile", Create<CAmQuarantinedFileDeleteRequest>, nullptr},
    {L"UpdateComponent", Create<CQfUpdateComponents>, nullptr},
    {L"GetComponentInfo", nullptr, Create<CQfComponentInfoResult>},
};
constexpr int COMMAND_COUNT = static_cast<int>(sizeof(s_commands) / sizeof(s_commands[0]));
// Only the row count is checked here; the rows must still follow the enum's order, because both
// toString and EndAttributes index the table by type.
static_assert(COMMAND_COUNT == CRequest::ctGetComponentInfo + 1, "one entry per command type");

// Shared by both message classes: SetMaximum caps the list, and MessageCountIsValid rejects a
// declared count above this value.
const int MAXIMUM_MESSAGE_ITEMS = 10;

// The count of a message stands for its items: it can be neither negative nor
// above the maximum.
bool MessageCountIsValid(int count, const wchar_t* className)
{
    // For example, a count of 11 logs and returns false, 10 passes, and -1 is caught by the next
    // test.
    if (count > MAXIMUM_MESSAGE_ITEMS) {
        LogError(L"%s::EndAttributes() - request count too large.", className);
        return false;
    }
    if (count < 0) {
        LogError(L"%s::EndAttributes() - request count negative.", className);
        return false;
    }
    return true;
}

} // namespace

// ------------------------------------------------------------------- CRequest

CRequest::CRequest(_CommandType type) : m_CommandType(type), m_Command(toString(type))
{
    // Reading an element overwrites m_Command; EndAttributes then derives m_CommandType from the
    // new text.
    AddAttribute(L"cmd", &m_Command, nullptr);
}

// Delegating first makes this object register its own "cmd" binding before the fields are copied
// in.
CRequest::CRequest(const CRequest& other) : CRequest()
{
    *this = other;
}

CRequest& CRequest::operator=(const CRequest& other)
{
    CopyFrom(other);
    m_CommandType = other.m_CommandType;
    m_Command = other.m_Command;
    return *this;
}

CRequest::~CRequest()
{
    // The payload belongs to the request and is deleted with it; the Take methods detach a payload
    // first so that it survives.
    DeleteChildren();
}

wxString CRequest::toString(int type)
{
    // For example, toString(22) or toString(-1) logs an error and returns an empty string instead
    // of reading past the table.
    if (type < 0 || type >= COMMAND_COUNT) {
        LogError(L"CRequest::toString(%d) - value out of range.", type);
        return wxString();
    }
    return s_commands[type].text;
}

bool CRequest::EndAttributes()
{
    // Resetting first keeps a reused object from carrying the previous type or payload into the
    // new element.
    m_CommandType = ctUninitialized;
    DeleteChildren();
    // The search starts after ctUninitialized, so the text "Uninitialized" is handled like an
    // unknown command.
    for (int type = ctGetAgentEvents; type < COMMAND_COUNT; ++type) {
        if (m_Command != s_commands[type].text)
            continue;
        m_CommandType = static_cast<_CommandType>(type);
        // IsRequest picks the column. A SetSSLCredential Response gets a CSSLCredential just as
        // its request does, but ScanForChanges gets a payload only as a request.
        PayloadFactory create = IsRequest() ? s_commands[type].request : s_commands[type].response;
        if (create)
            AddChild(create());
        return true;
    }
    // An unknown command leaves the request without payload; the parse goes on.
    LogError(L"CRequest::EndAttributes() - Unrecognized command %s", m_Command);
    return true;
}

XMLObject* CRequest::GetFirstChild() const
{
    // Only the first child counts as the payload; EndAttributes and SetPayload each leave at most
    // one.
    return m_children.GetFirst();
}

CSignedSecurityConfiguration* CRequest::GetSignedSecurityConfiguration() const
{
    // dynamic_cast yields null rather than a wrongly typed pointer when the payload belongs to
    // another command.
    return dynamic_cast<CSignedSecurityConfiguration*>(GetFirstChild());
}

CSSLCredential* CRequest::GetSSLCredential() const
{
    return dynamic_cast<CSSLCredential*>(GetFirstChild());
}

CHostMetaDataQuerys* CRequest::GetHostMetaDataQuerys() const
{
    return dynamic_cast<CHostMetaDataQuerys*>(GetFirstChild());
}

CCreateDiagnostic* CRequest::GetCreateDiagnostic() const
{
    return dynamic_cast<CCreateDiagnostic*>(GetFirstChild());
}

CDiagnostic* CRequest::GetDiagnostic() const
{
    return dynamic_cast<CDiagnostic*>(GetFirstChild());
}

CScanForChanges* CRequest::GetScanForChanges() const
{
    return dynamic_cast<CScanForChanges*>(GetFirstChild());
}

CEntityState* CRequest::GetEntityState() const
{
    return dynamic_cast<CEntityState*>(GetFirstChild());
}

CEventState* CRequest::GetEventState() const
{
    return dynamic_cast<CEventState*>(GetFirstChild());
}

CAmQuarantinedFileDeleteRequest* CRequest::GetQuarantinedFileDelete() const
{
    return dynamic_cast<CAmQuarantinedFileDeleteRequest*>(GetFirstChild());
}

CQfUpdateComponents* CRequest::GetUpdateComponents() const
{
    return dynamic_cast<CQfUpdateComponents*>(GetFirstChild());
}

// ------------------------------------------------------------------ CResponse

CResponse::CResponse()
{
    // These are added to the "cmd" binding that the CRequest base constructor has already made.
    AddAttribute(L"code", &m_Code);
    AddAttribute(L"message", &m_Message, L"");
}

CResponse::CResponse(const CResponse& other) : CResponse()
{
    *this = other;
}

CResponse& CResponse::operator=(const CResponse& other)
{
    // The base assignment covers what CRequest::operator= copies, including the type and text;
    // only the code and message are copied here.
    CRequest::operator=(other);
    m_Code = other.m_Code;
    m_Message = other.m_Message;
    return *this;
}

void CResponse::SetPayload(_CommandType type, XMLObject* payload)
{
    // The payload passed in must not be the one already held, because DeleteChildren frees that
    // one before AddChild adopts the new one.
    DeleteChildren();
    m_CommandType = type;
    AddChild(payload);
}

// Each overload fixes the command type from the payload's class; for example, a CSSLCredential
// marks the response ctSetSSLCredential. m_Command stays as it is.
void CResponse::SetResponseData(CAgentEvents* payload) { SetPayload(ctGetAgentEvents, payload); }
void CResponse::SetResponseData(CAgentStatus* payload) { SetPayload(ctGetAgentStatus, payload); }
void CResponse::SetResponseData(CInstallResult* payload) { SetPayload(ctGetInstallResult, payload); }
void CResponse::SetResponseData(CInterfaces* payload) { SetPayload(ctGetInterfaces, payload); }
void CResponse::SetResponseData(CSSLCredentials* payload) { SetPayload(ctGetSSLCredentialInfo, payload); }
void CResponse::SetResponseData(CSSLCredential* payload) { SetPayload(ctSetSSLCredential, payload); }
void CResponse::SetResponseData(CHostMetaDataQueryResults* payload) { SetPayload(ctGetHostMetaData, payload); }
void CResponse::SetResponseData(CHostMetaDataQueryCapabilitys* payload)
{
    SetPayload(ctGetHostMetaDataQueryCapabilities, payload);
}
void CResponse::SetResponseData(CDiagnostic* payload) { SetPayload(ctCreateDiagnostic, payload); }
void CResponse::SetResponseData(CEntitys* payload) { SetPayload(ctGetEntitys, payload); }
void CResponse::SetResponseData(CEvents* payload) { SetPayload(ctGetEvents, payload); }
void CResponse::SetResponseData(CDatabaseInfos* payload) { SetPayload(ctGetDatabases, payload); }
void CResponse::SetResponseData(CQfComponentInfoResult* payload) { SetPayload(ctGetComponentInfo, payload); }

template <typename Payload>
Payload* CResponse::TakePayload()
{
    // A payload of another class stays in place and null is returned. A match is detached, so the
    // destructor's DeleteChildren no longer frees it.
    auto* payload = dynamic_cast<Payload*>(GetFirstChild());
    if (payload)
        m_children.Detach(payload);
    return payload;
}

CEvents* CResponse::GetResponseEvents()
{
    return TakePayload<CEvents>();
}

CAgentStatus* CResponse::GetResponseAgentStatus()
{
    return TakePayload<CAgentStatus>();
}

// ---------------------------------------------------------- the two messages

CMessageRequest::CMessageRequest()
{
    // The list's cap and the parse-time count check both use MAXIMUM_MESSAGE_ITEMS.
    SetMaximum(MAXIMUM_MESSAGE_ITEMS);
    AddAttribute(L"count", &m_Count);
}

CMessageRequest::CMessageRequest(const CMessageRequest& other) : CMessageRequest()
{
    *this = other;
}

CMessageRequest& CMessageRequest::operator=(const CMessageRequest& other)
{
    CopyFrom(other);
    m_Count = other.m_Count;
    return *this;
}

void CMessageRequest::BeforePrint() const
{
    // Printing is const, which is why m_Count is mutable. The written count is recomputed from the
    // list each time, so a value a caller left in m_Count is never sent.
    m_Count = static_cast<int>(GetCount());
}

bool CMessageRequest::EndAttributes()
{
    // A declared count outside 0 to 10 makes EndAttributes return false; inside that range the
    // parse continues.
    return MessageCountIsValid(m_Count, L"CMessageRequest");
}

CMessageResponse::CMessageResponse()
{
    SetMaximum(MAXIMUM_MESSAGE_ITEMS);
    AddAttribute(L"count", &m_Count);
}

CMessageResponse::CMessageResponse(const CMessageResponse& other) : CMessageResponse()
{
    *this = other;
}

CMessageResponse& CMessageResponse::operator=(const CMessageResponse& other)
{
    CopyFrom(other);
    m_Count = other.m_Count;
    return *this;
}

void CMessageResponse::BeforePrint() const
{
    m_Count = static_cast<int>(GetCount());
}

bool CMessageResponse::EndAttributes()
{
    // Applies the same 0 to 10 rule to the answering message as to the request.
    return MessageCountIsValid(m_Count, L"CMessageResponse");
}

} // namespace ZorRpc
