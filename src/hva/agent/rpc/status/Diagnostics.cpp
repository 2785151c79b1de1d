/*
 * Registers the XML attributes of the diagnostic request, the database record and the install
 * result; the install result's element text serves as the installer's log.
 */
#include "rpc/status/Diagnostics.h"

namespace ZorRpc {

CCreateDiagnostic::CCreateDiagnostic()
{
    AddAttribute(L"maximumUncompressedFileSize", &m_MaximumUncompressedFileSize, 0, false);
    AddAttribute(L"items", &m_Items, L"");
}

CDatabaseInfo::CDatabaseInfo()
{
    AddAttribute(L"guid", &m_GUID, L"");
    AddAttribute(L"schemaVersion", &m_SchemaVersion, 0, false);
    AddAttribute(L"created", &m_Created, 0, false);
}

CInstallResult::CInstallResult() : XMLObject(true, true)
{
    AddAttribute(L"installStatus", &m_InstallStatus, 0, false);
}

} // namespace ZorRpc
