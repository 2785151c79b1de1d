// The command envelope: a "Message" of up to ten "Request" elements, answered
// by a "Message" of one "Response" per request. Each request and response
// names its command in "cmd" and may carry one payload object, which is
// created from the command while the element is read.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class CAgentEvents;
class CAgentStatus;
class CCreateDiagnostic;
class CDatabaseInfos;
class CDiagnostic;
class CEntityState;
class CEntitys;
class CEvents;
class CEventState;
class CHostMetaDataQueryCapabilitys;
class CHostMetaDataQueryResults;
class CHostMetaDataQuerys;
class CInstallResult;
class CInterfaces;
class CAmQuarantinedFileDeleteRequest;
class CQfComponentInfoResult;
class CQfUpdateComponents;
class CScanForChanges;
class CSignedSecurityConfiguration;
class CSSLCredential;
class CSSLCredentials;

class ZORRPC_API CRequest : public XMLObject {
public:
    enum _CommandType {
        ctUninitialized = 0,
        ctGetAgentEvents = 1,
        ctGetAgentStatus = 2,
        ctGetInstallResult = 3,
        ctGetInterfaces = 4,
        ctSetSecurityConfiguration = 5,
        ctGetSSLCredentialInfo = 6,
        ctSetSSLCredential = 7,
        ctGetHostMetaData = 8,
        ctGetHostMetaDataQueryCapabilities = 9,
        ctCreateDiagnostic = 10,
        ctScanForChanges = 11,
        ctRebuildBaseline = 12,
        ctGetEntitys = 13,
        ctGetEvents = 14,
        ctGetDatabases = 15,
        ctAmManualScanEnqueue = 16,
        ctAmScheduledScanEnqueue = 17,
        ctAmScanCancel = 18,
        ctAmDeleteQuarantinedFile = 19,
        ctUpdateComponent = 20,
        ctGetComponentInfo = 21,
    };

    // The command text follows the type.
    explicit CRequest(_CommandType type = ctUninitialized);
    CRequest(const CRequest& other);
    CRequest& operator=(const CRequest& other);
    ~CRequest() override;

    // The text of a command type; empty (and logged) outside the table.
    using XMLObject::toString;
    static wxString toString(int type);

    ZOR_XML_ELEMENT(L"Request")
    virtual bool IsRequest() const { return true; }

    // The payload as the class of its command; null without one, or when the
    // payload is of another class (the command type says which to ask for).
    CSignedSecurityConfiguration* GetSignedSecurityConfiguration() const;
    CSSLCredential* GetSSLCredential() const;
    CHostMetaDataQuerys* GetHostMetaDataQuerys() const;
    CCreateDiagnostic* GetCreateDiagnostic() const;
    CDiagnostic* GetDiagnostic() const;
    CScanForChanges* GetScanForChanges() const;
    CEntityState* GetEntityState() const;
    CEventState* GetEventState() const;
    CAmQuarantinedFileDeleteRequest* GetQuarantinedFileDelete() const;
    CQfUpdateComponents* GetUpdateComponents() const;

    _CommandType m_CommandType;
    // Registered as "cmd".
    wxString m_Command;

protected:
    // Recognises the command and creates the payload of this direction.
    bool EndAttributes() override;
    XMLObject* GetFirstChild() const;
};

class ZORRPC_API CResponse : public CRequest {
public:
    CResponse();
    CResponse(const CResponse& other);
    CResponse& operator=(const CResponse& other);

    ZOR_XML_ELEMENT(L"Response")
    bool IsRequest() const override { return false; }

    // Each replaces the payload by the given one, which the response then owns,
    // and sets the command type (not the text: the answering side copies the
    // request's text itself).
    void SetResponseData(CAgentEvents* payload);
    void SetResponseData(CAgentStatus* payload);
    void SetResponseData(CInstallResult* payload);
    void SetResponseData(CInterfaces* payload);
    void SetResponseData(CSSLCredentials* payload);
    void SetResponseData(CSSLCredential* payload);
    void SetResponseData(CHostMetaDataQueryResults* payload);
    void SetResponseData(CHostMetaDataQueryCapabilitys* payload);
    void SetResponseData(CDiagnostic* payload);
    void SetResponseData(CEntitys* payload);
    void SetResponseData(CEvents* payload);
    void SetResponseData(CDatabaseInfos* payload);
    void SetResponseData(CQfComponentInfoResult* payload);

    // Take the payload out when it is of the class asked for: the caller owns
    // it, the response has none left. Null otherwise, the payload staying.
    CEvents* GetResponseEvents();
    CAgentStatus* GetResponseAgentStatus();

    int m_Code = 0;
    wxString m_Message;

private:
    template <typename Payload>
    Payload* TakePayload();
    void SetPayload(_CommandType type, XMLObject* payload);
};

class ZORRPC_API CRequests : public XMLTypedList<CRequest> {
public:
    CRequests() = default;
    ZOR_XML_COPYABLE(CRequests)
    ZOR_XML_LIST_ELEMENTS(L"Requests", CRequest)
};

class ZORRPC_API CResponses : public XMLTypedList<CResponse> {
public:
    CResponses() = default;
    ZOR_XML_COPYABLE(CResponses)
    ZOR_XML_LIST_ELEMENTS(L"Responses", CResponse)
};

// At most ten requests; "count" is written as the number of items.
class ZORRPC_API CMessageRequest : public CRequests {
public:
    CMessageRequest();
    CMessageRequest(const CMessageRequest& other);
    CMessageRequest& operator=(const CMessageRequest& other);
    ZOR_XML_ELEMENT(L"Message")

    mutable int m_Count = 0;

protected:
    void BeforePrint() const override;
    // A count below 0 or above ten stops the parse.
    bool EndAttributes() override;
};

class ZORRPC_API CMessageResponse : public CResponses {
public:
    CMessageResponse();
    CMessageResponse(const CMessageResponse& other);
    CMessageResponse& operator=(const CMessageResponse& other);
    ZOR_XML_ELEMENT(L"Message")

    mutable int m_Count = 0;

protected:
    void BeforePrint() const override;
    bool EndAttributes() override;
};

} // namespace ZorRpc
