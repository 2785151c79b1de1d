// Installer databases: SQLite files read through views, as the Windows
// Installer's database calls read its own tables.
#include "platform/InstallerDatabase.h"

#include <cerrno>
#include <cstdlib>

#include <sqlite3.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// A verified content's database file, removed once SQLite holds it open.
class CContentFile {
public:
    CContentFile() = default;
    ~CContentFile()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    CContentFile(const CContentFile&) = delete;
    CContentFile& operator=(const CContentFile&) = delete;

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
    return field == 0 || field > m_fields.size() || m_fields[field - 1].type == SQLITE_NULL;
}

DWORD CMsiRecord::GetString(unsigned field, std::string& text, size_t capacity) const
{
    text.clear();
    if (IsNull(field))
        return ERROR_SUCCESS;
    const CField& value = m_fields[field - 1];
    const std::string candidate = value.type == SQLITE_INTEGER ? std::to_string(value.integer) : value.bytes;
    if (Utf8ToUtf16(candidate).size() + 1 > capacity)
        return ERROR_MORE_DATA;
    text = candidate;
    return ERROR_SUCCESS;
}

bool CMsiRecord::GetInteger(unsigned field, std::int64_t& value) const
{
    if (IsNull(field) || m_fields[field - 1].type != SQLITE_INTEGER)
        return false;
    value = m_fields[field - 1].integer;
    return true;
}

std::string CMsiRecord::GetBytes(unsigned field) const
{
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
    sqlite3_reset(m_statement);
    return ERROR_SUCCESS;
}

DWORD CMsiView::Fetch(CMsiRecord& record)
{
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
            const void* bytes = field.type == SQLITE_BLOB ? sqlite3_column_blob(m_statement, column)
                                                         : sqlite3_column_text(m_statement, column);
            const int size = sqlite3_column_bytes(m_statement, column);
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
    m_statement = nullptr;
}

CMsiDatabase::~CMsiDatabase()
{
    Close();
}

DWORD CMsiDatabase::OpenPackage(const std::string& packagePath)
{
    Close();
    CContentFile content;
    if (!content.Create())
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    if (const DWORD verified = VerifyInstallerPackage(packagePath, content.Path()); verified != ERROR_SUCCESS)
        return verified;
    if (sqlite3_open_v2(content.Path().c_str(), &m_database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        Close();
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    // SQLite reads the header only now: content that is no database fails here.
    if (sqlite3_exec(m_database, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Close();
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    return ERROR_SUCCESS;
}

DWORD CMsiDatabase::OpenView(const std::string& query, CMsiView& view)
{
    view.Close();
    if (!m_database)
        return ERROR_INVALID_HANDLE;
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
    if (database.OpenView("SELECT `Value` FROM `Property` WHERE `Property` = '" + name + "'", view) == ERROR_SUCCESS &&
        view.Execute() == ERROR_SUCCESS && view.Fetch(record) == ERROR_SUCCESS)
        record.GetString(1, value, SIZE_MAX);
    return value;
}

} // namespace ZorPlatform
