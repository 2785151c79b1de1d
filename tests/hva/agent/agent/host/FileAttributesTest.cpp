/*
 * Tests the host file-attribute functions on Linux against the system's own tools and files.
 * Executable-image detection is checked on PE fixtures, on copies of one fixture that are cut
 * short or have one 16-bit header word patched, and on ELF files. GetFileTimes is compared with
 * what touch, truncate and stat set or report, including wildcard paths. The
 * FILETIME-to-milliseconds conversion is checked at its boundaries. Named streams are compared
 * with the user extended attributes that setfattr writes and getfattr lists. Files the cases
 * create go under a temporary folder, and a helper requires each external command to exit with 0.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/FileAttributes.h"
#include "platform/Security.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace ZorAgent;

namespace {

// HVA_PE_FIXTURES_DIR is a build-time macro, so fixture paths are absolute and do not depend on
// the working directory.
std::string PeFixture(const char* name)
{
    return std::string(HVA_PE_FIXTURES_DIR) + "/" + name;
}

// The string is taken by value, so the 16-bit word is written into a copy and the source bytes
// stay intact for the other cases; at() throws if offset is past the end.
std::string Patched(std::string bytes, size_t offset, std::uint16_t value)
{
    ZorPlatform::WriteWord(&bytes.at(offset), value);
    return bytes;
}

bool IsImage(const std::string& path)
{
    // A failed open gives -1, which is still passed on, so a missing path reaches
    // IsExecutableImage and is only closed when it was opened.
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool image = IsExecutableImage(wxString::FromUTF8(path.c_str()), file);
    if (file >= 0)
        ::close(file);
    return image;
}

std::string Output(const std::vector<std::string>& arguments)
{
    std::string output;
    // A non-zero exit is a non-fatal failure that prints the output, and the output is still
    // returned so the caller can go on.
    EXPECT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
    return output;
}

wxString Wide(const std::string& path)
{
    return wxString::FromUTF8(path.c_str());
}

} // namespace

TEST(FileAttributes, ExecutableImagesAreWindowsProgramsAndElfExecutablesOrLibraries)
{
    HvaTest::CTempDir folder;
    // Every patched and cut case derives from this one 64-bit image.
    const std::string image64 = HvaTest::ReadFileBytes(PeFixture("two-translations-64.exe"));
    ASSERT_FALSE(image64.empty());
    // The dword at 0x3C is the offset of the PE header, and the case offsets below are relative to
    // it. For example, header + 92 is the 16-bit subsystem word, so cutting at header + 93 loses
    // half of it, while header + 94 keeps it whole.
    const std::uint32_t header = ZorPlatform::ReadDword(&image64[0x3C]);
    struct Case {
        const char* what;
        std::string path;  // a file of its own when bytes are given
        std::string bytes;
        bool image;
    };
    const Case cases[] = {
        {"a 64-bit console program", PeFixture("two-translations-64.exe"), "", true},
        {"a 64-bit program without resources", PeFixture("no-resources-64.exe"), "", true},
        {"a 32-bit console program", PeFixture("two-translations-32.exe"), "", true},
        {"an ELF executable", "/bin/true", "", true},
        {"an ELF shared object", "/lib/x86_64-linux-gnu/libc.so.6", "", true},
        {"an ELF object file", "/usr/lib/x86_64-linux-gnu/crt1.o", "", false},
        {"a text file beginning with MZ", folder.File("mz.txt"), "MZ is how this text begins.\n", false},
        {"an empty file", folder.File("empty"), "", false},
        {"a program cut before its subsystem", folder.File("short.exe"), image64.substr(0, header + 93), false},
        {"a program cut just after its subsystem", folder.File("exact.exe"), image64.substr(0, header + 94), true},
        {"an EFI application", folder.File("efi.exe"), Patched(image64, header + 92, 10), false},
        {"a GUI program", folder.File("gui.exe"), Patched(image64, header + 92, 2), true},
        {"an ARM program", folder.File("arm.exe"), Patched(image64, header + 4, 0x1C0), false},
        {"a PE32 header on a 64-bit machine", folder.File("mixed.exe"), Patched(image64, header + 24, 0x10B), false},
        {"a header offset of 760", folder.File("far.exe"), Patched(image64, 0x3C, 760), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only paths inside the temporary folder are written. Fixtures and system files are read
        // as they are, and the "empty file" case writes zero bytes, so the file exists but is
        // empty.
        if (c.path.compare(0, folder.Path().size(), folder.Path()) == 0)
            HvaTest::WriteFileBytes(c.path, c.bytes);
        EXPECT_EQ(IsImage(c.path), c.image);
    }

    // The handle is read from its start, wherever it stands.
    int file = ::open(PeFixture("two-translations-64.exe").c_str(), O_RDONLY | O_CLOEXEC);
    // Moving the offset to 100 shows the check does not depend on where the handle's offset
    // stands.
    ASSERT_GE(::lseek(file, 100, SEEK_SET), 0);
    EXPECT_TRUE(IsExecutableImage(wxS("moved"), file));
    ::close(file);
    // A descriptor of -1 is answered false rather than read.
    EXPECT_FALSE(IsExecutableImage(wxS("none"), -1));

    HvaTest::CLogCapture log;
    // A directory opens but cannot be read, so the check fails and must log exactly one ReadFile()
    // message naming the path.
    int directory = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_FALSE(IsExecutableImage(Wide(folder.Path()), directory));
    ::close(directory);
    EXPECT_EQ(log.Count(wxS("ReadFile() on ") + Wide(folder.Path())), 1u);
}

TEST(FileAttributes, TimesAndSizesAgreeWithStat)
{
    HvaTest::CTempDir folder;
    const std::string file = folder.File("b.txt");
    HvaTest::WriteFileBytes(file, "twelve bytes");
    HvaTest::WriteFileBytes(folder.File("a.txt"), "a");
    HvaTest::WriteFileBytes(folder.File("[a].txt"), "bracketed");
    Output({"/usr/bin/touch", "-m", "-d", "2021-03-04 05:06:07.123456789 UTC", file});
    Output({"/usr/bin/touch", "-a", "-d", "2020-01-02 03:04:05.5 UTC", file});
    // truncate makes a 5 GiB sparse file, 5 << 30 = 5368709120 bytes, a size that needs more than
    // 32 bits.
    Output({"/usr/bin/truncate", "-s", "5G", folder.File("sparse")});

    // All outputs start at 1, so the test can see that each one was written.
    ULONGLONG access = 1, write = 1, creation = 1, size = 1;
    struct stat status {};
    ASSERT_TRUE(GetFileTimes(Wide(file), &access, &write, &creation, &size, &status));
    // FILETIME counts 100-ns ticks from the offset 116444736000000000. The .123456789 s from touch
    // becomes 1234567 ticks, because the last two nanosecond digits fall below one tick.
    EXPECT_EQ(write, 116444736000000000ull + 1614834367ull * 10000000 + 1234567);
    // The .5 s of the access time is 5000000 ticks.
    EXPECT_EQ(access, 116444736000000000ull + 1577934245ull * 10000000 + 5000000);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(status.st_size, 12);
    // stat %W prints the birth time in whole seconds, so creation is compared after dividing its
    // milliseconds by 1000.
    std::istringstream birth(Output({"/usr/bin/stat", "-c", "%W", file}));
    std::int64_t birthSeconds = 0;
    birth >> birthSeconds;
    EXPECT_EQ(FileTimeToUnixMillis(creation) / 1000, birthSeconds);

    ASSERT_TRUE(GetFileTimes(Wide(folder.File("sparse")), nullptr, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(size, 5ull << 30);

    // Wildcards report the first match in glob's order; brackets match themselves.
    ASSERT_TRUE(GetFileTimes(Wide(folder.File("*.txt")), nullptr, nullptr, nullptr, &size, nullptr));
    // "*.txt" matches all three .txt files, and 9 is the length of "bracketed", so "[a].txt" is
    // the first match.
    EXPECT_EQ(size, 9u);
    ASSERT_TRUE(GetFileTimes(Wide(folder.File("?.txt")), nullptr, nullptr, nullptr, &size, nullptr));
    // "?.txt" matches a.txt and b.txt, and the first of them, a.txt, holds one byte.
    EXPECT_EQ(size, 1u);
    ASSERT_TRUE(GetFileTimes(Wide(folder.File("[a].txt")), nullptr, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(size, 9u);
    ASSERT_TRUE(GetFileTimes(Wide(folder.File("b.t?t")), &access, &write, nullptr, nullptr, nullptr));
    // The 1234567 ticks of the write time truncate to 123 ms.
    EXPECT_EQ(FileTimeToUnixMillis(write), 1614834367123);

    access = write = creation = size = 1;
    EXPECT_FALSE(GetFileTimes(Wide(folder.File("*.none")), &access, &write, &creation, &size, nullptr));
    // A pattern that matches nothing zeroes every output that was given, so their sum is 0.
    EXPECT_EQ(access + write + creation + size, 0u);
    // All-null outputs are allowed, and a missing file still answers false.
    EXPECT_FALSE(GetFileTimes(Wide(folder.File("missing")), nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(FileAttributes, FileTimesBecomeMillisecondsSince1970)
{
    struct Case {
        ULONGLONG fileTime;
        std::int64_t millis;
    };
    // 10000 ticks make 1 ms. The division truncates, so 9999 ticks give 0. The tick before the
    // epoch and 0 itself both give 0, not a negative count. 132539328000000000 gives
    // (132539328000000000 - 116444736000000000) / 10000 = 1609459200000. The largest value gives
    // 18330299337709551615 / 10000 = 1833029933770955 without overflowing.
    const Case cases[] = {
        {116444736000000000ull, 0},
        {116444736000010000ull, 1},
        {116444736000009999ull, 0},
        {116444735999999999ull, 0},
        {0, 0},
        {132539328000000000ull, 1609459200000},
        {std::numeric_limits<ULONGLONG>::max(), 1833029933770955},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileTime);
        EXPECT_EQ(FileTimeToUnixMillis(c.fileTime), c.millis);
    }
}

TEST(FileAttributes, NamedStreamsAreTheUserAttributesGetfattrShows)
{
    HvaTest::CTempDir folder;
    const std::string file = folder.File("streams");
    HvaTest::WriteFileBytes(file, "data");
    // user.Alpha gets a seven-byte binary value, user.empty gets none, and trusted.hidden is
    // outside the user namespace, so only three streams are expected.
    Output({"/usr/bin/setfattr", "-n", "user.Alpha", "-v", "0x00010203040506", file});
    Output({"/usr/bin/setfattr", "-n", "user.lower", "-v", "text", file});
    Output({"/usr/bin/setfattr", "-n", "user.empty", file});
    Output({"/usr/bin/setfattr", "-n", "trusted.hidden", "-v", "no stream", file});

    std::vector<wxString> names;
    ASSERT_TRUE(GetAlternateDataStreams(Wide(file), names));
    std::sort(names.begin(), names.end());
    // getfattr lists the user attributes, each with its value.
    std::istringstream dump(Output({"/usr/bin/getfattr", "--absolute-names", "-d", "-e", "hex", file}));
    std::vector<wxString> expected;
    for (std::string line; std::getline(dump, line);) {
        if (line.compare(0, 5, "user.") != 0)
            continue;
        // The name lies between "user." and the '=' that getfattr -d prints before the value.
        std::string name = line.substr(5, line.find('=') - 5);
        expected.push_back(wxS(":") + Wide(name));
        // --only-values prints the raw value bytes, so its length is the size the stream lookup
        // must report, for example 4 for "text".
        std::string value =
            Output({"/usr/bin/getfattr", "--absolute-names", "--only-values", "-n", "user." + name, file});
        // The stream path spells the name in lower case, as the size look-up
        // compares it.
        ULONGLONG size = 99;
        EXPECT_TRUE(GetAlternateDataStreamSize(Wide(file) + wxS(":") + Wide(name).Lower(), size)) << name;
        EXPECT_EQ(size, value.size()) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(expected.size(), 3u);

    // A name with capitals is found only through its lower-case spelling.
    ULONGLONG size = 99;
    EXPECT_FALSE(GetAlternateDataStreamSize(Wide(file + ":Alpha"), size));
    // A failed lookup sets size to 0, not leaving the earlier 99.
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(GetAlternateDataStreamSize(Wide(file + ":missing"), size));

    // No streams: false and an empty list; a folder may have them too.
    const std::string plain = folder.File("plain");
    HvaTest::WriteFileBytes(plain, "x");
    // The stale entry shows that the list is cleared even when the answer is false.
    names.assign(1, wxS("stale"));
    EXPECT_FALSE(GetAlternateDataStreams(Wide(plain), names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(GetAlternateDataStreams(Wide(folder.File("missing")), names));
    // An attribute on the directory is reported as its single stream ":note".
    Output({"/usr/bin/setfattr", "-n", "user.note", "-v", "folder", folder.Path()});
    ASSERT_TRUE(GetAlternateDataStreams(Wide(folder.Path()), names));
    EXPECT_EQ(names, std::vector<wxString>({wxS(":note")}));
}
