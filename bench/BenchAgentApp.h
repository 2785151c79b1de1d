// The agent application of an integrity benchmark: a platform root and a work
// directory of its own, a database key, si.db at its current schema, and
// integrity rules stored as the scheduler stores them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/app.h>

#include "core/AgentApp.h"
#include "core/SchemaUpgrade.h"
#include "core/SqliteDatabase.h"
#include "integrity/IntegrityRuleStore.h"
#include "rpc/integrity/IntegrityRules.h"
#include "support/TempDir.h"

namespace HvaBench {

class CBenchAgentApp {
public:
    CBenchAgentApp()
    {
        static const char DATABASE_KEY[] = "bench-database-key-0123456789abcdef";
        setenv("HVA_PLATFORM_ROOT", m_platform.Path().c_str(), 1);
        m_app = new ZorAgent::CAgentApp();
        m_app->argc = 0;
        wxApp::SetInstance(m_app);
        m_app->SetPaths(ZorAgent::CAgentPaths::Derive(wxString(m_bin.File("hv_agent")), wxString(m_work.Path())));
        wxMemoryBuffer key;
        key.AppendData(DATABASE_KEY, std::strlen(DATABASE_KEY));
        m_app->SetDatabaseKey(key);
        m_ready = ZorAgent::UpgradeSchemas(false, true);
    }
    ~CBenchAgentApp()
    {
        wxApp::SetInstance(nullptr);
        delete m_app;
    }
    CBenchAgentApp(const CBenchAgentApp&) = delete;
    CBenchAgentApp& operator=(const CBenchAgentApp&) = delete;

    bool Ready() const { return m_ready; }
    std::string WorkFile(const std::string& name) const { return m_work.File(name); }

    // Stores the rule (an IntegrityRule element); false when it has problems.
    static bool StoreRule(const std::string& xml)
    {
        ZorRpc::CIntegrityRule rule;
        if (rule.FromXML(wxString::FromUTF8(xml.c_str())) != 0)
            return false;
        ZorAgent::CSqliteDatabase database;
        if (!database.Open(ZorAgent::DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL))
            return false;
        ZorAgent::CIntegrityRuleStore store(database, wxString());
        database.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        store.AddRuleToDb(rule);
        database.Commit();
        return !store.RuleProblemsReported();
    }

private:
    HvaTest::CTempDir m_platform;
    HvaTest::CTempDir m_bin;
    HvaTest::CTempDir m_work;
    ZorAgent::CAgentApp* m_app = nullptr;
    bool m_ready = false;
};

} // namespace HvaBench
