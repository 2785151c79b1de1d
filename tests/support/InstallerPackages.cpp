/*
 * Makes installer packages for tests. An SQLite database with a Property and a File table is
 * either written here row by row or left to an external tool to create. openssl then signs it as
 * DER CMS with a self-signed test vendor key, and that vendor's certificate can be put into the
 * platform's trusted publisher store. AlterContent breaks a signed package by changing one byte of
 * its content. Every external program runs through RunProgram, and any exit status other than zero
 * throws with the program's output.
 */
#include "support/InstallerPackages.h"

#include <stdexcept>

#include <sqlite3.h>

#include "platform/CertificateStores.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "support/ChildProcess.h"

namespace HvaTest {

namespace {

// Runs one or more statements at once; a failure throws with SQLite's own message.
void Execute(sqlite3* database, const std::string& sql)
{
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("installer database: " + std::string(sqlite3_errmsg(database)));
}

// The output in the exception holds both standard output and standard error, because the child's
// two streams are merged.
void Run(const std::vector<std::string>& command)
{
    std::string output;
    if (RunProgram(command, output) != 0)
        throw std::runtime_error(command[0] + " failed: " + output);
}

} // namespace

// An empty version adds no ProductVersion row at all, rather than a row with an empty value.
std::string InstallerDatabase(const std::string& productVersion, const std::vector<CPackageFileSpec>& files)
{
    PackageProperties properties;
    if (!productVersion.empty())
        properties.emplace_back("ProductVersion", productVersion);
    return InstallerDatabase(properties, files);
}

std::string InstallerDatabase(const PackageProperties& properties, const std::vector<CPackageFileSpec>& files)
{
    CTempDir dir;
    const std::string path = dir.File("package.db");
    sqlite3* database = nullptr;
    if (sqlite3_open(path.c_str(), &database) != SQLITE_OK)
        throw std::runtime_error("cannot create an installer database");
    Execute(database, "CREATE TABLE Property (Property TEXT PRIMARY KEY, Value TEXT);"
                      "CREATE TABLE File (FileName TEXT, Mode INTEGER, Data BLOB);");
    // Property is the primary key, so a name given twice makes the step fail, and that throws.
    for (const auto& [name, value] : properties) {
        sqlite3_stmt* property = nullptr;
        sqlite3_prepare_v2(database, "INSERT INTO Property VALUES (?1, ?2);", -1, &property, nullptr);
        // SQLITE_TRANSIENT has SQLite copy the bytes, so the bound strings only need to live
        // through the bind.
        sqlite3_bind_text(property, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(property, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        const int stepped = sqlite3_step(property);
        sqlite3_finalize(property);
        if (stepped != SQLITE_DONE)
            throw std::runtime_error("cannot add a property row");
    }
    for (const CPackageFileSpec& file : files) {
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(database, "INSERT INTO File VALUES (?1, ?2, ?3);", -1, &row, nullptr);
        sqlite3_bind_text(row, 1, file.name.data(), static_cast<int>(file.name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(row, 2, file.mode);
        sqlite3_bind_blob(row, 3, file.data.data(), static_cast<int>(file.data.size()), SQLITE_TRANSIENT);
        const int stepped = sqlite3_step(row);
        sqlite3_finalize(row);
        if (stepped != SQLITE_DONE)
            throw std::runtime_error("cannot add a file row");
    }
    // The database is closed before its file is read, so the returned bytes hold every row.
    sqlite3_close(database);
    return ReadFileBytes(path);
}

std::string ToolDatabase(const std::string& toolPath, const std::vector<std::string>& arguments)
{
    CTempDir dir;
    // The tool gets the database path first and the caller's arguments after it, and must create
    // that file itself.
    std::vector<std::string> command = {toolPath, dir.File("package.db")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Run(command);
    return ReadFileBytes(dir.File("package.db"));
}

CTestVendor::CTestVendor()
{
    // -nodes leaves the key unencrypted, so later signing needs no passphrase; the certificate is
    // valid for 30 days.
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "30", "-nodes", "-subj",
         "/CN=Halvane Test Vendor", "-keyout", KeyFile(), "-out", CertFile()});
}

const CTestVendor& CTestVendor::Get()
{
    // A function-local static is made once, on first use, so every test shares one key pair and
    // openssl runs only once.
    static const CTestVendor vendor;
    return vendor;
}

void CTestVendor::Trust() const
{
    const std::string store = ZorPlatform::PlatformPath("certstores/TrustedPublisher");
    if (ZorPlatform::MakeOwnerDirectories(store) != 0)
        throw std::runtime_error("cannot create the trust store");
    WriteFileBytes(store + "/vendor.pem", ReadFileBytes(CertFile()));
}

// -nodetach embeds the database in the signed message, so the package bytes contain the database
// itself.
std::string CTestVendor::SignWith(const std::string& database, const std::string& certFile, const std::string& keyFile)
{
    CTempDir dir;
    WriteFileBytes(dir.File("package.db"), database);
    Run({"openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", dir.File("package.db"),
         "-signer", certFile, "-inkey", keyFile, "-out", dir.File("package.msi")});
    return ReadFileBytes(dir.File("package.msi"));
}

std::string AlterContent(const std::string& package)
{
    // The database's own header lies in the signed content.
    const size_t at = package.find("SQLite format 3");
    if (at == std::string::npos)
        throw std::runtime_error("no content to alter");
    std::string altered = package;
    // Only one byte changes, so the CMS structure keeps its lengths but the signed content no
    // longer matches its signature.
    altered[at + 20] ^= 0x01;
    return altered;
}

} // namespace HvaTest
