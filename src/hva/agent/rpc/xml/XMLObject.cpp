#include "rpc/xml/XMLObject.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include <openssl/crypto.h>
#include <wx/sstream.h>

#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {

// ---------------------------------------------------------------- XMLAttribute

void XMLAttribute::SetToDefault()
{
    Mark(WAS_PARSED, false);
    Mark(IS_NULL, true);
    bool hasDefault = Has(HAS_DEFAULT);
    switch (m_type) {
    case ptBuffer:
        static_cast<wxMemoryBuffer*>(m_field)->SetDataLen(0);
        break;
    case ptBool:
        *static_cast<bool*>(m_field) = hasDefault && m_default.b;
        break;
    case ptInt:
        *static_cast<int*>(m_field) = hasDefault ? m_default.i : 0;
        break;
    case ptInt64:
        *static_cast<std::int64_t*>(m_field) = hasDefault ? m_default.i64 : 0;
        break;
    case ptString:
        if (hasDefault && m_default.text)
            *static_cast<wxString*>(m_field) = m_default.text;
        else
            static_cast<wxString*>(m_field)->clear();
        break;
    case ptSecureString:
        static_cast<wxSecureString*>(m_field)->Scrub();
        break;
    default:
        LogError(L"XMLAttribute::SetToDefault() - unknown type '%d'", m_type);
        break;
    }
}

bool XMLAttribute::IsSkippedInXML() const
{
    bool hasDefault = Has(HAS_DEFAULT);
    switch (m_type) {
    case ptBuffer:
        return static_cast<const wxMemoryBuffer*>(m_field)->GetDataLen() == 0;
    case ptBool:
        return hasDefault && *static_cast<const bool*>(m_field) == m_default.b;
    case ptInt:
        return hasDefault && *static_cast<const int*>(m_field) == m_default.i;
    case ptInt64:
        return hasDefault && *static_cast<const std::int64_t*>(m_field) == m_default.i64;
    case ptString:
        return hasDefault && m_default.text && *static_cast<const wxString*>(m_field) == m_default.text;
    case ptSecureString:
        return static_cast<const wxSecureString*>(m_field)->IsEmpty();
    default:
        return true;
    }
}

// ------------------------------------------------------------- XMLObjectPtrList

XMLObjectPtrList::~XMLObjectPtrList()
{
    Clear();
}

int XMLObjectPtrList::IndexOf(const XMLObject* object) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i] == object)
            return static_cast<int>(i);
    }
    return -1;
}

void XMLObjectPtrList::Insert(size_t index, XMLObject* object)
{
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_items.size())), object);
}

bool XMLObjectPtrList::DeleteObject(XMLObject* object)
{
    int index = IndexOf(object);
    if (index < 0)
        return false;
    DeleteNode(static_cast<size_t>(index));
    return true;
}

void XMLObjectPtrList::DeleteNode(size_t index)
{
    XMLObject* object = m_items[index];
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_owning)
        delete object;
}

bool XMLObjectPtrList::Detach(XMLObject* object)
{
    int index = IndexOf(object);
    if (index < 0)
        return false;
    m_items.erase(m_items.begin() + index);
    return true;
}

void XMLObjectPtrList::Clear()
{
    std::vector<XMLObject*> items;
    items.swap(m_items);
    if (m_owning) {
        for (XMLObject* object : items)
            delete object;
    }
}

// ------------------------------------------------------------------- XMLObject

XMLObject::XMLObject() : XMLObject(false, true) {}

XMLObject::XMLObject(bool keepCharacterData, bool strict) : m_keepCharacterData(keepCharacterData), m_strict(strict)
{
    m_registry.reserve(8);
}

XMLObject::~XMLObject() = default;

void XMLObject::Register(const wchar_t* name, const XMLAttribute& attribute)
{
    m_registry.insert(name, attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, wxMemoryBuffer* field)
{
    Register(name, XMLAttribute(ptBuffer, field, XMLAttribute::IS_NULL));
}

void XMLObject::AddAttribute(const wchar_t* name, bool* field)
{
    Register(name, XMLAttribute(ptBool, field, XMLAttribute::IS_NULL));
}

void XMLObject::AddAttribute(const wchar_t* name, bool* field, bool defaultValue)
{
    XMLAttribute attribute(ptBool, field, XMLAttribute::IS_NULL | XMLAttribute::HAS_DEFAULT);
    attribute.SetDefault(defaultValue);
    Register(name, attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, int* field)
{
    Register(name, XMLAttribute(ptInt, field, XMLAttribute::IS_NULL));
}

void XMLObject::AddAttribute(const wchar_t* name, int* field, int defaultValue, bool primaryKey)
{
    XMLAttribute attribute(ptInt, field,
                           XMLAttribute::IS_NULL | XMLAttribute::HAS_DEFAULT | (primaryKey ? unsigned(XMLAttribute::PRIMARY_KEY) : 0u));
    attribute.SetDefault(defaultValue);
    Register(name, attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, std::int64_t* field)
{
    Register(name, XMLAttribute(ptInt64, field, XMLAttribute::IS_NULL));
}

void XMLObject::AddAttribute(const wchar_t* name, std::int64_t* field, std::int64_t defaultValue, bool primaryKey)
{
    XMLAttribute attribute(ptInt64, field,
                           XMLAttribute::IS_NULL | XMLAttribute::HAS_DEFAULT | (primaryKey ? unsigned(XMLAttribute::PRIMARY_KEY) : 0u));
    attribute.SetDefault(defaultValue);
    Register(name, attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, wxString* field, const wchar_t* defaultValue)
{
    XMLAttribute attribute(ptString, field, XMLAttribute::IS_NULL | (defaultValue ? unsigned(XMLAttribute::HAS_DEFAULT) : 0u));
    attribute.SetDefault(defaultValue);
    Register(name, attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, wxSecureString* field)
{
    Register(name, XMLAttribute(ptSecureString, field, XMLAttribute::IS_NULL));
}

void XMLObject::ReplaceAttribute(const wchar_t* oldName, const wchar_t* newName, int* field, int defaultValue,
                                 bool primaryKey)
{
    if (m_registry.erase(oldName) == 0)
        return;
    AddAttribute(newName, field, defaultValue, primaryKey);
}

XMLAttribute* XMLObject::FindByField(const void* field)
{
    for (auto& entry : m_registry) {
        if (entry.second.Field() == field)
            return &entry.second;
    }
    return nullptr;
}

const XMLAttribute* XMLObject::FindByField(const void* field) const
{
    return const_cast<XMLObject*>(this)->FindByField(field);
}

XMLAttribute* XMLObject::FindByName(const wxString& name)
{
    if (m_strict) {
        auto* found = m_registry.find(name.wc_str());
        return found ? &found->second : nullptr;
    }
    for (auto& entry : m_registry) {
        if (name.IsSameAs(entry.first, false))
            return &entry.second;
    }
    return nullptr;
}

const XMLAttribute* XMLObject::PrimaryKey() const
{
    for (const auto& entry : m_registry) {
        if (entry.second.Has(XMLAttribute::PRIMARY_KEY))
            return &entry.second;
    }
    return nullptr;
}

wxString XMLObject::GetAttributeName(const void* field) const
{
    for (const auto& entry : m_registry) {
        if (entry.second.Field() == field)
            return entry.first;
    }
    return wxString();
}

bool XMLObject::AttributeWasParsed(const void* field) const
{
    const XMLAttribute* attribute = FindByField(field);
    return attribute && attribute->Has(XMLAttribute::WAS_PARSED);
}

void XMLObject::SetAttributeNull(const void* field, bool isNull)
{
    XMLAttribute* attribute = FindByField(field);
    if (!attribute)
        return;
    if (isNull)
        attribute->SetToDefault();
    else
        attribute->Mark(XMLAttribute::IS_NULL, false);
}

bool XMLObject::NamesMatch(const wxString& a, const wchar_t* b) const
{
    // Compared in place: names are matched for every element read.
    return m_strict ? wcscmp(a.wc_str(), b) == 0 : wxStricmp(a.wc_str(), b) == 0;
}

void XMLObject::AddChild(XMLObject* child)
{
    m_children.Append(child);
}

bool XMLObject::EnumAttributes(AttributeCallback callback, void* user) const
{
    for (const auto& entry : m_registry) {
        if (!callback(this, entry.first, static_cast<_PrimitiveType>(entry.second.Type()), entry.second.Field(), user))
            return false;
    }
    return true;
}

bool XMLObject::EnumChildObjects(ChildCallback callback, void* user) const
{
    for (const XMLObject* child : m_children) {
        if (!callback(this, child, user))
            return false;
    }
    return true;
}

const wchar_t* XMLObject::GetElementName() const
{
    return L"-BaseXmlObject-";
}

bool XMLObject::HasChildElements() const
{
    return !m_children.IsEmpty();
}

bool XMLObject::IsCollection() const
{
    return false;
}

void XMLObject::SetToDefaults()
{
    for (auto& entry : m_registry)
        entry.second.SetToDefault();
    for (XMLObject* child : m_children)
        child->SetToDefaults();
    m_elementParsed = false;
    m_characterData.clear();
}

void XMLObject::DeleteChildren()
{
    bool owning = m_children.GetDeleteContents();
    m_children.DeleteContents(true);
    m_children.Clear();
    m_children.DeleteContents(owning);
}

void XMLObject::BeforePrint() const {}

bool XMLObject::EndAttributes()
{
    return true;
}

bool XMLObject::EndElement()
{
    return true;
}

// ------------------------------------------------------------------ the writer

wxString XMLObject::QuoteString(const wxString& text, bool characterData)
{
    if (text.empty())
        return text;
    wxString out;
    out.reserve(text.length() + 8);
    for (wxUniChar c : text) {
        wxUint32 code = c.GetValue();
        switch (code) {
        case '&': out += wxS("&amp;"); continue;
        case '<': out += wxS("&lt;"); continue;
        case '>': out += wxS("&gt;"); continue;
        case 0: out += c; continue;
        default: break;
        }
        if (!characterData) {
            switch (code) {
            case '\t': out += wxS("&#x9;"); continue;
            case '\n': out += wxS("&#xA;"); continue;
            case '\r': out += wxS("&#xD;"); continue;
            case '"': out += wxS("&quot;"); continue;
            case '\'': out += wxS("&apos;"); continue;
            default: break;
            }
        } else if (code == '\t' || code == '\n' || code == '\r') {
            out += c;
            continue;
        }
        if (code < 32 || code == 127)
            out += wxUniChar(0xFFFD);
        else
            out += c;
    }
    return out;
}

void XMLObject::PrintAttributes(wxTextOutputStream& stream) const
{
    wxString line;
    for (const auto& entry : m_registry) {
        const XMLAttribute& attribute = entry.second;
        if (attribute.Type() < ptBuffer || attribute.Type() > ptSecureString) {
            LogError(L"PrintAttributes() - unknown type '%d' for attribute '%.64s'", attribute.Type(), entry.first);
            continue;
        }
        if (attribute.IsSkippedInXML())
            continue;
        line << wxS(' ') << entry.first << wxS("=\"");
        const void* field = attribute.Field();
        switch (attribute.Type()) {
        case ptBuffer: {
            const auto* buffer = static_cast<const wxMemoryBuffer*>(field);
            line << toBase64String(std::string(static_cast<const char*>(buffer->GetData()), buffer->GetDataLen()));
            break;
        }
        case ptBool: line << ZorRpc::toString(*static_cast<const bool*>(field)); break;
        case ptInt: line << ZorRpc::toString(*static_cast<const int*>(field)); break;
        case ptInt64: line << ZorRpc::toString(static_cast<long long>(*static_cast<const std::int64_t*>(field))); break;
        case ptString: line << QuoteAttribute(*static_cast<const wxString*>(field)); break;
        case ptSecureString: {
            // The whole line holds the secret for a moment: it is written and wiped at once.
            char* contents = nullptr;
            std::uint64_t length = 0;
            static_cast<const wxSecureString*>(field)->getContentsUtf8(&contents, &length);
            if (contents) {
                wxString plain = wxString::FromUTF8(contents, length);
                OPENSSL_cleanse(contents, length);
                free(contents);
                wxString quoted = QuoteAttribute(plain);
                line << quoted;
                Scrub(plain);
                Scrub(quoted);
            }
            stream.WriteString(line);
            Scrub(line);
            line.clear();
            break;
        }
        }
        line << wxS('"');
    }
    if (!line.empty())
        stream.WriteString(line);
}

void XMLObject::PrintChildElements(wxTextOutputStream& stream, unsigned level) const
{
    for (const XMLObject* child : m_children)
        child->ToXML(stream, level);
}

void XMLObject::WriteElement(wxTextOutputStream& stream, unsigned level) const
{
    wxString start(wxS('\t'), level);
    start << wxS('<') << GetElementName();
    stream.WriteString(start);
    PrintAttributes(stream);
    if (!HasChildElements() && m_characterData.empty()) {
        stream.WriteString(wxS(" />\n"));
        return;
    }
    stream.WriteString(wxS(">\n"));
    PrintChildElements(stream, level + 1);
    if (!m_characterData.empty())
        stream.WriteString(QuoteCharData(m_characterData) + wxS('\n'));
    wxString end(wxS('\t'), level);
    end << wxS("</") << GetElementName() << wxS(">\n");
    stream.WriteString(end);
}

wxTextOutputStream& XMLObject::ToXML(wxTextOutputStream& stream, unsigned level) const
{
    BeforePrint();
    WriteElement(stream, level);
    return stream;
}

wxOutputStream& XMLObject::ToXML(wxOutputStream& stream, unsigned level) const
{
    wxSecureTextOutputStream text(stream, wxEOL_DOS, wxConvUTF8);
    ToXML(static_cast<wxTextOutputStream&>(text), level);
    return stream;
}

void XMLObject::WriteCopyText(wxOutputStream& stream) const
{
    // An unwrapped list writes its items without its own element: read back,
    // that would be several documents and only the first item would be copied.
    if (!IsCollection() || m_children.IsEmpty()) {
        ToXML(stream, 0);
        return;
    }
    wxSecureTextOutputStream text(stream, wxEOL_DOS, wxConvUTF8);
    BeforePrint();
    WriteElement(text, 0);
}

wxString XMLObject::toString() const
{
    wxString text;
    wxStringOutputStream out(&text, wxConvUTF8);
    ToXML(static_cast<wxOutputStream&>(out), 0);
    return text;
}

// ------------------------------------------------------------- value parsing

namespace {

bool OnlyDigitsAndMinus(const wxString& text)
{
    for (wxUniChar c : text) {
        if (!((c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

} // namespace

bool XMLObject::Parse(const wxString& text, int& value)
{
    if (!OnlyDigitsAndMinus(text)) {
        LogError(L"Parse() - Bad integer value: %.64s", text);
        return false;
    }
    long long number = 0;
    if (!text.ToLongLong(&number, 10) || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool XMLObject::Parse(const wxString& text, std::int64_t& value)
{
    if (!OnlyDigitsAndMinus(text)) {
        LogError(L"Parse() - Bad int64 value: %.64s", text);
        return false;
    }
    // An optional minus and the digits up to the first other character; out of
    // range values give the largest or smallest value.
    size_t i = 0;
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = text[i].GetValue() - '0';
        if (magnitude > (ULLONG_MAX - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (negative)
        value = overflow || magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1 ? LLONG_MIN
                                                                                       : static_cast<std::int64_t>(0 - magnitude);
    else
        value = overflow || magnitude > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX
                                                                                  : static_cast<std::int64_t>(magnitude);
    return true;
}

bool XMLObject::Parse(const wxString& text, bool& value)
{
    if (text.IsSameAs(wxS("true"), false)) {
        value = true;
        return true;
    }
    if (text.IsSameAs(wxS("false"), false)) {
        value = false;
        return true;
    }
    int number = 0;
    if (!Parse(text, number))
        return false;
    value = number != 0;
    return true;
}

bool XMLObject::Parse(const wxString& text, wxString& value)
{
    value = text;
    return true;
}

bool XMLObject::Parse(const wxString& text, wxSecureString& value)
{
    value.assign(text);
    return true;
}

bool XMLObject::Parse(const wxString& text, wxMemoryBuffer& value)
{
    value.SetDataLen(0);
    std::string bytes = fromBase64String(text);
    value.AppendData(bytes.data(), bytes.size());
    OPENSSL_cleanse(&bytes[0], bytes.size());
    return true;
}

bool XMLObject::Parse(const wxString& text, ZorPlatform::GUID& value)
{
    return ZorRpc::Parse(text, value);
}

} // namespace ZorRpc
