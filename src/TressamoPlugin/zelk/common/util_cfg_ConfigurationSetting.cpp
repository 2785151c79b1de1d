/*
 * Keeps a category's settings in a map from case-folded name to entry (value plus changed mark),
 * with one category-wide modified mark, and converts between those entries and several caller-side
 * forms. Calls by field ID first turn the ID into a name through GetFieldName, which runs
 * EnumFields with a CInternalFieldInfoCB, and then act on the map by name. An ID that yields an
 * empty name fails. Typed getters read the stored CVar and then convert it, either to text or
 * bytes under a caller-buffer size protocol, or to a scalar through _variant_t::ChangeType.
 * Serialize and Deserialize carry the map through the typed-value encoding defined below, each
 * value prefixed by its 16-bit VARTYPE.
 */
#include "zelk/common/util_cfg_ConfigurationSetting.h"

#include <cstring>
#include <vector>

#include "platform/CodePages.h"
#include "platform/CRuntime.h"
#include "zelk/common/mbwc_MBWC.h"

using namespace ZorPlatform;

namespace {

// The source lines that the host's logs have always shown for these throws.
constexpr int GET_FIELD_VALUE_LINE = 101;
constexpr int SET_FIELD_VALUE_LINE = 119;
// The byte SAFEARRAY type is the only array type that WriteTypedValue and ReadTypedValue carry;
// any other array falls to their default case.
constexpr VARTYPE BYTE_ARRAY = VT_ARRAY | VT_UI1;
// A date travels as the nine fields of a struct tm.
constexpr int TM_FIELDS = 9;

// Writes the low byte first, so 0x1234 becomes 34 12, the same little-endian order the message
// buffer uses for its own integers.
void AppendWord(CIPCMsgBuffer& buffer, std::uint16_t value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    buffer.Append(bytes, sizeof bytes);
}

// Writes the nine struct tm fields as 32-bit integers (36 bytes), in the order ReadDate reads them
// back.
void WriteDate(CIPCMsgBuffer& buffer, const CVar& value)
{
    std::tm time{};
    value.ToTm(time);
    const int fields[TM_FIELDS] = {time.tm_sec,  time.tm_min,  time.tm_hour, time.tm_mday, time.tm_mon,
                                   time.tm_year, time.tm_wday, time.tm_yday, time.tm_isdst};
    for (int field : fields)
        buffer << static_cast<std::int32_t>(field);
}

CVar ReadDate(CIPCMsgBuffer& buffer)
{
    std::int32_t fields[TM_FIELDS];
    for (std::int32_t& field : fields)
        buffer >> field;
    std::tm time{};
    time.tm_sec = fields[0];
    time.tm_min = fields[1];
    time.tm_hour = fields[2];
    time.tm_mday = fields[3];
    time.tm_mon = fields[4];
    time.tm_year = fields[5];
    // The weekday and the day of the year follow from the date.
    CVar date;
    date.FromTm(time);  // a stored time that makes no date reads as an empty value
    return date;
}

// Writes the 16-bit VARTYPE, then a payload chosen by it: 2 bytes for the 16-bit integers, 4 for
// the 32-bit ones and for bool, 36 for a date, a string item for the three text types, and a
// 32-bit count plus the bytes for a byte array. Any other type writes only its type word, which
// ReadTypedValue turns into an empty CVar, so the stream stays in step. Example: VT_BOOL true
// gives the type word, then 01 00 00 00.
void WriteTypedValue(CIPCMsgBuffer& buffer, const CVar& value)
{
    AppendWord(buffer, value.vt);
    switch (value.vt) {
    case VT_I2:
    case VT_UI2: AppendWord(buffer, value.uiVal); break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    // All four 4-byte integer types go out through the same 32-bit union member, so signed and
    // unsigned forms share their bits.
    case VT_UINT: buffer << value.ulVal; break;
    case VT_DATE: WriteDate(buffer, value); break;
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR: buffer << value.bstrVal; break;
    case VT_BOOL: buffer << (value.boolVal != VARIANT_FALSE); break;
    case BYTE_ARRAY: {
        const std::vector<BYTE> bytes = value.ToBytes();
        buffer << static_cast<std::uint32_t>(bytes.size());
        buffer.Append(bytes.data(), static_cast<DWORD>(bytes.size()));
        break;
    }
    default: break;
    }
}

// Reads back what WriteTypedValue wrote; a type word it does not know yields an empty CVar with no
// payload read. Unsigned 16- and 32-bit types are read into signed integers of the same width
// before the CVar is built.
CVar ReadTypedValue(CIPCMsgBuffer& buffer)
{
    std::uint16_t type;
    buffer >> type;
    switch (type) {
    case VT_I2:
    case VT_UI2: {
        std::int16_t value;
        buffer >> value;
        return CVar(value);
    }
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: {
        std::int32_t value;
        buffer >> value;
        return CVar(value);
    }
    case VT_DATE: return ReadDate(buffer);
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR: {
        const char16_t* text;
        buffer >> text;
        return CVar(text);
    }
    case VT_BOOL: {
        bool flag;
        buffer >> flag;
        return CVar(flag);
    }
    case BYTE_ARRAY: {
        std::uint32_t count;
        buffer >> count;
        // ReadBytes checks the remaining length first, so a count larger than the rest of the
        // message throws before any value is made.
        return CVar(buffer.ReadBytes(count));
    }
    default: return CVar();
    }
}

// The caller-buffer size protocol.
template <typename Unit>
bool CopyOut(const Unit* source, std::int32_t needed, Unit* buffer, std::int32_t* count)
{
    // Without a count pointer there is nowhere to report a size, so the call fails.
    if (!count)
        return false;
    // A null buffer is the size query: count gets needed (for example 6 for five characters and
    // their NUL), and nothing is copied.
    if (!buffer) {
        *count = needed;
        return true;
    }
    // A buffer that is too small fails with count and buffer left as they were; with count 4 and
    // needed 6, the caller must query again with a null buffer to learn the size.
    if (*count < needed)
        return false;
    *count = needed;
    // An empty value copies nothing, so source may be null in that case.
    if (needed)
        std::memcpy(buffer, source, static_cast<size_t>(needed) * sizeof(Unit));
    return true;
}

// The text of a value, with its NUL, in the unit's form.
bool ValueText(const CVar& value, std::u16string& text)
{
    // Relies on CVar's conversion to const char16_t*; a null result counts as a value with no
    // text, and the text getters then fail.
    const char16_t* converted = value;
    if (!converted)
        return false;
    text.assign(converted);
    // The NUL is kept in the string so that CopyOut's needed count includes it.
    text.push_back(u'\0');
    return true;
}

// Converts through the ANSI code page, so the size in char units is that of the multibyte result
// plus the NUL, and can exceed the character count.
bool ValueText(const CVar& value, std::string& text)
{
    std::u16string wide;
    if (!ValueText(value, wide) || !MBWC::WCToMB(wide.c_str(), text, CP_ACP, 0, nullptr))
        return false;
    text.push_back('\0');
    return true;
}

} // namespace

// Folds case through _wcsicmp, so "Port" and "PORT" reach the same map entry; the key keeps the
// spelling it was first inserted with.
bool CCfgSettingCategoryBase::CNameOrder::operator()(const std::u16string& a, const std::u16string& b) const
{
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

// Returns true to keep enumerating past other IDs; on a match it records the name and returns
// false to ask for no more.
bool CCfgSettingCategoryBase::CInternalFieldInfoCB::OnField(DWORD fieldId, const std::u16string& name, const CVar&,
                                                            bool)
{
    if (fieldId != m_wantedId)
        return true;
    m_name = name;
    return false;
}

CCfgSettingCategoryBase::~CCfgSettingCategoryBase() = default;

void CCfgSettingCategoryBase::Deserialize(CIPCMsgBuffer& buffer)
{
    bool modified;
    std::int32_t count;
    buffer >> modified >> count;
    // A zero or negative count reads no entries.
    for (std::int32_t i = 0; i < count; ++i) {
        const char16_t* name;
        buffer >> name;
        // A copy: the value's read may move on past the name's characters.
        const std::u16string key = name;
        SetValue(key, ReadTypedValue(buffer), false);
    }
    // This is taken last because each SetValue above sets the modified mark; assigning here
    // restores the streamed flag instead.
    m_modified = modified;
}

void CCfgSettingCategoryBase::Serialize(CIPCMsgBuffer& buffer)
{
    // The count is the map's size at this moment, and entries follow in CNameOrder order, each as
    // a name item and a typed value.
    buffer << m_modified << static_cast<std::int32_t>(m_values.size());
    for (const auto& [name, entry] : m_values) {
        buffer << name;
        WriteTypedValue(buffer, entry.value);
    }
}

// The result is empty when no field reports the ID, and callers treat an empty name as an unknown
// ID.
std::u16string CCfgSettingCategoryBase::GetFieldName(DWORD fieldId)
{
    CInternalFieldInfoCB lookup(fieldId, *this);
    EnumFields(lookup);
    return lookup.Name();
}

// GetValue fails both for an unknown ID and for a known name with no stored entry, and both cases
// throw the same NO_SUCH_FIELD exception.
CVar CCfgSettingCategoryBase::GetFieldValue(DWORD fieldId)
{
    CVar value;
    if (!GetValue(fieldId, &value))
        throw CCfgException(CCfgException::NO_SUCH_FIELD, __FILE__, GET_FIELD_VALUE_LINE, fieldId);
    return value;
}

// This fails only when the ID has no name, since storing by name always succeeds.
void CCfgSettingCategoryBase::SetFieldValue(DWORD fieldId, const CVar& value)
{
    if (!SetValue(fieldId, value, false))
        throw CCfgException(CCfgException::NO_SUCH_FIELD, __FILE__, SET_FIELD_VALUE_LINE, fieldId);
}

void CCfgSettingCategoryBase::EnumFields(CFieldInfoCallback& callback)
{
    EnumValues(callback);
}

// Every entry reports the same ID, so in this class a lookup by VALUE_FIELD_ID matches stored
// names and any other ID matches none.
void CCfgSettingCategoryBase::EnumValues(CFieldInfoCallback& callback)
{
    for (const auto& [name, entry] : m_values)
        callback.OnField(VALUE_FIELD_ID, name, entry.value, entry.changed);
}

bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, const std::u16string& text)
{
    return SetValue(fieldId, CVar(text), false);
}

// FromTm is checked first, so a struct tm that makes no date stores nothing and returns false.
bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, const std::tm& date)
{
    CVar value;
    return value.FromTm(date) && SetValue(fieldId, value, false);
}

// A negative count, or a positive count with no bytes, is refused; a zero count stores an empty
// byte array whatever bytes is.
bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, const BYTE* bytes, std::int32_t count)
{
    if (count < 0 || (count > 0 && !bytes))
        return false;
    return SetValue(fieldId, CVar(std::vector<BYTE>(bytes, bytes + count)), false);
}

bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, const char16_t* text)
{
    return SetValue(fieldId, CVar(text), false);
}

// A null text skips conversion and stores an empty string; a failed ANSI conversion stores
// nothing.
bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, const char* text)
{
    std::u16string wide;
    if (text && !MBWC::MBToWC(text, wide, CP_ACP, 0, nullptr))
        return false;
    return SetValue(fieldId, CVar(wide), false);
}

bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, bool flag)
{
    return SetValue(fieldId, CVar(flag), false);
}

bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, std::int32_t value)
{
    return SetValue(fieldId, CVar(value), false);
}

bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, std::int16_t value)
{
    return SetValue(fieldId, CVar(value), false);
}

// Every typed setter by ID ends here: ID to name, then the by-name store. An unknown ID stores
// nothing.
bool CCfgSettingCategoryBase::SetValue(DWORD fieldId, const CVar& value, bool changed)
{
    const std::u16string name = GetFieldName(fieldId);
    return !name.empty() && SetValue(name, value, changed);
}

bool CCfgSettingCategoryBase::SetValue(const std::u16string& name, const CVar& value, bool changed)
{
    CEntry& entry = m_values[name];
    entry.value = value;
    entry.changed = changed;
    m_modified = true;
    return true;
}

bool CCfgSettingCategoryBase::SetString(DWORD fieldId, const std::u16string& text)
{
    return SetValue(fieldId, text);
}

// Makes two passes through the char16_t getter: a size query, then a copy into a string of that
// size. The count includes the NUL, which is dropped afterwards; for "abc" the count is 4 and the
// result has 3 characters.
bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, std::u16string& text)
{
    std::int32_t count = 0;
    if (!GetValue(fieldId, static_cast<char16_t*>(nullptr), &count))
        return false;
    std::u16string buffer(static_cast<size_t>(count), u'\0');
    if (!GetValue(fieldId, buffer.data(), &count))
        return false;
    // The guard keeps a zero count from wrapping when one is subtracted.
    buffer.resize(count > 0 ? static_cast<size_t>(count) - 1 : 0);
    text = std::move(buffer);
    return true;
}

bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, std::tm* date)
{
    CVar value;
    return date && GetValue(fieldId, &value) && value.ToTm(*date);
}

// An empty byte vector gives needed 0, so a size query reports 0 and a call with a buffer succeeds
// while copying nothing.
bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, BYTE* buffer, std::int32_t* count)
{
    CVar value;
    if (!GetValue(fieldId, &value))
        return false;
    const std::vector<BYTE> bytes = value.ToBytes();
    return CopyOut(bytes.data(), static_cast<std::int32_t>(bytes.size()), buffer, count);
}

// The whole text, NUL included, is built in the caller's unit before the size protocol runs, so
// the size query and the copy do the same conversion and agree on the count while the value stays
// the same.
template <typename Unit>
bool CCfgSettingCategoryBase::GetText(DWORD fieldId, Unit* buffer, std::int32_t* count)
{
    CVar value;
    std::basic_string<Unit> text;
    return GetValue(fieldId, &value) && ValueText(value, text) &&
           CopyOut(text.data(), static_cast<std::int32_t>(text.size()), buffer, count);
}

bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, char16_t* buffer, std::int32_t* count)
{
    return GetText(fieldId, buffer, count);
}

bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, char* buffer, std::int32_t* count)
{
    return GetText(fieldId, buffer, count);
}

// out is only checked for null, so each scalar getter fails before any lookup when given no
// pointer; the converted result lands in converted, not in the map.
bool CCfgSettingCategoryBase::GetConverted(DWORD fieldId, const void* out, VARTYPE type, _variant_t& converted)
{
    CVar value;
    if (!out || !GetValue(fieldId, &value))
        return false;
    converted.ChangeType(type, &value);
    return true;
}

// VARIANT_FALSE is the only false; any other boolVal reads as true.
bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, bool* value)
{
    _variant_t converted;
    if (!GetConverted(fieldId, value, VT_BOOL, converted))
        return false;
    *value = converted.boolVal != VARIANT_FALSE;
    return true;
}

bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, LONG* value)
{
    _variant_t converted;
    if (!GetConverted(fieldId, value, VT_I4, converted))
        return false;
    *value = converted.lVal;
    return true;
}

bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, std::int16_t* value)
{
    _variant_t converted;
    if (!GetConverted(fieldId, value, VT_I2, converted))
        return false;
    *value = converted.iVal;
    return true;
}

// The null check comes first, so a missing output pointer costs no field-table enumeration.
bool CCfgSettingCategoryBase::GetValue(DWORD fieldId, CVar* value)
{
    if (!value)
        return false;
    const std::u16string name = GetFieldName(fieldId);
    return !name.empty() && GetValue(name, value);
}

// The lookup folds case like every other access to the map.
bool CCfgSettingCategoryBase::GetValue(const std::u16string& name, CVar* value)
{
    auto found = m_values.find(name);
    if (!value || found == m_values.end())
        return false;
    *value = found->second.value;
    return true;
}

bool CCfgSettingCategoryBase::GetVariant(DWORD fieldId, CVar* value)
{
    return GetValue(fieldId, value);
}

bool CCfgSettingCategoryBase::GetString(DWORD fieldId, std::u16string& text)
{
    return GetValue(fieldId, text);
}

// Erasing an absent name does nothing, and the match ignores case.
void CCfgSettingCategoryBase::RemoveValue(const std::u16string& name)
{
    m_values.erase(name);
}
