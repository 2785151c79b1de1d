// The deployment agent's module-wide state, which its entry points fill and
// its install steps read. One per process; the host calls the entries on one
// thread, so it has no lock. Paths are Windows texts.
#pragma once

#include <string>

#include "platform/WinTypes.h"

// The database setup program's releases that the agent installs with.
enum class SqlSetupType : int {
    Unknown = 0,
    // Version 9.x.
    Sql2005 = 1,
    // Version 10.50 or later.
    Sql2008R2 = 2,
};

struct CPatchAgentState {
    // The module file (a Linux path) whose message table the texts come from.
    std::string moduleFile;
    // The module's folder with its trailing "\".
    std::u16string packageFolder;
    std::u16string msiLogFile;
    std::u16string computerName;
    // Language of the message texts and of the update library's duplication.
    ZorPlatform::DWORD languageId = 0x409;
    ZorPlatform::DWORD updateLanguageId = 1;
    std::u16string locale;
    bool autoRollback = false;
    // The plug-in version that the error report records against.
    std::u16string pluginVersion;
    SqlSetupType databaseType = SqlSetupType::Unknown;
    ZorPlatform::DWORD sqlMajor = 0;
    ZorPlatform::DWORD sqlMinor = 0;
    // Each with its trailing "\".
    std::u16string serverFolder;
    std::u16string addonRoot;
    std::u16string installFolder;
    std::u16string downloadFolder;
};

CPatchAgentState& PatchAgentState();
