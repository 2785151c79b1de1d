/*
 * Receives a client's report, records it as a per-client status file, and answers result reports.
 * ISAPI_Blob reads the client GUID and a nested buffer whose first int32 is the report id.
 * ReadReportFields reads the status and, for result reports, an error code and text, and fills a
 * reply block. RecordReport passes the fields to Cln_SetClientStatus, which checks the GUID's
 * shape and writes "<add-on root>Zelkora\Client\status\<guid>_deploy.ini" or "_undeploy.ini"
 * through a temporary file.
 */
#include "zelk/ZelkServerPlugin/ClientStatus.h"

#include "platform/ProfileFiles.h"
#include "platform/ShellFileOperations.h"
#include "platform/WinPrintf.h"
#include "zelk/ZelkServerPlugin/ConsoleMessages.h"
#include "zelk/common/PluginLog.h"
#include "zelk/ZelkServerPlugin/VantorSrvRegistration.h"

using namespace ZorPlatform;

namespace {

// Relative to AddonRoot(); each client gets one status file per direction in this folder.
const char16_t* const STATUS_FOLDER = u"Zelkora\\Client\\status\\";
const char16_t* const STATUS_SECTION = u"Status";
// A report without a readable id.
constexpr std::int32_t NO_REPORT = 0;

// Shape of an unbraced GUID, 36 units: "-" positions must hold "-", every "x" position any hex
// digit.
const std::u16string GUID_SHAPE = u"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";

bool IsHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The report's fields after its id.
struct CReport {
    // NO_REPORT also marks a report whose fields failed to decode, so RecordReport records nothing
    // for it.
    std::int32_t id = NO_REPORT;
    std::int32_t status = 0;
    std::int32_t error = 0;
    std::u16string text;
    // Set only for result ids; replyBlock is copied into ISAPI_Blob's reply only when replyDue is
    // true.
    bool replyDue = false;
    CIPCMsgBuffer replyBlock;
};

bool IsResult(std::int32_t id)
{
    return id == REPORT_INSTALL_RESULT || id == REPORT_REMOVAL_RESULT || id == REPORT_POST_INSTALL_MESSAGE;
}

// A report that cannot be read counts as one without an id; its reply block
// then holds the buffer's error code.
void ReadReportFields(CIPCMsgBuffer& bytes, CReport& report)
{
    try {
        // The status is read for every id; a non-result id stops here with no reply due.
        bytes >> report.status;
        if (!IsResult(report.id))
            return;
        if (report.id == REPORT_POST_INSTALL_MESSAGE)
            PluginLog(PLUGIN_LOG_TRACE, u"[ISAPI_Blob] Got reply from post-installed client");
        // replyDue is set before the error and text are read, so a decoding failure after this
        // point still sends a reply holding the error code.
        report.replyDue = true;
        const char16_t* text = nullptr;
        bytes >> report.error >> text;
        report.text = text;
        // A fully decoded result report gets a reply block holding one int32 0.
        report.replyBlock << std::int32_t{0};
    } catch (const OS::CException& exception) {
        PluginLog(PLUGIN_LOG_FAILED, u"[ISAPI_Blob] message decoding exception [%s][%d]",
                  exception.GetDescription().c_str(), exception.GetErrorCode());
        report.replyBlock << exception.GetErrorCode();
        // The id is cleared so RecordReport logs the report as unrecognized rather than recording
        // partial fields.
        report.id = NO_REPORT;
    }
}

void RecordReport(const std::u16string& guid, const CReport& report)
{
    switch (report.id) {
    case REPORT_INSTALL_RESULT:
    case REPORT_POST_INSTALL_MESSAGE:
        // Install results and post-install messages record to the deploy file, removal results to
        // the undeploy file.
        Cln_SetClientStatus(guid, report.status, report.error, report.text, true);
        break;
    case REPORT_REMOVAL_RESULT:
        Cln_SetClientStatus(guid, report.status, report.error, report.text, false);
        break;
    case REPORT_CLIENT_STATE:
        // Client states other than installed and not installed record nothing and log nothing.
        if (report.status == CLIENT_STATE_INSTALLED)
            Cln_SetClientStatus(guid, STATUS_CLIENT_STATE, 0, u"Client is already installed.", true);
        else if (report.status == CLIENT_STATE_NOT_INSTALLED)
            Cln_SetClientStatus(guid, STATUS_CLIENT_STATE, 0, u"Client is not installed.", false);
        break;
    default:
        PluginLog(PLUGIN_LOG_FAILED, u"[ISAPI_Blob] Unrecognized MsgID: %d", report.id);
        break;
    }
}

} // namespace

std::int32_t ISAPI_Blob(CIPCMsgBuffer& request, CIPCMsgBuffer& reply)
{
    PluginLog(PLUGIN_LOG_TRACE, u"[ISAPI_Blob] >>>");
    const char16_t* guidText = nullptr;
    // The request holds the GUID text first and then the nested report buffer.
    request >> guidText;
    const std::u16string guid = guidText;
    CIPCMsgBuffer bytes;
    request.ReadBufferInto(bytes);
    PluginLog(PLUGIN_LOG_TRACE, u"[ISAPI_Blob] Got %u bytes from client with GUID %s", bytes.Size(), guid.c_str());
    // Fewer than 4 bytes hold no report id: nothing is recorded and no reply is written.
    if (bytes.Size() < sizeof(std::int32_t)) {
        PluginLog(PLUGIN_LOG_FAILED, u"[ISAPI_Blob] no MsgID received");
        return 0;
    }
    CReport report;
    bytes >> report.id;
    ReadReportFields(bytes, report);
    RecordReport(guid, report);
    if (report.replyDue) {
        // The reply is the reply message id, the block's size, then the block's bytes; a decoded
        // result report gives size 4 followed by an int32 0.
        reply << VANTOR_MSG_ID_SYSTEM_ISAPI_BLOB_REPLY << report.replyBlock.Size();
        reply.Append(report.replyBlock.Data(), report.replyBlock.Size());
    }
    return 0;
}

bool IsClientGuid(const std::u16string& guid)
{
    // A braced GUID is 38 units with "{" and "}" at the ends, checked without them; any other text
    // must be exactly the 36-unit form.
    const bool braced = guid.size() == GUID_SHAPE.size() + 2 && guid.front() == u'{' && guid.back() == u'}';
    const std::u16string digits = braced ? guid.substr(1, GUID_SHAPE.size()) : guid;
    if (digits.size() != GUID_SHAPE.size())
        return false;
    for (size_t i = 0; i < digits.size(); ++i) {
        // At index 8, for example, the text must hold "-", while index 0 accepts any of 0-9, a-f
        // or A-F.
        if (GUID_SHAPE[i] == u'-' ? digits[i] != u'-' : !IsHexDigit(digits[i]))
            return false;
    }
    return true;
}

std::int32_t Cln_SetClientStatus(const std::u16string& guid, std::int32_t status, std::int32_t error,
                                 const std::u16string& text, bool deploy)
{
    // Status and error are written to the file as decimal text, so status 3 is stored as "3".
    const std::u16string statusText = FormatText(u"%d", status);
    const std::u16string errorText = FormatText(u"%d", error);
    PluginLog(PLUGIN_LOG_TRACE, u"[Cln_SetClientStatus] Status: %s, Error: %s, LastErr: %s", statusText.c_str(),
              errorText.c_str(), text.c_str());
    GetInstallPath();
    // The GUID names the file: a text that is no GUID could lead elsewhere.
    if (!IsClientGuid(guid)) {
        PluginLog(PLUGIN_LOG_FAILED, u"[Cln_SetClientStatus] '%s' is no client GUID: no status written", guid.c_str());
        return 0;
    }
    if (AddonRoot().empty()) {
        PluginLog(PLUGIN_LOG_FAILED, u"[Cln_SetClientStatus] No add-on folder: no status written");
        return 0;
    }
    const std::u16string folder = AddonRoot() + STATUS_FOLDER;
    // For deploy true the final file is "<root>Zelkora\Client\status\<guid>_deploy.ini", written
    // first as "<guid>_deploy.tmp".
    const std::u16string base = folder + guid + (deploy ? u"_deploy" : u"_undeploy");
    const int result = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // Creation of missing parent folders is part of the call; an existing folder is accepted.
    if (result != ERROR_SUCCESS && result != static_cast<int>(ERROR_ALREADY_EXISTS)) {
        PluginLog(PLUGIN_LOG_FAILED, u"SHCreateDirectoryEx('%s') failed. err = %d", folder.c_str(), result);
        return 0;
    }
    const std::u16string temporary = base + u".tmp";
    // A temporary file that a failed move left holds the earlier result: the
    // new one starts from nothing.
    DeleteFileW(temporary.c_str());
    // All three keys go to the temporary file, and the move then replaces the .ini as a whole, so
    // it never holds a mix of old and new keys.
    WritePrivateProfileString(STATUS_SECTION, u"State", statusText.c_str(), temporary.c_str());
    WritePrivateProfileString(STATUS_SECTION, u"LastErrorNum", errorText.c_str(), temporary.c_str());
    WritePrivateProfileString(STATUS_SECTION, u"LastErrorText", text.c_str(), temporary.c_str());
    // The move's result is not checked; the function returns 0 whether or not the status was
    // written.
    MoveFileExW(temporary.c_str(), (base + u".ini").c_str(), MOVEFILE_REPLACE_EXISTING);
    return 0;
}
