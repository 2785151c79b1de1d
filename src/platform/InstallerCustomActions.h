// The Windows Installer's calls on the custom-action side: records, whose
// fields a message template refers to as [1], [2] ..., and the messages that
// an action sends to its installation's log. Record handles have a table of
// their own; MsiCloseHandle (InstallerCalls.h) closes them too.
#pragma once

#include "platform/InstallerCalls.h"

namespace ZorPlatform {

constexpr int INSTALLMESSAGE_INFO = 0x04000000;

// A record of the fields (numbered from 1; field 0 is the template); 0 when
// no handle is left.
MSIHANDLE MsiCreateRecord(UINT fields);
// ERROR_INVALID_HANDLE for a handle that is no record, ERROR_INVALID_PARAMETER
// for a field past the record's count.
UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, const char16_t* value);
// The record's template with each [n] replaced by field n; "" for a handle
// that is no record.
std::u16string FormatRecordText(MSIHANDLE record);
// False for a handle that is no record (and nothing closed).
bool CloseRecordHandle(MSIHANDLE record);

// Sends a message to the installation of the handle: -1 for a handle that is
// no installation of this process.
int MsiProcessMessage(MSIHANDLE installer, int messageType, MSIHANDLE record);

} // namespace ZorPlatform
