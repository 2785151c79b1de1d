// Installer databases: SQLite files read through views, as the Windows
// Installer's database calls read its own tables.
#include "platform/InstallerDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <sqlite3.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Installer.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// A table, column or schema name of letters, digits and "_".
bool IsTableName(const std::string& name)
{
    // An empty name fails, and only ASCII letters, digits and "_" pass, so a name that passes can
    // be spliced into SQL or quoted without escaping.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A verified content's database file, removed once SQLite holds it open.
class CContentFile {
public:
    CContentFile() = default;
    // Runs at the end of the opening call whether verification succeeded or not. On POSIX, the
    // unlinked file stays readable through the descriptor SQLite already holds.
    ~CContentFile()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    CContentFile(const CContentFile&) = delete;
    CContentFile& operator=(const CContentFile&) = delete;

    // mkstemp creates the file with a unique name and owner-only permissions. Only the path is
    // kept, since VerifyInstallerPackage and SQLite open the file by name.
    bool Create()
    {
        const std::string directory = PlatformPath("installer");
        if (MakeOwnerDirectories(directory) != 0)
            return false;
        std::string pattern = directory + "/database-XXXXXX";
        const int descriptor = ::mkstemp(pattern.data());
        if (descriptor < 0)
            return false;
        ::close(descriptor);
        m_path = pattern;
        return true;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

bool CMsiRecord::IsNull(unsigned field) const
{
    // Fields are numbered from 1 but stored from index 0, so field 0 and any field past the count
    // read as null.
    return field == 0 || field > m_fields.size() || m_fields[field - 1].type == SQLITE_NULL;
}

DWORD CMsiRecord::GetString(unsigned field, std::string& text, size_t capacity) const
{
    text.clear();
    if (IsNull(field))
        return ERROR_SUCCESS;
    const CField& value = m_fields[field - 1];
    // Integers are rendered in decimal. The capacity is counted in UTF-16 units plus the NUL:
    // "abc" with capacity 3 needs 4 and gives ERROR_MORE_DATA, leaving the text empty.
    const std::string candidate = value.type == SQLITE_INTEGER ? std::to_string(value.integer) : value.bytes;
    if (Utf8ToUtf16(candidate).size() + 1 > capacity)
        return ERROR_MORE_DATA;
    text = candidate;
    return ERROR_SUCCESS;
}

bool CMsiRecord::GetInteger(unsigned field, std::int64_t& value) const
{
    // Only a stored integer counts; a text field such as "5" or a float gives false.
    if (IsNull(field) || m_fields[field - 1].type != SQLITE_INTEGER)
        return false;
    value = m_fields[field - 1].integer;
    return true;
}

std::string CMsiRecord::GetBytes(unsigned field) const
{
    // Integer fields give nothing here, while text, blob and float fields give their bytes.
    return IsNull(field) || m_fields[field - 1].type == SQLITE_INTEGER ? std::string() : m_fields[field - 1].bytes;
}

CMsiView::~CMsiView()
{
    Close();
}

DWORD CMsiView::Execute()
{
    if (!m_statement)
        return ERROR_INVALID_HANDLE;
    // Rewinds the statement so the next Fetch starts at the first row. A freshly opened view can
    // be fetched without it, as Columns does.
    sqlite3_reset(m_statement);
    return ERROR_SUCCESS;
}

DWORD CMsiView::Fetch(CMsiRecord& record)
{
    // Cleared first, so a failed or finished fetch leaves an empty record.
    record.m_fields.clear();
    if (!m_statement)
        return ERROR_INVALID_HANDLE;
    const int step = sqlite3_step(m_statement);
    if (step == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (step != SQLITE_ROW)
        return ERROR_FUNCTION_FAILED;
    const int columns = sqlite3_column_count(m_statement);
    for (int column = 0; column < columns; ++column) {
        CMsiRecord::CField field;
        field.type = sqlite3_column_type(m_statement, column);
        if (field.type == SQLITE_INTEGER) {
            field.integer = sqlite3_column_int64(m_statement, column);
        } else if (field.type != SQLITE_NULL) {
            // Float columns take this branch too, and sqlite3_column_text stores them as their
            // text.
            const void* bytes = field.type == SQLITE_BLOB ? sqlite3_column_blob(m_statement, column)
                                                         : sqlite3_column_text(m_statement, column);
            const int size = sqlite3_column_bytes(m_statement, column);
            // An empty text or blob leaves bytes empty, but its type still tells it from null.
            if (bytes && size > 0)
                field.bytes.assign(static_cast<const char*>(bytes), static_cast<size_t>(size));
        }
        record.m_fields.push_back(std::move(field));
    }
    return ERROR_SUCCESS;
}

void CMsiView::Close()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
    // Nulled so a second Close, or the destructor after one, does nothing.
    m_statement = nullptr;
}

CMsiDatabase::~CMsiDatabase()
{
    Close();
}

DWORD CMsiDatabase::OpenPackage(const std::string& packagePath, bool writable)
{
    // Any earlier database is closed first. Verification writes the content into the temporary
    // file, and only verified content is ever opened.
    Close();
    CContentFile content;
    if (!content.Create())
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    if (const DWORD verified = VerifyInstallerPackage(packagePath, content.Path()); verified != ERROR_SUCCESS)
        return verified;
    if (!OpenFile(content.Path(), writable)) {
        // sqlite3_open_v2 can hand back a connection even when it fails, and that connection must
        // be closed too.
        Close();
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    return ERROR_SUCCESS;
}

DWORD CMsiDatabase::OpenSavedCopy(const std::string& path)
{
    Close();
    // Unlike OpenPackage, no verification runs, and the file is always read-only.
    if (!OpenFile(path, false)) {
        Close();
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    return ERROR_SUCCESS;
}

bool CMsiDatabase::OpenFile(const std::string& path, bool writable)
{
    // Without SQLITE_OPEN_CREATE, a path that does not exist fails instead of creating an empty
    // database.
    if (sqlite3_open_v2(path.c_str(), &m_database, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK)
        return false;
    // The file goes once it is open: changes keep their journal in memory.
    // SQLite reads the header only now: content that is no database fails here.
    return (!writable || Execute("PRAGMA journal_mode = MEMORY;")) && Execute("SELECT count(*) FROM sqlite_master;");
}

DWORD CMsiDatabase::ApplyTransform(const std::string& transformPath)
{
    CContentFile content;
    // The transform's content is verified into its own temporary file, which is removed when this
    // call returns.
    if (!m_database || !content.Create() || VerifyInstallerPackage(transformPath, content.Path()) != ERROR_SUCCESS)
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    sqlite3_stmt* attach = nullptr;
    if (sqlite3_prepare_v2(m_database, "ATTACH DATABASE ?1 AS transform", -1, &attach, nullptr) != SQLITE_OK)
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    // The path is bound as a parameter, never spliced into the statement.
    sqlite3_bind_text(attach, 1, content.Path().c_str(), -1, SQLITE_TRANSIENT);
    const bool attached = sqlite3_step(attach) == SQLITE_DONE;
    sqlite3_finalize(attach);
    if (!attached)
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    // All deletions and insertions share one transaction, so any failing step rolls all of them
    // back and the package stays as it was.
    const bool applied = Execute("BEGIN;") && ApplyTransformRows() && Execute("COMMIT;");
    if (!applied)
        Execute("ROLLBACK;");
    // Detached on both outcomes, so the next transform can attach under the same name.
    Execute("DETACH DATABASE transform;");
    return applied ? ERROR_SUCCESS : ERROR_INSTALL_TRANSFORM_FAILURE;
}

bool CMsiDatabase::ApplyTransformRows()
{
    CMsiView tables;
    CMsiRecord record;
    // The listing statement is prepared before the deletions, but it is stepped only after them,
    // so deletions always come first.
    if (OpenView("SELECT name FROM transform.sqlite_master WHERE type = 'table' AND name <> '_TransformDelete'",
                 tables) != ERROR_SUCCESS ||
        !DeleteTransformedRows())
        return false;
    std::vector<std::string> names;
    while (tables.Fetch(record) == ERROR_SUCCESS) {
        std::string name;
        record.GetString(1, name, SIZE_MAX);
        names.push_back(name);
    }
    // The names are collected whole and the listing statement finalized before any insertion runs.
    tables.Close();
    for (const std::string& table : names) {
        if (!AddTransformedRows(table))
            return false;
    }
    return true;
}

namespace {

// Names from a transform go into statements only when they are names of the
// package's own tables and columns, and then quoted.
std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool CMsiDatabase::DeleteTransformedRows()
{
    // A transform without a _TransformDelete table has nothing to delete.
    if (Columns("transform", "_TransformDelete").empty())
        return true;
    CMsiView rows;
    CMsiRecord record;
    if (OpenView("SELECT \"Table\", Key FROM transform._TransformDelete", rows) != ERROR_SUCCESS)
        return false;
    while (rows.Fetch(record) == ERROR_SUCCESS) {
        std::string table, key;
        record.GetString(1, table, SIZE_MAX);
        record.GetString(2, key, SIZE_MAX);
        const std::vector<std::string> columns = Columns("main", table);
        // A non-empty column list proves the table is a plain name of a package table. Its first
        // column is taken as the key, and a deletion naming any other table fails the whole
        // transform.
        if (columns.empty() || !IsTableName(columns[0]))
            return false;
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "DELETE FROM main." + Quoted(table) + " WHERE " + Quoted(columns[0]) + " = ?1";
        if (sqlite3_prepare_v2(m_database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return false;
        // Each deletion prepares its own statement, with the key bound as text.
        sqlite3_bind_text(statement, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        const bool deleted = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
        if (!deleted)
            return false;
    }
    return true;
}

bool CMsiDatabase::AddTransformedRows(const std::string& table)
{
    const std::vector<std::string> packageColumns = Columns("main", table);
    const std::vector<std::string> columns = Columns("transform", table);
    if (packageColumns.empty())
        return false;
    std::string list;
    for (const std::string& column : columns) {
        // Every transform column must also be a column of the package's table; one unknown column
        // fails the transform.
        if (!Contains(packageColumns, column) || !IsTableName(column))
            return false;
        list += (list.empty() ? "" : ", ") + Quoted(column);
    }
    // A row whose key collides with a unique key is deleted and inserted anew. Package columns the
    // transform leaves out then take their default or NULL. Example: File("FileName", "Data") from
    // a transform clears "Mode".
    return Execute("INSERT OR REPLACE INTO main." + Quoted(table) + " (" + list + ") SELECT " + list +
                   " FROM transform." + Quoted(table) + ";");
}

DWORD CMsiDatabase::SaveCopy(const std::string& path)
{
    if (!m_database)
        return ERROR_INVALID_HANDLE;
    sqlite3* copy = nullptr;
    bool saved = sqlite3_open_v2(path.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (saved) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", m_database, "main");
        // A step count of -1 copies every page in one call.
        saved = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        // finish always runs, whether or not the step succeeded, to release the backup; both
        // results must succeed.
        saved = sqlite3_backup_finish(backup) == SQLITE_OK && saved;
    }
    // The copy is closed on every path, since the open may return a connection even when it fails.
    saved = sqlite3_close(copy) == SQLITE_OK && saved;
    return saved ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

bool CMsiDatabase::HasTable(const std::string& table)
{
    // Goes through Columns, so a name that is not plain simply reads as absent.
    return !Columns("main", table).empty();
}

bool CMsiDatabase::Execute(const std::string& sql)
{
    // Results are discarded; only success or failure is reported.
    return m_database && sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::vector<std::string> CMsiDatabase::Columns(const std::string& schema, const std::string& table)
{
    std::vector<std::string> columns;
    CMsiView view;
    CMsiRecord record;
    // Only plain names reach the statement, which takes no parameter here.
    if (!IsTableName(schema) || !IsTableName(table) ||
        OpenView("PRAGMA " + schema + ".table_info(" + table + ")", view) != ERROR_SUCCESS)
        return columns;
    while (view.Fetch(record) == ERROR_SUCCESS) {
        std::string name;
        // table_info lists one row per column, in column order; its second field is the name.
        record.GetString(2, name, SIZE_MAX);
        columns.push_back(name);
    }
    return columns;
}

DWORD CMsiDatabase::OpenView(const std::string& query, CMsiView& view)
{
    // Any earlier statement of the view is finalized first, so reusing a view does not leak it.
    view.Close();
    if (!m_database)
        return ERROR_INVALID_HANDLE;
    // Preparing compiles against the schema, so a missing table or column fails here rather than
    // at Fetch.
    if (sqlite3_prepare_v2(m_database, query.c_str(), -1, &view.m_statement, nullptr) != SQLITE_OK) {
        view.Close();
        return ERROR_BAD_QUERY_SYNTAX;
    }
    return ERROR_SUCCESS;
}

void CMsiDatabase::Close()
{
    if (m_database)
        sqlite3_close_v2(m_database);
    m_database = nullptr;
}

std::string ReadPackageProperty(CMsiDatabase& database, const std::string& name)
{
    CMsiView view;
    CMsiRecord record;
    std::string value;
    // The name is spliced between single quotes, relying on the caller's check. Only the first
    // matching row is read, and any failure leaves the value empty.
    if (database.OpenView("SELECT `Value` FROM `Property` WHERE `Property` = '" + name + "'", view) == ERROR_SUCCESS &&
        view.Execute() == ERROR_SUCCESS && view.Fetch(record) == ERROR_SUCCESS)
        record.GetString(1, value, SIZE_MAX);
    return value;
}

} // namespace ZorPlatform
