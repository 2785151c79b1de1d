/*
 * Holds a repeated XML element as an owned list of child objects, each made by CreateListElement
 * when a matching child element is parsed or a database row is read. An unwrapped list accepts its
 * children without an enclosing element of its own, and writes them without one when it has no
 * attributes. m_maximum, when nonzero, caps how many children either path may add. SQL insert,
 * update and delete run on every child with one statement prepared from the first child's text.
 */
#include "rpc/xml/XMLObject.h"

#include "rpc/base/Log.h"

namespace ZorRpc {

XMLObjectList::XMLObjectList() : XMLObjectList(true, false) {}

XMLObjectList::XMLObjectList(bool strict, bool unwrapped) : XMLObject(false, strict), m_unwrapped(unwrapped)
{
    // The list deletes its items when cleared, so DeleteChildren frees every child.
    m_children.DeleteContents(true);
}

XMLObjectList::~XMLObjectList() = default;

void XMLObjectList::DeleteChildren()
{
    m_children.Clear();
}

bool XMLObjectList::IsCollection() const
{
    return true;
}

void XMLObjectList::SetToDefaults()
{
    DeleteChildren();
    XMLObject::SetToDefaults();
}

// Before its own element is seen, a wrapped list answers only to its own name; an unwrapped one
// also takes a child name directly, so with no wrapper the first child element is accepted here.
XMLObject* XMLObjectList::ElementNameMatches(const wxString& name)
{
    if (!ElementWasParsed()) {
        if (NamesMatch(name, GetElementName()))
            return this;
        if (!m_unwrapped)
            return nullptr;
    }
    if (!NamesMatch(name, ChildElementName()))
        return nullptr;
    // Zero means no limit; with m_maximum of 3, a fourth child element is refused.
    if (m_maximum != 0 && m_children.GetCount() >= m_maximum) {
        LogError(L"XMLObjectList::ElementNameMatches() - Too many child elements encountered.");
        return nullptr;
    }
    // Appended as it comes: the item's attributes are read only after this, so
    // a list that places what AddChild gives it could not place it yet.
    XMLObject* item = CreateListElement();
    m_children.Append(item);
    return item;
}

bool XMLObjectList::WritesNothing() const
{
    return m_children.IsEmpty() && GetCharacterData().empty();
}

wxTextOutputStream& XMLObjectList::ToXML(wxTextOutputStream& stream, unsigned level) const
{
    BeforePrint();
    if (WritesNothing())
        return stream;
    // Without attributes there is nothing for a wrapper to carry, so the children are printed
    // bare.
    if (m_unwrapped && !HasAttributes()) {
        PrintChildElements(stream, level);
        return stream;
    }
    WriteElement(stream, level);
    return stream;
}

template <typename Operation>
int XMLObjectList::ForEachItem(Operation operation) const
{
    // Sums the counts each item returns.
    int rows = 0;
    for (XMLObject* item : m_children)
        rows += operation(*item);
    return rows;
}

int XMLObjectList::SQLInsert(CSqlStatement& statement)
{
    return ForEachItem([&statement](XMLObject& item) { return item.SQLInsert(statement); });
}

int XMLObjectList::SQLUpdate(CSqlStatement& statement) const
{
    return ForEachItem([&statement](XMLObject& item) { return item.SQLUpdate(statement); });
}

int XMLObjectList::SQLDelete(CSqlStatement& statement) const
{
    return ForEachItem([&statement](XMLObject& item) { return item.SQLDelete(statement); });
}

int XMLObjectList::SQLInsert(wxSQLite3Database& database)
{
    if (m_children.IsEmpty())
        return 0;
    // One statement, built from the first child, serves every child.
    CSqlStatement statement(database, m_children.GetFirst()->GetSQLInsertStatement(nullptr));
    return SQLInsert(statement);
}

int XMLObjectList::SQLUpdate(wxSQLite3Database& database) const
{
    if (m_children.IsEmpty())
        return 0;
    CSqlStatement statement(database, m_children.GetFirst()->GetSQLUpdateStatement(nullptr));
    return SQLUpdate(statement);
}

int XMLObjectList::SQLDelete(wxSQLite3Database& database) const
{
    if (m_children.IsEmpty())
        return 0;
    CSqlStatement statement(database, m_children.GetFirst()->GetSQLDeleteStatement(nullptr));
    return SQLDelete(statement);
}

bool XMLObjectList::SQLLoad(wxSQLite3Database& database)
{
    // Clearing first makes the loaded rows replace the current children rather than add to them.
    SetToDefaults();
    wxString sql;
    sql << wxS("select * from [") << GetElementName() << wxS("];");
    wxSQLite3ResultSet rows = database.ExecuteQuery(sql);
    return SQLLoad(rows);
}

bool XMLObjectList::SQLLoad(wxSQLite3ResultSet& rows)
{
    while (rows.NextRow()) {
        if (m_maximum != 0 && m_children.GetCount() >= m_maximum) {
            LogError(L"XMLObjectList::SQLLoad() - Too many child elements encountered.");
            return false;
        }
        XMLObject* item = CreateListElement();
        m_children.Append(item);
        // A child whose load fails stays in the list, and loading stops with false.
        if (!item->SQLLoad(rows))
            return false;
    }
    return true;
}

} // namespace ZorRpc
