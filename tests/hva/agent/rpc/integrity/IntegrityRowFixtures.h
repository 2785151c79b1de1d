// Helpers of the integrity-row tests: a database file of the test's own, and a
// look at any data object's attributes through its registry, so that one test
// can cover every column of every row class.
#pragma once

#include <map>
#include <vector>

#include <wx/wxsqlite3.h>

#include <gtest/gtest.h>

#include "rpc/base/Helpers.h"
#include "rpc/xml/XMLObject.h"
#include "support/TempDir.h"

namespace HvaTest {

// A real SQLite file, created empty for the test.
class CRowDatabase {
public:
    CRowDatabase()
    {
        m_db.Open(wxString(m_dir.File("si.db")));
        // The file is thrown away: no need to wait for the disk.
        m_db.ExecuteUpdate("PRAGMA synchronous=OFF");
    }

    wxSQLite3Database& Db() { return m_db; }
    void Execute(const wxString& sql) { m_db.ExecuteUpdate(sql); }
    int Count(const wxString& sql) { return m_db.ExecuteScalar(sql); }

    // The columns of a table or view, sorted.
    std::vector<wxString> Columns(const wxString& table)
    {
        std::vector<wxString> names;
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("PRAGMA table_info([" + table + "])");
        while (rows.NextRow())
            names.push_back(rows.GetString("name"));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    CTempDir m_dir;
    wxSQLite3Database m_db;
};

struct CAttributeValue {
    ZorRpc::_PrimitiveType type;
    wxString text;  // the value, printed
    bool present;   // read from XML or a row
    bool operator==(const CAttributeValue& other) const
    {
        return type == other.type && text == other.text && present == other.present;
    }
};

inline std::ostream& operator<<(std::ostream& out, const CAttributeValue& value)
{
    return out << value.type << ":" << value.text.utf8_string() << (value.present ? "" : " (absent)");
}

namespace detail {

inline wxString PrintField(ZorRpc::_PrimitiveType type, const void* field)
{
    switch (type) {
    case ZorRpc::ptBuffer: {
        const auto* buffer = static_cast<const wxMemoryBuffer*>(field);
        return ZorRpc::toHexString(*buffer, true);
    }
    case ZorRpc::ptBool: return *static_cast<const bool*>(field) ? "true" : "false";
    case ZorRpc::ptInt: return wxString::Format("%d", *static_cast<const int*>(field));
    case ZorRpc::ptInt64: return wxString::Format("%lld", static_cast<long long>(*static_cast<const std::int64_t*>(field)));
    case ZorRpc::ptString: return *static_cast<const wxString*>(field);
    default: return "?";
    }
}

struct CFieldVisit {
    std::vector<std::pair<wxString, std::pair<ZorRpc::_PrimitiveType, const void*>>> fields;
};

inline bool VisitField(const ZorRpc::XMLObject*, const wchar_t* name, ZorRpc::_PrimitiveType type, const void* field,
                       void* user)
{
    static_cast<CFieldVisit*>(user)->fields.push_back({name, {type, field}});
    return true;
}

inline CFieldVisit Fields(const ZorRpc::XMLObject& object)
{
    CFieldVisit visit;
    object.EnumAttributes(VisitField, &visit);
    return visit;
}

} // namespace detail

// Every attribute: its type, value and whether it is present.
inline std::map<wxString, CAttributeValue> AttributeValues(const ZorRpc::XMLObject& object)
{
    std::map<wxString, CAttributeValue> values;
    for (const auto& [name, typed] : detail::Fields(object).fields)
        values[name] = {typed.first, detail::PrintField(typed.first, typed.second),
                        object.AttributeWasParsed(typed.second)};
    return values;
}

inline std::vector<wxString> AttributeNames(const ZorRpc::XMLObject& object)
{
    std::vector<wxString> names;
    for (const auto& entry : AttributeValues(object))
        names.push_back(entry.first);
    return names;
}

// The object's element with every attribute set to a value of its type that
// differs from attribute to attribute (and from the defaults where it can).
// Texts carry a quote and a semicolon: they reach the database only as bound
// values, so a row that stores and loads them never had them in its SQL text.
inline wxString ElementWithEveryAttribute(const ZorRpc::XMLObject& object)
{
    wxString text = wxString("<") + object.GetElementName();
    int index = 0;
    for (const auto& [name, typed] : detail::Fields(object).fields) {
        ++index;
        wxString value;
        switch (typed.first) {
        case ZorRpc::ptBuffer: value = ZorRpc::toBase64String(std::string("\x00\x7f\xff", 3) + char(index)); break;
        case ZorRpc::ptBool: value = index % 2 ? "1" : "0"; break;
        case ZorRpc::ptInt: value = wxString::Format("%d", 100 + index); break;
        case ZorRpc::ptInt64: value = wxString::Format("%lld", 10000000000LL + index); break;
        default: value = name + wxString(L" &apos;; &amp; &lt;\u00e9&gt;"); break;
        }
        text << " " << name << "=\"" << value << "\"";
    }
    return text + "/>";
}

} // namespace HvaTest
