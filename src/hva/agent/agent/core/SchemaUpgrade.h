// Creating and upgrading the schemas of the agent's databases.
#pragma once

namespace ZorAgent {

// Brings one database to the target version by its scripts, adds its
// DatabaseInfo row when missing and restricts access to the file. A file at a
// version above the target (a newer agent's) is rebuilt; the main database
// keeps the wrapped database key across that. False, with the reason logged,
// on failure.
bool UpdateDatabaseSchema(int number, int targetVersion, const char* const* scripts);

// unencrypted: the main and anti-malware databases; encrypted: the integrity
// and log inspection databases (which need the database key). Stops at the
// first failure.
bool UpgradeSchemas(bool unencrypted, bool encrypted);

} // namespace ZorAgent
