/*
 * Keeps one constant table of the integrity entity types and answers each type's fixed properties
 * from its row, walked through the begin and end pointers or found by name without regard to case.
 * Each row gets its entity-set row and list factories from the macro, so SetTableName reads the
 * set table's name from a freshly made empty list. Also writes id sets as parenthesised comma
 * lists, reads such lists back, and joins string sets into lines.
 */
#include "integrity/IntegrityEntityTypes.h"

#include <memory>

#include <wx/filename.h>

#include "rpc/base/Helpers.h"
#include "rpc/integrity/SqlEntitySets.h"

namespace ZorAgent {

namespace {

// Instantiated once per row class, so the table can hold a plain function pointer that makes that
// class.
template <typename Row>
ZorRpc::CSqlEntitySet* NewRow()
{
    return new Row();
}

template <typename List>
ZorRpc::XMLObjectList* NewList()
{
    return new List();
}

// Expands to the two factory pointers of a type, for example Directory gives
// NewRow<ZorRpc::CSqlDirectoryEntitySet>, NewList<ZorRpc::CSqlDirectoryEntitySets>.
#define HVA_ENTITY_ROWS(Type) NewRow<ZorRpc::CSql##Type##EntitySet>, NewList<ZorRpc::CSql##Type##EntitySets>

// Paths here are file-system paths and registry paths, each with its own separator.
const wchar_t* const FILE_SEPARATOR = L"/";
const wchar_t* const REGISTRY_SEPARATOR = L"\\";

// Begin and end walk the rows in this order, and FindIntegrityEntityType returns the first row
// whose name matches.
const CIntegrityEntityType TYPES[] = {
    {L"Directory", "CDirectoryIntegrityScanThread", L"SysI-Dir", EKeyCase::FileSystem, FILE_SEPARATOR, L"File",
     HVA_ENTITY_ROWS(Directory)},
    {L"File", "CFileIntegrityScanThread", L"SysI-File", EKeyCase::FileSystem, FILE_SEPARATOR, L"File",
     HVA_ENTITY_ROWS(File)},
    {L"RegistryKey", "CRegistryKeyIntegrityScanThread", L"SysI-RegKey", EKeyCase::Insensitive, REGISTRY_SEPARATOR,
     L"RegistryValue", HVA_ENTITY_ROWS(RegistryKey)},
    {L"RegistryValue", "CRegistryValueIntegrityScanThread", L"SysI-RegValue", EKeyCase::Insensitive, REGISTRY_SEPARATOR,
     L"RegistryValue", HVA_ENTITY_ROWS(RegistryValue)},
    {L"User", "CUserIntegrityScanThread", L"SysI-User", EKeyCase::FileSystem, L"", nullptr, HVA_ENTITY_ROWS(User)},
    {L"Group", "CGroupIntegrityScanThread", L"SysI-Group", EKeyCase::FileSystem, L"", nullptr, HVA_ENTITY_ROWS(Group)},
    {L"InstalledSoftware", "CInstalledSoftwareIntegrityScanThread", L"SysI-InstSW", EKeyCase::Insensitive, L"", nullptr,
     HVA_ENTITY_ROWS(InstalledSoftware)},
    {L"Port", "CPortIntegrityScanThread", L"SysI-Port", EKeyCase::Sensitive, L"", nullptr, HVA_ENTITY_ROWS(Port)},
    {L"Process", "CProcessIntegrityScanThread", L"SysI-Proc", EKeyCase::FileSystem, L"", nullptr,
     HVA_ENTITY_ROWS(Process)},
    {L"Service", "CServiceIntegrityScanThread", L"SysI-Service", EKeyCase::Insensitive, L"", nullptr,
     HVA_ENTITY_ROWS(Service)},
    {L"Wql", "CWqlIntegrityScanThread", L"SysI-WQL", EKeyCase::Insensitive, L"/", nullptr, HVA_ENTITY_ROWS(Wql)},
};

#undef HVA_ENTITY_ROWS

} // namespace

bool CIntegrityEntityType::IsCaseSensitive() const
{
    switch (keyCase) {
    // FileSystem types follow wxFileName's case rule for the platform the agent runs on.
    case EKeyCase::FileSystem: return wxFileName::IsCaseSensitive();
    case EKeyCase::Sensitive: return true;
    case EKeyCase::Insensitive: return false;
    }
    // Reached only for a keyCase value outside the three enumerators.
    return false;
}

wxString CIntegrityEntityType::SetTableName() const
{
    // The unique_ptr deletes the temporary list once its element name has been read.
    std::unique_ptr<ZorRpc::XMLObjectList> sets(newEntitySets());
    return sets->GetElementName();
}

const CIntegrityEntityType* IntegrityEntityTypesBegin()
{
    return TYPES;
}

const CIntegrityEntityType* IntegrityEntityTypesEnd()
{
    // One past the last row; the element count comes from the array's size.
    return TYPES + sizeof TYPES / sizeof TYPES[0];
}

const CIntegrityEntityType* FindIntegrityEntityType(const wxString& entityType)
{
    for (const CIntegrityEntityType& type : TYPES) {
        // The match ignores case, so "file" finds the File row.
        if (entityType.IsSameAs(type.entityType, false))
            return &type;
    }
    return nullptr;
}

wxString Int64SetToSqlList(const ZorRpc::Int64Set& ids)
{
    wxString list = wxS("(");
    for (long long id : ids) {
        // A length above 1 means an id already follows "(", so every id but the first gets a comma
        // before it: {3,7} gives "(3,7)".
        if (list.length() > 1)
            list += wxS(',');
        list << id;
    }
    return list + wxS(")");
}

wxString StringSetToLines(const ZorRpc::WxStringSet& strings)
{
    return ZorRpc::toString(strings, wxS('\n'));
}

bool ParseInt64SetList(const wxString& text, ZorRpc::Int64Set& ids)
{
    ids.clear();
    if (text.empty())
        return true;
    // Anything shorter than "(n)" or not wrapped in parentheses is refused before any item is
    // read.
    if (text.length() < 3 || !text.StartsWith(wxS("(")) || !text.EndsWith(wxS(")")))
        return false;
    const wxString items = text.Mid(1, text.length() - 2);
    size_t start = 0;
    while (true) {
        const size_t comma = items.find(wxS(','), start);
        // Each item runs to the next comma or to the end; for "(3,x)" the 3 is inserted and the
        // loop then returns false at x, leaving 3 in ids.
        const wxString item = items.Mid(start, comma == wxString::npos ? wxString::npos : comma - start);
        wxLongLong_t id = 0;
        if (!item.ToLongLong(&id, 10))
            return false;
        ids.insert(id);
        if (comma == wxString::npos)
            return true;
        start = comma + 1;
    }
}

} // namespace ZorAgent
