// Resources that hva_module_resources built into ELF modules, read from the
// files alone; the sections checked and reshaped with readelf and objcopy.
#include <sstream>

#include <gtest/gtest.h>

#include "platform/ModuleResources.h"
#include "platform/VersionInfo.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace ZorPlatform;

namespace {

std::string String(const CFileVersionInfo& info, const char16_t* key)
{
    std::u16string text;
    return info.QueryString(std::u16string(u"\\StringFileInfo\\040904b0\\") + key, text) ? Utf16ToUtf8(text) : "<none>";
}

// Gives the string or the error number as text, so a case can expect either one in the same field.
std::string ModuleString(const std::string& path, UINT id)
{
    std::u16string text;
    const DWORD error = LoadModuleString(path, id, text);
    return error == ERROR_SUCCESS ? Utf16ToUtf8(text) : "<error " + std::to_string(error) + ">";
}

std::string RunTool(const std::vector<std::string>& arguments)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
    return output;
}

ImageReader BytesReader(const std::string& bytes)
{
    // The lambda holds a reference, so the string must live through every call. Comparing size
    // with bytes.size() - offset, once offset is known to fit, avoids overflow in offset + size.
    // For example, with 10 bytes, offset 8 and size 4 fail because 4 > 2.
    return [&bytes](std::uint64_t offset, std::size_t size, std::string& out) {
        if (offset > bytes.size() || size > bytes.size() - offset)
            return false;
        out.assign(bytes, offset, size);
        return true;
    };
}

} // namespace

TEST(ModuleResources, ExecutablesAndSharedObjectsAnswerTheVersionAndResourceCalls)
{
    struct Case {
        const char* path;
        DWORD fileVersionMS, fileVersionLS, fileType;
        const char* description;
        const char* originalName;
        const char* string100;
    } cases[] = {
        {HVA_RESOURCE_APP, (1u << 16) | 5, 1000, VFT_APP, "VantorSrvSDK Wrapper", "VantorSrvSDK_Wrapper.exe",
            "VantorSrvSDK_Wrapper"},
        {HVA_RESOURCE_LIB, (2u << 16) | 0, (3u << 16) | 4, VFT_DLL, "Resource library", "<none>", "<error 1813>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CFileVersionInfo info;
        ASSERT_EQ(info.Load(c.path), ERROR_SUCCESS);
        VS_FIXEDFILEINFO fixed{};
        ASSERT_TRUE(info.QueryFixedInfo(fixed));
        EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed.dwFileVersionMS, c.fileVersionMS);
        EXPECT_EQ(fixed.dwFileVersionLS, c.fileVersionLS);
        EXPECT_EQ(fixed.dwProductVersionMS, (1u << 16) | 5);
        EXPECT_EQ(fixed.dwProductVersionLS, 1000u);
        EXPECT_EQ(fixed.dwFileType, c.fileType);
        std::vector<DWORD> translations;
        ASSERT_TRUE(info.QueryTranslations(translations));
        // The single translation puts code page 1200 in the high word and language 0x0409 in the
        // low word. This is the reverse of the 040904b0 order used in string paths.
        EXPECT_EQ(translations, std::vector<DWORD>{(1200u << 16) | 0x0409});
        EXPECT_EQ(String(info, u"FileDescription"), c.description);
        // The lowercase key still finds the app's entry, so key lookup ignores case.
        EXPECT_EQ(String(info, u"originalfilename"), c.originalName);
        // The library has no string table, so id 100 gives 1813, the number of
        // ERROR_RESOURCE_TYPE_NOT_FOUND.
        EXPECT_EQ(ModuleString(c.path, 100), c.string100);
    }
}

TEST(ModuleResources, StringTableAndTypeLibraryComeBackAsBuilt)
{
    EXPECT_EQ(ModuleString(HVA_RESOURCE_APP, 7), "Größe € 𝄞");
    // Id 65535 holds an empty string. Id 101 is absent from a table that does exist, which gives
    // 1814. A missing file gives 3, the number of ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(ModuleString(HVA_RESOURCE_APP, 65535), "");
    EXPECT_EQ(ModuleString(HVA_RESOURCE_APP, 101), "<error 1814>");
    EXPECT_EQ(ModuleString("/no/such/module", 100), "<error 3>");

    std::string typeLibrary;
    ASSERT_EQ(LoadModuleTypeLibrary(HVA_RESOURCE_APP, typeLibrary), ERROR_SUCCESS);
    EXPECT_EQ(typeLibrary, HvaTest::ReadFileBytes(HVA_TYPE_LIBRARY));
    EXPECT_EQ(LoadModuleTypeLibrary(HVA_RESOURCE_LIB, typeLibrary), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST(ModuleResources, ModulesWithoutResourcesAndOtherFiles)
{
    struct Case {
        std::string path;
        DWORD error;
    } cases[] = {
        {HVA_RESOURCE_BARE, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {HVA_TYPE_LIBRARY, ERROR_BAD_EXE_FORMAT},
        {"/no/such/module", ERROR_PATH_NOT_FOUND},
        {"/tmp", ERROR_BAD_EXE_FORMAT},
    };
    // A module without resource sections, a non-ELF file, a missing path and a directory each give
    // one error, and Load and LoadModuleString share it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CFileVersionInfo info;
        EXPECT_EQ(info.Load(c.path), c.error);
        std::u16string text;
        EXPECT_EQ(LoadModuleString(c.path, 100, text), c.error);
    }
}

TEST(ModuleResources, SectionsAreNamedAndNotLoadedWithTheModule)
{
    const std::string sections = RunTool({"readelf", "-S", "-W", HVA_RESOURCE_APP});
    for (const std::string name : {VERSION_SECTION, STRING_TABLE_SECTION, TYPE_LIBRARY_SECTION}) {
        SCOPED_TRACE(name);
        // A space follows the name in the search, so a longer name that starts the same way does
        // not match. The line starts at the name, past the bracketed section number.
        const size_t at = sections.find(name + " ");
        ASSERT_NE(at, std::string::npos) << sections;
        const std::string line = sections.substr(at, sections.find('\n', at) - at);
        // The flags follow the name, type, address, offset, size and entry
        // size (an unloaded section has no A; with no flags at all the link
        // number stands there).
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 7; ++i)
            fields >> field;
        EXPECT_EQ(field.find('A'), std::string::npos) << line;
    }
}

TEST(ModuleResources, VersionSectionReadsFromEveryElfLayoutObjcopyWrites)
{
    HvaTest::CTempDir directory;
    const std::string record = directory.File("record");
    // Dumps the app's .hva.version section into record. The copy output only completes objcopy's
    // command.
    RunTool({"objcopy", "--dump-section", ".hva.version=" + record, HVA_RESOURCE_APP, directory.File("copy")});
    struct Case {
        const char* format;
        DWORD error;
    } cases[] = {
        {"elf32-i386", ERROR_SUCCESS}, {"elf64-x86-64", ERROR_SUCCESS}, {"elf32-little", ERROR_SUCCESS},
        {"elf64-big", ERROR_BAD_EXE_FORMAT},  // no module of ours is big-endian
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string object = directory.File(std::string(c.format) + ".o");
        // Wraps the raw record as the data section of a new object in each format and renames it.
        // The reader then finds the section by name whatever the class and byte order.
        RunTool({"objcopy", "-I", "binary", "-O", c.format, "--rename-section", ".data=.hva.version", record, object});
        CFileVersionInfo info;
        ASSERT_EQ(info.Load(object), c.error);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(String(info, u"InternalName"), "VantorSrvSDK_Wrapper.exe");
        }
    }
    // Without its string table the module still has its version.
    const std::string stripped = directory.File("stripped");
    // Only .hva.strings is removed, so Load still finds the version while id 100 gets the
    // missing-table error.
    RunTool({"objcopy", "--remove-section", ".hva.strings", HVA_RESOURCE_APP, stripped});
    CFileVersionInfo info;
    EXPECT_EQ(info.Load(stripped), ERROR_SUCCESS);
    EXPECT_EQ(ModuleString(stripped, 100), "<error 1813>");
}

TEST(ModuleResources, EveryTruncationOrDamageOfAModuleIsReadSafely)
{
    HvaTest::CTempDir directory;
    const std::string object = directory.File("module.o");
    RunTool({"objcopy", "--dump-section", ".hva.version=" + directory.File("record"), HVA_RESOURCE_APP,
        directory.File("copy")});
    // A small object holds the version record and, as its string table, the type library's bytes,
    // which are not a valid string table.
    RunTool({"objcopy", "-I", "binary", "-O", "elf32-i386", "--rename-section", ".data=.hva.version", "--add-section",
        std::string(".hva.strings=") + HVA_TYPE_LIBRARY, directory.File("record"), object});
    const std::string image = HvaTest::ReadFileBytes(object);
    ASSERT_FALSE(image.empty());
    size_t loaded = 0;
    // Every prefix, from empty to the whole image, is read through BytesReader, and at least one
    // must load.
    for (size_t length = 0; length <= image.size(); ++length) {
        const std::string truncated = image.substr(0, length);
        CFileVersionInfo info;
        loaded += info.Load(BytesReader(truncated)) == ERROR_SUCCESS;
    }
    EXPECT_GT(loaded, 0u);
    // Each byte in turn becomes 0xff and both read paths run on the damaged image. Results are
    // ignored, so the loop only has to finish.
    for (size_t at = 0; at < image.size(); ++at) {
        std::string damaged = image;
        damaged[at] = '\xff';
        CFileVersionInfo info;
        std::string strings;
        std::u16string text;
        if (ReadElfSection(BytesReader(damaged), STRING_TABLE_SECTION, strings) == ERROR_SUCCESS)
            FindTableString(strings, 100, text);
        if (info.Load(BytesReader(damaged)) == ERROR_SUCCESS)
            info.QueryString(u"\\StringFileInfo\\040904b0\\FileDescription", text);
    }
}

TEST(ModuleResources, TheBuildToolRefusesWhatTheRecordCannotHold)
{
    HvaTest::CTempDir directory;
    // These are refused: a three-part version, a part of 65536, a part that is not a number, the
    // kind exe, a string id that is not a number, one id given twice, a value with no name, an
    // unknown entry kind and a 70000-character value.
    const std::vector<std::vector<std::string>> refused = {
        {"app", "1.5.0", "1.5.0.1000"},
        {"app", "1.5.0.65536", "1.5.0.1000"},
        {"app", "1.5.0.1000", "1.5.x.1000"},
        {"exe", "1.5.0.1000", "1.5.0.1000"},
        {"app", "1.5.0.1000", "1.5.0.1000", "string:abc=x"},
        {"app", "1.5.0.1000", "1.5.0.1000", "string:1=a", "string:1=b"},
        {"app", "1.5.0.1000", "1.5.0.1000", "value:=x"},
        {"app", "1.5.0.1000", "1.5.0.1000", "other:1=x"},
        {"app", "1.5.0.1000", "1.5.0.1000", "value:Big=" + std::string(70000, 'x')},
    };
    for (std::vector<std::string> arguments : refused) {
        SCOPED_TRACE(arguments[1] + " " + arguments.back().substr(0, 20));
        // The tool path and output directory go first, then the kind, two versions and the
        // entries. Each refusal must end with exit status 2.
        arguments.insert(arguments.begin(), {HVA_RESOURCE_TOOL, directory.Path()});
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram(arguments, output), 2) << output;
    }
}
