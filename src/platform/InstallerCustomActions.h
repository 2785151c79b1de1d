// The Windows Installer's calls on the custom-action side: records, whose
// fields a message template refers to as [1], [2] ..., and the messages that
// an action sends to its installation's log, and the sessions of a custom
// action server. Record and session handles have tables of their own;
// MsiCloseHandle (InstallerCalls.h) closes them too, MsiGetPropertyW reads a
// session's properties.
#pragma once

#include <functional>
#include <map>
#include <string>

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

// The custom-action server's side: a session of an installation in this
// process, with the properties its actions read (MsiGetPropertyW) and the
// sink that its messages go to (the installer's log), which answers for the
// installer.
using InstallerMessageSink = std::function<int(int messageType, const std::u16string& text)>;
MSIHANDLE OpenCustomActionSession(const std::map<std::string, std::string>& properties, InstallerMessageSink sink);
// MsiGetPropertyW of a session: "" for a property it lacks;
// ERROR_INVALID_HANDLE for a handle that is no session.
UINT GetSessionProperty(MSIHANDLE session, const std::string& name, std::string& value);
// False for a handle that is no session (and nothing closed).
bool CloseSessionHandle(MSIHANDLE session);

// Sends the record's text to the installation of the handle: the sink's
// answer, -1 for a handle that is no session of this process.
int MsiProcessMessage(MSIHANDLE installer, int messageType, MSIHANDLE record);

} // namespace ZorPlatform
