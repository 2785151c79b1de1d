// Integrity scanners driven directly, as the scheduler drives them: rules
// stored in a keyed si.db, a Scans row and a Subscans row per run, the
// scanner thread started and joined; and a real tree for them to scan.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <wx/fileconf.h>

#include "IntegrityTestSupport.h"
#include "integrity/DirectoryIntegrityScanThread.h"
#include "integrity/IntegrityScanThread.h"
#include "platform/WinTypes.h"
#include "rpc/base/Helpers.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace HvaTest {

// The first word of a program's output (the digest of sha1sum and its kin).
inline std::string FirstWord(const std::vector<std::string>& arguments)
{
    std::string output;
    EXPECT_EQ(RunProgram(arguments, output), 0) << output;
    return output.substr(0, output.find_first_of(" \n"));
}

// Every message captured, a line each.
inline std::string LogText(const CLogCapture& log)
{
    std::string text;
    for (const wxString& line : log.Texts())
        text += std::string(line.utf8_str()) + "\n";
    return text;
}

inline std::string Base64(const std::string& text)
{
    return std::string(ZorRpc::toBase64String(text).utf8_str());
}

inline std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// A file's modification time as a FILETIME count, as stat reports it.
inline std::string StatFileTime(const std::string& path)
{
    const std::string seconds = FirstWord({"stat", "-c", "%.9Y", path});
    const size_t dot = seconds.find('.');
    const unsigned long long count = ZorPlatform::FILETIME_UNIX_EPOCH +
                                     std::stoull(seconds.substr(0, dot)) * 10000000ull +
                                     std::stoull(seconds.substr(dot + 1)) / 100;
    return std::to_string(count);
}

// The agent's settings file, with the values given, as the current one.
class CSettings {
public:
    explicit CSettings(const std::string& path)
        : m_config(wxEmptyString, wxEmptyString, wxString::FromUTF8(path.c_str()), wxEmptyString,
                   wxCONFIG_USE_LOCAL_FILE)
    {
        m_previous = wxConfigBase::Set(&m_config);
    }
    ~CSettings() { wxConfigBase::Set(m_previous); }
    wxFileConfig& Config() { return m_config; }

private:
    wxFileConfig m_config;
    wxConfigBase* m_previous;
};

// A file scanner that stops itself after gathering one key.
class CStoppingScanner : public ZorAgent::CFileIntegrityScanThread {
public:
    CStoppingScanner(ZorRpc::CSqlSubscan* subscan, const wxString& stopAfter)
        : CFileIntegrityScanThread(nullptr, subscan), m_stopAfter(stopAfter)
    {
    }

protected:
    void GatherAttributes(const wxString& key, EntityInfoList& entities) override
    {
        CFileIntegrityScanThread::GatherAttributes(key, entities);
        if (key == m_stopAfter)
            requestExit();
    }

private:
    wxString m_stopAfter;
};

class CScannerFixture : public CIntegrityDatabaseFixture {
protected:
    // The scanners' shared syslog sender outlives a test: each starts afresh.
    void SetUp() override
    {
        CIntegrityDatabaseFixture::SetUp();
        ZorAgent::ShutdownIntegritySyslogger();
    }
    void TearDown() override
    {
        ZorAgent::ShutdownIntegritySyslogger();
        CIntegrityDatabaseFixture::TearDown();
    }

    // A rule of one set over the tree (or another base): the set element's
    // name ("FileSet", "DirectorySet"), its further attributes, and its
    // children (includes, excludes, attribute list).
    void StoreSetRule(int ruleId, const std::string& setElement, const std::string& children,
                      const std::string& setAttributes = "", const std::string& base = "")
    {
        const std::string xml = "<IntegrityRule id=\"" + std::to_string(ruleId) + "\" name=\"Rule " +
                                std::to_string(ruleId) + "\" severity=\"2\"><" + setElement + " base=\"" +
                                (base.empty() ? m_tree.Path() : base) + "\" " + setAttributes + ">" + children +
                                "</" + setElement + "></IntegrityRule>";
        EXPECT_EQ(StoreRules(wxString::FromUTF8(xml.c_str())), std::vector<std::string>());
    }

    // A fresh start for a rule of the same id.
    void ForgetRulesAndRecords()
    {
        m_database.ExecuteUpdate("DELETE FROM Entitys;");
        m_database.ExecuteUpdate("DELETE FROM IntegrityRules;");
    }

    // A new scan of the type, whose starting id is that of a marker record
    // inserted and deleted at once, as the scheduler does it.
    std::int64_t NewScan(ZorRpc::CSqlScan::_ScanType type)
    {
        m_database.ExecuteUpdate("INSERT INTO Entitys (entityType) VALUES ('-ScanStart-');");
        const std::int64_t marker = m_database.GetLastRowId().GetValue();
        m_database.ExecuteUpdate(wxString::Format("DELETE FROM Entitys WHERE entityId=%lld;", (long long)marker));
        ZorRpc::CSqlScan scan;
        scan.SetStartTime(ZorRpc::TimeNowMillis());
        scan.SetStartingHighestExistingEntityId(marker);
        scan.SetScanType(type);
        scan.SQLInsert(m_database, nullptr);
        return scan.GetScanId();
    }

    // A subscan row of the scan at the step (and checkpoint, when not empty).
    ZorRpc::CSqlSubscan* NewSubscan(std::int64_t scanId, const wxString& entityType, int step = 0,
                                    const wxString& checkpoint = wxString())
    {
        auto* subscan = new ZorRpc::CSqlSubscan();
        subscan->SetScanId(scanId);
        subscan->SetEntityType(entityType);
        subscan->SetScanStep(static_cast<ZorRpc::CSqlSubscan::_ScanStep>(step));
        if (!checkpoint.empty())
            subscan->SetCheckpointInfo(checkpoint);
        subscan->SQLInsert(m_database, nullptr);
        return subscan;
    }

    // Starts the scanner and waits for its end.
    static void RunToEnd(ZorAgent::CIntegrityScanThread& scanner)
    {
        ASSERT_TRUE(scanner.start());
        scanner.join();
    }

    // A whole subscan of the type in a new scan; whether it finished.
    bool Scan(ZorRpc::CSqlScan::_ScanType type, const wxString& entityType = wxS("File"))
    {
        std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner(
            ZorAgent::CreateIntegrityScanThread(nullptr, NewSubscan(NewScan(type), entityType)));
        EXPECT_TRUE(scanner);
        if (!scanner)
            return false;
        RunToEnd(*scanner);
        return scanner->IsFinished();
    }

    // The current records' keys, each with its attributes as "name=value"
    // (and "/friendly" when there is one), in key order.
    std::map<std::string, std::map<std::string, std::string>> Baseline(const wxString& entityType = wxS("File"))
    {
        std::map<std::string, std::map<std::string, std::string>> records;
        wxSQLite3Statement select = m_database.PrepareStatement(
            "SELECT key, name, value, friendlyValue FROM EntityAttributes WHERE entityType=?1 AND supercededBy IS "
            "NULL;");
        select.Bind(1, entityType);
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        while (rows.NextRow()) {
            auto& attributes = records[std::string(rows.GetString(0).utf8_str())];
            if (rows.IsNull(1))
                continue;
            std::string value(rows.GetString(2).utf8_str());
            if (!rows.IsNull(3))
                value += "/" + std::string(rows.GetString(3).utf8_str());
            attributes[std::string(rows.GetString(1).utf8_str())] = value;
        }
        return records;
    }

    // "change|key|description" of every event, in the order given.
    std::vector<std::string> Events()
    {
        return Rows("SELECT change || '|' || IFNULL(key, '') || '|' || IFNULL(description, '') FROM IntegrityEvents "
                    "ORDER BY integrityEventId;");
    }

    std::string Path(const std::string& name) const { return m_tree.File(name); }

    CTempDir m_tree;
};

} // namespace HvaTest
