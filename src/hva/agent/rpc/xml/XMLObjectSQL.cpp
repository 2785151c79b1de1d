// Data objects as database rows: the table is named after the element, the
// columns after the attributes, and the primary-key attribute selects the row.
#include "rpc/xml/XMLObject.h"

#include <openssl/crypto.h>

#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/xml/XMLObjectRegistry.h"

namespace ZorRpc {

namespace {

// Made once: every row written asks whether its statement is traced.
const wxString s_sqlMask(wxS("SQL"));

// The statement's text is only fetched when the trace is on.
template <typename Source>
void TraceSQL(const wchar_t* format, Source& source)
{
    // The mask is checked first, so GetSQL and Format are never called for an untraced statement.
    // Source can be a statement or a result set, as long as it offers GetSQL.
    if (LogTraceIsEnabled(s_sqlMask))
        LogTraceText(s_sqlMask, Format(format, source.GetSQL()));
}

// SQLite copies bound texts: their UTF-8 is made in one buffer that serves
// every bind of the thread.
std::string& TextScratch()
{
    // Every BindText on this thread reuses this one string, so its capacity grows to the longest
    // text bound and is kept between rows. The reuse works because each bound text is copied
    // before the next bind overwrites the buffer.
    thread_local std::string utf8;
    return utf8;
}

void BindText(wxSQLite3Statement& statement, int position, const wxString& text, std::string& utf8)
{
    // The wide text is converted into the shared buffer, replacing whatever the previous bind left
    // there.
    NarrowTextInto(text.wc_str(), text.length(), utf8);
    statement.Bind(position, utf8.c_str());
}

// Binds the key's own value (also when it is marked null); false for a key
// type that cannot be bound.
bool BindKey(wxSQLite3Statement& statement, int position, const XMLAttribute& key, const void* field)
{
    // Only integer keys can be bound. For any other type the position is left alone, and the
    // caller decides whether to log, skip or throw.
    if (key.Type() == ptInt)
        statement.Bind(position, *static_cast<const int*>(field));
    else if (key.Type() == ptInt64)
        statement.Bind(position, wxLongLong(*static_cast<const std::int64_t*>(field)));
    else
        return false;
    return true;
}

void BindSecureString(wxSQLite3Statement& statement, int position, const wxSecureString& value)
{
    char* contents = nullptr;
    std::uint64_t length = 0;
    // getContentsUtf8 hands back a separate copy of the plaintext, released with free below; a
    // null copy is bound as NULL.
    value.getContentsUtf8(&contents, &length);
    if (!contents) {
        statement.BindNull(position);
        return;
    }
    statement.Bind(position, static_cast<const char*>(contents));
    // The plaintext copy is wiped and then freed after the bind has copied it, so the secret does
    // not stay in released memory.
    OPENSSL_cleanse(contents, length);
    free(contents);
}

} // namespace

wxString XMLObject::TableName(const wchar_t* schema) const
{
    wxString table;
    if (schema)
        table << schema << wxS('.');
    // With schema "main" and element name "Job", the result is main.[Jobs]; without a schema it is
    // [Jobs].
    table << wxS('[') << GetElementName() << wxS("s]");
    return table;
}

wxString XMLObject::GetSQLInsertStatement(const wchar_t* schema) const
{
    wxString columns, values;
    // Columns and placeholders follow the registry's iteration order, which is also the order
    // BindForWrite binds in, so position n carries the n-th column. Two attributes id and name
    // give INSERT INTO [Jobs] (id,name) VALUES (?,?);
    for (const auto& entry : m_registry->Attributes()) {
        if (!columns.empty()) {
            columns << wxS(',');
            values << wxS(',');
        }
        columns << entry.first;
        values << wxS('?');
    }
    return wxS("INSERT INTO ") + TableName(schema) + wxS(" (") + columns + wxS(") VALUES (") + values + wxS(");");
}

wxString XMLObject::GetSQLUpdateStatement(const wchar_t* schema) const
{
    wxString key, assignments;
    for (const auto& entry : m_registry->Attributes()) {
        // The key is kept out of SET and placed last, in WHERE; this is why SQLUpdate binds the
        // key at the position after all the others.
        if (entry.second.Has(XMLAttribute::PRIMARY_KEY)) {
            key = entry.first;
            continue;
        }
        if (!assignments.empty())
            assignments << wxS(',');
        assignments << entry.first << wxS("=?");
    }
    // This is checked only after the loop, because the key can stand anywhere in the table's
    // order.
    if (key.empty())
        throw wxSQLite3Exception(-1, wxS("Updates require a primary key"));
    return wxS("UPDATE ") + TableName(schema) + wxS(" SET ") + assignments + wxS(" WHERE [") + key + wxS("]=?;");
}

wxString XMLObject::GetSQLLoadStatement(const wchar_t* schema) const
{
    const XMLAttribute* key = m_registry->PrimaryKey();
    if (!key)
        throw wxSQLite3Exception(-1, wxS("GetSQLLoadStatement() require a primary key"));
    // The key column's name is found from the address of the key field in this object.
    return wxS("SELECT * FROM ") + TableName(schema) + wxS(" WHERE ") + GetAttributeName(key->Field(*this)) + wxS("=?;");
}

wxString XMLObject::GetSQLDeleteStatement(const wchar_t* schema) const
{
    const XMLAttribute* key = m_registry->PrimaryKey();
    if (!key)
        throw wxSQLite3Exception(-1, wxS("Deletes require a primary key"));
    return wxS("DELETE FROM ") + TableName(schema) + wxS(" WHERE ") + GetAttributeName(key->Field(*this)) + wxS("=?;");
}

// Every position is bound on every call (NULL where nothing else applies), so
// no binding of an earlier row survives.
void XMLObject::BindForWrite(wxSQLite3Statement& statement, bool includeKey, const wchar_t* context,
                             bool& keyBoundNull) const
{
    // Reset first, because the flag tells SQLInsert whether to read the new row id back into the
    // key.
    keyBoundNull = false;
    int position = 1;
    std::string& utf8 = TextScratch();
    for (const auto& entry : m_registry->Attributes()) {
        const XMLAttribute& attribute = entry.second;
        bool isKey = attribute.Has(XMLAttribute::PRIMARY_KEY);
        // A skipped key uses up no position, so in an update the key's parameter is the last one.
        if (isKey && !includeKey)
            continue;
        int at = position++;
        // A value marked null is bound as NULL whatever the field holds; for the key, this is also
        // reported through keyBoundNull.
        if (IsNull(attribute)) {
            statement.BindNull(at);
            keyBoundNull = keyBoundNull || isKey;
            continue;
        }
        const void* field = attribute.Field(*this);
        switch (attribute.Type()) {
        case ptBuffer: {
            const auto* buffer = static_cast<const wxMemoryBuffer*>(field);
            // An empty buffer is written as NULL, not as a zero-length blob, so a later load skips
            // the column and leaves the default in place.
            if (buffer->GetDataLen() == 0)
                statement.BindNull(at);
            else
                statement.Bind(at, static_cast<const unsigned char*>(buffer->GetData()), static_cast<int>(buffer->GetDataLen()));
            break;
        }
        // Booleans are stored as the integers 1 and 0, and SQLLoad turns them back with a non-zero
        // test.
        case ptBool: statement.Bind(at, *static_cast<const bool*>(field) ? 1 : 0); break;
        case ptInt: statement.Bind(at, *static_cast<const int*>(field)); break;
        case ptInt64: statement.Bind(at, wxLongLong(*static_cast<const std::int64_t*>(field))); break;
        case ptString: BindText(statement, at, *static_cast<const wxString*>(field), utf8); break;
        case ptSecureString: BindSecureString(statement, at, *static_cast<const wxSecureString*>(field)); break;
        // An unknown type still gets NULL, so every attribute after it keeps its position.
        default:
            LogError(L"%s() - unknown type '%d' for attribute '%.64s'", context, attribute.Type(), entry.first);
            statement.BindNull(at);
            break;
        }
    }
}

int XMLObject::SQLInsert(CSqlStatement& statement)
{
    bool keyBoundNull = false;
    BindForWrite(statement, true, L"SQLInsert", keyBoundNull);
    TraceSQL(L"Executing: %s", statement);
    int rows = statement.ExecuteUpdate();
    // Only when the key went in as NULL is the generated row id written back to the key field: a
    // new row 42 sets the key to 42.
    if (!keyBoundNull)
        return rows;
    const XMLAttribute* key = m_registry->PrimaryKey();
    std::int64_t rowId = statement.Database().GetLastRowId().GetValue();
    LogTrace(s_sqlMask, L"Rowid: %I64d", rowId);
    // The key stays marked null, so inserting the object again adds a further row.
    if (key->Type() == ptInt)
        *static_cast<int*>(key->Field(*this)) = static_cast<int>(rowId);
    else if (key->Type() == ptInt64)
        *static_cast<std::int64_t*>(key->Field(*this)) = rowId;
    else
        LogError(L"SQLInsert() - unsupported primary key type '%d' for attribute '%.64s'", key->Type(),
                 GetAttributeName(key->Field(*this)));
    return rows;
}

int XMLObject::SQLUpdate(CSqlStatement& statement) const
{
    bool unused = false;
    BindForWrite(statement, false, L"SQLUpdate", unused);
    const XMLAttribute* key = m_registry->PrimaryKey();
    if (!key)
        throw wxSQLite3Exception(-1, wxS("Updates require a primary key"));
    // With four attributes, one of them the key, BindForWrite fills positions 1 to 3, and the key
    // takes position 4, the size of the table.
    int position = static_cast<int>(m_registry->Attributes().size());
    // A key that cannot be bound is only logged; the statement still runs.
    if (!BindKey(statement, position, *key, key->Field(*this)))
        LogError(L"SQLUpdate() - unsupported primary key type '%d'", key->Type());
    TraceSQL(L"Executing: %s", statement);
    int rows = statement.ExecuteUpdate();
    LogTrace(s_sqlMask, L"Updated %d rows", rows);
    return rows;
}

int XMLObject::SQLDelete(CSqlStatement& statement) const
{
    // Only position 1 is bound here, so a reused statement's earlier bindings are cleared first.
    statement.ClearBindings();
    const XMLAttribute* key = m_registry->PrimaryKey();
    if (!key)
        throw wxSQLite3Exception(-1, wxS("Deletes require a primary key"));
    if (!BindKey(statement, 1, *key, key->Field(*this))) {
        LogError(L"SQLDelete() - unsupported primary key type '%d'", key->Type());
        // For a key that cannot be bound, nothing is executed and 0 rows are reported.
        return 0;
    }
    TraceSQL(L"Executing: %s", statement);
    return statement.ExecuteUpdate();
}

int XMLObject::SQLInsert(wxSQLite3Database& database, const wchar_t* schema)
{
    CSqlStatement statement(database, GetSQLInsertStatement(schema));
    return SQLInsert(statement);
}

int XMLObject::SQLUpdate(wxSQLite3Database& database, const wchar_t* schema) const
{
    CSqlStatement statement(database, GetSQLUpdateStatement(schema));
    return SQLUpdate(statement);
}

int XMLObject::SQLDelete(wxSQLite3Database& database, const wchar_t* schema) const
{
    CSqlStatement statement(database, GetSQLDeleteStatement(schema));
    return SQLDelete(statement);
}

bool XMLObject::SQLLoad(wxSQLite3Database& database, const wchar_t* schema)
{
    CSqlStatement statement(database, GetSQLLoadStatement(schema));
    // GetSQLLoadStatement has already thrown if there is no primary key, so key is not null here.
    const XMLAttribute* key = m_registry->PrimaryKey();
    if (!BindKey(statement, 1, *key, key->Field(*this))) {
        LogError(L"SQLLoad() - unsupported primary key type '%d'", key->Type());
        throw wxSQLite3Exception(-1, wxS("SQLLoad() unsupported primary key type"));
    }
    wxSQLite3ResultSet rows = statement.ExecuteQuery();
    if (!rows.NextRow()) {
        // No row has this key: the object is left at its defaults.
        SetToDefaults();
        return false;
    }
    // Only the first matching row is read.
    return SQLLoad(rows);
}

bool XMLObject::SQLLoad(wxSQLite3ResultSet& row)
{
    // The defaults are set first, so a NULL column leaves its attribute at the default value.
    SetToDefaults();
    TraceSQL(L"Loading from: %s", row);
    for (const auto& entry : m_registry->Attributes()) {
        const XMLAttribute& attribute = entry.second;
        // Columns are matched by name, so the column order of SELECT * does not matter.
        int column = row.FindColumnIndex(entry.first);
        if (row.IsNull(column))
            continue;
        void* field = attribute.Field(*this);
        switch (attribute.Type()) {
        case ptBuffer: {
            auto* buffer = static_cast<wxMemoryBuffer*>(field);
            // The buffer is emptied first, since AppendData adds to whatever it already holds.
            buffer->SetDataLen(0);
            int length = 0;
            const unsigned char* blob = row.GetBlob(column, length);
            buffer->AppendData(blob, static_cast<size_t>(length));
            break;
        }
        case ptBool: *static_cast<bool*>(field) = row.GetInt(column) != 0; break;
        case ptInt: *static_cast<int*>(field) = row.GetInt(column); break;
        case ptInt64: *static_cast<std::int64_t*>(field) = row.GetInt64(column).GetValue(); break;
        case ptString: *static_cast<wxString*>(field) = row.GetString(column); break;
        case ptSecureString: {
            wxString text = row.GetString(column);
            static_cast<wxSecureString*>(field)->assign(text);
            // The plain wxString copy is scrubbed once the secure string holds the value.
            Scrub(text);
            break;
        }
        default:
            LogError(L"FromSQL() - unknown type '%d' for attribute '%.64s'", attribute.Type(), entry.first);
            // An unknown type stops the load at once: attributes read before it are already set,
            // and the end steps are not run.
            return false;
        }
        // Only attributes whose column was not NULL get this mark.
        MarkRead(attribute, true);
    }
    // The result is that of EndAttributes and then EndElement; EndElement is not called when
    // EndAttributes fails.
    return EndAttributes() && EndElement();
}

} // namespace ZorRpc
