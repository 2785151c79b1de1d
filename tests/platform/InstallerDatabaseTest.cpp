// Installer packages: the signature checked against the trust store before any
// of the content is used, and the database read through views.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/InstallerDatabase.h"
#include "support/ChildProcess.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"
#include "support/TestPKI.h"

using namespace ZorPlatform;
using HvaTest::CTestVendor;

namespace {

class InstallerPackage : public testing::Test {
protected:
    void SetUp() override { CTestVendor::Get().Trust(); }

    // Writes the package and opens it as a database.
    DWORD Open(const std::string& package, CMsiDatabase& database)
    {
        HvaTest::WriteFileBytes(m_dir.File("package.msi"), package);
        return database.OpenPackage(m_dir.File("package.msi"));
    }

    // The ProductVersion through a view, as the software update reads it.
    DWORD ProductVersion(const std::string& package, std::string& version, size_t capacity = 128)
    {
        CMsiDatabase database;
        CMsiView view;
        CMsiRecord record;
        DWORD error = Open(package, database);
        if (error == ERROR_SUCCESS)
            error = database.OpenView("SELECT `Value` FROM `Property` WHERE `Property` = 'ProductVersion'", view);
        if (error == ERROR_SUCCESS)
            error = view.Execute();
        if (error == ERROR_SUCCESS)
            error = view.Fetch(record);
        if (error == ERROR_SUCCESS)
            error = record.GetString(1, version, capacity);
        return error;
    }

    // Gives each test its own platform root.
    HvaTest::CTempPlatformRoot m_root;
    // Holds package.msi.
    HvaTest::CTempDir m_dir;
};

// name labels the case in failure messages. result is the code expected both from verification and
// from opening.
struct CSignatureCase {
    const char* name;
    std::string package;
    DWORD result;
};

} // namespace

TEST_F(InstallerPackage, OnlyContentSignedByATrustedPublisherIsGiven)
{
    const HvaTest::CTestPKI& pki = HvaTest::CTestPKI::Get();
    const std::string database = HvaTest::InstallerDatabase("7.5.5915");
    const std::string signedPackage = CTestVendor::Get().Sign(database);
    std::string detached;
    {
        HvaTest::CTempDir dir;
        HvaTest::WriteFileBytes(dir.File("db"), database);
        std::string output;
        ASSERT_EQ(HvaTest::RunProgram({"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", dir.File("db"),
                                       "-signer", CTestVendor::Get().CertFile(), "-inkey",
                                       CTestVendor::Get().KeyFile(), "-out", dir.File("detached")},
                                      output),
                  0)
            << output;
        detached = HvaTest::ReadFileBytes(dir.File("detached"));
    }
    // The self-signed signer and the expired signer both fail as untrusted roots: neither chains
    // to the trust store, and the validity period matters only once the chain is trusted (see the
    // next test).
    const std::vector<CSignatureCase> cases = {
        {"signed by the vendor", signedPackage, ERROR_SUCCESS},
        {"unsigned", database, static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
        {"empty", std::string(), static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
        {"cut short", signedPackage.substr(0, signedPackage.size() / 2), static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
        {"detached signature", detached, static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
        {"altered", HvaTest::AlterContent(signedPackage), static_cast<DWORD>(TRUST_E_BAD_DIGEST)},
        {"another signer", CTestVendor::SignWith(database, pki.SelfSignedFile(), pki.SelfSignedKeyFile()),
         static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)},
        {"expired signer", CTestVendor::SignWith(database, pki.ExpiredCertFile(), pki.ServerKeyFile()),
         static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)},
    };
    for (const CSignatureCase& c : cases) {
        // The content is prefilled so the test can see that a failure clears it. Only success
        // yields the inner database.
        std::string content = "left over";
        EXPECT_EQ(VerifyInstallerPackageBytes(c.package, content), c.result) << c.name;
        EXPECT_EQ(content, c.result == ERROR_SUCCESS ? database : std::string()) << c.name;
        CMsiDatabase opened;
        // Opening the package as a database gives the same code as verifying its bytes.
        EXPECT_EQ(Open(c.package, opened), c.result) << c.name;
    }
    // Nothing of the packages stays under the platform root.
    EXPECT_TRUE(std::filesystem::is_empty(PlatformPath("installer")));
}

// The trust store may hold a publisher's own certificate or the authority that
// issued it; a certificate outside its validity is refused as such.
TEST_F(InstallerPackage, TheTrustStoreEndsTheSignersChain)
{
    const HvaTest::CTestPKI& pki = HvaTest::CTestPKI::Get();
    const std::string database = HvaTest::InstallerDatabase("7.5.5915");
    // Signed with the server certificate, which the trust store does not yet hold.
    const std::string byServer = CTestVendor::SignWith(database, pki.ServerCertFile(), pki.ServerKeyFile());
    const std::string byExpired = CTestVendor::SignWith(database, pki.ExpiredCertFile(), pki.ServerKeyFile());
    std::string content;
    EXPECT_EQ(VerifyInstallerPackageBytes(byServer, content), static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
    // The TrustedPublisher store is a directory of PEM files under the platform root.
    const std::string store = PlatformPath("certstores/TrustedPublisher/");
    // With the issuing authority in the store, the server's signature is trusted.
    HvaTest::WriteFileBytes(store + "ca.pem", HvaTest::ReadFileBytes(pki.CaFile()));
    EXPECT_EQ(VerifyInstallerPackageBytes(byServer, content), ERROR_SUCCESS);
    // Once the chain ends in the store, an expired certificate is refused as expired and not as
    // untrusted.
    EXPECT_EQ(VerifyInstallerPackageBytes(byExpired, content), static_cast<DWORD>(CERT_E_EXPIRED));
    std::filesystem::remove(store + "ca.pem");
    // The server's own certificate alone in the store is enough.
    HvaTest::WriteFileBytes(store + "server.pem", HvaTest::ReadFileBytes(pki.ServerCertFile()));
    EXPECT_EQ(VerifyInstallerPackageBytes(byServer, content), ERROR_SUCCESS);
    // Without the store nothing is trusted.
    std::filesystem::remove_all(PlatformPath("certstores"));
    // Even the vendor's package is refused once the store is gone, because Trust() in SetUp placed
    // the vendor's certificate there.
    EXPECT_EQ(VerifyInstallerPackageBytes(CTestVendor::Get().Sign(database), content),
              static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
}

TEST_F(InstallerPackage, TheDatabaseIsReadThroughViews)
{
    std::string version;
    EXPECT_EQ(ProductVersion(CTestVendor::Get().Sign(HvaTest::InstallerDatabase("7.5.5915")), version), ERROR_SUCCESS);
    EXPECT_EQ(version, "7.5.5915");
    // The buffer of 128 units holds 127 and the terminating zero.
    EXPECT_EQ(ProductVersion(CTestVendor::Get().Sign(HvaTest::InstallerDatabase(std::string(127, '9'))), version),
              ERROR_SUCCESS);
    // 128 nines do not fit in 128 units with their zero, so the read gives ERROR_MORE_DATA.
    EXPECT_EQ(ProductVersion(CTestVendor::Get().Sign(HvaTest::InstallerDatabase(std::string(128, '9'))), version),
              ERROR_MORE_DATA);
    // With an empty version, no row is found.
    EXPECT_EQ(ProductVersion(CTestVendor::Get().Sign(HvaTest::InstallerDatabase("")), version), ERROR_NO_MORE_ITEMS);
    // Signed content that is not a database passes the signature check but fails as an invalid
    // package.
    EXPECT_EQ(ProductVersion(CTestVendor::Get().Sign("no database at all, but signed"), version),
              ERROR_INSTALL_PACKAGE_INVALID);

    CMsiDatabase database;
    CMsiView view;
    ASSERT_EQ(Open(CTestVendor::Get().Sign(HvaTest::InstallerDatabase("1.0", {{"a.txt", 0600, "AB"}})), database),
              ERROR_SUCCESS);
    // A query against a table that does not exist is reported as bad syntax.
    EXPECT_EQ(database.OpenView("SELECT `Value` FROM `Missing`", view), ERROR_BAD_QUERY_SYNTAX);
    ASSERT_EQ(database.OpenView("SELECT `FileName`, `Mode`, `Data` FROM `File`", view), ERROR_SUCCESS);
    CMsiRecord record;
    // A row is fetched here without calling Execute first.
    EXPECT_EQ(view.Fetch(record), ERROR_SUCCESS);
    std::int64_t mode = 0;
    std::string name;
    // The 260-unit capacity is ample for "a.txt".
    EXPECT_EQ(record.GetString(1, name, 260), ERROR_SUCCESS);
    EXPECT_EQ(name, "a.txt");
    EXPECT_TRUE(record.GetInteger(2, mode));
    EXPECT_EQ(mode, 0600);
    EXPECT_EQ(record.GetBytes(3), "AB");
    // The text column does not read as an integer.
    EXPECT_FALSE(record.GetInteger(1, mode));
    // Column 4 is beyond the three selected columns and counts as null.
    EXPECT_TRUE(record.IsNull(4));
    EXPECT_EQ(view.Fetch(record), ERROR_NO_MORE_ITEMS);
    // Executed again, the view starts over.
    EXPECT_EQ(view.Execute(), ERROR_SUCCESS);
    EXPECT_EQ(view.Fetch(record), ERROR_SUCCESS);

    CMsiDatabase missing;
    // A missing file fails to open before any signature check.
    EXPECT_EQ(missing.OpenPackage(m_dir.File("no-such-package.msi")), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    // No failed or finished open leaves files under the platform root.
    EXPECT_TRUE(std::filesystem::is_empty(PlatformPath("installer")));
}
