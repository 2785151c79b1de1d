// A fresh si.db of an agent with a database key, open on the test's thread,
// into which rules are stored as the scheduler stores them.
#pragma once

#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "core/SchemaUpgrade.h"
#include "integrity/IntegrityRuleStore.h"
#include "rpc/integrity/IntegrityRules.h"
#include "support/LogCapture.h"

namespace HvaTest {

class CIntegrityDatabaseFixture : public CDatabaseFixture {
protected:
    void SetUp() override
    {
        CDatabaseFixture::SetUp();
        ASSERT_TRUE(ZorAgent::UpgradeSchemas(false, true));
        ASSERT_TRUE(m_database.Open(ZorAgent::DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL));
    }
    void TearDown() override
    {
        m_database.Close();
        CDatabaseFixture::TearDown();
    }

    // Stores the rules of the document (an IntegrityRules list or one
    // IntegrityRule) in one transaction; gives the coded messages (agent
    // events) that storing raised, in order.
    std::vector<std::string> StoreRules(const wxString& document, const wxString& contentShorthand = wxString())
    {
        ZorRpc::CIntegrityRules rules;
        if (document.Contains(wxS("<IntegrityRules"))) {
            EXPECT_EQ(rules.FromXML(document), 0);
        } else {
            auto* rule = new ZorRpc::CIntegrityRule();
            EXPECT_EQ(rule->FromXML(document), 0);
            rules.Append(rule);
        }
        CLogCapture log;
        ZorAgent::CIntegrityRuleStore store(m_database, contentShorthand);
        m_database.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        for (const ZorRpc::CIntegrityRule* rule : rules)
            store.AddRuleToDb(*rule);
        m_database.Commit();
        // The store's events are integrity events (8000s); other threads of
        // the test process, such as the configuration's, log their own.
        std::vector<std::string> events;
        for (const wxString& text : log.Texts()) {
            if (text.length() > 4 && text[0] == wxS('8') && wxIsdigit(text[1]) && text[4] == wxS('|'))
                events.push_back(std::string(text.utf8_str()));
        }
        EXPECT_EQ(store.RuleProblemsReported(), !events.empty());
        return events;
    }

    // The first column of the first row, as text ("null" for NULL, "none" without a row).
    std::string Value(const wxString& sql)
    {
        wxSQLite3ResultSet rows = m_database.ExecuteQuery(sql);
        if (!rows.NextRow())
            return "none";
        return rows.IsNull(0) ? "null" : std::string(rows.GetString(0).utf8_str());
    }

    // Each row's columns joined by blanks ("null" for NULL).
    std::vector<std::string> Rows(const wxString& sql) { return Rows(m_database, sql); }
    static std::vector<std::string> Rows(wxSQLite3Database& database, const wxString& sql)
    {
        std::vector<std::string> texts;
        wxSQLite3ResultSet rows = database.ExecuteQuery(sql);
        while (rows.NextRow()) {
            std::string text;
            for (int i = 0; i < rows.GetColumnCount(); ++i)
                text += (i == 0 ? "" : " ") +
                        (rows.IsNull(i) ? std::string("null") : std::string(rows.GetString(i).utf8_str()));
            texts.push_back(text);
        }
        return texts;
    }

    ZorAgent::CSqliteDatabase m_database;
};

} // namespace HvaTest
