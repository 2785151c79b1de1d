/*
 * Implements the attribute engine behind every XML object. Each AddAttribute call in a constructor
 * records a field by its offset and moves the object one step along a chain of attribute
 * registries; objects can share a registry step, and an object falls back to a private one when no
 * shared step exists. Per-object state words track which slots are null and which were parsed. The
 * writer walks the registry to print attributes and recurses into children with tab indentation,
 * escaping through one replacement table. The reader matches names strictly or ignoring case and
 * converts UTF-8 values straight into the members.
 */
#include "rpc/xml/XMLObject.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <openssl/crypto.h>
#include <wx/sstream.h>

#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/xml/XMLObjectRegistry.h"

namespace ZorRpc {

// ---------------------------------------------------------------- XMLAttribute

void XMLAttribute::SetToDefault(void* field) const
{
    // Fields registered without a default become false, 0 or empty. Buffers and secure strings are
    // always emptied, whatever defaults exist.
    bool hasDefault = Has(HAS_DEFAULT);
    switch (m_type) {
    case ptBuffer:
        static_cast<wxMemoryBuffer*>(field)->SetDataLen(0);
        break;
    case ptBool:
        *static_cast<bool*>(field) = hasDefault && m_default.b;
        break;
    case ptInt:
        *static_cast<int*>(field) = hasDefault ? m_default.i : 0;
        break;
    case ptInt64:
        *static_cast<std::int64_t*>(field) = hasDefault ? m_default.i64 : 0;
        break;
    case ptString:
        if (hasDefault && m_default.text)
            *static_cast<wxString*>(field) = m_default.text;
        else
            static_cast<wxString*>(field)->clear();
        break;
    case ptSecureString:
        static_cast<wxSecureString*>(field)->Scrub();
        break;
    default:
        LogError(L"XMLAttribute::SetToDefault() - unknown type '%d'", m_type);
        break;
    }
}

// True while the field still equals its registered default, so only changed values are written. A
// bool, number or string with no default is always written; empty buffers and secure strings are
// always skipped, and so is an unknown type.
bool XMLAttribute::IsSkippedInXML(const void* field) const
{
    bool hasDefault = Has(HAS_DEFAULT);
    switch (m_type) {
    case ptBuffer:
        return static_cast<const wxMemoryBuffer*>(field)->GetDataLen() == 0;
    case ptBool:
        return hasDefault && *static_cast<const bool*>(field) == m_default.b;
    case ptInt:
        return hasDefault && *static_cast<const int*>(field) == m_default.i;
    case ptInt64:
        return hasDefault && *static_cast<const std::int64_t*>(field) == m_default.i64;
    case ptString:
        return hasDefault && m_default.text && *static_cast<const wxString*>(field) == m_default.text;
    case ptSecureString:
        return static_cast<const wxSecureString*>(field)->IsEmpty();
    default:
        return true;
    }
}

// ------------------------------------------------------------ CAttributeStates

void CAttributeStates::Grow(unsigned blocks)
{
    // A block at a time: only classes of more than 64 attributes get here.
    std::unique_ptr<std::uint64_t[]> more(new std::uint64_t[blocks * 2]);
    // m_more holds pairs of words for the slots beyond the first 64. Grow(n) keeps the n - 1
    // existing pairs and adds one: slot 64 calls Grow(1) and copies nothing, while slot 128 calls
    // Grow(2) and copies one pair.
    if (m_more)
        std::copy(m_more.get(), m_more.get() + (blocks - 1) * 2, more.get());
    // A new block starts with every slot null and none parsed, matching what Reset gives.
    more[(blocks - 1) * 2 + NULL_WORD] = ~std::uint64_t(0);
    more[(blocks - 1) * 2 + PARSED_WORD] = 0;
    m_more = std::move(more);
}

void CAttributeStates::Reset(unsigned slots)
{
    m_first[NULL_WORD] = ~std::uint64_t(0);
    m_first[PARSED_WORD] = 0;
    // Only the blocks in use are reset: for 130 slots, (130 + 63) / 64 = 3 blocks, which are
    // m_first plus the pairs at m_more blocks 0 and 1.
    for (unsigned block = 0; block + 1 < (slots + 63) / 64; ++block) {
        m_more[block * 2 + NULL_WORD] = ~std::uint64_t(0);
        m_more[block * 2 + PARSED_WORD] = 0;
    }
}

// ------------------------------------------------------------- XMLObjectPtrList

XMLObjectPtrList::~XMLObjectPtrList()
{
    Clear();
}

// A linear search by pointer identity; it gives -1 when the object is not in the list.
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
    // An index past the end is clamped, so an oversized index appends the object.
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

// The index must be in range; nothing checks it. The object is deleted only when the list owns its
// contents.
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
    // Removes the pointer without deleting it, whatever the ownership flag, so the caller owns the
    // object afterwards.
    m_items.erase(m_items.begin() + index);
    return true;
}

void XMLObjectPtrList::Clear()
{
    // The list is emptied before any delete runs, so a destructor that reaches back into this list
    // finds it already empty.
    std::vector<XMLObject*> items;
    items.swap(m_items);
    if (m_owning) {
        for (XMLObject* object : items)
            delete object;
    }
}

// ------------------------------------------------------------------- XMLObject

XMLObject::XMLObject() : XMLObject(false, true) {}

// Every object starts on the shared empty registry; each AddAttribute call in a constructor then
// moves it one step further. strict later chooses exact or case-insensitive name matching.
XMLObject::XMLObject(bool keepCharacterData, bool strict)
    : m_registry(CAttributeRegistry::Empty()), m_keepCharacterData(keepCharacterData), m_strict(strict)
{
}

XMLObject::~XMLObject() = default;

// Inline: every registration of every object comes here.
inline void XMLObject::Follow(const wchar_t* name, const XMLAttribute* attribute)
{
    // Once an object has gone private, it keeps extending its private registry. Otherwise it takes
    // the shared successor for this name and attribute, and builds a private registry only when
    // there is none.
    const CAttributeRegistry* next = m_privateRegistry ? nullptr : m_registry->Following(name, attribute);
    if (!next) {
        m_privateRegistry = CAttributeRegistry::FollowingPrivately(*m_registry, std::move(m_privateRegistry), name, attribute);
        next = m_privateRegistry.get();
    }
    m_registry = next;
    // The new attribute takes the registry's last slot, so slot numbers follow the order of
    // registration. A null attribute registers no slot.
    if (attribute)
        m_states.Register(next->Slots() - 1);
}

namespace {

XMLAttribute::Default NoDefault()
{
    return XMLAttribute::Default{};
}

unsigned KeyFlags(bool hasDefault, bool primaryKey)
{
    return (hasDefault ? unsigned(XMLAttribute::HAS_DEFAULT) : 0u) | (primaryKey ? unsigned(XMLAttribute::PRIMARY_KEY) : 0u);
}

} // namespace

void XMLObject::AddAttribute(const wchar_t* name, wxMemoryBuffer* field)
{
    XMLAttribute attribute(ptBuffer, OffsetOf(field), 0, NoDefault());
    Follow(name, &attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, bool* field)
{
    XMLAttribute attribute(ptBool, OffsetOf(field), 0, NoDefault());
    Follow(name, &attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, bool* field, bool defaultValue)
{
    XMLAttribute::Default value{};
    value.b = defaultValue;
    XMLAttribute attribute(ptBool, OffsetOf(field), XMLAttribute::HAS_DEFAULT, value);
    Follow(name, &attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, int* field)
{
    XMLAttribute attribute(ptInt, OffsetOf(field), 0, NoDefault());
    Follow(name, &attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, int* field, int defaultValue, bool primaryKey)
{
    XMLAttribute::Default value{};
    value.i = defaultValue;
    XMLAttribute attribute(ptInt, OffsetOf(field), KeyFlags(true, primaryKey), value);
    Follow(name, &attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, std::int64_t* field)
{
    XMLAttribute attribute(ptInt64, OffsetOf(field), 0, NoDefault());
    Follow(name, &attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, std::int64_t* field, std::int64_t defaultValue, bool primaryKey)
{
    XMLAttribute::Default value{};
    value.i64 = defaultValue;
    XMLAttribute attribute(ptInt64, OffsetOf(field), KeyFlags(true, primaryKey), value);
    Follow(name, &attribute);
}

// A null default registers no default at all, so that string is written even when empty.
void XMLObject::AddAttribute(const wchar_t* name, wxString* field, const wchar_t* defaultValue)
{
    XMLAttribute::Default value{};
    value.text = defaultValue;
    XMLAttribute attribute(ptString, OffsetOf(field), KeyFlags(defaultValue != nullptr, false), value);
    Follow(name, &attribute);
}

void XMLObject::AddAttribute(const wchar_t* name, wxSecureString* field)
{
    XMLAttribute attribute(ptSecureString, OffsetOf(field), 0, NoDefault());
    Follow(name, &attribute);
}

void XMLObject::ReplaceAttribute(const wchar_t* oldName, const wchar_t* newName, int* field, int defaultValue,
                                 bool primaryKey)
{
    // Does nothing when oldName is not registered. Otherwise it steps past the old name with a
    // null attribute and registers the field under newName, with the given default and key flag.
    if (!m_registry->Contains(oldName))
        return;
    Follow(oldName, nullptr);
    AddAttribute(newName, field, defaultValue, primaryKey);
}

const XMLAttribute* XMLObject::FindByField(const void* field) const
{
    return m_registry->FindByOffset(OffsetOf(field));
}

const XMLAttribute* XMLObject::FindForReading(const char* name) const
{
    // Strict objects compare the UTF-8 name exactly; lenient ones ignore case.
    return m_strict ? m_registry->FindUtf8(name) : m_registry->FindNoCase(name);
}

bool XMLObject::HasAttributes() const
{
    return !m_registry->Attributes().empty();
}

// A linear scan by offset; it gives an empty name when the field is not registered.
wxString XMLObject::GetAttributeName(const void* field) const
{
    for (const auto& entry : m_registry->Attributes()) {
        if (entry.second.Offset() == OffsetOf(field))
            return entry.first;
    }
    return wxString();
}

bool XMLObject::AttributeWasParsed(const void* field) const
{
    const XMLAttribute* attribute = FindByField(field);
    // False both for a field that is not registered and for one that was not parsed.
    return attribute && m_states.WasParsed(attribute->Slot());
}

void XMLObject::ResetAttribute(const XMLAttribute& attribute)
{
    attribute.SetToDefault(attribute.Field(*this));
    m_states.Set(attribute.Slot(), true, false);
}

void XMLObject::SetAttributeNull(const void* field, bool isNull)
{
    const XMLAttribute* attribute = FindByField(field);
    if (!attribute)
        return;
    // Marking a field null also restores its default; clearing null only changes the state bit and
    // leaves the value alone.
    if (isNull)
        ResetAttribute(*attribute);
    else
        m_states.SetNull(attribute->Slot(), false);
}

bool XMLObject::NamesMatch(const wxString& a, const wchar_t* b) const
{
    // Compared in place: names are matched for every element read.
    return m_strict ? wcscmp(a.wc_str(), b) == 0 : wxStricmp(a.wc_str(), b) == 0;
}

const wxString& XMLObject::GetCharacterData() const
{
    static const wxString none;
    // Objects without character data share one static empty string, so no storage is allocated
    // until CharacterData() is first called.
    return m_characterData ? *m_characterData : none;
}

wxString& XMLObject::CharacterData()
{
    if (!m_characterData)
        m_characterData = std::make_unique<wxString>();
    return *m_characterData;
}

void XMLObject::AddChild(XMLObject* child)
{
    // Whether the child is deleted with this object depends on the ownership flag of m_children.
    m_children.Append(child);
}

bool XMLObject::EnumAttributes(AttributeCallback callback, void* user) const
{
    for (const auto& entry : m_registry->Attributes()) {
        // Stops at the first callback that returns false, and reports false.
        if (!callback(this, entry.first, static_cast<_PrimitiveType>(entry.second.Type()), entry.second.Field(*this), user))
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
    for (const auto& entry : m_registry->Attributes())
        entry.second.SetToDefault(entry.second.Field(*this));
    // The values are reset first, then the null and parsed bits of every slot, then each child in
    // the same way, recursively.
    m_states.Reset(m_registry->Slots());
    for (XMLObject* child : m_children)
        child->SetToDefaults();
    m_elementParsed = false;
    if (m_characterData)
        m_characterData->clear();
}

void XMLObject::DeleteChildren()
{
    // Deletes the children whatever the list's ownership flag, then restores that flag.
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

namespace {

// Each piece of an element is built in one buffer per thread, reused from
// element to element, and written before the next piece is built.
wxString& WriterBuffer()
{
    // The returned reference is cleared on every call on this thread. Each piece must therefore be
    // written before the next call: WriteElement writes the start tag before PrintAttributes takes
    // the buffer again.
    thread_local wxString buffer;
    buffer.clear();
    return buffer;
}

void AppendDecimal(wxString& out, long long value)
{
    // 24 wide characters are more than the 20 that the longest value needs: a minus sign and 19
    // digits.
    wchar_t digits[24];
    wchar_t* end = digits + sizeof digits / sizeof digits[0];
    wchar_t* first = end;
    // The magnitude is taken in unsigned arithmetic, so the smallest value negates without
    // overflow: -9223372036854775808 gives a magnitude of 9223372036854775808.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        *--first = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--first = L'-';
    out.append(first, static_cast<size_t>(end - first));
}

// What stands for a character in written XML, or null when it is copied.
const wchar_t* Replacement(wxUint32 code, bool characterData)
{
    switch (code) {
    case '&': return L"&amp;";
    case '<': return L"&lt;";
    case '>': return L"&gt;";
    case 0: return nullptr;
    // Only attribute values turn tabs, line ends and quotes into references; character data copies
    // them as they are.
    case '\t': return characterData ? nullptr : L"&#x9;";
    case '\n': return characterData ? nullptr : L"&#xA;";
    case '\r': return characterData ? nullptr : L"&#xD;";
    case '"': return characterData ? nullptr : L"&quot;";
    case '\'': return characterData ? nullptr : L"&apos;";
    // Other control characters below 32, and 127, are written as U+FFFD; for example, code 7
    // becomes that replacement character.
    default: return code < 32 || code == 127 ? L"\uFFFD" : nullptr;
    }
}

// Copies the text in runs, replacing what the table of Replacement asks for.
void AppendQuoted(wxString& out, const wxString& text, bool characterData)
{
    const wchar_t* characters = text.wc_str();
    size_t length = text.length();
    size_t run = 0;
    // For the attribute text a<b, the run "a" is copied, then "&lt;", and the rest, "b", is copied
    // after the loop.
    for (size_t i = 0; i < length; ++i) {
        const wchar_t* replacement = Replacement(static_cast<wxUint32>(characters[i]), characterData);
        if (!replacement)
            continue;
        out.append(characters + run, i - run);
        out.append(replacement);
        run = i + 1;
    }
    out.append(characters + run, length - run);
}

} // namespace

wxString XMLObject::QuoteString(const wxString& text, bool characterData)
{
    // Empty text is returned as it is, without allocating.
    if (text.empty())
        return text;
    wxString out;
    out.reserve(text.length() + 8);
    AppendQuoted(out, text, characterData);
    return out;
}

void XMLObject::PrintAttributes(wxTextOutputStream& stream) const
{
    wxString& line = WriterBuffer();
    for (const auto& entry : m_registry->Attributes()) {
        const XMLAttribute& attribute = entry.second;
        // Entries with a type outside the known range are logged and left out instead of being
        // written as an empty attribute.
        if (attribute.Type() < ptBuffer || attribute.Type() > ptSecureString) {
            LogError(L"PrintAttributes() - unknown type '%d' for attribute '%.64s'", attribute.Type(), entry.first);
            continue;
        }
        const void* field = attribute.Field(*this);
        if (attribute.IsSkippedInXML(field))
            continue;
        line << wxS(' ') << entry.first << wxS("=\"");
        switch (attribute.Type()) {
        case ptBuffer: {
            const auto* buffer = static_cast<const wxMemoryBuffer*>(field);
            // Buffer bytes are written as Base64, which the reader decodes back into the buffer.
            line << toBase64String(std::string(static_cast<const char*>(buffer->GetData()), buffer->GetDataLen()));
            break;
        }
        case ptBool: line << (*static_cast<const bool*>(field) ? wxS("true") : wxS("false")); break;
        case ptInt: AppendDecimal(line, *static_cast<const int*>(field)); break;
        case ptInt64: AppendDecimal(line, *static_cast<const std::int64_t*>(field)); break;
        case ptString: AppendQuoted(line, *static_cast<const wxString*>(field), false); break;
        case ptSecureString: {
            // The whole line holds the secret for a moment: it is written and wiped at once.
            char* contents = nullptr;
            std::uint64_t length = 0;
            static_cast<const wxSecureString*>(field)->getContentsUtf8(&contents, &length);
            if (contents) {
                wxString plain = wxString::FromUTF8(contents, length);
                OPENSSL_cleanse(contents, length);
                free(contents);
                AppendQuoted(line, plain, false);
                Scrub(plain);
            }
            stream.WriteString(line);
            Scrub(line);
            break;
        }
        }
        line << wxS('"');
    }
    // All printed attributes gather in one buffer and are written once here; nothing is written
    // when every attribute was skipped.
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
    wxString& start = WriterBuffer();
    start.append(level, wxS('\t'));
    start << wxS('<') << GetElementName();
    stream.WriteString(start);
    PrintAttributes(stream);
    const wxString& characterData = GetCharacterData();
    // With no children and no character data, the element closes itself on one line, as in
    // <LogInspectionEvent level="3" />.
    if (!HasChildElements() && characterData.empty()) {
        stream.WriteString(wxS(" />\n"));
        return;
    }
    stream.WriteString(wxS(">\n"));
    // Children are indented one tab deeper. The character data follows them, escaped as text and
    // without indentation.
    PrintChildElements(stream, level + 1);
    if (!characterData.empty()) {
        wxString& text = WriterBuffer();
        AppendQuoted(text, characterData, true);
        text << wxS('\n');
        stream.WriteString(text);
    }
    wxString& end = WriterBuffer();
    end.append(level, wxS('\t'));
    end << wxS("</") << GetElementName() << wxS(">\n");
    stream.WriteString(end);
}

wxTextOutputStream& XMLObject::ToXML(wxTextOutputStream& stream, unsigned level) const
{
    // BeforePrint runs on every object just before it is written, including each child reached
    // through PrintChildElements.
    BeforePrint();
    WriteElement(stream, level);
    return stream;
}

wxOutputStream& XMLObject::ToXML(wxOutputStream& stream, unsigned level) const
{
    // Wraps the byte stream as UTF-8 text with DOS line ends, so each "\n" written comes out as CR
    // LF.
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
    // WriteElement is called directly so that the list's own element wraps its items and the copy
    // reads back as one document.
    WriteElement(text, 0);
}

wxString XMLObject::toString() const
{
    wxString text;
    wxStringOutputStream out(&text, wxConvUTF8);
    // The text gets the same UTF-8 conversion and CR LF line ends as any byte stream.
    ToXML(static_cast<wxOutputStream&>(out), 0);
    return text;
}

// ------------------------------------------------------------- value parsing
//
// Each rule is written once over the characters of a text: the wide text of
// the static Parse overloads, or the UTF-8 of the parser, which SetAttribute
// (at the end) converts straight into the member.

namespace {

wxString TextOf(const wchar_t* text, size_t length)
{
    return wxString(text, length);
}

wxString TextOf(const char* text, size_t length)
{
    // Used only to show the rejected text in log messages.
    return wxString::FromUTF8(text, length);
}

template <typename Char>
bool OnlyDigitsAndMinus(const Char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        // Empty text passes, and so does a minus sign anywhere; each parser checks where the sign
        // stands.
        if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '-'))
            return false;
    }
    return true;
}

// An ASCII word; no other character lower-cases to one of its letters.
template <typename Char>
bool IsWordIgnoringCase(const Char* text, size_t length, const char* word)
{
    size_t i = 0;
    // Only ASCII capitals are folded: "TRUE" and "True" match "true", while "trues" fails because
    // text is left over.
    for (; i < length && word[i]; ++i) {
        Char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<Char>(text[i] - 'A' + 'a') : text[i];
        if (c != word[i])
            return false;
    }
    return i == length && !word[i];
}

// The whole text is one base-10 number in range: an optional minus sign, then digits.
template <typename Char>
bool ParseInt(const Char* text, size_t length, int& value)
{
    if (!OnlyDigitsAndMinus(text, length)) {
        LogError(L"Parse() - Bad integer value: %.64s", TextOf(text, length));
        return false;
    }
    bool negative = length > 0 && text[0] == '-';
    size_t i = negative ? 1 : 0;
    // Empty text or a lone minus sign fails without a log message.
    if (i == length)
        return false;
    long long magnitude = 0;
    for (; i < length; ++i) {
        // A minus sign after the first character fails, as in "1-2".
        if (text[i] == '-')
            return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        // The loop stops once the magnitude passes INT_MAX + 1, so long long never overflows.
        // "-2147483648" passes the range check below, while "2147483648" fails it.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    long long number = negative ? -magnitude : magnitude;
    if (number < INT_MIN || number > INT_MAX)
        return false;
    // value is written only on success; every failure leaves the caller's value unchanged.
    value = static_cast<int>(number);
    return true;
}

// An optional minus and the digits up to the first other character; out of
// range values give the largest or smallest value.
template <typename Char>
bool ParseInt64(const Char* text, size_t length, std::int64_t& value)
{
    if (!OnlyDigitsAndMinus(text, length)) {
        LogError(L"Parse() - Bad int64 value: %.64s", TextOf(text, length));
        return false;
    }
    bool negative = length > 0 && text[0] == '-';
    size_t i = negative ? 1 : 0;
    unsigned long long magnitude = 0;
    bool overflow = false;
    // The digits stop at the first other character, so "12-3" gives 12, while empty text and a
    // lone "-" give 0.
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Once a digit would overflow, the flag stays set and the magnitude stops growing; twenty
        // nines give LLONG_MAX.
        if (magnitude > (ULLONG_MAX - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    // "-9223372036854775808" gives exactly LLONG_MIN; any larger magnitude clamps to it too.
    if (negative)
        value = overflow || magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1 ? LLONG_MIN
                                                                                       : static_cast<std::int64_t>(0 - magnitude);
    else
        value = overflow || magnitude > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX
                                                                                  : static_cast<std::int64_t>(magnitude);
    return true;
}

template <typename Char>
bool ParseBool(const Char* text, size_t length, bool& value)
{
    // "true" and "false" in any case come first; otherwise any valid int is accepted and non-zero
    // means true, so "2" gives true and "0" gives false.
    if (IsWordIgnoringCase(text, length, "true")) {
        value = true;
        return true;
    }
    if (IsWordIgnoringCase(text, length, "false")) {
        value = false;
        return true;
    }
    int number = 0;
    if (!ParseInt(text, length, number))
        return false;
    value = number != 0;
    return true;
}

void SetBufferBytes(wxMemoryBuffer& value, std::string& bytes)
{
    value.SetDataLen(0);
    value.AppendData(bytes.data(), bytes.size());
    // The decoded copy is wiped once the buffer holds the bytes.
    OPENSSL_cleanse(&bytes[0], bytes.size());
}

} // namespace

bool XMLObject::Parse(const wxString& text, int& value)
{
    return ParseInt(text.wc_str(), text.length(), value);
}

bool XMLObject::Parse(const wxString& text, std::int64_t& value)
{
    return ParseInt64(text.wc_str(), text.length(), value);
}

bool XMLObject::Parse(const wxString& text, bool& value)
{
    return ParseBool(text.wc_str(), text.length(), value);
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
    std::string bytes = fromBase64String(text);
    SetBufferBytes(value, bytes);
    return true;
}

bool XMLObject::Parse(const wxString& text, ZorPlatform::GUID& value)
{
    return ZorRpc::Parse(text, value);
}

bool XMLObject::SetAttribute(const char* name, const char* value)
{
    const XMLAttribute* attribute = FindForReading(name);
    // An unknown name goes to OnUnhandledAttribute as wide copies, which are scrubbed afterwards.
    // The call returns true, so an unknown attribute does not fail the parse.
    if (!attribute) {
        wxString wideName = wxString::FromUTF8(name);
        wxString wideValue = wxString::FromUTF8(value);
        OnUnhandledAttribute(wideName, wideValue);
        Scrub(wideName);
        Scrub(wideValue);
        return true;
    }
    // value must be null-terminated; its length is taken from the terminator.
    size_t length = strlen(value);
    void* field = attribute->Field(*this);
    bool ok = true;
    switch (attribute->Type()) {
    case ptBuffer: {
        // Text that is not Base64 gives the bytes decoded before it.
        std::string bytes;
        DecodeBase64(value, length, bytes);
        SetBufferBytes(*static_cast<wxMemoryBuffer*>(field), bytes);
        break;
    }
    case ptBool: ok = ParseBool(value, length, *static_cast<bool*>(field)); break;
    case ptInt: ok = ParseInt(value, length, *static_cast<int*>(field)); break;
    case ptInt64: ok = ParseInt64(value, length, *static_cast<std::int64_t*>(field)); break;
    case ptString: WidenTextInto(value, length, *static_cast<wxString*>(field)); break;
    case ptSecureString: static_cast<wxSecureString*>(field)->assign(value); break;
    default:
        LogError(L"XMLObject::SetAttribute() - unknown type '%d' for attribute '%.64s'", attribute->Type(),
                 wxString::FromUTF8(name));
        ok = false;
        break;
    }
    // The outcome is recorded even when parsing failed. In that case a number or bool member keeps
    // its previous value.
    MarkRead(*attribute, ok);
    return ok;
}

} // namespace ZorRpc
