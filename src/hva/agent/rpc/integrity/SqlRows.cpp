/*
 * Gives the integrity rows a raw copy of their values. Each object's attribute registry is
 * gathered through EnumAttributes into triples of name, primitive type and field pointer. Each
 * attribute of the source is then matched to the target attribute with the same name and type, and
 * that field receives the value by a typed assignment. AssignRow calls this after CopyFrom, so
 * these values overwrite whatever the serialised copy left.
 */
#include "rpc/integrity/SqlRows.h"

#include <cwchar>
#include <vector>

namespace ZorRpc {

namespace {

struct CField {
    const wchar_t* name;
    _PrimitiveType type;
    const void* field;
};

// Appends each enumerated attribute to the vector passed as user data, and answers true for every
// one of them.
bool CollectField(const XMLObject*, const wchar_t* name, _PrimitiveType type, const void* field, void* user)
{
    static_cast<std::vector<CField>*>(user)->push_back({name, type, field});
    return true;
}

std::vector<CField> Fields(const XMLObject& object)
{
    std::vector<CField> fields;
    object.EnumAttributes(CollectField, &fields);
    return fields;
}

template <typename Value>
void CopyValue(void* to, const void* from)
{
    *static_cast<Value*>(to) = *static_cast<const Value*>(from);
}

// wxMemoryBuffer copies share their bytes: the row gets bytes of its own.
void CopyBuffer(void* to, const void* from)
{
    const auto& source = *static_cast<const wxMemoryBuffer*>(from);
    wxMemoryBuffer copy(source.GetDataLen());
    if (source.GetDataLen() != 0)
        copy.AppendData(source.GetData(), source.GetDataLen());
    *static_cast<wxMemoryBuffer*>(to) = copy;
}

void CopyField(void* to, const void* from, _PrimitiveType type)
{
    // Only these six types are copied; a field of any other type keeps its value.
    switch (type) {
    case ptBuffer: CopyBuffer(to, from); break;
    case ptBool: CopyValue<bool>(to, from); break;
    case ptInt: CopyValue<int>(to, from); break;
    case ptInt64: CopyValue<std::int64_t>(to, from); break;
    case ptString: CopyValue<wxString>(to, from); break;
    case ptSecureString: CopyValue<wxSecureString>(to, from); break;
    }
}

} // namespace

void CopyAttributeValues(XMLObject& to, const XMLObject& from)
{
    // Assigning an object to itself does nothing.
    if (&to == &from)
        return;
    std::vector<CField> targets = Fields(to);
    for (const CField& source : Fields(from)) {
        for (const CField& target : targets) {
            // A source attribute with no target of equal name and type is skipped, and the first
            // match ends the search. For example, CSqlSubscan's int64 "scanId" lands in the
            // target's int64 "scanId".
            if (target.type == source.type && std::wcscmp(target.name, source.name) == 0) {
                // The registry of `to` points into `to` itself, which is not const.
                CopyField(const_cast<void*>(target.field), source.field, source.type);
                break;
            }
        }
    }
}

} // namespace ZorRpc
