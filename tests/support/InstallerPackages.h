// Installer packages for the software update's tests: an installer database
// made with SQLite, signed with "openssl cms -sign -binary -nodetach
// -outform DER" by a test vendor certificate (made once per test program) or
// by another signer, and the vendor placed in the installer's trust store.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace HvaTest {

struct CPackageFileSpec {
    std::string name;
    int mode = 0644;
    std::string data;
};

// The bytes of an installer database: the ProductVersion (left out when
// empty) and the rows of the File table.
std::string InstallerDatabase(const std::string& productVersion, const std::vector<CPackageFileSpec>& files = {});
// The same with the rows of the Property table, in order.
using PackageProperties = std::vector<std::pair<std::string, std::string>>;
std::string InstallerDatabase(const PackageProperties& properties, const std::vector<CPackageFileSpec>& files);

// A package database or transform (--transform first) that the package tool
// hva_installer_database (at toolPath) makes from the arguments.
std::string ToolDatabase(const std::string& toolPath, const std::vector<std::string>& arguments);

class CTestVendor {
public:
    // Made once per test program.
    static const CTestVendor& Get();

    std::string CertFile() const { return m_dir.File("vendor.pem"); }
    std::string KeyFile() const { return m_dir.File("vendor.key"); }
    // Adds the vendor certificate to the trust store of the current platform
    // root (the TrustedPublisher store).
    void Trust() const;
    // The database signed by the vendor.
    std::string Sign(const std::string& database) const { return SignWith(database, CertFile(), KeyFile()); }
    // The database signed by any signer (certificate and key files).
    static std::string SignWith(const std::string& database, const std::string& certFile, const std::string& keyFile);

private:
    CTestVendor();
    CTempDir m_dir;
};

// A copy of the package with one byte of its signed content changed.
std::string AlterContent(const std::string& package);

} // namespace HvaTest
