// What the module's start-up finds, shared by the module's calls: its own
// instance and package folder, the operating system's version and the
// installer handle of its "msi-record" log appender.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/WindowsVersion.h"

// The module's entries, exported under their plain C names, as the installer's
// custom actions and the rundll-style runner find them.
#define ZELK_CLIENT_EXPORT extern "C" __attribute__((visibility("default")))

struct CAgentModule {
    void* instance = nullptr;
    // The module's own folder, "\" kept at its end.
    std::u16string packageFolder;
    // All zero when the version cannot be read.
    ZorPlatform::OSVERSIONINFO osVersion;
    // The installer handle that a custom action lends the "msi-record"
    // appender while it runs; 0 between actions.
    std::atomic<std::uint32_t> installerHandle{0};
    // The log4x handle of the "msi-record" appender (0 when it did not open).
    int installerAppender = 0;
};

CAgentModule& AgentModule();

// A custom action's installer handle lent to the "msi-record" appender while
// the object lives, so that the action's log lines go into the installer's
// log; nothing without a handle.
class CInstallerLogBinding {
public:
    explicit CInstallerLogBinding(std::uint32_t installer);
    ~CInstallerLogBinding();
    CInstallerLogBinding(const CInstallerLogBinding&) = delete;
    CInstallerLogBinding& operator=(const CInstallerLogBinding&) = delete;

private:
    bool m_bound;
};

// Reads the operating system's version into the module state.
void ReadOsVersion();
// Windows Vista (6.0) or later.
bool IsVistaOrLater();
// Windows XP (5.1) or later.
bool IsXpOrLater();
