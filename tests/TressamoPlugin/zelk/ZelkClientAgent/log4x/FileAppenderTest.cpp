// The "file" appender: lines read back byte for byte, the cut of long
// messages, rotation as ls shows it, the counts and sizes of property texts,
// and one line per print whatever the appender is attached to.
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Log4xTestSupport.h"
#include "support/ChildProcess.h"
#include "support/FixedTimeZone.h"
#include "support/TempDir.h"

using HvaTest::ReadFileBytes;

namespace {

// One file as "ls -li" lists it.
struct CListed {
    unsigned long inode = 0;
    unsigned long size = 0;
};

class Log4xFileAppender : public Log4xTest::CLibrary {
protected:
    int Domain() const { return log4x_current_domain(); }

    void Print(const std::string& text)
    {
        ASSERT_EQ(log4x_print(Domain(), 3, nullptr, "%s", text.c_str()), LOG4X_OK);
    }

    // The files of the log folder by name, from ls.
    std::map<std::string, CListed> Listing()
    {
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram({"ls", "-li", LogFolder()}, output), 0) << output;
        std::map<std::string, CListed> files;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
            if (field.size() < 10)
                continue;
            files[field.back()] = CListed{std::stoul(field[0]), std::stoul(field[5])};
        }
        return files;
    }

    // The number of files of the appender after the writes.
    size_t FilesAfterWrites(const std::string& name, const std::string& rest, int writes, size_t lineBytes)
    {
        EXPECT_EQ(log4x_attach_appender(OpenFileAppender(name, rest)), LOG4X_OK);
        // "[r] ", the text and CR LF.
        const std::string text(lineBytes - 6, 'x');
        for (int i = 0; i < writes; ++i)
            Print(text);
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(LogFolder()))
            files += entry.path().filename().string().rfind(name + "_", 0) == 0;
        return files;
    }
};

TEST_F(Log4xFileAppender, LinesReadBackByteForByte)
{
    HvaTest::CFixedTimeZone zone("UTC0");
    const Log4xTest::CFixedClock clock(HvaTest::UtcSeconds(2015, 1, 16, 5, 1, 30));
    ASSERT_EQ(log4x_open_domain("a.b.c"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("plain", "1;0;0;")), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("stamped", "1;0;1;")), LOG4X_OK);
    Print("hello");
    EXPECT_EQ(ReadFileBytes(LogFile("plain_0.log")), "[a.b.c] hello\r\n");
    EXPECT_EQ(ReadFileBytes(LogFile("stamped_0.log")), "2015/1/16 5:1:30 [a.b.c] hello\r\n");
}

TEST_F(Log4xFileAppender, NarrowAndWidePrintsWriteNarrowTextInTextMode)
{
    ASSERT_EQ(log4x_open_domain("a.b.c"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("text", "1;0;0;")), LOG4X_OK);
    const int domain = Domain();
    ASSERT_EQ(log4x_print(domain, 3, nullptr, "%s|%S|%hs|%ls|%#lx|%d", "n", u"w", "h", u"l", 0xABCul, -5), LOG4X_OK);
    ASSERT_EQ(log4x_print_w(domain, 3, nullptr, u"%s|%S|%hs|%ls|%#lx", u"w", "n", "h", u"l", 255ul), LOG4X_OK);
    ASSERT_EQ(log4x_print(domain, 3, nullptr, "one\ntwo\r\n"), LOG4X_OK);
    // UTF-8 for what the code page holds, "?" for a lone surrogate.
    ASSERT_EQ(log4x_print_w(domain, 3, nullptr, u"caf\u00E9 %s", u"a\xD800z"), LOG4X_OK);
    EXPECT_EQ(ReadFileBytes(LogFile("text_0.log")),
              "[a.b.c] n|w|h|l|0xabc|-5\r\n"
              "[a.b.c] w|n|h|l|0xff\r\n"
              "[a.b.c] one\r\ntwo\r\r\n"
              "[a.b.c] caf\xC3\xA9 a?z\r\n");
}

TEST_F(Log4xFileAppender, AMessageOver1023CharactersIsCutWithoutALineEnd)
{
    ASSERT_EQ(log4x_open_domain("a.b.c"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("long", "1;0;0;")), LOG4X_OK);
    Print(std::string(2000, 'x'));
    Print("next");
    EXPECT_EQ(ReadFileBytes(LogFile("long_0.log")), "[a.b.c] " + std::string(1023, 'x') + "[a.b.c] next\r\n");
}

TEST_F(Log4xFileAppender, TheFirstWriteAfterTheMaximumSizeMovesEachFileUpOne)
{
    ASSERT_EQ(log4x_open_domain("r"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("rot", "3;2000;0;")), LOG4X_OK);
    // Lines of 100 bytes, numbered: "[r] " 94 characters CR LF.
    auto line = [](int number) {
        std::string text = std::to_string(number);
        return text + std::string(94 - text.size(), '.');
    };
    int written = 0;
    auto writeUpTo = [&](int last) {
        while (written < last)
            Print(line(++written));
    };

    writeUpTo(20);
    EXPECT_EQ(Listing().size(), 1u);
    EXPECT_EQ(Listing()["rot_0.log"].size, 2000u);
    writeUpTo(21);
    EXPECT_EQ(Listing()["rot_1.log"].size, 2000u);
    EXPECT_EQ(Listing()["rot_0.log"].size, 100u);
    writeUpTo(60);
    std::map<std::string, CListed> before = Listing();
    ASSERT_EQ(before.size(), 3u);

    // File 0 holds 2000 bytes: the next write deletes file 2 (lines 1 to 20),
    // renames 1 to 2 and 0 to 1, and starts a new file 0.
    writeUpTo(61);
    std::map<std::string, CListed> after = Listing();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after["rot_2.log"].inode, before["rot_1.log"].inode);
    EXPECT_EQ(after["rot_1.log"].inode, before["rot_0.log"].inode);
    EXPECT_EQ(after["rot_2.log"].size, 2000u);
    EXPECT_EQ(after["rot_1.log"].size, 2000u);
    EXPECT_EQ(after["rot_0.log"].size, 100u);
    EXPECT_EQ(ReadFileBytes(LogFile("rot_2.log")).substr(0, 7), "[r] 21.");
    EXPECT_EQ(ReadFileBytes(LogFile("rot_1.log")).substr(0, 7), "[r] 41.");
    EXPECT_EQ(ReadFileBytes(LogFile("rot_0.log")), "[r] " + line(61) + "\r\n");
}

TEST_F(Log4xFileAppender, PropertyTextsGiveCountSizeAndSwitch)
{
    ASSERT_EQ(log4x_open_domain("r"), LOG4X_OK);
    struct Case {
        const char* rest;
        int writes;
        size_t lineBytes;
        size_t files;
    };
    // With lines of 1024 bytes every write after the first rotates when a
    // size is set, so the files show the count.
    const Case cases[] = {
        {"0;500;", 5, 1024, 1},                       // count 1: no rotation
        {"5;;", 8, 1024, 5},                          // an empty size is raised to 1024
        {"5;", 8, 1024, 1},                           // no size: no rotation
        {"5;1024", 8, 1024, 1},                       // a field without its semicolon is ignored
        {"-1;1024;", 102, 1024, 100},                 // a negative count is large, capped at 100
        {"101;1024;", 102, 1024, 100},
        {"00000000000000000003;1024;", 5, 1024, 3},   // 20 digits
        {"-0000000000000000003;1024;", 102, 1024, 100},
        {"000000000000000000003;1024;", 5, 1024, 1},  // 21 digits: 0, so count 1
        {"3x;1024;", 5, 1024, 1},
        {" 3;1024;", 5, 1024, 1},
        {"2;100;", 11, 100, 1},                       // 100 is raised to 1024
        {"2;100;", 12, 100, 2},
        {"2;-5;", 12, 100, 2},
    };
    int appender = 0;
    for (const Case& c : cases) {
        const std::string name = "a" + std::to_string(++appender);
        EXPECT_EQ(FilesAfterWrites(name, c.rest, c.writes, c.lineBytes), c.files) << c.rest << " " << c.writes;
    }
}

TEST_F(Log4xFileAppender, TheTimeStampIsOnForValuesAboveZero)
{
    ASSERT_EQ(log4x_open_domain("s"), LOG4X_OK);
    const std::map<std::string, bool> cases = {{"1;0;1;", true}, {"1;0;2;", true},   {"1;0;0;", false},
                                               {"1;0;-1;", false}, {"1;0;x;", false}, {"1;0;", false}};
    int appender = 0;
    for (const auto& [rest, stamped] : cases) {
        const std::string name = "s" + std::to_string(++appender);
        ASSERT_EQ(log4x_attach_appender(OpenFileAppender(name, rest)), LOG4X_OK);
        Print("t");
        const std::string line = ReadFileBytes(LogFile(name + "_0.log"));
        EXPECT_EQ(line.rfind("[s] t\r\n", 0) != 0, stamped) << rest << ": " << line;
    }
}

TEST_F(Log4xFileAppender, AnAppenderOfTheDomainAndItsParentWritesEachLineOnce)
{
    const log4x_handle handle = OpenFileAppender("once", "1;0;0;");
    ASSERT_EQ(log4x_open_domain("p"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(handle), LOG4X_OK);
    ASSERT_EQ(log4x_open_domain("p.c"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(handle), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(handle), LOG4X_OK);
    Print("child");
    ASSERT_EQ(log4x_print(1, 3, nullptr, "parent"), LOG4X_OK);
    EXPECT_EQ(ReadFileBytes(LogFile("once_0.log")), "[p.c] child\r\n[p] parent\r\n");
    EXPECT_NE(Dump().find("<dom name=\"c\" path=\"p\" apps=\"once;once\""), std::string::npos);
}

TEST_F(Log4xFileAppender, AFailedWriteIsReportedAndTheOtherAppendersStillWrite)
{
    ASSERT_EQ(log4x_open_domain("w"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("gone", "2;1024;0;")), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("kept", "1;0;0;")), LOG4X_OK);
    Print(std::string(1100, 'x'));
    // The folder goes: the rotation cannot open a new file 0.
    const std::string moved = LogFolder() + ".moved";
    std::filesystem::rename(LogFolder(), moved);
    int writeError = 0;
    EXPECT_EQ(log4x_print(Domain(), 3, &writeError, "after"), LOG4X_WRITE_FAILED);
    EXPECT_EQ(writeError, -1);
    EXPECT_EQ(ReadFileBytes(moved + "/kept_0.log"), "[w] " + std::string(1023, 'x') + "[w] after\r\n");
}

} // namespace
