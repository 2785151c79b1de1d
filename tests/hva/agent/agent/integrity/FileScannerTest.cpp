// The file scanner on real trees and a keyed si.db: what a baseline records,
// checked against the system's own tools, what a scan for changes finds, and
// how the walk and the reads treat links, special files, streams, files that
// change while they are read and the agent's own databases.
#include <algorithm>
#include <cerrno>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "host/NativePaths.h"
#include "integrity/DirectoryIntegrityScanThread.h"
#include "rpc/base/Helpers.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::Base64;
using HvaTest::FirstWord;
using HvaTest::Upper;
using ZorRpc::CSqlScan;

// Digests of zero-byte input in upper-case hex, the form in which the scanner stores digests.
const char* const EMPTY_SHA1 = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
const char* const EMPTY_SHA256 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
const char* const EMPTY_MD5 = "D41D8CD98F00B204E9800998ECF8427E";

// Attribute request for three digests and the size, shared by the tests that need file content
// read.
const char* const DIGESTS = "<Attributes><Sha1/><Sha256/><Md5/><Size/></Attributes>";

void SetModified(const std::string& path, time_t seconds, long nanos)
{
    // UTIME_OMIT leaves the access time untouched and only the modification time is set.
    // AT_SYMLINK_NOFOLLOW makes the call act on a link itself rather than on its target.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file scanner during whose hashing another process truncates a file.
class CTruncatingScanner : public ZorAgent::CFileIntegrityScanThread {
public:
    CTruncatingScanner(ZorRpc::CSqlSubscan* subscan, const std::string& victim)
        : CFileIntegrityScanThread(nullptr, subscan), m_victim(victim)
    {
    }

    // On every region after the first for the victim, the override shrinks the file to 10000 bytes
    // with an outside truncate and then reads as usual; repeated truncations to the same size
    // change nothing more. For a 2 MiB file read in 8192-byte blocks, the second region starts at
    // offset 8192, so reading can then reach only byte 10000.
    bool NextContentRegion(const wxString& key, void* handle, std::uint64_t offset, const void*& address,
                           size_t& length) override
    {
        if (offset > 0 && key == wxString::FromUTF8(m_victim.c_str())) {
            std::string output;
            EXPECT_EQ(HvaTest::RunProgram({"truncate", "-s", "10000", m_victim}, output), 0) << output;
        }
        return CFileIntegrityScanThread::NextContentRegion(key, handle, offset, address, length);
    }

private:
    std::string m_victim;
};

class FileScanner : public HvaTest::CScannerFixture {
protected:
    // Record keys are the absolute paths the fixture builds, so a key is just the path.
    std::string Key(const std::string& name) const { return Path(name); }
};

TEST_F(FileScanner, ABaselineRecordsWhatTheSystemsOwnToolsReport)
{
    HvaTest::WriteFileBytes(Path("alpha.txt"), "alpha\n");
    HvaTest::WriteFileBytes(Path("empty"), "");
    HvaTest::WriteFileBytes(Path(".hidden"), "hidden");
    HvaTest::WriteFileBytes(Path("readonly"), "fixed");
    ASSERT_EQ(::chmod(Path("readonly").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
    // 3 MiB plus 17 bytes is above the 1 MiB limit, so it is read in 8192-byte blocks: 384 whole
    // ones and a last block of 17 bytes.
    std::string big(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7919 % 251);
    HvaTest::WriteFileBytes(Path("sub/big.bin"), big);
    // A relative link to a file in the tree. It is recorded as a link, not followed.
    ASSERT_EQ(::symlink("alpha.txt", Path("link").c_str()), 0);
    StoreSetRule(1, "FileSet",
                 "<Attributes><Sha1/><Sha256/><Md5/><Size/><LastModified/><Flags/><FlagsAll/><Owner/><Group/>"
                 "<Permissions/></Attributes>");
    // File sets take no "symLinkPath" in rules; the column is the scanner's all the same.
    m_database.ExecuteUpdate("UPDATE FileSets SET monitorSymLinkPath=1;");

    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    const auto baseline = Baseline();

    std::string found;
    // find lists every path that is not a directory, the link included. So the keys must be
    // exactly the files plus the link, and the file set records no directory.
    ASSERT_EQ(HvaTest::RunProgram({"find", m_tree.Path(), "!", "-type", "d"}, found), 0);
    std::set<std::string> expectedKeys;
    // Splits find's output at each newline. The last line also ends with one, so nothing is left
    // over.
    for (size_t start = 0, end; (end = found.find('\n', start)) != std::string::npos; start = end + 1)
        expectedKeys.insert(found.substr(start, end - start));
    std::set<std::string> keys;
    for (const auto& record : baseline)
        keys.insert(record.first);
    EXPECT_EQ(keys, expectedKeys);

    // Each regular file's digests, size and time are checked against the output of the system
    // tools; read-only and hidden files are hashed like any other.
    for (const char* name : {"alpha.txt", "empty", ".hidden", "readonly", "sub/big.bin"}) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        const auto& attributes = baseline.at(path);
        EXPECT_EQ(attributes.at("sha1"), Upper(FirstWord({"sha1sum", path})));
        EXPECT_EQ(attributes.at("sha256"), Upper(FirstWord({"sha256sum", path})));
        EXPECT_EQ(attributes.at("md5"), Upper(FirstWord({"md5sum", path})));
        EXPECT_EQ(attributes.at("size"), FirstWord({"stat", "-c", "%s", path}));
        EXPECT_EQ(attributes.at("lastModified"), HvaTest::StatFileTime(path));
        // Owner and group are compared only up to the first "/", where the identifier, a fixed
        // prefix plus the numeric uid or gid, ends.
        EXPECT_EQ(attributes.at("owner").substr(0, attributes.at("owner").find('/')),
                  "S-1-22-1-" + FirstWord({"stat", "-c", "%u", path}));
        EXPECT_EQ(attributes.at("group").substr(0, attributes.at("group").find('/')),
                  "S-1-22-2-" + FirstWord({"stat", "-c", "%g", path}));
        // rfind from position 0 tests that the permissions text starts with "D:".
        EXPECT_EQ(attributes.at("permissions").rfind("D:", 0), 0u) << attributes.at("permissions");
        // Regular files get no link path even though the set monitors it.
        EXPECT_EQ(attributes.count("symLinkPath"), 0u);
    }
    EXPECT_EQ(baseline.at(Path("empty")).at("sha1"), EMPTY_SHA1);
    EXPECT_EQ(baseline.at(Path("empty")).at("sha256"), EMPTY_SHA256);
    EXPECT_EQ(baseline.at(Path("empty")).at("md5"), EMPTY_MD5);
    // Flags without and with the normal bit; names as friendly values.
    EXPECT_EQ(baseline.at(Path("alpha.txt")).at("flags"), "0");
    // 128 appears only in flagsAll, and with no name after it, so it is written as the bare
    // number.
    EXPECT_EQ(baseline.at(Path("alpha.txt")).at("flagsAll"), "128");
    // Mode 0444 gives flag 1, Readonly; the leading dot of ".hidden" gives 2, Hidden.
    EXPECT_EQ(baseline.at(Path("readonly")).at("flags"), "1/Readonly");
    EXPECT_EQ(baseline.at(Path(".hidden")).at("flagsAll"), "2/Hidden");

    // The link itself: its target, its own size and times, no content.
    const auto& link = baseline.at(Path("link"));
    EXPECT_EQ(link.at("symLinkPath"), FirstWord({"readlink", Path("link")}));
    EXPECT_EQ(link.at("flags"), "1024/ReparsePoint");
    // stat without -L reports the link's own size, the length of its target text.
    EXPECT_EQ(link.at("size"), FirstWord({"stat", "-c", "%s", Path("link")}));
    EXPECT_EQ(link.at("lastModified"), HvaTest::StatFileTime(Path("link")));
    // No digest is stored because a link's content is not read.
    EXPECT_EQ(link.count("sha1"), 0u);

    // The attribute digest: SHA-1 of the values in name order, with nothing between them.
    const std::string id = Value(wxString::FromUTF8(
        ("SELECT entityId FROM Entitys WHERE key='" + Path("alpha.txt") + "';").c_str()));
    std::string values;
    for (const std::string& value :
         Rows(wxString::FromUTF8(("SELECT value FROM Attributes WHERE entityId=" + id + " ORDER BY name;").c_str())))
        values += value;
    std::string digest;
    // Feeds the concatenated values to sha1sum on standard input and keeps the first 40 characters
    // of its output, which are the hex digest alone.
    ASSERT_EQ(HvaTest::RunProgram({"sha1sum"}, digest, values), 0);
    EXPECT_EQ(Value(wxString::FromUTF8(("SELECT hex(attributeHash) FROM Entitys WHERE entityId=" + id + ";").c_str())),
              Upper(digest.substr(0, 40)));

    // A clean baseline raises no events. Scan step 999999999 marks the subscan finished, and its
    // end time is set.
    EXPECT_EQ(Events(), std::vector<std::string>());
    EXPECT_EQ(Value("SELECT scanStep FROM Subscans;"), "999999999");
    EXPECT_NE(Value("SELECT endTime FROM Subscans;"), "null");
}

TEST_F(FileScanner, AScanForChangesReportsEachChangeWithItsRecordStates)
{
    // Seven files, each set up for one kind of change: "m17" and "m16" hold 17 and 16 bytes, and
    // "dup" holds 30.
    const std::map<std::string, std::string> files = {
        {"a.txt", "alpha"},
        {"same.txt", "unchanged"},
        {"m17.txt", "seventeen bytes!!"},
        {"m16.txt", "sixteen bytes!!!"},
        {"gone.txt", "gone"},
        {"dup.txt", "duplicated content, 30 bytes!!"},
        {"fifo.txt", "becomes a fifo"},
    };
    for (const auto& file : files) {
        HvaTest::WriteFileBytes(Path(file.first), file.second);
        // Every file gets the same modification time, 1577836800 seconds plus 500000000 ns, which
        // the scanner stores in milliseconds as "1577836800500".
        SetModified(Path(file.first), 1577836800, 500000000);
    }
    StoreSetRule(3, "FileSet", "<Attributes><Sha1/><Size/><LastModified/></Attributes>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    const std::string oldSha1 = Upper(FirstWord({"sha1sum", Path("a.txt")}));
    // Digests taken before the changes serve as the expected old values.
    const std::string fifoSha1 = Upper(FirstWord({"sha1sum", Path("fifo.txt")}));

    HvaTest::WriteFileBytes(Path("a.txt"), "alpha two");
    SetModified(Path("a.txt"), 1577836900, 250000000);
    // Both moves keep their content, yet the test expects only the 17-byte one to be paired as a
    // rename.
    ASSERT_EQ(::rename(Path("m17.txt").c_str(), Path("moved17.txt").c_str()), 0);
    ASSERT_EQ(::rename(Path("m16.txt").c_str(), Path("moved16.txt").c_str()), 0);
    ASSERT_EQ(::unlink(Path("gone.txt").c_str()), 0);
    // dup's content ends up in two files, c1 and c2.
    ASSERT_EQ(::rename(Path("dup.txt").c_str(), Path("c1.txt").c_str()), 0);
    HvaTest::WriteFileBytes(Path("c2.txt"), files.at("dup.txt"));
    HvaTest::WriteFileBytes(Path("new.txt"), "brand new");
    ASSERT_EQ(::unlink(Path("fifo.txt").c_str()), 0);
    // A named pipe takes fifo.txt's name, so it is one record that changed rather than a delete
    // and an add.
    ASSERT_EQ(::mkfifo(Path("fifo.txt").c_str(), 0644), 0);
    SetModified(Path("fifo.txt"), 1577837000, 0);
    const std::string newSha1 = Upper(FirstWord({"sha1sum", Path("a.txt")}));
    // Ids above this mark belong to records the second scan creates.
    const std::int64_t start = m_database.ExecuteScalar("SELECT MAX(entityId) FROM Entitys;");

    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges));

    std::vector<std::string> events = Events();
    // Sorting makes the comparison independent of the order in which the scanner raises events.
    // The leading code then groups them: 1 for added keys, 2 for changed, 3 for removed and 4 for
    // the rename.
    std::sort(events.begin(), events.end());
    // Each event is a change code, a key and details, separated by "|". The details give each
    // changed attribute as its name, a colon, and the old and new Base64 values joined by "_", one
    // per line in name order. The pipe gets no digest, so its new sha1 is empty and its size is 0.
    // The 16-byte move and both copies of dup's content are expected as removals and additions,
    // not renames.
    std::vector<std::string> expected = {
        "1|" + Key("c1.txt") + "|",
        "1|" + Key("c2.txt") + "|",
        "1|" + Key("moved16.txt") + "|",
        "1|" + Key("new.txt") + "|",
        "2|" + Key("a.txt") + "|lastModified:" + Base64("1577836800500") + "_" + Base64("1577836900250") + "\nsha1:" +
            Base64(oldSha1) + "_" + Base64(newSha1) + "\nsize:" + Base64("5") + "_" + Base64("9"),
        "2|" + Key("fifo.txt") + "|lastModified:" + Base64("1577836800500") + "_" + Base64("1577837000000") +
            "\nsha1:" + Base64(fifoSha1) + "_\nsize:" + Base64("14") + "_" + Base64("0"),
        "3|" + Key("dup.txt") + "|",
        "3|" + Key("gone.txt") + "|",
        "3|" + Key("m16.txt") + "|",
        "4|" + Key("m17.txt") + " -> " + Key("moved17.txt") + "|",
    };
    EXPECT_EQ(events, expected);

    // Every record's state: old or new, and what supersedes it.
    std::vector<std::string> states;
    // Each row is the key, whether the record lies above the mark, and its state. A NULL
    // supercededBy means current, -1 means retired, and any other value names the key of the
    // replacing record.
    for (const std::string& row : Rows(wxString::Format(
             "SELECT e.key, CASE WHEN e.entityId > %lld THEN 'new' ELSE 'old' END, CASE WHEN e.supercededBy IS NULL "
             "THEN 'current' WHEN e.supercededBy = -1 THEN 'retired' ELSE 'by ' || s.key END FROM Entitys e LEFT "
             "JOIN Entitys s ON s.entityId = e.supercededBy ORDER BY e.key, e.entityId;",
             static_cast<long long>(start))))
        states.push_back(row.substr(m_tree.Path().size() + 1));
    const std::string by = "by " + m_tree.Path() + "/";
    EXPECT_EQ(states, (std::vector<std::string>{
                          "a.txt old " + by + "a.txt", "a.txt new current", "c1.txt new current",
                          "c2.txt new current", "dup.txt old retired", "fifo.txt old " + by + "fifo.txt",
                          "fifo.txt new current", "gone.txt old retired", "m16.txt old retired",
                          "m17.txt old " + by + "moved17.txt", "moved16.txt new current",
                          "moved17.txt new current", "new.txt new current", "same.txt old current"}));
    // Three records are deleted: dup.txt, gone.txt and m16.txt.
    EXPECT_EQ(Value("SELECT numEntitiesDeleted FROM Subscans WHERE scanStep=999999999 ORDER BY subscanId DESC;"),
              "3");
    // Updates and the rename name the old record as was and the new as is.
    EXPECT_EQ(Rows("SELECT w.key || '>' || i.key FROM IntegrityEvents v JOIN Entitys w ON w.entityId = v.wasEntity "
                   "JOIN Entitys i ON i.entityId = v.isEntity WHERE v.change = 4;"),
              std::vector<std::string>{Key("m17.txt") + ">" + Key("moved17.txt")});
    // All ten events are stored with severity 2 under rule 3.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM IntegrityEvents WHERE severity=2 AND integrityRuleId=3 AND status=-1;"),
              "10");
}

TEST_F(FileScanner, RecordsWhoseAttributesWereNeverStoredAreNotReportedAsChanged)
{
    for (const char* name : {"bare-edited", "bare-gone", "bare-same", "edited", "gone"})
        HvaTest::WriteFileBytes(Path(name), name);
    StoreSetRule(1, "FileSet", "<Attributes><Sha1/><Size/></Attributes>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    // As a baseline whose key pass stopped before them leaves them.
    const wxString bare = wxS("(SELECT entityId FROM Entitys WHERE key LIKE '%/bare-%')");
    // Removes the attributes and the attribute hash of the three bare-* records but keeps the
    // records themselves.
    m_database.ExecuteUpdate(wxS("DELETE FROM Attributes WHERE entityId IN ") + bare + wxS(";"));
    m_database.ExecuteUpdate(wxS("UPDATE Entitys SET attributeHash=NULL WHERE entityId IN ") + bare + wxS(";"));
    for (const char* name : {"bare-edited", "edited"})
        HvaTest::WriteFileBytes(Path(name), "changed content");
    for (const char* name : {"bare-gone", "gone"})
        ASSERT_EQ(::unlink(Path(name).c_str()), 0) << name;
    const std::int64_t start = m_database.ExecuteScalar("SELECT MAX(entityId) FROM Entitys;");

    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges));
    std::vector<std::string> reported;
    // Drops the details after the last "|", keeping the change code and the key.
    for (const std::string& event : Events())
        reported.push_back(event.substr(0, event.rfind('|')));
    // Only files whose attributes were stored are reported. bare-edited and bare-gone change just
    // as much but raise nothing.
    EXPECT_EQ(reported, (std::vector<std::string>{"2|" + Key("edited"), "3|" + Key("gone")}));
    // What the scan reports counts them neither: only the edited file's new
    // record stays, and one record is deleted.
    EXPECT_EQ(Value(wxString::Format("SELECT COUNT(*) FROM Entitys WHERE entityId > %lld;", (long long)start)), "1");
    EXPECT_EQ(Value("SELECT numEntitiesDeleted FROM Subscans WHERE scanStep=999999999 ORDER BY subscanId DESC;"),
              "1");
    // The records found again took the attributes as they are now.
    const auto baseline = Baseline();
    // bare-gone's record leaves the baseline without being reported or counted.
    EXPECT_EQ(baseline.count(Key("bare-gone")), 0u);
    // "changed content" is 15 bytes and "bare-same" is 9 bytes: sizes read now, not taken from the
    // first scan.
    EXPECT_EQ(baseline.at(Key("bare-edited")).at("size"), "15");
    EXPECT_EQ(baseline.at(Key("bare-same")).at("size"), "9");
    // After the scan, no record is left without an attribute hash.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Entitys WHERE attributeHash IS NULL;"), "0");
}

TEST_F(FileScanner, ARebuildRetiresOldRecordsInRunsOfConsecutiveIds)
{
    // No files are created, so the rebuild finds nothing and every unretired record of the set is
    // to be retired.
    StoreSetRule(4, "FileSet", DIGESTS);
    const std::int64_t setId = m_database.ExecuteScalar("SELECT entitySetId FROM FileSets;");
    // Ids 1 to 9 are inserted directly under rule 4, with keys that do not exist on disk.
    for (int id = 1; id <= 9; ++id) {
        // Record 8 is of another type: it breaks the run.
        m_database.ExecuteUpdate(wxString::Format(
            "INSERT INTO Entitys (entityId, entityType, entitySetId, integrityRuleId, keyCanonical, key) VALUES "
            "(%d, '%s', %lld, 4, '/gone/%d', '/gone/%d');",
            id, id == 8 ? "Directory" : "File", static_cast<long long>(setId), id, id));
    }
    // Records 1 to 4 are already retired and take no part.
    m_database.ExecuteUpdate("UPDATE Entitys SET supercededBy=-1 WHERE entityId < 5;");

    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));

    // One event is raised per run of consecutive File ids: 5 to 7 as wasEntity 5 and isEntity 7,
    // then 9 alone, after the Directory record 8 breaks the run.
    EXPECT_EQ(Rows("SELECT change, severity, wasEntity, isEntity, status FROM IntegrityEvents ORDER BY "
                   "integrityEventId;"),
              (std::vector<std::string>{"5 1 5 7 -1", "5 1 9 9 -1"}));
    // Every File record in a run ends retired with -1, while the Directory record 8 is left
    // untouched.
    EXPECT_EQ(Rows("SELECT entityId, supercededBy FROM Entitys WHERE entityId >= 5 ORDER BY entityId;"),
              (std::vector<std::string>{"5 -1", "6 -1", "7 -1", "8 null", "9 -1"}));
}

TEST_F(FileScanner, NamedStreamsAndNamesThatAreNotUtf8AreEntitiesOfTheirOwn)
{
    HvaTest::WriteFileBytes(Path("doc"), "document");
    // The user extended attribute appears below as the entity "doc:Zone", holding the 6 bytes
    // "zone=3".
    ASSERT_EQ(::setxattr(Path("doc").c_str(), "user.Zone", "zone=3", 6, 0), 0);
    // A colon in a Linux name is no stream.
    HvaTest::WriteFileBytes(Path("a:b"), "colon");
    // A name holding a byte that is not valid UTF-8.
    const std::string latin1 = Path("caf\xE9");
    HvaTest::WriteFileBytes(latin1, "latin-1 name");
    StoreSetRule(5, "FileSet", "<Attributes><Sha1/><Size/><Owner/><Flags/><LastModified/></Attributes>");

    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    const auto baseline = Baseline();

    const std::string stream = Path("doc") + ":Zone";
    ASSERT_EQ(baseline.count(stream), 1u);
    // A stream has its size and digest, nothing of the file's own.
    EXPECT_EQ(baseline.at(stream),
              (std::map<std::string, std::string>{{"sha1", Upper(FirstWord({"sh", "-c", "printf zone=3 | sha1sum"}))},
                                                  {"size", "6"}}));
    // Its canonical key is all lower case, whatever the file system's rule.
    EXPECT_EQ(Value(wxString::FromUTF8(("SELECT keyCanonical FROM Entitys WHERE key='" + stream + "';").c_str())),
              std::string(wxString::FromUTF8(stream.c_str()).Lower().utf8_str()));
    EXPECT_EQ(baseline.at(Path("a:b")).at("sha1"), Upper(FirstWord({"sha1sum", Path("a:b")})));
    // The colon file is a plain file with no flags, not a stream.
    EXPECT_EQ(baseline.at(Path("a:b")).at("flags"), "0");

    // The name's stray byte stays a character of its own that leads back to
    // the file: the digest could only be read through it.
    std::string latinKey;
    // The key is found by its readable part because its exact form is what is under test.
    for (const auto& record : baseline) {
        if (record.first.find("caf") != std::string::npos)
            latinKey = record.first;
    }
    ASSERT_FALSE(latinKey.empty());
    // The stored key equals FromNativePath of the raw name and converts back to the same bytes
    // through ToNativePath.
    EXPECT_EQ(wxString::FromUTF8(latinKey.c_str()), ZorAgent::FromNativePath(latin1));
    EXPECT_EQ(ZorAgent::ToNativePath(wxString::FromUTF8(latinKey.c_str())), latin1);
    EXPECT_EQ(baseline.at(latinKey).at("sha1"), Upper(FirstWord({"sha1sum", latin1})));
}

TEST_F(FileScanner, LinkLoopsEndAndLinksAreEnteredOnlyWhenFollowed)
{
    ASSERT_EQ(::mkdir(Path("d").c_str(), 0755), 0);
    HvaTest::WriteFileBytes(Path("d/file"), "x");
    // Each leads back up the tree: followed, they would never end.
    ASSERT_EQ(::symlink("..", Path("d/up").c_str()), 0);
    // An absolute link to the tree root.
    ASSERT_EQ(::symlink(m_tree.Path().c_str(), Path("d/root").c_str()), 0);
    HvaTest::CTempDir elsewhere;
    HvaTest::WriteFileBytes(elsewhere.File("outside"), "y");
    // A link out of the tree, to a directory holding one file.
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), Path("d/away").c_str()), 0);

    // Links to directories give no record of their own in either pass. Following adds only the
    // file outside the tree; the two loops add nothing.
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow);
        ForgetRulesAndRecords();
        StoreSetRule(6, "FileSet", "<Attributes><Size/></Attributes>", follow ? "followLinks=\"true\"" : "");
        ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
        std::set<std::string> keys;
        for (const auto& record : Baseline())
            keys.insert(record.first.substr(m_tree.Path().size()));
        std::set<std::string> expected = {"/d/file"};
        if (follow)
            expected.insert("/d/away/outside");
        EXPECT_EQ(keys, expected);
    }
}

TEST_F(FileScanner, FifosAndDeviceNodesAreNeitherOpenedNorWaitedOn)
{
    // A named pipe and a character device node. Opening the pipe for reading would wait for a
    // writer, so any open of these files is what the watch detects.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mknod(Path("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    HvaTest::WriteFileBytes(Path("plain"), "plain");
    // inotify reports IN_OPEN for each watched path. It is non-blocking, so the drain loop below
    // ends once nothing is left.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const char* name : {"fifo", "zero"})
        ASSERT_GE(::inotify_add_watch(watch, Path(name).c_str(), IN_OPEN), 0);
    // Keeps the plain file's watch descriptor so its events can be told from the others.
    const int plainWatch = ::inotify_add_watch(watch, Path("plain").c_str(), IN_OPEN);
    // The Include with executable="false" brings in the executable test, one of the two opens the
    // comment below expects for the plain file.
    StoreSetRule(7, "FileSet", "<Include executable=\"false\"/><Attributes><Sha1/><Size/><Flags/></Attributes>");

    HvaTest::CLogCapture log;
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    wxLog::FlushActive();

    // Only the regular file was opened (by the executable test and to hash it).
    std::set<int> opened;
    alignas(inotify_event) char events[4096];
    // Each read returns whole events. An event is a fixed header plus len bytes of name, so the
    // next one starts sizeof(inotify_event) + len bytes on. read returns -1 once the queue is
    // drained, which ends the loop.
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            opened.insert(reinterpret_cast<inotify_event*>(at)->wd);
    }
    ::close(watch);
    EXPECT_EQ(opened, std::set<int>{plainWatch});
    const auto baseline = Baseline();
    // Both special files are recorded with flag 64, Device, and size 0, with no digest.
    EXPECT_EQ(baseline.at(Path("fifo")), (std::map<std::string, std::string>{{"flags", "64/Device"}, {"size", "0"}}));
    EXPECT_EQ(baseline.at(Path("zero")), (std::map<std::string, std::string>{{"flags", "64/Device"}, {"size", "0"}}));
    EXPECT_EQ(baseline.at(Path("plain")).at("sha1"), Upper(FirstWord({"sha1sum", Path("plain")})));
    EXPECT_FALSE(log.Contains(L"Unable to open")) << HvaTest::LogText(log);
}

TEST_F(FileScanner, AFileTruncatedWhileHashedGetsNoDigestAndTheScanGoesOn)
{
    const std::string victim = Path("shrinks.bin");
    // At 2 MiB the file is above the 1 MiB limit, so it is read in 8192-byte blocks, and the
    // truncation comes at the second block.
    HvaTest::WriteFileBytes(victim, std::string(2 * 1048576, 's'));
    HvaTest::WriteFileBytes(Path("steady.txt"), "steady");
    StoreSetRule(8, "FileSet", DIGESTS);

    HvaTest::CLogCapture log;
    // Built directly rather than through CreateIntegrityScanThread, so that the override is the
    // code that runs.
    CTruncatingScanner scanner(NewSubscan(NewScan(CSqlScan::stRebuildBaseline), wxS("File")), victim);
    RunToEnd(scanner);
    wxLog::FlushActive();

    EXPECT_TRUE(scanner.IsFinished());
    const auto baseline = Baseline();
    // The digests of a file that shrank mid-read are dropped. The size stays at the 2097152 bytes
    // found before the reads.
    EXPECT_EQ(baseline.at(victim).count("sha1"), 0u);
    EXPECT_EQ(baseline.at(victim).count("md5"), 0u);
    EXPECT_EQ(baseline.at(victim).at("size"), "2097152");
    EXPECT_EQ(baseline.at(Path("steady.txt")).at("sha1"), Upper(FirstWord({"sha1sum", Path("steady.txt")})));
    // The log names the byte where reading ended, 10000, and the length that was expected.
    EXPECT_TRUE(log.Contains(wxString::FromUTF8(victim.c_str()) + wxS(" ended at byte 10000 of the 2097152")))
        << HvaTest::LogText(log);
}

TEST_F(FileScanner, TheAgentsOwnDatabasesAreNotScanned)
{
    // The work directory holds the agent's si.db files alongside the file added here.
    HvaTest::WriteFileBytes(Work().File("notes.txt"), "notes");
    // The fifth argument makes the work directory the set's search base.
    StoreSetRule(9, "FileSet", "<Attributes><Size/></Attributes>", "", Work().Path());

    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));

    std::set<std::string> names;
    for (const auto& record : Baseline())
        names.insert(record.first.substr(Work().Path().size() + 1));
    EXPECT_EQ(names.count("notes.txt"), 1u);
    // No recorded name starts with "si.db", which covers the database and companions such as
    // "si.db-wal".
    for (const std::string& name : names)
        EXPECT_EQ(name.rfind("si.db", 0), std::string::npos) << name;
    // The database and its write-ahead log were there to be passed over.
    EXPECT_EQ(::access(Work().File("si.db-wal").c_str(), F_OK), 0);
}

TEST(FileContent, FilesUpToOneMebibyteComeInHalfMebibyteRegionsLargerOnesInBlocks)
{
    HvaTest::CTempDir dir;
    struct Case {
        size_t size;
        std::vector<size_t> regions;
    } cases[] = {
        {0, {}},
        {100, {100}},
        {1048576, {524288, 524288}},
        {1048577, std::vector<size_t>(128, 8192)},
    };
    // 1048577 bytes are 128 blocks of 8192, which make 1048576, plus one byte left over as a last
    // block of its own.
    cases[3].regions.push_back(1);
    ZorAgent::CFileIntegrityScanThread scanner(nullptr, new ZorRpc::CSqlSubscan());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = dir.File("f" + std::to_string(c.size));
        HvaTest::WriteFileBytes(path, std::string(c.size, 'r'));
        const wxString key = wxString::FromUTF8(path.c_str());
        void* handle = nullptr;
        // An empty file opens without a handle, so the handle stays null exactly when the size is
        // 0.
        ASSERT_TRUE(scanner.OpenContent(key, handle));
        EXPECT_EQ(handle == nullptr, c.size == 0);
        std::vector<size_t> regions;
        std::uint64_t offset = 0;
        for (;;) {
            const void* address = nullptr;
            size_t length = 0;
            ASSERT_TRUE(scanner.NextContentRegion(key, handle, offset, address, length));
            // A null address or a zero length marks the end of the content.
            if (!address || length == 0)
                break;
            regions.push_back(length);
            offset += length;
        }
        scanner.CloseContent(key, handle);
        EXPECT_EQ(regions, c.regions);

        // With all three flags set, the SHA-256 and MD5 match the tools' output at every size.
        ASSERT_TRUE(scanner.HashContent(key, true, true, true));
        EXPECT_EQ(std::string(ZorRpc::toHexString(scanner.GetSha256(), true).utf8_str()),
                  Upper(FirstWord({"sha256sum", path})));
        EXPECT_EQ(std::string(ZorRpc::toHexString(scanner.GetMd5(), true).utf8_str()),
                  Upper(FirstWord({"md5sum", path})));
    }
    // Only what is asked for is computed; an empty file has empty input's digests.
    ZorAgent::CFileIntegrityScanThread fresh(nullptr, new ZorRpc::CSqlSubscan());
    // Only the second flag is set, so only the SHA-1 is filled and the other getters stay empty.
    ASSERT_TRUE(fresh.HashContent(wxString::FromUTF8(dir.File("f0").c_str()), false, true, false));
    EXPECT_EQ(std::string(ZorRpc::toHexString(fresh.GetSha1(), true).utf8_str()), EMPTY_SHA1);
    EXPECT_TRUE(fresh.GetSha256().empty());
    EXPECT_TRUE(fresh.GetMd5().empty());
}

TEST_F(FileScanner, AStoppedKeyPassResumesAfterTheCheckpointKey)
{
    for (const char* name : {"k1", "k2", "k3", "k4"})
        HvaTest::WriteFileBytes(Path(name), name);
    StoreSetRule(10, "FileSet", "<Attributes><Sha1/></Attributes>");
    // One scan is shared by both runs, so the second run continues the first one's subscan.
    const std::int64_t scanId = NewScan(CSqlScan::stRebuildBaseline);
    const wxString stopKey = wxString::FromUTF8(Path("k2").c_str());
    {
        // The stopping scanner halts its key pass at the k2 key and leaves the subscan unfinished.
        HvaTest::CStoppingScanner first(NewSubscan(scanId, wxS("File")), stopKey);
        RunToEnd(first);
        EXPECT_FALSE(first.IsFinished());
    }
    // The subscan holds step 300000 with k2 as its checkpoint; Rows separates the two columns with
    // a space.
    EXPECT_EQ(Rows("SELECT scanStep, checkpointInfo FROM Subscans;"),
              std::vector<std::string>{"300000 " + Path("k2")});
    const std::string firstAttributes = "SELECT attributeId FROM Attributes ORDER BY attributeId;";
    const std::vector<std::string> before = Rows(firstAttributes);
    // Two attribute rows: the SHA-1 of k1 and of k2.
    EXPECT_EQ(before.size(), 2u);

    ZorRpc::CSqlSubscan* row = new ZorRpc::CSqlSubscan();
    // Reloads the stored subscan row by its id, so the second run starts from the saved step and
    // checkpoint.
    row->SetSubscanId(m_database.ExecuteScalar("SELECT subscanId FROM Subscans;"));
    ASSERT_TRUE(row->SQLLoad(m_database, nullptr));
    HvaTest::CLogCapture log;
    std::unique_ptr<ZorAgent::CIntegrityScanThread> second(ZorAgent::CreateIntegrityScanThread(nullptr, row));
    RunToEnd(*second);
    wxLog::FlushActive();
    EXPECT_TRUE(second->IsFinished()) << HvaTest::LogText(log);

    // k1 and k2 keep the attributes of the first pass; k3 and k4 get theirs now.
    const std::vector<std::string> after = Rows(firstAttributes);
    ASSERT_EQ(after.size(), 4u);
    // The first two attribute ids are unchanged, so k1 and k2 were not read again.
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), before);
    for (const char* name : {"k1", "k2", "k3", "k4"})
        EXPECT_EQ(Baseline().at(Path(name)).at("sha1"), Upper(FirstWord({"sha1sum", Path(name)})));
}

} // namespace
