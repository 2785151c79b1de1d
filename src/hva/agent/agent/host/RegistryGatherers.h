// The host-metadata gatherers of the registry ("getRegistryKey",
// "getRegistryValue") and of installed software ("getInstalledSoftware",
// from the two Uninstall keys). Key names are a root in long or short form
// ("HKEY_LOCAL_MACHINE" or "HKLM"), a backslash and the path; keys are only
// opened for reading.
#pragma once

#include <wx/string.h>

#include "platform/Registry.h"
#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

// Opens the key named "<root>\<path>" (a trailing backslash ignored) with
// the rights; ERROR_FILE_NOT_FOUND for a root of no known name.
ZorPlatform::DWORD OpenRegistryKey(const wxString& name, ZorPlatform::REGSAM access, ZorPlatform::CRegistryKey& key);

// The subkey and value names of the key of argument 1.
bool GetRegistryKey(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);
// Type and contents of the named values (arguments 2 on; "@" the default value).
bool GetRegistryValue(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);
// The products of both Uninstall keys; false when the first cannot be opened.
bool GetInstalledSoftware(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments);

// The text of a REG_SZ or REG_EXPAND_SZ value (environment variables
// expanded) of the key named "<root>\<path>"; false when the key or value is
// missing or the value holds no text.
bool ReadRegistryText(const wxString& keyName, const wxString& valueName, wxString& text);

// One "installedSoftware" entry per product registered under the Uninstall
// key of that name; false when the key cannot be opened.
bool AddUninstallEntries(ZorRpc::CHostMetaDataQueryResult& result, const wxString& keyName);

} // namespace ZorAgent
