// Machine-bound data protection: what one machine protects only it reads
// back, a changed or cut blob is refused, and the machine key is owner-only.
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/DataProtection.h"
#include "platform/Environment.h"
#include "support/EnvironmentVariable.h"
#include "support/TempDir.h"

using namespace ZorPlatform;

namespace {

// Unprotects one blob; the status goes into result and the plain bytes are returned, with embedded
// NULs kept by their size.
std::string Unprotected(const std::string& blob, DWORD& result)
{
    CWipingNarrowString plain;
    result = CryptUnprotectData(blob, plain);
    return std::string(plain.data(), plain.size());
}

} // namespace

TEST(DataProtection, WhatThisMachineProtectsComesBackAndNothingElse)
{
    // The inputs are empty, 12 bytes with embedded NULs (kept by the explicit length) and 5000
    // bytes.
    for (const std::string& plain : {std::string(), std::string("S\0e\0c\0r\0e\0t\0", 12), std::string(5000, 'x')}) {
        std::string blob;
        ASSERT_EQ(CryptProtectData(plain, blob), 0u);
        if (!plain.empty()) {
            // A protected blob must not carry its plain text anywhere inside it.
            EXPECT_EQ(blob.find(plain), std::string::npos);
        }
        DWORD result = 1;
        EXPECT_EQ(Unprotected(blob, result), plain);
        EXPECT_EQ(result, 0u);

        std::string changed = blob;
        // Flips the lowest bit of the middle byte.
        changed[changed.size() / 2] ^= 1;
        // A flipped bit, one byte cut off the end, a bare four-byte string and an empty blob must
        // all give ERROR_INVALID_DATA with no output.
        for (const std::string& refused : {changed, blob.substr(0, blob.size() - 1), std::string("HVDP"), std::string()}) {
            EXPECT_EQ(Unprotected(refused, result), "");
            EXPECT_EQ(result, ERROR_INVALID_DATA);
        }
    }
    // The machine key must be readable only by its owner, and its folder open only to its owner.
    struct stat key {};
    ASSERT_EQ(::stat(MachineKeyPath().c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(PlatformPath("crypto").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(DataProtection, AnotherMachinesBlobIsRefused)
{
    std::string blob;
    {
        // While this block runs, HVA_PLATFORM_ROOT names a temporary folder. The blob made there
        // must be refused once the block has ended.
        HvaTest::CTempDir otherMachine;
        HvaTest::CEnvironmentVariable root("HVA_PLATFORM_ROOT", otherMachine.Path());
        ASSERT_EQ(CryptProtectData("secret", blob), 0u);
    }
    DWORD result = 0;
    EXPECT_EQ(Unprotected(blob, result), "");
    EXPECT_EQ(result, ERROR_INVALID_DATA);
}
