#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "RawSocket.h"
#include "platform/Sockets.h"
#include "rpc/net/BioStream.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using HvaTest::CSocketPair;

namespace {

// A socket BIO on the near end of a socket pair, as the HTTP layer makes them.
struct BioPair : CSocketPair {
    BIO* bio = nullptr;
    BioPair()
    {
        ZorPlatform::SetSocketNonBlocking(near);
        bio = NewSocketBIO(near, true);
    }
    ~BioPair() { BIO_free_all(bio); }
};

size_t ReadToEnd(wxInputStream& in, std::string& bytes)
{
    char buffer[64];
    while (in.IsOk()) {
        size_t n = in.Read(buffer, sizeof buffer).LastRead();
        bytes.append(buffer, n);
    }
    return bytes.size();
}

} // namespace

TEST(BioStream, InputDeliversItsLimitAndLeavesTheRestInTheBio)
{
    BioPair pair;
    ASSERT_TRUE(HvaTest::SendAll(pair.far, std::string(100, 'a') + std::string(50, 'b')));
    CBioInputStream in(pair.bio, 100, 60);
    std::string bytes;
    EXPECT_EQ(ReadToEnd(in, bytes), 100u);
    EXPECT_EQ(bytes, std::string(100, 'a'));
    EXPECT_EQ(in.GetLastError(), wxSTREAM_EOF);
    EXPECT_EQ(in.TellI(), 100);

    char rest[100];
    EXPECT_EQ(BIO_read(pair.bio, rest, sizeof rest), 50);
}

TEST(BioStream, PeerClosingEarlyEndsTheInputWithoutError)
{
    HvaTest::CLogCapture log;
    BioPair pair;
    ASSERT_TRUE(HvaTest::SendAll(pair.far, std::string(40, 'x')));
    pair.CloseFar();
    CBioInputStream in(pair.bio, 100, 60);
    std::string bytes;
    EXPECT_EQ(ReadToEnd(in, bytes), 40u);
    EXPECT_EQ(in.GetLastError(), wxSTREAM_EOF);
    EXPECT_TRUE(log.Records().empty());
}

TEST(BioStream, CanReadTellsWhetherBytesAreWaiting)
{
    BioPair pair;
    CBioInputStream in(pair.bio, 10, 60);
    EXPECT_FALSE(in.CanRead());
    ASSERT_TRUE(HvaTest::SendAll(pair.far, "abc"));
    EXPECT_TRUE(in.CanRead());
    CBioInputStream none(nullptr, 10, 60);
    EXPECT_FALSE(none.CanRead());
}

// The one test here that waits for a real time-out (one second).
TEST(BioStream, WriteThatTheSocketCannotTakeTimesOut)
{
    HvaTest::CLogCapture log;
    BioPair pair;
    ERR_clear_error();
    CBioOutputStream out(pair.bio, 1);
    std::string chunk(1 << 16, 'z');
    for (int i = 0; i < 1000 && out.IsOk(); ++i)
        out.Write(chunk.data(), chunk.size());
    EXPECT_EQ(out.GetLastError(), wxSTREAM_WRITE_ERROR);
    EXPECT_GT(out.GetLength(), 0);
    unsigned long error = ERR_peek_error();
    EXPECT_EQ(ERR_GET_LIB(error), ERR_LIB_SYS);
    EXPECT_EQ(ERR_GET_REASON(error), ZorPlatform::WSAETIMEDOUT);
    EXPECT_TRUE(log.Contains("BioWaitWithTimeout() - Error on select: operation timed out."));
    ERR_clear_error();
}

TEST(BioStream, WaitWithoutTimeIsASilentPoll)
{
    HvaTest::CLogCapture log;
    BioPair pair;
    ERR_clear_error();
    EXPECT_FALSE(BioWaitWithTimeout(pair.bio, true, false, 0));
    EXPECT_FALSE(BioWaitWithTimeout(pair.bio, false, false, 5));
    EXPECT_TRUE(BioWaitWithTimeout(pair.bio, false, true, 0));
    ASSERT_TRUE(HvaTest::SendAll(pair.far, "x"));
    EXPECT_TRUE(BioWaitWithTimeout(pair.bio, true, false, 0));
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_FALSE(BioWaitWithTimeout(nullptr, true, false, 0));
}

TEST(BioStream, WritesToAClosedPeerFailWithoutSignal)
{
    HvaTest::CLogCapture log;
    BioPair pair;
    pair.CloseFar();
    // The test program ignores SIGPIPE; the library must not need that.
    auto previous = signal(SIGPIPE, SIG_DFL);
    CBioOutputStream out(pair.bio, 60);
    out.Write("hello", 5);
    signal(SIGPIPE, previous);
    EXPECT_EQ(out.GetLastError(), wxSTREAM_WRITE_ERROR);
    EXPECT_TRUE(log.Contains("CBioOutputStream::OnSysWrite() - BIO_write() returned -1 on a write of 5 bytes"));
}

TEST(BioStream, StreamsWithoutABioReportErrors)
{
    CBioOutputStream out(nullptr, 60);
    EXPECT_EQ(out.Write("x", 1).LastWrite(), 0u);
    EXPECT_EQ(out.GetLastError(), wxSTREAM_WRITE_ERROR);
    CBioInputStream in(nullptr, 10, 60);
    char c;
    EXPECT_EQ(in.Read(&c, 1).LastRead(), 0u);
    EXPECT_EQ(in.GetLastError(), wxSTREAM_READ_ERROR);
}

TEST(BioStream, TraceBioTurnsEachWriteIntoOneLine)
{
    HvaTest::CTraceMasks masks({"Test"});
    HvaTest::CLogCapture log;
    BIO* trace = LogTraceBIO("Test", false);
    ASSERT_NE(trace, nullptr);
    struct Case {
        std::string written;
        const char* traced;  // null: nothing
    } cases[] = {{"a\n", "[Test] a"}, {"x", nullptr}, {"two words", "[Test] two words"}, {"x\n\n", "[Test] x\n"}};
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_EQ(BIO_write(trace, c.written.data(), static_cast<int>(c.written.size())), static_cast<int>(c.written.size()));
        if (c.traced) {
            ASSERT_EQ(log.Texts().size(), 1u) << c.written;
            EXPECT_EQ(log.Texts()[0], c.traced);
        } else {
            EXPECT_TRUE(log.Records().empty()) << c.written;
        }
    }
    log.Clear();
    BIO_puts(trace, "put\n");
    EXPECT_EQ(log.Texts(), std::vector<wxString>{"[Test] put"});
    BIO_free_all(trace);

    // Buffered: the pieces of a line arrive as one line when flushed.
    BIO* buffered = LogTraceBIO("Test", true);
    log.Clear();
    BIO_puts(buffered, "first ");
    BIO_puts(buffered, "second\n");
    EXPECT_TRUE(log.Records().empty());
    (void)BIO_flush(buffered);
    EXPECT_EQ(log.Texts(), std::vector<wxString>{"[Test] first second"});
    BIO_free_all(buffered);
    BIO* plain = BIO_new(LogTraceBIOMethod());
    EXPECT_STREQ(BIO_method_name(plain), "ZorRpc::LogTrace");
    BIO_free(plain);
}

TEST(BioStream, DumpCallbackTracesTheBytesOfItsBio)
{
    HvaTest::CTraceMasks masks({"SocketData"});
    HvaTest::CLogCapture log;
    BioPair pair;
    BIO* trace = LogTraceBIO("SocketData", false);
    BIO_set_callback_arg(pair.bio, reinterpret_cast<char*>(trace));
    BIO_set_callback_ex(pair.bio, BioDumpCallback);
    ASSERT_EQ(BIO_write(pair.bio, "hello", 5), 5);
    auto texts = log.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_TRUE(texts[0].StartsWith("[SocketData] write to 0x")) << texts[0];
    EXPECT_TRUE(texts[0].EndsWith("(5 bytes => 5 (0x5))")) << texts[0];
    EXPECT_TRUE(texts[1].StartsWith("[SocketData]   0000 - 68 65 6c 6c 6f")) << texts[1];
    log.Clear();
    ASSERT_TRUE(HvaTest::SendAll(pair.far, "ab"));
    char buffer[8];
    ASSERT_EQ(BIO_read(pair.bio, buffer, sizeof buffer), 2);
    ASSERT_FALSE(log.Texts().empty());
    EXPECT_TRUE(log.Texts()[0].EndsWith("(8 bytes => 2 (0x2))")) << log.Texts()[0];
    BIO_set_callback_ex(pair.bio, nullptr);
    BIO_free_all(trace);
}
