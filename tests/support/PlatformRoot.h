// Platform state that a test points elsewhere while an object lives: the
// platform root, and the dpkg database that the registry's Uninstall keys show.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/Environment.h"
#include "platform/InstalledSoftware.h"
#include "support/TempDir.h"

namespace HvaTest {

class CPlatformRoot {
public:
    explicit CPlatformRoot(const std::string& root) : m_previous(ZorPlatform::PlatformRoot())
    {
        setenv("HVA_PLATFORM_ROOT", root.c_str(), 1);
    }
    ~CPlatformRoot() { setenv("HVA_PLATFORM_ROOT", m_previous.c_str(), 1); }
    CPlatformRoot(const CPlatformRoot&) = delete;
    CPlatformRoot& operator=(const CPlatformRoot&) = delete;

private:
    std::string m_previous;
};

// A fresh, empty platform root for one test.
class CTempPlatformRoot {
public:
    CTempPlatformRoot() : m_root(m_directory.Path()) {}
    const CTempDir& Directory() const { return m_directory; }

private:
    CTempDir m_directory;
    CPlatformRoot m_root;
};

class CInstalledSoftwareDirectory {
public:
    explicit CInstalledSoftwareDirectory(const std::string& directory)
        : m_previous(ZorPlatform::InstalledSoftwareDirectory())
    {
        ZorPlatform::SetInstalledSoftwareDirectory(directory);
    }
    ~CInstalledSoftwareDirectory() { ZorPlatform::SetInstalledSoftwareDirectory(m_previous); }
    CInstalledSoftwareDirectory(const CInstalledSoftwareDirectory&) = delete;
    CInstalledSoftwareDirectory& operator=(const CInstalledSoftwareDirectory&) = delete;

private:
    std::string m_previous;
};

} // namespace HvaTest
