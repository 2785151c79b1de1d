// SQLite is configured once per test program, before any database is opened,
// as the agent does at start-up.
#include <gtest/gtest.h>

#include "core/SqliteDatabase.h"

namespace {

class CSqliteEnvironment : public testing::Environment {
public:
    void SetUp() override { ZorAgent::ConfigureSQLite(); }
    void TearDown() override { ZorAgent::CSqliteDatabase::ShutdownSQLite(); }
};

const testing::Environment* const s_sqlite = testing::AddGlobalTestEnvironment(new CSqliteEnvironment());

} // namespace
