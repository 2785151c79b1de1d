// Writes an installer database at build time (the content of a package that
// openssl then signs):
//   hva_installer_database <output> [NAME=value ...] [--file <name> <mode> <path> ...]
// The Property table gets each NAME=value in order, the File table each file
// under its name with its permission bits (octal) and the bytes of <path>.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sqlite3.h>
#include <unistd.h>

namespace {

bool Execute(sqlite3* database, const char* sql)
{
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Insert(sqlite3* database, const char* sql, const std::string& first, const std::string* second, int mode = -1)
{
    sqlite3_stmt* row = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &row, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(row, 1, first.data(), static_cast<int>(first.size()), SQLITE_TRANSIENT);
    if (mode >= 0) {
        sqlite3_bind_int(row, 2, mode);
        sqlite3_bind_blob(row, 3, second->data(), static_cast<int>(second->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_text(row, 2, second->data(), static_cast<int>(second->size()), SQLITE_TRANSIENT);
    }
    const bool done = sqlite3_step(row) == SQLITE_DONE;
    sqlite3_finalize(row);
    return done;
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return file.good() || file.eof();
}

int Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s <output> [NAME=value ...] [--file <name> <mode> <path> ...]\n", program);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(argv[0]);
    const std::string output = argv[1];
    ::unlink(output.c_str());
    sqlite3* database = nullptr;
    bool ok = sqlite3_open(output.c_str(), &database) == SQLITE_OK &&
              Execute(database, "CREATE TABLE Property (Property TEXT PRIMARY KEY, Value TEXT);"
                                "CREATE TABLE File (FileName TEXT, Mode INTEGER, Data BLOB);");
    for (int i = 2; ok && i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--file" && i + 3 < argc) {
            std::string bytes;
            ok = ReadFile(argv[i + 3], bytes) &&
                 Insert(database, "INSERT INTO File VALUES (?1, ?2, ?3);", argv[i + 1], &bytes,
                        static_cast<int>(std::strtol(argv[i + 2], nullptr, 8)));
            i += 3;
        } else if (const size_t equals = argument.find('='); equals != std::string::npos && equals > 0) {
            const std::string value = argument.substr(equals + 1);
            ok = Insert(database, "INSERT INTO Property VALUES (?1, ?2);", argument.substr(0, equals), &value);
        } else {
            ok = false;
        }
    }
    sqlite3_close(database);
    if (!ok) {
        ::unlink(output.c_str());
        return Usage(argv[0]);
    }
    return 0;
}
