// Clients' results handed to the plug-in loaded here: the status files they
// leave (read as a reader of the folder would), the 1606 reply byte for byte,
// GUIDs that name no file, and, watched by inotifywait, that a status file
// only ever appears whole, by a move.
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginMessages.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace ServerPluginTest;
using ZorPlatform::Utf16ToUtf8;

namespace {

const std::u16string GUID = u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
// UTF-8 form of GUID, the prefix of every status file name, as in NAME + "_deploy.ini".
const std::string NAME = Utf16ToUtf8(GUID);
const std::u16string STATUS_FOLDER = u"C:\\Program Files\\Quellmark\\Tressamo\\Addon\\Zelkora\\Client\\status";

// Exact bytes of a status file, with CRLF endings; StatusText("8", "1603", "x") gives
// "[Status]\r\nState=8\r\nLastErrorNum=1603\r\nLastErrorText=x\r\n".
std::string StatusText(const std::string& state, const std::string& error, const std::string& text)
{
    return "[Status]\r\nState=" + state + "\r\nLastErrorNum=" + error + "\r\nLastErrorText=" + text + "\r\n";
}

// Three Integer fields, 1606, 4, then the code; every report accepted in these tests expects code
// 0.
std::string ReplyBlock(std::int32_t code)
{
    return Integer(1606) + Integer(4) + Integer(code);
}

std::string StatusFolder()
{
    return CHostInstallation::LinuxPath(STATUS_FOLDER);
}

// Each file of the status folder and its bytes.
std::map<std::string, std::string> StatusFiles()
{
    std::map<std::string, std::string> files;
    if (std::filesystem::exists(StatusFolder())) {
        for (const auto& entry : std::filesystem::directory_iterator(StatusFolder()))
            files[entry.path().filename().string()] = HvaTest::ReadFileBytes(entry.path().string());
    }
    return files;
}

using Files = std::map<std::string, std::string>;

// Loads the plug-in after the base SetUp; tests reset m_plugin and construct a new one to load it
// again.
class ClientResults : public CServerPlugin {
protected:
    void SetUp() override
    {
        CServerPlugin::SetUp();
        m_plugin = std::make_unique<CLoadedPlugin>();
        ASSERT_TRUE(m_plugin->Loaded());
    }

    // Wraps the report as this GUID's client result; the reply bytes come back, empty when the
    // plug-in sends none.
    std::string Send(const std::u16string& guid, const std::string& report) const
    {
        return m_plugin->Send(ClientResult(guid, report));
    }

    std::unique_ptr<CLoadedPlugin> m_plugin;
};

} // namespace

// Reports with ID 1 or 3 write _deploy.ini and ID 2 writes _undeploy.ini, each with a reply. 5100
// followed by 5101 or 5102 writes a fixed text and gives no reply, while 5103 writes nothing.
// Cut-short reports with an ID and state still get ReplyBlock(0) but write no file. An ID alone, 3
// bytes, nothing or ID 7 give neither.
TEST_F(ClientResults, EachReportLeavesItsStatusFileAndReply)
{
    struct {
        const char* label;
        std::string report;
        std::string reply;
        Files files;
    } const cases[] = {
        {"install", Report(1, 1004, 0, u"Zelk Client MSI installation succeeded"), ReplyBlock(0),
         {{NAME + "_deploy.ini", StatusText("1004", "0", "Zelk Client MSI installation succeeded")}}},
        {"removal", Report(2, 1000, 0, u"removed"), ReplyBlock(0),
         {{NAME + "_undeploy.ini", StatusText("1000", "0", "removed")}}},
        {"post-install", Report(3, 8, 1603, u"Zelk Client: état"), ReplyBlock(0),
         {{NAME + "_deploy.ini", StatusText("8", "1603", "Zelk Client: état")}}},
        {"negative", Report(1, -5, -2147024891, u""), ReplyBlock(0),
         {{NAME + "_deploy.ini", StatusText("-5", "-2147024891", "")}}},
        {"installed", Integer(5100) + Integer(5101), "",
         {{NAME + "_deploy.ini", StatusText("1001", "0", "Client is already installed.")}}},
        {"not installed", Integer(5100) + Integer(5102), "",
         {{NAME + "_undeploy.ini", StatusText("1001", "0", "Client is not installed.")}}},
        {"other state", Integer(5100) + Integer(5103), "", {}},
        {"id only", Integer(1), "", {}},
        {"no text", Integer(1) + Integer(4) + Integer(0), ReplyBlock(0), {}},
        {"text cut", Integer(2) + Integer(4) + Integer(0) + Integer(8) + "a", ReplyBlock(0), {}},
        {"3 bytes", std::string("\x01\x00\x00", 3), "", {}},
        {"no report", "", "", {}},
        {"other id", Report(7, 1, 0, u"x"), "", {}},
    };
    // The folder is removed before each case, so the files compared are that case's alone.
    for (const auto& c : cases) {
        std::filesystem::remove_all(StatusFolder());
        EXPECT_EQ(Send(GUID, c.report), c.reply) << c.label;
        EXPECT_EQ(StatusFiles(), c.files) << c.label;
    }
    const std::string log = HvaTest::ReadFileBytes(
        CHostInstallation::LinuxPath(std::u16string(PLUGIN_FOLDER) + u"\\zelk_server_plugin_file_0.log"));
    // The last line is matched only up to the GUID that follows it.
    for (const char* line : {"[ISAPI_Blob] no MsgID received", "[ISAPI_Blob] Unrecognized MsgID: 7",
                             "[ISAPI_Blob] Got reply from post-installed client",
                             "[ISAPI_Blob] Got 3 bytes from client with GUID " /* then the GUID */})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Each kind of report replaces only its own file: the third report overwrites _deploy.ini and
// leaves _undeploy.ini from the first.
TEST_F(ClientResults, AResultReplacesOnlyTheFileOfItsKind)
{
    EXPECT_EQ(Send(GUID, Report(2, 1000, 0, u"removed")), ReplyBlock(0));
    EXPECT_EQ(Send(GUID, Report(1, 1004, 0, u"installed")), ReplyBlock(0));
    EXPECT_EQ(Send(GUID, Report(1, 1005, 3, u"again")), ReplyBlock(0));
    EXPECT_EQ(StatusFiles(), (Files{{NAME + "_deploy.ini", StatusText("1005", "3", "again")},
                                    {NAME + "_undeploy.ini", StatusText("1000", "0", "removed")}}));
    // A temporary file that a failed move left behind is not carried on.
    HvaTest::WriteFileBytes(StatusFolder() + "/" + NAME + "_deploy.tmp", "[Old]\r\nKept=1\r\n");
    // Report 3 writes _deploy.ini too; it must hold only the new status, with none of the leftover
    // .tmp lines.
    EXPECT_EQ(Send(GUID, Report(3, 7, 0, u"later")), ReplyBlock(0));
    EXPECT_EQ(StatusFiles().at(NAME + "_deploy.ini"), StatusText("7", "0", "later"));
}

TEST_F(ClientResults, AGuidThatIsNoGuidWritesNothing)
{
    // Path parts, slashes and an empty string still get the reply to ID 1 and no reply to
    // 5100/5102, but no file named *deploy* anywhere under C:\.
    for (const char16_t* guid : {u"..\\x", u"a/b", u"", u"..\\..\\..\\Windows\\win"}) {
        EXPECT_EQ(Send(guid, Report(1, 1004, 0, u"x")), ReplyBlock(0)) << Utf16ToUtf8(guid);
        EXPECT_EQ(Send(guid, Integer(5100) + Integer(5102)), "") << Utf16ToUtf8(guid);
    }
    // Nothing anywhere on the drive.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CHostInstallation::LinuxPath(u"C:\\")))
        EXPECT_EQ(entry.path().filename().string().find("deploy"), std::string::npos) << entry.path();
    // A plug-in that never found the server's folder has no add-on root.
    m_plugin.reset();
    CHostInstallation::SetLocalPath(u"");
    m_plugin = std::make_unique<CLoadedPlugin>();
    EXPECT_EQ(Send(GUID, Report(1, 1004, 0, u"x")), ReplyBlock(0));
    EXPECT_FALSE(std::filesystem::exists(StatusFolder()));
}

TEST_F(ClientResults, AStatusFileAppearsOnlyWholeByAMove)
{
    constexpr int REPORTS = 1000;
    std::filesystem::create_directories(StatusFolder());
    // Monitors the folder continuously, printing each event name and file name; lines are read
    // until "Watches established" so no write happens before the watch exists.
    HvaTest::CChildProcess watcher({"inotifywait", "-m", "-e", "create", "-e", "modify", "-e", "close_write", "-e",
                                    "moved_to", "--format", "%e %f", StatusFolder()});
    std::string line;
    while (watcher.ReadLine(line, 30000) && line.find("Watches established") == std::string::npos) {
    }
    ASSERT_NE(line.find("Watches established"), std::string::npos) << line;

    // A reader beside the writer: every read of the file is a whole one.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> partial{0};
    const std::string file = StatusFolder() + "/" + NAME + "_deploy.ini";
    // Polls beside the writer: each read must start with the header, hold a "report " text and end
    // in a newline, else it counts as partial.
    std::thread reader([&] {
        for (; !done; std::this_thread::yield()) {
            if (!std::filesystem::exists(file))
                continue;
            const std::string text = HvaTest::ReadFileBytes(file);
            ++reads;
            if (text.rfind("[Status]\r\nState=", 0) != 0 || text.find("\r\nLastErrorText=report ") == std::string::npos ||
                text.back() != '\n')
                ++partial;
        }
    });
    // State i and text "report i" for i from 0 to 999, so the file left last holds 999.
    for (int i = 0; i < REPORTS; ++i)
        ASSERT_EQ(Send(GUID, Report(1, i, 0, u"report " + ZorPlatform::Utf8ToUtf16(std::to_string(i)))), ReplyBlock(0));
    done = true;
    reader.join();
    EXPECT_EQ(partial, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(StatusFiles().at(NAME + "_deploy.ini"), StatusText(std::to_string(REPORTS - 1), "0", "report 999"));

    // The last move's event, then the watcher's account of the whole run.
    int moves = 0;
    std::vector<std::string> inPlace;
    // Counts MOVED_TO events on .ini names until one per report has been seen. Any other event on
    // an .ini means it was written in place, while events on the .tmp are skipped. Q_OVERFLOW
    // means events were lost and the count would prove nothing.
    while (moves < REPORTS && watcher.ReadLine(line, 30000)) {
        std::istringstream fields(line);
        std::string events, name;
        fields >> events >> name;
        ASSERT_EQ(events.find("Q_OVERFLOW"), std::string::npos);
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ini") != 0)
            continue;
        if (events == "MOVED_TO")
            ++moves;
        else
            inPlace.push_back(line);
    }
    EXPECT_EQ(moves, REPORTS);
    EXPECT_TRUE(inPlace.empty()) << inPlace.front();
}
