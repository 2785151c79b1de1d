// A baseline of a 10,000-file tree by the file scanner, monitoring SHA-256,
// against find and xargs with sha256sum over the same tree. Both read from
// the page cache (the tree is read once before). The scanner's time holds
// all of a subscan: the walk, the records and attributes in the encrypted
// si.db, the digests, and the pauses between its steps. The aim is at most
// 1.3 times the reference's wall time.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <wx/app.h>

#include "BenchAgentApp.h"
#include "BenchRatios.h"
#include "BenchWx.h"
#include "core/SqliteDatabase.h"
#include "integrity/IntegrityScanThread.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr int DIRECTORIES = 100;
constexpr int FILES_PER_DIRECTORY = 100;

// The tree: sizes from 1 KiB to 64 KiB, evenly spread, bytes that differ
// from file to file.
void WriteTree(const std::string& root)
{
    std::uint32_t random = 2463534242u;
    const auto next = [&random] {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return random;
    };
    for (int d = 0; d < DIRECTORIES; ++d) {
        const std::string directory = root + "/d" + std::to_string(d);
        ::mkdir(directory.c_str(), 0755);
        for (int f = 0; f < FILES_PER_DIRECTORY; ++f) {
            std::string bytes(1024 + next() % (63 * 1024), '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(next());
            HvaTest::WriteFileBytes(directory + "/f" + std::to_string(f), bytes);
        }
    }
}

// The agent over a work directory of its own, with si.db and one file rule.
class CBenchAgent {
public:
    CBenchAgent()
    {
        WriteTree(m_tree.Path());
        const std::string rule = "<IntegrityRule id=\"1\" name=\"Tree\" severity=\"2\"><FileSet base=\"" + m_tree.Path() +
                                 "\"><Attributes><Sha256/></Attributes></FileSet></IntegrityRule>";
        m_ready = m_app.Ready() && HvaBench::CBenchAgentApp::StoreRule(rule);
        // Both contenders start from the page cache.
        std::string output;
        HvaTest::RunProgram({"sh", "-c", "find '" + m_tree.Path() + "' -type f -exec cat {} + > /dev/null"}, output);
    }

    bool Ready() const { return m_ready; }
    const std::string& Tree() const { return m_tree.Path(); }

    // One whole baseline subscan; false when it did not finish.
    bool Baseline()
    {
        ZorAgent::CSqliteDatabase database;
        if (!database.Open(ZorAgent::DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL))
            return false;
        database.ExecuteUpdate("INSERT INTO Entitys (entityType) VALUES ('-ScanStart-');");
        const std::int64_t marker = database.GetLastRowId().GetValue();
        database.ExecuteUpdate(wxString::Format("DELETE FROM Entitys WHERE entityId=%lld;", (long long)marker));
        ZorRpc::CSqlScan scan;
        scan.SetStartingHighestExistingEntityId(marker);
        scan.SetScanType(ZorRpc::CSqlScan::stRebuildBaseline);
        scan.SQLInsert(database, nullptr);
        auto* subscan = new ZorRpc::CSqlSubscan();
        subscan->SetScanId(scan.GetScanId());
        subscan->SetEntityType(wxS("File"));
        subscan->SetScanStep(ZorRpc::CSqlSubscan::ssStartSubscan);
        subscan->SQLInsert(database, nullptr);
        database.Close();
        std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner(ZorAgent::CreateIntegrityScanThread(nullptr, subscan));
        if (!scanner || !scanner->start())
            return false;
        scanner->join();
        return scanner->IsFinished();
    }

private:
    HvaBench::CBenchAgentApp m_app;
    HvaTest::CTempDir m_tree;
    bool m_ready = false;
};

CBenchAgent* g_agent = nullptr;

void BM_IntegrityBaselineSha256(benchmark::State& state)
{
    for (auto _ : state) {
        if (!g_agent->Baseline()) {
            state.SkipWithError("the baseline subscan did not finish");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * DIRECTORIES * FILES_PER_DIRECTORY);
}

void BM_FindXargsSha256sum(benchmark::State& state)
{
    const std::string command = "find '" + g_agent->Tree() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
    for (auto _ : state) {
        std::string output;
        if (HvaTest::RunProgram({"sh", "-c", command}, output) != 0) {
            state.SkipWithError(output.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * DIRECTORIES * FILES_PER_DIRECTORY);
}

// Other work on the machine sways single runs: the medians of five are compared.
BENCHMARK(BM_IntegrityBaselineSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_FindXargsSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    HvaBench::CBenchWx wx;
    if (!wx.IsOk())
        return 2;
    CBenchAgent agent;
    if (!agent.Ready()) {
        std::fprintf(stderr, "the agent's si.db and rule could not be set up\n");
        return 1;
    }
    g_agent = &agent;
    return HvaBench::RunWithRatios(
        argc, argv, {{"BM_IntegrityBaselineSha256/iterations:1/repeats:5/real_time_median",
                          "BM_FindXargsSha256sum/iterations:1/repeats:5/real_time_median", 1.3}});
}
