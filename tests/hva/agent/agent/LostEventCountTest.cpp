// The count of events that a stop could not store, as the next start reads
// it back: written in place at a fixed size; a damaged file read as none; and
// whatever else stands under its name (a link, a folder, a FIFO, another
// user's file) named in a warning, never read or written through.
#include <climits>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/LostEventCount.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using ZorAgent::CLostEventCount;

namespace {

const std::string ZERO = "00000000000000000000\n";

// The bytes of a regular file, not following a link; empty for anything else
// (a FIFO would block the reader).
std::string RegularFileBytes(const std::string& path)
{
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path)) ? HvaTest::ReadFileBytes(path)
                                                                                    : std::string();
}

class LostEventCount : public testing::Test {
protected:
    std::string File() const { return m_folder.File("hv_agent.db-lost"); }
    std::string Other() const { return m_folder.File("other"); }
    const CLostEventCount& Count() const { return m_count; }

private:
    HvaTest::CTempDir m_folder;
    CLostEventCount m_count{wxString::FromUTF8(m_folder.File("hv_agent.db"))};
};

} // namespace

TEST_F(LostEventCount, WrittenInPlaceAndReadBack)
{
    EXPECT_EQ(Count().Read(), 0);
    Count().Reserve();
    EXPECT_EQ(HvaTest::ReadFileBytes(File()), ZERO);
    for (const long long value : {301LL, 7LL, 1000000000000LL, 0LL}) {
        ASSERT_TRUE(Count().Write(value));
        EXPECT_EQ(Count().Read(), value);
        EXPECT_EQ(HvaTest::ReadFileBytes(File()).size(), 21u);
    }
    // A count on file is kept by a later reserve.
    ASSERT_TRUE(Count().Write(42));
    Count().Reserve();
    EXPECT_EQ(Count().Read(), 42);
    // A count beyond what a run can lose is written as the most it can.
    ASSERT_TRUE(Count().Write(LLONG_MAX));
    EXPECT_EQ(HvaTest::ReadFileBytes(File()), "00000001000000000000\n");
}

TEST_F(LostEventCount, EachShapeOfTheFileIsReadAsItsCountOrNamedInAWarning)
{
    using HvaTest::WriteFileBytes;
    // What a regular file of the agent's holds: its count, or -1 when damaged.
    struct Shape {
        const char* name;
        std::function<void(const std::string& file, const std::string& other)> make;
        long long count;
        // A regular file of the agent's: written; otherwise left as it is.
        bool own;
    };
    const auto holding = [](const char* text) {
        return [text](const std::string& file, const std::string&) { WriteFileBytes(file, text); };
    };
    const Shape shapes[] = {
        {"missing", [](const std::string&, const std::string&) {}, 0, true},
        {"good", holding("00000000000000000077\n"), 77, true},
        {"at the bound", holding("00000001000000000000\n"), 1000000000000LL, true},
        {"beyond the bound", holding("00000001000000000001\n"), -1, true},
        {"beyond a long long", holding("09223372036854775807\n"), -1, true},
        {"made, never written", holding(""), -1, true},
        {"cut short", holding("0000000042"), -1, true},
        {"longer", holding("00000000000000000077garbage"), -1, true},
        {"a bad 21st byte", holding("00000000000000000077x"), -1, true},
        {"not a number", holding("0000000000000000004x\n"), -1, true},
        {"signed", holding("-0000000000000000042\n"), -1, true},
        {"a link to a file",
         [](const std::string& file, const std::string& other) {
             WriteFileBytes(other, "00000000000000000500\nthe other file's own data");
             std::filesystem::create_symlink(other, file);
         },
         0, false},
        {"a folder", [](const std::string& file, const std::string&) { std::filesystem::create_directory(file); }, 0,
         false},
        {"a FIFO", [](const std::string& file, const std::string&) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, 0,
         false},
        {"another user's file",
         [](const std::string& file, const std::string&) {
             WriteFileBytes(file, "00000000000000000077\n");
             ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
         },
         0, false},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::filesystem::remove_all(File());
        std::filesystem::remove_all(Other());
        shape.make(File(), Other());
        const std::filesystem::file_type type = std::filesystem::symlink_status(File()).type();
        const std::string before = RegularFileBytes(File());
        const std::string otherBefore = RegularFileBytes(Other());
        {
            HvaTest::CLogCapture log;
            EXPECT_EQ(Count().Read(), shape.count < 0 ? 0 : shape.count);
            const bool warned = shape.count < 0 || !shape.own;
            EXPECT_EQ(log.Count(wxString::FromUTF8(File())), warned ? 1u : 0u);
        }

        // Made whole while there is room, a count kept.
        Count().Reserve();
        if (shape.own) {
            EXPECT_EQ(RegularFileBytes(File()), shape.count > 0 ? before : ZERO);
        }
        EXPECT_EQ(Count().Write(5), shape.own);
        if (shape.own) {
            EXPECT_EQ(RegularFileBytes(File()), "00000000000000000005\n");
            continue;
        }
        // Nothing read or written through it.
        EXPECT_EQ(std::filesystem::symlink_status(File()).type(), type);
        EXPECT_EQ(RegularFileBytes(File()), before);
        EXPECT_EQ(RegularFileBytes(Other()), otherBefore);
        EXPECT_EQ(Count().Read(), 0);
    }
}
