// The schema scripts of the four databases. Each database has an array of
// scripts indexed by the version they start from, ended by a null entry;
// script 0 creates the whole current schema. Each script sets the version it
// reaches with PRAGMA user_version.
#pragma once

namespace ZorAgent {

struct CSchemaScripts {
    int targetVersion;
    const char* const* scripts;
};

// The scripts of a database number (0-3).
const CSchemaScripts& SchemaScriptsOf(int number);

} // namespace ZorAgent
