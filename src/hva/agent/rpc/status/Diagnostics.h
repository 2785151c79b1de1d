// Small payloads of the command envelope: the request for a diagnostic package
// and its answer, the agent's databases, and the outcome of a software update.
#pragma once

#include "rpc/xml/IdObjects.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CCreateDiagnostic : public XMLObject {
public:
    CCreateDiagnostic();
    ZOR_XML_COPYABLE(CCreateDiagnostic)
    ZOR_XML_ELEMENT(L"CreateDiagnostic")

    ZOR_XML_INT64(MaximumUncompressedFileSize, m_MaximumUncompressedFileSize)
    // Comma-separated keywords.
    ZOR_XML_STRING(Items, m_Items)

private:
    std::int64_t m_MaximumUncompressedFileSize = 0;
    wxString m_Items;
};

class ZORRPC_API CDiagnostic : public XMLObject {
public:
    CDiagnostic() { AddAttribute(L"token", &m_Token, L""); }
    ZOR_XML_COPYABLE(CDiagnostic)
    ZOR_XML_ELEMENT(L"Diagnostic")
    ZOR_XML_STRING(Token, m_Token)

private:
    wxString m_Token;
};

class ZORRPC_API CDatabaseInfo : public CIdNameObject {
public:
    CDatabaseInfo();
    ZOR_XML_COPYABLE(CDatabaseInfo)
    ZOR_XML_ELEMENT(L"Database")

    ZOR_XML_STRING(GUID, m_GUID)
    ZOR_XML_INT(SchemaVersion, m_SchemaVersion)
    ZOR_XML_INT64(Created, m_Created)

private:
    wxString m_GUID;
    int m_SchemaVersion = 0;
    std::int64_t m_Created = 0;
};

class ZORRPC_API CDatabaseInfos : public XMLTypedList<CDatabaseInfo> {
public:
    CDatabaseInfos() = default;
    ZOR_XML_COPYABLE(CDatabaseInfos)
    ZOR_XML_LIST_ELEMENTS(L"Databases", CDatabaseInfo)
};

// The element's text is the installer's log.
class ZORRPC_API CInstallResult : public XMLObject {
public:
    enum _Status : int {
        isUpdated = 0,          // the update took effect
        isNotNewer = 1,         // the running agent is not newer than the one that started it
        isRestartNeeded = 2,
        isInstallerRunning = 3,
    };

    CInstallResult();
    ZOR_XML_COPYABLE(CInstallResult)
    ZOR_XML_ELEMENT(L"InstallResult")

    ZOR_XML_ENUM(InstallStatus, m_InstallStatus, _Status)
    const wxString& GetLogText() const { return GetCharacterData(); }
    wxString& GetLogText() { return CharacterData(); }
    void SetLogText(const wxString& text) { CharacterData() = text; }

private:
    int m_InstallStatus = 0;
};

} // namespace ZorRpc
