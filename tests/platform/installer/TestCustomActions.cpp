// The custom actions of the installer's tests: RecordData appends its
// CustomActionData as a line to installer-test/actions under the platform
// root, tells the installer's log, and fails (1603) when the data begins with
// "fail".
#include <string>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/InstallerCustomActions.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

extern "C" __attribute__((visibility("default"))) UINT RecordData(MSIHANDLE installer)
{
    char16_t data[1024] = {};
    DWORD size = 1024;
    if (MsiGetPropertyW(installer, u"CustomActionData", data, &size) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    const std::string text = Utf16ToUtf8(data);
    const std::string folder = PlatformPath("installer-test");
    std::string recorded;
    ReadTextFile(folder + "/actions", recorded);
    if (MakeOwnerDirectories(folder) != 0 || WriteFileFlushed(folder + "/actions", recorded + text + "\n") != 0)
        return ERROR_INSTALL_FAILURE;
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, u"Recorded: [1]");
    MsiRecordSetStringW(record, 1, data);
    MsiProcessMessage(installer, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
    return text.compare(0, 4, "fail") == 0 ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
}
