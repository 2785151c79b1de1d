// The directory scanner's walk on real trees: depth, expressions below the
// search base, links and mount points, resumption at a checkpoint, and the
// attributes of directories.
#include <cerrno>
#include <set>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"

namespace {

using HvaTest::FirstWord;
using ZorRpc::CSqlScan;

// A small file system mounted for the test's length.
class CMount {
public:
    // Mounts a 64 KiB tmpfs over the given directory and records whether the call succeeded.
    // Mounting needs privilege, so callers must check Mounted before they rely on the tree below
    // it.
    explicit CMount(const std::string& point) : m_point(point)
    {
        m_mounted = ::mount("hvatest", point.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    // Unmounts only what this object mounted. MNT_DETACH lets the detach go through even while
    // something still holds the mount busy.
    ~CMount()
    {
        if (m_mounted)
            ::umount2(m_point.c_str(), MNT_DETACH);
    }
    // Copying is deleted so that exactly one object owns, and unmounts, each mount.
    CMount(const CMount&) = delete;
    CMount& operator=(const CMount&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    std::string m_point;
    bool m_mounted;
};

class DirectoryScanner : public HvaTest::CScannerFixture {
protected:
    // Each name is relative to the test tree, so parents must come before their children, as "a"
    // comes before "a/b".
    void MakeDirectories(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0) << name;
    }
    // The current directory records, relative to the tree.
    std::set<std::string> Keys()
    {
        std::set<std::string> keys;
        for (const auto& record : Baseline(wxS("Directory")))
            keys.insert(record.first.substr(m_tree.Path().size()));
        return keys;
    }
};

TEST_F(DirectoryScanner, TheDepthOfTheSetsPatternsLimitsTheWalk)
{
    // The hidden directory checks that a leading dot does not keep a directory out of the walk.
    MakeDirectories({"a", "a/b", "a/b/c", "d", ".hidden"});
    // With the pattern "*" the walk reaches one level below the base: "a", "d" and ".hidden" are
    // recorded, and their children are not.
    StoreSetRule(1, "DirectorySet", "<Include key=\"*\"/>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Directory")));
    // One level: the base's own entries, never the base itself.
    EXPECT_EQ(Keys(), (std::set<std::string>{"/.hidden", "/a", "/d"}));

    // Clears rules and records so the second rebuild starts from nothing. An empty rule sets no
    // depth, so the whole tree is recorded.
    ForgetRulesAndRecords();
    StoreSetRule(1, "DirectorySet", "");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Directory")));
    EXPECT_EQ(Keys(), (std::set<std::string>{"/.hidden", "/a", "/a/b", "/a/b/c", "/d"}));
}

TEST_F(DirectoryScanner, WithAnExpressionOnlyMatchingSubdirectoriesAreWalkedInOrder)
{
    MakeDirectories({"x2", "x2/in", "x1", "x1/in", "y", "y/in"});
    // The fifth argument is the expression, matched against full paths below the base. Only "x1"
    // and "x2" match, and the records expected are their subdirectories, not the matching
    // directories themselves.
    StoreSetRule(2, "DirectorySet", "", "", Path("x*"));
    // Turns on the directory trace so that the scanner's match decisions reach the captured log.
    HvaTest::CTraceMasks trace({"SysI-Dir"});
    HvaTest::CLogCapture log;
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Directory")));
    // Flushes buffered log messages into the capture before anything is counted.
    wxLog::FlushActive();

    EXPECT_EQ(Keys(), (std::set<std::string>{"/x1/in", "/x2/in"}));
    EXPECT_EQ(log.Count(wxS("Directory '") + wxString::FromUTF8(Path("y").c_str()) + wxS("' did not match regex")), 1u);
    EXPECT_EQ(log.Count(wxS("Directory '") + wxString::FromUTF8(Path("x1").c_str()) + wxS("' did match regex")), 1u);
    // x1 before x2, whatever order the directory lists them in.
    std::vector<wxString> walked;
    // Each MatchDir trace line ends with "=" and a path, so the text after the last "=" is the
    // directory walked. Collected in log order, these give the walk order.
    for (const wxString& text : log.Texts()) {
        if (text.Contains(wxS("MatchDir(): ")))
            walked.push_back(text.AfterLast(wxS('=')));
    }
    EXPECT_EQ(walked, (std::vector<wxString>{wxString::FromUTF8(Path("x1").c_str()), wxString::FromUTF8(Path("x1/in").c_str()),
                                             wxString::FromUTF8(Path("x2").c_str()), wxString::FromUTF8(Path("x2/in").c_str())}));
}

TEST_F(DirectoryScanner, AnExpressionThatDoesNotCompileRaisesEvent8050AndAbortsTheSubscan)
{
    MakeDirectories({"x1"});
    StoreSetRule(3, "DirectorySet", "", "", Path("x*"));
    // Writes straight into the table an expression that cannot compile, in place of the one
    // StoreSetRule stored.
    m_database.ExecuteUpdate("UPDATE DirectorySets SET directoryRegEx='(x|[';");
    HvaTest::CLogCapture log;
    // Scan returns false because the subscan is aborted rather than finished.
    EXPECT_FALSE(Scan(CSqlScan::stRebuildBaseline, wxS("Directory")));
    wxLog::FlushActive();

    // The expected line carries the event number, the rule id and the expression as the scanner
    // logs it.
    EXPECT_EQ(log.Count(wxString::FromUTF8("8050|3|Rule 3||(x\xC2\xA6[")), 1u) << HvaTest::LogText(log);
    EXPECT_EQ(Keys(), std::set<std::string>());
    // No subscan row is left after the abort.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Subscans;"), "0");
}

TEST_F(DirectoryScanner, LinksAndMountPointsAreEnteredOnlyWhenLinksAreFollowed)
{
    MakeDirectories({"real", "real/inside", "mount"});
    // A relative link, so its recorded target is expected to be exactly what readlink prints.
    ASSERT_EQ(::symlink("real", Path("link").c_str()), 0);
    CMount mount(Path("mount"));
    ASSERT_TRUE(mount.Mounted()) << errno;
    // Created after mounting, so "under" lies on the tmpfs and can be reached only by entering the
    // mount point.
    MakeDirectories({"mount/under"});
    const std::string children = "<Attributes><SymLinkPath/><Flags/></Attributes>";

    // Both passes record the link and the mount point themselves. Only the pass that follows links
    // enters them, which adds "/link/inside" and "/mount/under".
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow);
        ForgetRulesAndRecords();
        StoreSetRule(4, "DirectorySet", children, follow ? "followLinks=\"true\"" : "");
        ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Directory")));
        std::set<std::string> expected = {"/link", "/mount", "/real", "/real/inside"};
        if (follow)
            expected.insert({"/link/inside", "/mount/under"});
        EXPECT_EQ(Keys(), expected);
    }
    // The baseline read here is the one the last pass left, with links followed.
    const auto baseline = Baseline(wxS("Directory"));
    EXPECT_EQ(baseline.at(Path("link")).at("symLinkPath"), FirstWord({"readlink", Path("link")}));
    // 1040 is 1024, ReparsePoint, plus 16, Directory. A mount point gets the same flags as a link.
    EXPECT_EQ(baseline.at(Path("link")).at("flags"), "1040/Directory,ReparsePoint");
    // For a mount point, the recorded path is the mount's source as findmnt reports it.
    EXPECT_EQ(baseline.at(Path("mount")).at("symLinkPath"),
              FirstWord({"findmnt", "-n", "-o", "SOURCE", "--mountpoint", Path("mount")}));
    EXPECT_EQ(baseline.at(Path("mount")).at("flags"), "1040/Directory,ReparsePoint");
    EXPECT_EQ(baseline.at(Path("real")).at("flags"), "16/Directory");
    EXPECT_EQ(baseline.at(Path("real")).count("symLinkPath"), 0u);
}

TEST_F(DirectoryScanner, AResumedWalkInsertsNothingUpToItsCheckpointButDescendsThroughIt)
{
    MakeDirectories({"a", "a/a1", "b", "b/b1", "c", "c/c1"});
    StoreSetRule(5, "DirectorySet", "");
    // The checkpoint info below is this set id and a path joined by a colon.
    const std::string setId = Value("SELECT entitySetId FROM DirectorySets;");
    HvaTest::CTraceMasks trace({"SysI-Dir"});
    HvaTest::CLogCapture log;
    // Starts at scan step 200000 with the checkpoint at "b", as a resumed walk would.
    std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner(ZorAgent::CreateIntegrityScanThread(
        nullptr, NewSubscan(NewScan(CSqlScan::stRebuildBaseline), wxS("Directory"), 200000,
                            wxString::FromUTF8((setId + ":" + Path("b")).c_str()))));
    RunToEnd(*scanner);
    wxLog::FlushActive();

    EXPECT_TRUE(scanner->IsFinished());
    // Only "/c/c1" is expected. The log below shows "a" and "b" walked with skipping on and "c"
    // walked with it off.
    EXPECT_EQ(Keys(), std::set<std::string>{"/c/c1"});
    for (const char* name : {"a", "b"})
        EXPECT_TRUE(log.Contains(wxS("Skipping=1 Directory=") + wxString::FromUTF8(Path(name).c_str()))) << name;
    EXPECT_TRUE(log.Contains(wxS("Skipping=0 Directory=") + wxString::FromUTF8(Path("c").c_str())));
}

TEST_F(DirectoryScanner, APathLiesInASetBelowItsSearchBase)
{
    // Builds a scanner only to call IsInEntitySet; nothing is scanned.
    ZorAgent::CDirectoryIntegrityScanThread scanner(nullptr, new ZorRpc::CSqlSubscan());
    // A path is in the set when it lies below the base by whole path components. "/varlog/x"
    // shares the text "/var" but not the component, and the base "/" holds every absolute path.
    const struct {
        const char* base;
        const char* path;
        bool inSet;
    } cases[] = {
        {"/var", "/var/x", true},       {"/var", "/var/log/x", true}, {"/var", "/varlog/x", false},
        {"/var", "/etc/x", false},      {"/", "/a/b", true},          {"/", "/a", true},
        {"/var/log", "/var/x", false},
    };
    for (const auto& c : cases) {
        ZorRpc::CSqlDirectoryEntitySet set;
        set.SetDirectorySearchBase(c.base);
        EXPECT_EQ(scanner.IsInEntitySet(c.path, set), c.inSet) << c.base << " " << c.path;
    }
}

TEST(DirectoryFlags, NamesFollowTheFlagOrderSeparatedByCommas)
{
    // Names follow in ascending bit order, joined by commas. 0x80 has no name and yields an empty
    // string. 0x4400 gives ReparsePoint, the 0x400 bit, before Encrypted, the 0x4000 bit.
    const struct {
        ZorPlatform::DWORD flags;
        const char* names;
    } cases[] = {
        {0, ""},
        {0x80, ""},
        {0x1, "Readonly"},
        {0x21, "Readonly,Archived"},
        {0x7FFF, "Readonly,Hidden,System,Directory,Archived,Device,Temporary,Sparse,ReparsePoint,Compressed,Offline,"
                 "NotIndexed,Encrypted"},
        {0x4400, "ReparsePoint,Encrypted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZorAgent::CDirectoryIntegrityScanThread::FlagNames(c.flags), c.names) << c.flags;
}

} // namespace
