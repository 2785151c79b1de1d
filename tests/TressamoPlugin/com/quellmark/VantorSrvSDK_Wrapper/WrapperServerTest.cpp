// The program VantorSrvSDK_Wrapper itself: its registration in a fresh
// platform root compared with a fixture, its removal, its exit codes and
// resources.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VantorSrvSDK_Wrapper_i.h"
#include "platform/CallFrames.h"
#include "platform/ModuleResources.h"
#include "platform/OleAutomation.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;
using HvaTest::RunProgram;

namespace {

// Runs the built wrapper program as a child process inside a fresh temporary platform root for
// each case. The tests dump HKEY_CLASSES_ROOT to text, with the program path and its folder
// replaced by placeholders, and compare the dump with fixture files after registering and after
// removing. They also require a nonzero exit code when the registry or endpoint folder cannot be
// created. Finally, they inspect the program's ELF resource sections, version resource, string
// resource and type library.
const std::string PROGRAM = HVA_WRAPPER_PROGRAM;

std::string ReadFixture(const std::string& name)
{
    // Read in binary, so the fixture's bytes, line endings included, compare exactly with the
    // dump.
    std::ifstream file(std::string(HVA_FIXTURES_DIR) + "/addon/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains from is not
    // matched again: replacing "a" with "<a>" in "aa" gives "<a><a>".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Each key below the path, then its values ("@" the default), in creation order.
void DumpKey(const std::u16string& path, std::string& dump)
{
    CRegistryKey key;
    // A key that cannot be opened adds nothing, and neither do its subkeys.
    if (key.Open(HKEY_CLASSES_ROOT, path, KEY_READ) != ERROR_SUCCESS)
        return;
    // The root is opened with an empty path and gets no header line of its own.
    if (!path.empty())
        dump += Utf16ToUtf8(path) + "\n";
    std::u16string name;
    DWORD type = REG_NONE;
    std::string data;
    for (DWORD i = 0; key.EnumValue(i, name, &type, &data) == ERROR_SUCCESS; ++i) {
        // REG_SZ values print quoted, and any other type prints only as its number, so non-string
        // data is not compared.
        dump += "  " + (name.empty() ? std::string("@") : Utf16ToUtf8(name)) + " = " +
                (type == REG_SZ ? "\"" + Utf16ToUtf8(RegStringFromData(data)) + "\"" : "type " + std::to_string(type)) +
                "\n";
    }
    for (DWORD i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i)
        DumpKey(path.empty() ? name : path + u"\\" + name, dump);
}

// HKEY_CLASSES_ROOT as text, with the program's path and folder named.
std::string ClassesRoot()
{
    std::string dump;
    DumpKey(u"", dump);
    // Everything before the last '/' in the program path.
    const std::string folder = PROGRAM.substr(0, PROGRAM.find_last_of('/'));
    // The program path is replaced before its folder. Otherwise it would already read
    // "<folder>/..." and never match the program text.
    Replace(dump, PROGRAM, "<program>");
    Replace(dump, folder, "<folder>");
    return dump;
}

int RunWrapper(const std::vector<std::string>& arguments)
{
    std::string output;
    std::vector<std::string> command = {PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Only the exit code is returned, and the program's output is dropped.
    return RunProgram(command, output);
}

} // namespace

TEST(WrapperRegistration, TheRegistrationWordsWriteAndRemoveTheClassAndItsTypeLibrary)
{
    const std::string registered = ReadFixture("wrapper_registration.txt");
    const std::string kept = ReadFixture("wrapper_unregistration.txt");
    struct Case {
        std::string registerWord;
        std::string unregisterWord;
    };
    // The switches are accepted with '/' or '-' and in any letter case.
    const Case cases[] = {{"/RegServer", "/UnregServer"}, {"-regserver", "-UNREGSERVER"}, {"/rEgSeRvEr", "-unregserver"}};
    for (const Case& c : cases) {
        HvaTest::CTempPlatformRoot root;
        EXPECT_EQ(RunWrapper({c.registerWord}), 0) << c.registerWord;
        EXPECT_EQ(ClassesRoot(), registered) << c.registerWord;
        // Registering again replaces what is there.
        EXPECT_EQ(RunWrapper({"-Embedding", c.registerWord}), 0) << c.registerWord;
        EXPECT_EQ(ClassesRoot(), registered) << c.registerWord;
        EXPECT_EQ(RunWrapper({c.unregisterWord}), 0) << c.unregisterWord;
        EXPECT_EQ(ClassesRoot(), kept) << c.unregisterWord;
        // Removing a registration that is already gone still exits 0.
        EXPECT_EQ(RunWrapper({c.unregisterWord}), 0) << c.unregisterWord;
    }
}

TEST(WrapperRegistration, AnotherServersKeysStayWhenThisOneIsRemoved)
{
    HvaTest::CTempPlatformRoot root;
    ASSERT_EQ(RunWrapper({"/RegServer"}), 0);
    CRegistryKey other;
    ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, u"AppID\\{00000000-0000-0000-0000-000000000001}", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    other.Close();
    ASSERT_EQ(RunWrapper({"/UnregServer"}), 0);
    // The shared top-level keys stay after removal, along with the other server's AppID entry.
    EXPECT_EQ(ClassesRoot(), "AppID\n"
                             "AppID\\{00000000-0000-0000-0000-000000000001}\n"
                             "CLSID\n"
                             "TypeLib\n"
                             "Interface\n");
}

TEST(WrapperRegistration, AFailedRegistrationOrServerStartEndsWithItsCode)
{
    struct Case {
        const char* name;
        const char* blocked;  // a file where the platform root needs a folder
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"registration without a registry", "registry", {"/RegServer"}},
        {"removal without a registry", "registry", {"/UnregServer"}},
        {"a server that cannot open its endpoint", "com", {"-Embedding"}},
    };
    for (const Case& c : cases) {
        HvaTest::CTempPlatformRoot root;
        HvaTest::WriteFileBytes(root.Directory().File(c.blocked), "");
        // Only a nonzero exit is required; the exact code is not checked.
        EXPECT_NE(RunWrapper(c.arguments), 0) << c.name;
    }
}

TEST(WrapperRegistration, TheProgramCarriesItsVersionStringsAndTypeLibrary)
{
    std::string sections;
    // The resources sit in named ELF sections of the program, which readelf lists.
    ASSERT_EQ(RunProgram({"/usr/bin/readelf", "-S", "-W", PROGRAM}, sections), 0);
    for (const char* section : {".hva.version", ".hva.strings", ".hva.typelib"})
        EXPECT_NE(sections.find(section), std::string::npos) << section;

    CFileVersionInfo version;
    ASSERT_EQ(version.Load(PROGRAM), ERROR_SUCCESS);
    VS_FIXEDFILEINFO fixed{};
    ASSERT_TRUE(version.QueryFixedInfo(fixed));
    // Major and minor are the high and low words of the MS field, and build and revision those of
    // the LS field, so these read as 1.5.0.1000.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010005u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x000003E8u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00010005u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x000003E8u);
    std::u16string text;
    for (const auto& [name, expected] : std::vector<std::pair<std::u16string, std::u16string>>{
             {u"FileDescription", u"VantorSrvSDK Wrapper"},
             {u"InternalName", u"VantorSrvSDK_Wrapper.exe"},
             {u"OriginalFilename", u"VantorSrvSDK_Wrapper.exe"}}) {
        // 040904b0 is US English with codepage 1200, the block these strings are stored under.
        ASSERT_TRUE(version.QueryString(u"\\StringFileInfo\\040904b0\\" + name, text)) << Utf16ToUtf8(name);
        EXPECT_EQ(text, expected);
    }
    // String resource 100 of the same program.
    ASSERT_EQ(LoadModuleString(PROGRAM, 100, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"VantorSrvSDK_Wrapper");

    std::shared_ptr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(PROGRAM, library), S_OK);
    EXPECT_EQ(library->Description().name, "VantorSrvSDK_WrapperLib");
    EXPECT_EQ(GuidText(library->Description().guid), GuidText(LIBID_VantorSrvSDK_WrapperLib));
    std::shared_ptr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IVantorSrvSDK_Wrapper, info), S_OK);
    // The interface's type info lists 16 methods.
    EXPECT_EQ(info->Description().methods.size(), 16u);
}
