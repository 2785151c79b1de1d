// Version resources of PE images that the mingw-w64 binutils linked from
// tests/fixtures/pe, read as GetFileVersionInfo and VerQueryValue read them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/Utf16.h"
#include "platform/VersionInfo.h"
#include "support/TempDir.h"

using namespace ZorPlatform;

namespace {

// Joins a fixture name onto the HVA_PE_FIXTURES_DIR directory. Nothing checks that the file
// exists, so a missing fixture shows up as a Load error code inside the test.
std::string Image(const std::string& name)
{
    return std::string(HVA_PE_FIXTURES_DIR) + "/" + name;
}

std::string String(const CFileVersionInfo& info, const char16_t* path)
{
    std::u16string text;
    return info.QueryString(path, text) ? Utf16ToUtf8(text) : "<none>";
}

} // namespace

TEST(VersionInfo, BothImageFormatsGiveFixedVersionsTranslationsAndStrings)
{
    // Both fixtures must give the same results. SCOPED_TRACE adds the image name to every failure
    // from this iteration.
    for (const char* image : {"two-translations-64.exe", "two-translations-32.exe"}) {
        SCOPED_TRACE(image);
        CFileVersionInfo info;
        ASSERT_EQ(info.Load(Image(image)), ERROR_SUCCESS);
        VS_FIXEDFILEINFO fixed{};
        ASSERT_TRUE(info.QueryFixedInfo(fixed));
        // 0xFEEF04BD is the fixed signature of every VS_FIXEDFILEINFO. Checking it shows the fixed
        // block was found, not bytes read from some other offset.
        EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
        // Each DWORD packs two 16-bit version parts, high part first. The file version is
        // 2024.1.65535.7, where 65535 tests the top of the 16-bit range. The product version is
        // 5.6.7.8.
        EXPECT_EQ(fixed.dwFileVersionMS, (2024u << 16) | 1);
        EXPECT_EQ(fixed.dwFileVersionLS, (65535u << 16) | 7);
        EXPECT_EQ(fixed.dwProductVersionMS, (5u << 16) | 6);
        EXPECT_EQ(fixed.dwProductVersionLS, (7u << 16) | 8);
        std::vector<DWORD> translations;
        ASSERT_TRUE(info.QueryTranslations(translations));
        // Each translation holds code page 1200 in the high word and a language id in the low
        // word. The expected order is 0x0407 and then 0x0409.
        EXPECT_EQ(translations, (std::vector<DWORD>{(1200u << 16) | 0x0407, (1200u << 16) | 0x0409}));
        // Block names compare without regard to case.
        EXPECT_EQ(String(info, u"\\StringFileInfo\\040904b0\\OriginalFileName"), "two.exe");
        EXPECT_EQ(String(info, u"\\stringfileinfo\\040904B0\\companyname"), "Halvane Test Company");
        EXPECT_EQ(String(info, u"\\StringFileInfo\\040704b0\\FileVersion"), "2024.1 (Deutsch)");
        // The German block exists but has no CompanyName. A key found under 040904b0 must not be
        // taken from a sibling block.
        EXPECT_EQ(String(info, u"\\StringFileInfo\\040704b0\\CompanyName"), "<none>");
        // No block exists for 0411, so the lookup must fail instead of falling back to another
        // translation.
        EXPECT_EQ(String(info, u"\\StringFileInfo\\041104b0\\FileVersion"), "<none>");
    }
}

TEST(VersionInfo, ImagesWithoutTranslationsOrResourcesAndOtherFiles)
{
    CFileVersionInfo info;
    ASSERT_EQ(info.Load(Image("no-translation-64.exe")), ERROR_SUCCESS);
    VS_FIXEDFILEINFO fixed{};
    EXPECT_TRUE(info.QueryFixedInfo(fixed));
    std::vector<DWORD> translations;
    // This image has a fixed block but no translation list. QueryTranslations therefore reports
    // false while QueryFixedInfo still succeeds.
    EXPECT_FALSE(info.QueryTranslations(translations));

    // The same object is reused after a good load. QueryFixedInfo failing after this failed Load
    // shows that a failure drops the earlier image's data.
    EXPECT_EQ(info.Load(Image("no-resources-64.exe")), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_FALSE(info.QueryFixedInfo(fixed));
    // A file that is not a linked PE image is refused as ERROR_BAD_EXE_FORMAT. A missing path gets
    // ERROR_PATH_NOT_FOUND, and a directory also counts as a bad format.
    EXPECT_EQ(info.Load(Image("two-translations-64.exe-res.o")), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(info.Load("/no/such/file"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(info.Load("/tmp"), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    // A FIFO is never opened, so nothing waits for a writer.
    HvaTest::CTempDir directory;
    ASSERT_EQ(mkfifo(directory.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(info.Load(directory.File("fifo")), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST(VersionInfo, EveryTruncationOrDamageOfAnImageIsReadSafely)
{
    const std::string image = HvaTest::ReadFileBytes(Image("two-translations-32.exe"));
    ASSERT_FALSE(image.empty());
    auto reader = [](const std::string& bytes) {
        // Offset is compared with size before size is compared with the remainder, so offset +
        // size is never formed and cannot overflow. Example: with 100 bytes, offset 90 and size 20
        // fail because 20 > 10.
        return [&bytes](std::uint64_t offset, std::size_t size, std::string& out) {
            if (offset > bytes.size() || size > bytes.size() - offset)
                return false;
            out.assign(bytes, offset, size);
            return true;
        };
    };
    size_t loaded = 0;
    // Cuts the image at every seventh length, starting from an empty image. Only successful loads
    // go on to be queried.
    for (size_t length = 0; length <= image.size(); length += 7) {
        const std::string truncated = image.substr(0, length);
        CFileVersionInfo info;
        if (info.Load(reader(truncated)) == ERROR_SUCCESS) {
            ++loaded;
            VS_FIXEDFILEINFO fixed{};
            // The result is ignored. The call only has to return while reading within the
            // truncated bytes.
            info.QueryFixedInfo(fixed);
        }
    }
    EXPECT_GT(loaded, 0u);  // images cut after the resource still load
    // Every byte set to 0xFF in turn: whatever it breaks, the reader stays in bounds.
    for (size_t at = 0; at < image.size(); ++at) {
        std::string damaged = image;
        damaged[at] = '\xff';
        CFileVersionInfo info;
        if (info.Load(reader(damaged)) == ERROR_SUCCESS) {
            std::u16string text;
            std::vector<DWORD> translations;
            // The results are not checked. A damaged length may make these calls fail or return
            // odd data, and the test only requires that they return.
            info.QueryTranslations(translations);
            info.QueryString(u"\\StringFileInfo\\040904b0\\FileDescription", text);
        }
    }
}
