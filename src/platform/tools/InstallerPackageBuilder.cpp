// Writes an installer database or transform at build time (the content of a
// package or transform that openssl then signs; InstallerDatabase.h):
//   hva_installer_database <output> [--transform] [NAME=value ...]
//     [--file <name> <mode> <path>]
//     [--registry <key> <name> <value> <32|64>]
//     [--feature <name> <level>]
//     [--service <name> <display name> <start type> <file> <events>]
//     [--binary <name> <path>]
//     [--custom-action <action> <type> <binary> <entry> <sequence> <condition>]
//     [--delete <table> <key>]
// The Property table gets each NAME=value in order, the File table each file
// under its name with its permission bits (octal) and the bytes of <path>,
// the Registry table a value under HKEY_LOCAL_MACHINE in the 32- or 64-bit
// view, the ServiceInstall and ServiceControl tables a service with its
// program and its events, the Binary table a library's bytes, the
// CustomAction and InstallExecuteSequence tables an action with its sequence
// number and condition. A transform (--transform) has the same tables and
// deletes rows by key (--delete), which a package cannot.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "platform/InstallerDatabase.h"

namespace {

using Field = std::variant<std::string, long long>;

class CBuilder {
public:
    explicit CBuilder(sqlite3* database) : m_database(database) {}

    bool Execute(const char* sql) { return sqlite3_exec(m_database, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // A row of the table; a field at the index of blob holds bytes.
    bool Insert(const std::string& table, const std::vector<Field>& fields, int blob = -1)
    {
        std::string sql = "INSERT INTO \"" + table + "\" VALUES (";
        for (size_t i = 0; i < fields.size(); ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ");";
        sqlite3_stmt* row = nullptr;
        if (sqlite3_prepare_v2(m_database, sql.c_str(), -1, &row, nullptr) != SQLITE_OK)
            return false;
        for (size_t i = 0; i < fields.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            if (const auto* number = std::get_if<long long>(&fields[i])) {
                sqlite3_bind_int64(row, index, *number);
                continue;
            }
            const std::string& text = std::get<std::string>(fields[i]);
            if (static_cast<int>(i) == blob)
                sqlite3_bind_blob(row, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_text(row, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        const bool done = sqlite3_step(row) == SQLITE_DONE;
        sqlite3_finalize(row);
        return done;
    }

    int NextRegistryRow() { return ++m_registryRows; }

private:
    sqlite3* m_database;
    int m_registryRows = 0;
};

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return file.good() || file.eof();
}

bool Number(const std::string& text, long long& value, int base = 10)
{
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, base);
    return !text.empty() && *end == '\0';
}

using Arguments = std::vector<std::string>;

struct COption {
    size_t arity;
    std::function<bool(CBuilder&, const Arguments&)> add;
    bool transformOnly = false;
};

const std::map<std::string, COption>& Options()
{
    static const std::map<std::string, COption> options = {
        {"--file", {3, [](CBuilder& builder, const Arguments& a) {
             std::string bytes;
             long long mode = 0;
             return ReadFile(a[2], bytes) && Number(a[1], mode, 8) && builder.Insert("File", {a[0], mode, bytes}, 2);
         }}},
        {"--registry", {4, [](CBuilder& builder, const Arguments& a) {
             const long long attributes = a[3] == "64" ? 0x100 : 0;
             return (a[3] == "32" || a[3] == "64") &&
                    builder.Insert("Registry", {"Registry" + std::to_string(builder.NextRegistryRow()), 2LL, a[0],
                                                a[1], a[2], attributes});
         }}},
        {"--feature", {2, [](CBuilder& builder, const Arguments& a) {
             long long level = 0;
             return Number(a[1], level) && builder.Insert("Feature", {a[0], a[0], level});
         }}},
        {"--service", {5, [](CBuilder& builder, const Arguments& a) {
             long long startType = 0;
             long long events = 0;
             return Number(a[2], startType) && Number(a[4], events) &&
                    builder.Insert("ServiceInstall", {a[0], a[0], a[1], startType, a[3]}) &&
                    builder.Insert("ServiceControl", {a[0], a[0], events});
         }}},
        {"--binary", {2, [](CBuilder& builder, const Arguments& a) {
             std::string bytes;
             return ReadFile(a[1], bytes) && builder.Insert("Binary", {a[0], bytes}, 1);
         }}},
        {"--custom-action", {6, [](CBuilder& builder, const Arguments& a) {
             long long type = 0;
             long long sequence = 0;
             return Number(a[1], type) && Number(a[4], sequence) &&
                    builder.Insert("CustomAction", {a[0], type, a[2], a[3]}) &&
                    builder.Insert("InstallExecuteSequence", {a[0], a[5], sequence});
         }}},
        {"--delete", {2, [](CBuilder& builder, const Arguments& a) {
             return builder.Insert("_TransformDelete", {a[0], a[1]});
         }, true}},
    };
    return options;
}

bool AddArguments(CBuilder& builder, const Arguments& arguments, bool transform)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto option = Options().find(argument);
        if (option != Options().end()) {
            const COption& o = option->second;
            if (i + o.arity >= arguments.size())
                return false;
            if ((o.transformOnly && !transform) ||
                !o.add(builder, Arguments(arguments.begin() + i + 1, arguments.begin() + i + 1 + o.arity)))
                return false;
            i += o.arity;
        } else if (const size_t equals = argument.find('='); equals != std::string::npos && equals > 0) {
            if (!builder.Insert("Property", {argument.substr(0, equals), argument.substr(equals + 1)}))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <output> [--transform] [NAME=value ...] [--file <name> <mode> <path>]\n"
                 "  [--registry <key> <name> <value> <32|64>] [--feature <name> <level>]\n"
                 "  [--service <name> <display name> <start type> <file> <events>] [--binary <name> <path>]\n"
                 "  [--custom-action <action> <type> <binary> <entry> <sequence> <condition>]\n"
                 "  [--delete <table> <key>]\n",
                 program);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(argv[0]);
    const std::string output = argv[1];
    Arguments arguments(argv + 2, argv + argc);
    const bool transform = !arguments.empty() && arguments[0] == "--transform";
    if (transform)
        arguments.erase(arguments.begin());
    ::unlink(output.c_str());
    sqlite3* database = nullptr;
    bool ok = sqlite3_open(output.c_str(), &database) == SQLITE_OK;
    CBuilder builder(database);
    ok = ok &&
         builder.Execute("CREATE TABLE Property (Property TEXT PRIMARY KEY, Value TEXT);"
                         "CREATE TABLE File (FileName TEXT PRIMARY KEY, Mode INTEGER, Data BLOB);") &&
         builder.Execute(ZorPlatform::INSTALLER_TABLES) &&
         (!transform || builder.Execute(ZorPlatform::TRANSFORM_DELETE_TABLE)) &&
         AddArguments(builder, arguments, transform);
    sqlite3_close(database);
    if (!ok) {
        ::unlink(output.c_str());
        return Usage(argv[0]);
    }
    return 0;
}
