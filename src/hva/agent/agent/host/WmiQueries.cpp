/*
 * Runs WQL queries through the platform's WMI services and turns each returned object into an
 * entry keyed by its __PATH, holding its converted properties. RunWmiQuery connects to the
 * namespace and either enumerates the query directly or, with rsop, connects to root\rsop, opens a
 * logging session, queries inside that session's namespace and then deletes the session.
 * ConvertWmiProperty maps CIM and OLE values to named wxVariants: arrays become lists or byte
 * buffers, 25-character CIM date-times are parsed to UTC, and embedded objects become text.
 * GetWmiData and GetLastBootUpTime both drive the same engine and read its WmiQueryResults map.
 */
#include "host/WmiQueries.h"

#include <cstring>
#include <memory>

#include "host/HostMetaDataQueries.h"
#include "platform/Sddl.h"
#include "platform/Security.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

constexpr const wchar_t* RSOP_NAMESPACE = L"root\\rsop";
constexpr const wchar_t* RSOP_PROVIDER = L"RsopLoggingModeProvider";
constexpr const char16_t* RSOP_PROVIDER_CLASS = u"RsopLoggingModeProvider";
// RsopCreateSession's flags: no wait for asynchronous processing (4) and the
// session's data from the logged policy (1).
constexpr LONG RSOP_SESSION_FLAGS = 5;
constexpr const wchar_t* DEFAULT_DATE_SUFFIX = L"Friendly";
// ParseCimDateTime and ConvertWmiProperty both require exactly this many characters: 14 digits,
// '.', 6 digits of microseconds, a sign and 3 digits of offset minutes.
constexpr size_t CIM_DATETIME_LENGTH = 25;
constexpr const wchar_t* EMBEDDED_OBJECT_TEXT = L"[WmiObject]";
// A directory attribute named like a GUID is shown as one only when its byte array has exactly
// this length.
constexpr size_t GUID_BYTES = 16;

#ifdef NDEBUG
constexpr bool DEBUG_BUILD = false;
#else
constexpr bool DEBUG_BUILD = true;
#endif

// A negative HRESULT is a failure, so S_FALSE and the WBEM_S_* codes all count as success here.
bool Failed(HRESULT result)
{
    return result < 0;
}

// ---- Values ----

wxString Text(const BSTR& text)
{
    return ZorRpc::FromUtf16(text);
}

// A null variant still carries the property's name, so callers can tell which property it was even
// though it has no value.
wxVariant NullVariant(const wxString& name)
{
    wxVariant variant;
    variant.MakeNull();
    variant.SetName(name);
    return variant;
}

// The conversion of the common OLE types to variants, with the OLE text
// conversion for the others; false when neither applies.
bool ConvertOleValue(const VARIANT& value, const wxString& name, wxVariant& variant)
{
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: variant = NullVariant(name); return true;
    case VT_I2: variant = wxVariant(static_cast<long>(value.iVal), name); return true;
    case VT_UI2: variant = wxVariant(static_cast<long>(value.uiVal), name); return true;
    case VT_I4: variant = wxVariant(static_cast<long>(value.lVal), name); return true;
    case VT_UI4: variant = wxVariant(static_cast<long>(value.ulVal), name); return true;
    case VT_INT: variant = wxVariant(static_cast<long>(value.intVal), name); return true;
    case VT_UINT: variant = wxVariant(static_cast<long>(value.uintVal), name); return true;
    case VT_R4: variant = wxVariant(static_cast<double>(value.fltVal), name); return true;
    case VT_R8: variant = wxVariant(value.dblVal, name); return true;
    case VT_BOOL: variant = wxVariant(value.boolVal != VARIANT_FALSE, name); return true;
    case VT_BSTR: variant = wxVariant(Text(value.bstrVal), name); return true;
    case VT_DATE: variant = wxVariant(wxDateTime(wxLongLong(UnixMillisFromDate(value.date))), name); return true;
    default: break;
    }
    // Any other OLE type falls back to the platform's text conversion, and is kept as a string
    // only when that conversion answers exactly S_OK.
    BSTR text;
    if (VariantToText(value, text) != S_OK)
        return false;
    variant = wxVariant(Text(text), name);
    return true;
}

// The elements of an integer array read as 32-bit signed numbers.
long Int32Element(const VARIANT& element)
{
    switch (element.vt) {
    case VT_I1: return element.cVal;
    case VT_I2: return element.iVal;
    case VT_UI2: return element.uiVal;
    case VT_I4: return element.lVal;
    // Unsigned 32-bit values wrap into the signed range, e.g. 0xFFFFFFFF reads as -1.
    case VT_UI4: return static_cast<std::int32_t>(element.ulVal);
    case VT_INT: return element.intVal;
    case VT_UINT: return static_cast<std::int32_t>(element.uintVal);
    // VT_ERROR elements, and any other type routed here, are read through the scode member.
    default: return element.scode;
    }
}

// Elements carry no name of their own; only the list variant built by ConvertArray is named. An
// element of an unsupported type fails the whole array.
bool ConvertArrayElement(VARTYPE elementType, CIMTYPE type, const wxString& name, const VARIANT& element,
                         wxVariant& variant)
{
    switch (elementType) {
    case VT_I1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR:
        variant = wxVariant(Int32Element(element));
        return true;
    case VT_R4: variant = wxVariant(static_cast<double>(element.fltVal)); return true;
    case VT_R8: variant = wxVariant(element.dblVal); return true;
    case VT_CY: variant = wxVariant(ZorRpc::toString(static_cast<long long>(element.cyVal))); return true;
    case VT_DATE: variant = wxVariant(wxDateTime(wxLongLong(UnixMillisFromDate(element.date)))); return true;
    case VT_BSTR: variant = wxVariant(Text(element.bstrVal)); return true;
    case VT_BOOL: variant = wxVariant(element.boolVal != VARIANT_FALSE); return true;
    // Elements that are themselves VARIANTs are converted as scalars of the array's CIM type, with
    // the array flag removed so they do not recurse into ConvertArray.
    case VT_VARIANT: return ConvertWmiProperty(wxString(), name, type & ~CIM_FLAG_ARRAY, element, variant);
    default:
        ZorRpc::LogWarning(L"Unsupported SAFEARRAY data type %d", static_cast<int>(elementType));
        return false;
    }
}

bool ConvertArray(const SAFEARRAY& array, CIMTYPE type, const wxString& name, wxVariant& variant)
{
    VARTYPE elementType = VT_EMPTY;
    if (SafeArrayGetVartype(array, elementType) != S_OK)
        return false;
    // Taking the smaller of the declared element count and the stored elements means a malformed
    // array is never read past what it holds.
    const size_t count = std::min<size_t>(SafeArrayElementCount(array), array.elements.size());
    // Unsigned byte arrays become a single "memory" variant written as hexadecimal rather than a
    // list of numbers.
    if (elementType == VT_UI1) {
        std::vector<BYTE> bytes;
        for (size_t i = 0; i < count; ++i)
            bytes.push_back(array.elements[i].bVal);
        variant = wxVariant(new wxVariantDataMemory(bytes.data(), bytes.size()), name);
        return true;
    }
    // An empty array yields an empty named list, which ValueText then renders as empty text.
    variant = wxVariant(wxVariantList(), name);
    for (size_t i = 0; i < count; ++i) {
        wxVariant element;
        // A single element that cannot be converted fails the whole array, and the partly built
        // list is left in the variant.
        if (!ConvertArrayElement(elementType, type, name, array.elements[i], element))
            return false;
        variant.Append(element);
    }
    return true;
}

// Only a one-dimensional unsigned-byte array in the object's "value" property qualifies; bytes are
// appended to whatever the vector already holds.
bool ByteArrayValue(const CWmiObject& object, std::vector<BYTE>& bytes)
{
    VARIANT value;
    if (object.Get(u"value", value) != WBEM_S_NO_ERROR || value.vt != (VT_ARRAY | VT_UI1) || !value.parray ||
        value.parray->bounds.size() != 1)
        return false;
    for (const VARIANT& element : value.parray->elements)
        bytes.push_back(element.bVal);
    return true;
}

// The text of a directory attribute kept as bytes, by the name after "DS_":
// a GUID, a SID or a security descriptor; false for anything else.
bool DirectoryBytesText(const wxString& attribute, const std::vector<BYTE>& bytes, wxString& text)
{
    std::string converted;
    // The checks run in order GUID, SID, security descriptor, so a "guid" attribute whose size is
    // not 16 bytes can still match a later rule.
    if (attribute.Contains(wxS("guid")) && bytes.size() == GUID_BYTES) {
        GUID guid{};
        std::memcpy(&guid, bytes.data(), GUID_BYTES);
        text = ZorRpc::toString(&guid);
        return true;
    }
    // The SID text is produced only when the bytes pass the buffer validation first, so the
    // conversion never sees a malformed SID.
    if (attribute.EndsWith(wxS("sid")) && IsValidSidBuffer(bytes.data(), bytes.size()) &&
        ConvertSidToStringSid(bytes.data(), converted) == ERROR_SUCCESS) {
        text = wxString::FromUTF8(converted.c_str());
        return true;
    }
    // The descriptor is written with every section (owner, group, DACL, SACL and label) so none of
    // its contents are left out of the text.
    const SECURITY_INFORMATION everything = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                            DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                            LABEL_SECURITY_INFORMATION;
    if (attribute.Contains(wxS("securitydescriptor")) &&
        IsValidRelativeSecurityDescriptor(bytes.data(), bytes.size(), 0) &&
        ConvertSecurityDescriptorToStringSecurityDescriptor(bytes.data(), SDDL_REVISION_1, everything, converted) ==
            ERROR_SUCCESS) {
        text = wxString::FromUTF8(converted.c_str());
        return true;
    }
    return false;
}

wxString EmbeddedObjectText(const wxString& name, const IUnknown* unknown)
{
    // An embedded value that is not a CWmiObject is reported only by the placeholder text.
    const auto* object = dynamic_cast<const CWmiObject*>(unknown);
    if (!object)
        return EMBEDDED_OBJECT_TEXT;
    std::vector<BYTE> bytes;
    wxString text;
    // The attribute name is lower-cased after its "DS_" prefix, so "DS_objectGUID" is tested as
    // "objectguid" and "DS_objectSid" as "objectsid".
    if (object->InheritsFrom(u"Uint8Array") && ByteArrayValue(*object, bytes) && name.StartsWith(wxS("DS_")) &&
        DirectoryBytesText(name.Mid(3).Lower(), bytes, text))
        return text;
    std::u16string mof;
    if (object->GetObjectText(mof) != WBEM_S_NO_ERROR)
        return EMBEDDED_OBJECT_TEXT;
    // Any other embedded object is shown as its MOF text with leading and trailing whitespace
    // trimmed.
    return Text(mof).Trim(true).Trim(false);
}

// Only ASCII digits are accepted; any other character, such as a CIM wildcard '*', fails the whole
// parse. The caller guarantees start+count lies within the text.
bool ReadDigits(const wxString& text, size_t start, size_t count, int& value)
{
    value = 0;
    for (size_t i = start; i < start + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<int>(text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(int year, int month, int day)
{
    // March-based years put February last, so leap days fall at the end of the year. Example for
    // 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear (153*10+2)/5 = 306, dayOfEra
    // 134685+92-3+306 = 135080, then 4*146097+135080-719468 = 0.
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// ---- Texts of values ----

bool IsDateTime(const wxVariant& value)
{
    return value.GetType() == wxS("datetime");
}

long long Milliseconds(const wxDateTime& time)
{
    return time.GetValue().GetValue();
}

// Renders a variant for a host-metadata field: null gives empty text, doubles use 14 significant
// digits, booleans give "1" or "0", and the rest fall back to the variant's own string.
wxString ValueText(const wxVariant& value)
{
    const wxString type = value.GetType();
    if (value.IsNull())
        return wxString();
    if (type == wxS("double"))
        return ZorRpc::Format(L"%.14g", value.GetDouble());
    if (type == wxS("bool"))
        return value.GetBool() ? wxS("1") : wxS("0");
    // Lists are written as "[a;b;c]", with each element rendered by this same function, so nested
    // lists nest their brackets.
    if (type == wxS("list")) {
        wxString text;
        for (size_t i = 0; i < value.GetCount(); ++i)
            text << (i == 0 ? wxS("[") : wxS(";")) << ValueText(value[i]);
        // A list with no elements gives empty text, not "[]".
        return text.empty() ? text : text + wxS("]");
    }
    return value.MakeString();
}

// ---- Query steps ----

HRESULT Connect(const wxString& nameSpace, std::unique_ptr<CWmiServices>& services, wxString& errorText)
{
    // errorText is touched only on failure, keeping any earlier text when the connection succeeds.
    const HRESULT result = CWmiServices::Connect(ZorRpc::ToUtf16(nameSpace), services);
    if (Failed(result))
        errorText = ZorRpc::Format(L"Failed to connect to namespace %s", nameSpace);
    return result;
}

// Properties that fail to convert are dropped, and nulls are kept only with includeNulls.
void StoreObject(const CWmiObject& object, bool includeNulls, WmiQueryResults& results)
{
    VARIANT path;
    // An object without a non-empty string __PATH has no key in the results, so it is logged and
    // skipped.
    if (object.Get(u"__PATH", path) != WBEM_S_NO_ERROR || path.vt != VT_BSTR || path.bstrVal.empty()) {
        ZorRpc::LogWarning(L"Couldn't retrieve the __Path of a WMI object - skipping it");
        return;
    }
    const wxString objectPath = Text(path.bstrVal);
    std::vector<wxVariant> properties;
    for (const CWmiProperty& property : object.Properties()) {
        wxVariant variant;
        if (ConvertWmiProperty(objectPath, Text(property.name), property.type, property.value, variant) &&
            (includeNulls || !variant.IsNull()))
            properties.push_back(variant);
    }
    // The map is keyed by path, so a second object with the same path replaces the first, and
    // results come out sorted by path rather than in enumeration order.
    results[objectPath] = std::move(properties);
}

// Pulls objects one at a time, each wait bounded by timeoutMs, and stores each one as soon as it
// arrives.
HRESULT RunPlainQuery(const CWmiServices& services, const wxString& nameSpace, const wxString& query,
                      unsigned long timeoutMs, bool includeNulls, wxString& errorText, WmiQueryResults& results,
                      bool& timedOut)
{
    std::unique_ptr<CWmiEnumerator> enumerator;
    // A forward-only, return-immediately enumeration lets each Next call apply its own timeout
    // instead of blocking on the whole query.
    HRESULT result = services.ExecQuery(u"WQL", ZorRpc::ToUtf16(query),
                                        WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, enumerator);
    if (Failed(result)) {
        errorText = ZorRpc::Format(L"Query '%s' failed for namespace %s", query, nameSpace);
        return result;
    }
    for (;;) {
        std::shared_ptr<CWmiObject> object;
        // The timeout applies to each object in turn, not to the whole enumeration.
        result = enumerator->Next(static_cast<LONG>(timeoutMs), object);
        // A timeout ends the enumeration as success; the objects already stored are kept and only
        // timedOut reports the cut-off.
        if (result == WBEM_S_TIMEDOUT) {
            timedOut = true;
            return WBEM_S_NO_ERROR;
        }
        if (Failed(result)) {
            errorText = ZorRpc::Format(L"Enumeration of results for query '%s' failed for namespace %s", query,
                                       nameSpace);
            return result;
        }
        // WBEM_S_FALSE, or a missing object, marks the end of the enumeration; it is returned as
        // is and counts as success.
        if (result == WBEM_S_FALSE || !object)
            return result;
        StoreObject(*object, includeNulls, results);
    }
}

// A method's input parameters, spawned from its signature.
HRESULT MethodParameters(const CWmiServices& services, const char16_t* method, std::shared_ptr<CWmiObject>& in)
{
    std::shared_ptr<CWmiObject> signature;
    const HRESULT result = services.GetMethod(RSOP_PROVIDER_CLASS, method, signature);
    // On failure the in pointer is left untouched, so callers must check the result before using
    // it.
    if (!Failed(result))
        in = signature->SpawnInstance();
    return result;
}

void DeleteRsopSession(const CWmiServices& services, const VARIANT& sessionNameSpace)
{
    std::shared_ptr<CWmiObject> in, out;
    // The session namespace is passed back exactly as RsopCreateSession returned it.
    if (Failed(MethodParameters(services, u"RsopDeleteSession", in)) ||
        Failed(in->Put(u"nameSpace", sessionNameSpace, CIM_STRING)))
        return;
    // Failures here are ignored; the caller has already finished its query by this point.
    services.ExecMethod(RSOP_PROVIDER_CLASS, u"RsopDeleteSession", *in, out);
}

HRESULT RunRsopQuery(const CWmiServices& services, const wxString& nameSpace, const wxString& query,
                     unsigned long timeoutMs, bool includeNulls, wxString& errorText, WmiQueryResults& results,
                     bool& timedOut)
{
    std::shared_ptr<CWmiObject> provider, in, out;
    // Fetching the provider class first confirms it exists before any method is called.
    HRESULT result = services.GetObject(RSOP_PROVIDER_CLASS, provider);
    if (Failed(result)) {
        errorText = L"Failed to get RsopLoggingModeProvider object";
        return result;
    }
    result = MethodParameters(services, u"RsopCreateSession", in);
    if (Failed(result)) {
        errorText = L"Failed to get RsopCreateSession method";
        return result;
    }
    // A failed Put is only logged; session creation still goes ahead with the parameter's default.
    result = in->Put(u"flags", MakeVariantI4(RSOP_SESSION_FLAGS), CIM_SINT32);
    if (Failed(result))
        ZorRpc::LogSysErrorCode(result, L"Put of flags parameter to RsopCreateSession() failed");
    result = services.ExecMethod(RSOP_PROVIDER_CLASS, u"RsopCreateSession", *in, out);
    if (Failed(result)) {
        errorText = L"RsopLoggingModeProvider::RsopCreateSession()";
        return result;
    }
    VARIANT created, extended, session;
    result = out->Get(u"hResult", created);
    if (Failed(result)) {
        errorText = L"Get of hResult output from RsopCreateSession() failed";
        return result;
    }
    // The method's own hResult output decides success, separately from the ExecMethod call; a
    // non-integer hResult is treated as failure too.
    if (created.vt != VT_I4 || created.lVal < 0) {
        if (out->Get(u"ExtendedInfo", extended) == WBEM_S_NO_ERROR && extended.vt == VT_I4)
            errorText = ZorRpc::Format(L"RsopCreateSession() failed, ExtendedInfo is %#x", extended.lVal);
        else
            errorText = L"RsopCreateSession() failed";
        // A negative hResult is returned as the failure code, and WBEM_E_FAILED when hResult was
        // not an integer.
        return created.vt == VT_I4 ? created.lVal : WBEM_E_FAILED;
    }
    result = out->Get(u"nameSpace", session);
    if (Failed(result)) {
        errorText = L"Get of nameSpace output from RsopCreateSession() failed";
        return result;
    }
    if (session.vt != VT_BSTR) {
        ZorRpc::LogError(L"The nameSpace output of RsopCreateSession() is not a string value");
        return result;
    }
    // The query runs in a fresh connection to the session namespace joined with the requested one,
    // with rsop false so no second session is opened.
    result = RunWmiQuery(Text(session.bstrVal) + wxS("\\") + nameSpace, query, timeoutMs, false, includeNulls,
                         errorText, results, timedOut);
    // The session is deleted whatever the query returned, and the query's own result is what the
    // caller sees.
    DeleteRsopSession(services, session);
    return result;
}

// The options of getWmiData; false, with the error logged, for an unknown provider.
struct CWmiOptions {
    // Options left unspecified keep these defaults: a 5-second wait per object, no RSOP session,
    // and plain value texts.
    unsigned long timeoutMs = WMI_DEFAULT_TIMEOUT_MS;
    bool rsop = false;
    bool integrityFormat = false;
    wxString dateSuffix = DEFAULT_DATE_SUFFIX;
};

// Accepts only a non-empty string of decimal digits; otherwise it answers false and timeoutMs
// stays unchanged.
bool ReadTimeout(const wxString& text, unsigned long& timeoutMs)
{
    unsigned long long value = 0;
    if (text.empty() || text.find_first_not_of(wxS("0123456789")) != wxString::npos || !text.ToULongLong(&value))
        return false;
    // Out-of-range values are clamped, not rejected, e.g. "0" becomes 1 ms and "90000" becomes
    // 60000 ms.
    if (value == 0) {
        ZorRpc::LogWarning(L"WMI query timeout value (%lu) out of range; using 1 msec.", 0ul);
        value = 1;
    } else if (value > WMI_MAXIMUM_TIMEOUT_MS) {
        ZorRpc::LogWarning(L"WMI query timeout value (%lu) out of range; using 60 sec.",
                           static_cast<unsigned long>(value));
        value = WMI_MAXIMUM_TIMEOUT_MS;
    }
    timeoutMs = static_cast<unsigned long>(value);
    return true;
}

bool ReadOptions(int count, const wxString* arguments, CWmiOptions& options)
{
    // Options start at index 2, because arguments 0 and 1 are the namespace and the query; any
    // unrecognized option is silently ignored.
    for (int i = 2; i < count; ++i) {
        const wxString& argument = arguments[i];
        wxString rest;
        if (argument.StartsWith(wxS("timeout="), &rest)) {
            ReadTimeout(rest, options.timeoutMs);
        } else if (argument.StartsWith(wxS("provider="), &rest)) {
            if (rest != RSOP_PROVIDER) {
                ZorRpc::LogError(L"Unknown WMI provider specified: %s", argument);
                return false;
            }
            options.rsop = true;
        } else if (argument.StartsWith(wxS("integrityFormat"), &rest)) {
            options.integrityFormat = true;
            if (rest.length() > 1 && rest[0] == '=')
                options.dateSuffix = rest.Mid(1);
        }
    }
    return true;
}

// Adds one "wmi" entry named by the object's path, with one field per property.
void AppendObject(ZorRpc::CHostMetaDataQueryResult& result, const wxString& path,
                  const std::vector<wxVariant>& properties, const CWmiOptions& options)
{
    ZorRpc::CHostMetaData& entry = AppendEntry(result, L"wmi", path);
    for (const wxVariant& property : properties) {
        const wxString name = property.GetName();
        wxString text;
        // In integrity format a date-time property yields two fields: e.g. "InstallDate" +
        // "Friendly" holds the variant's text form, while "InstallDate" itself holds milliseconds
        // since 1970.
        if (options.integrityFormat && IsDateTime(property)) {
            const wxString friendlyName = name + options.dateSuffix;
            AppendIfNotEmpty(entry, friendlyName.wc_str(), property.MakeString());
            text = ZorRpc::toString(Milliseconds(property.GetDateTime()));
        } else {
            text = ValueText(property);
        }
        AppendIfNotEmpty(entry, name.wc_str(), text);
    }
}

} // namespace

wxVariantDataMemory::wxVariantDataMemory(const void* data, size_t size)
{
    m_buffer.AppendData(data, size);
}

// The type check must come first, because only then is the cast to wxVariantDataMemory valid.
bool wxVariantDataMemory::Eq(wxVariantData& other) const
{
    // Two buffers are equal only when they have the same length and the same bytes.
    if (other.GetType() != GetType())
        return false;
    const wxMemoryBuffer& bytes = static_cast<wxVariantDataMemory&>(other).m_buffer;
    return bytes.GetDataLen() == m_buffer.GetDataLen() &&
           std::memcmp(bytes.GetData(), m_buffer.GetData(), m_buffer.GetDataLen()) == 0;
}

bool wxVariantDataMemory::Write(wxString& text) const
{
    text = ZorRpc::toHexString(m_buffer, true);
    return true;
}

// The name is set first, so even a failed conversion leaves a variant named after the property.
bool ConvertWmiProperty(const wxString& objectPath, const wxString& propertyName, CIMTYPE type, const VARIANT& value,
                        wxVariant& variant)
{
    variant.SetName(propertyName);
    // A value is treated as an array only when both the CIM type and the OLE type say so and the
    // array exists; otherwise it is converted as a scalar.
    if ((type & CIM_FLAG_ARRAY) && (value.vt & VT_ARRAY) && value.parray)
        return ConvertArray(*value.parray, type, propertyName, variant);
    // A null value stays null whatever its type: no low byte is read from it.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        variant = NullVariant(propertyName);
        return true;
    }
    wxDateTime time;
    switch (type) {
    case CIM_SINT8:
        // The low byte is reinterpreted as signed, so 0xFF becomes -1.
        variant = wxVariant(static_cast<long>(static_cast<signed char>(value.bVal)), propertyName);
        return true;
    case CIM_UINT8:
        variant = wxVariant(static_cast<long>(value.bVal), propertyName);
        return true;
    // A CIM character is carried in the 16-bit unsigned member and becomes a one-character string.
    case CIM_CHAR16:
        variant = wxVariant(wxString(static_cast<wchar_t>(value.uiVal)), propertyName);
        return true;
    case CIM_DATETIME:
        // A string that is not a well-formed 25-character date-time, such as an interval or one
        // with wildcards, breaks out of the switch and is kept as plain text by ConvertOleValue.
        if (value.vt == VT_BSTR && value.bstrVal.size() == CIM_DATETIME_LENGTH &&
            ParseCimDateTime(Text(value.bstrVal), time)) {
            variant = wxVariant(time, propertyName);
            return true;
        }
        break;
    // Embedded objects always convert: either to their text or, when the pointer is absent or of
    // another OLE type, to null.
    case CIM_OBJECT:
        if (value.vt == VT_UNKNOWN && value.punkVal)
            variant = wxVariant(EmbeddedObjectText(propertyName, value.punkVal.get()), propertyName);
        else
            variant = NullVariant(propertyName);
        return true;
    default:
        break;
    }
    if (ConvertOleValue(value, propertyName, variant))
        return true;
    // The conversion failure is logged only in debug builds; release builds drop the property
    // silently.
    if (DEBUG_BUILD)
        ZorRpc::LogDebug(L"Unable to convert WMI property '%ls' of CIM type %d and OLE type %d for object %s",
                         propertyName, static_cast<int>(type), static_cast<int>(value.vt), objectPath);
    return false;
}

bool ParseCimDateTime(const wxString& text, wxDateTime& time)
{
    int year, month, day, hour, minute, second, micros, offset;
    // Positions are fixed: year 0-3, month 4-5, day 6-7, hour 8-9, minute 10-11, second 12-13, '.'
    // at 14, microseconds 15-20, sign at 21, offset minutes 22-24.
    if (text.length() != CIM_DATETIME_LENGTH || text[14] != '.' || (text[21] != '+' && text[21] != '-') ||
        !ReadDigits(text, 0, 4, year) || !ReadDigits(text, 4, 2, month) || !ReadDigits(text, 6, 2, day) ||
        !ReadDigits(text, 8, 2, hour) || !ReadDigits(text, 10, 2, minute) || !ReadDigits(text, 12, 2, second) ||
        !ReadDigits(text, 15, 6, micros) || !ReadDigits(text, 22, 3, offset))
        return false;
    // Only coarse ranges are checked: a day up to 31 is accepted in any month, and second 60 is
    // allowed for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    if (text[21] == '-')
        offset = -offset;
    // The wall-clock time at the offset, less the offset, is the time in UTC.
    const long long seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                              static_cast<long long>(offset) * 60;
    // Microseconds are rounded to the nearest millisecond, e.g. 999600 gives (999600+500)/1000 =
    // 1000 ms, which carries into the next second.
    const long long millis = seconds * 1000 + (micros + 500) / 1000;
    time = wxDateTime(wxLongLong(millis));
    return true;
}

HRESULT RunWmiQuery(const wxString& nameSpace, const wxString& query, unsigned long timeoutMs, bool rsop,
                    bool includeNulls, wxString& errorText, WmiQueryResults& results, bool& timedOut)
{
    // The results and timedOut are reset before anything else, so a failed connection still leaves
    // them empty and false.
    results.clear();
    timedOut = false;
    std::unique_ptr<CWmiServices> services;
    // With rsop the given namespace is not connected to directly; it is used later, inside the
    // session namespace.
    const HRESULT result = Connect(rsop ? wxString(RSOP_NAMESPACE) : nameSpace, services, errorText);
    if (Failed(result))
        return result;
    if (rsop)
        return RunRsopQuery(*services, nameSpace, query, timeoutMs, includeNulls, errorText, results, timedOut);
    return RunPlainQuery(*services, nameSpace, query, timeoutMs, includeNulls, errorText, results, timedOut);
}

bool GetWmiData(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    CWmiOptions options;
    if (!ReadOptions(count, arguments, options))
        return false;
    wxString errorText;
    WmiQueryResults objects;
    bool timedOut = false;
    // Null properties are excluded here, so a null value never becomes an empty field.
    const HRESULT answer = RunWmiQuery(arguments[0], arguments[1], options.timeoutMs, options.rsop, false, errorText,
                                       objects, timedOut);
    // A failed query is only logged: whatever objects were gathered are still appended, and the
    // command still answers true.
    if (Failed(answer))
        ZorRpc::LogSysErrorCode(answer, L"%s", errorText);
    for (const auto& object : objects)
        AppendObject(result, object.first, object.second, options);
    // The command version is set on every result, even after a failed query.
    result.SetCommandVersion(1);
    return true;
}

bool GetLastBootUpTime(long long& bootMs)
{
    wxString errorText;
    WmiQueryResults objects;
    bool timedOut = false;
    const HRESULT answer =
        RunWmiQuery(wxS("ROOT\\CIMV2"), wxS("select __Path,LastBootUpTime from Win32_OperatingSystem"),
                    WMI_DEFAULT_TIMEOUT_MS, false, false, errorText, objects, timedOut);
    if (Failed(answer))
        ZorRpc::LogSysErrorCode(answer, L"%s", errorText);
    for (const auto& object : objects) {
        for (const wxVariant& property : object.second) {
            // The name match ignores case, and only a successfully parsed date-time counts; a
            // LastBootUpTime left as plain text makes this answer false.
            if (property.GetName().IsSameAs(wxS("LastBootUpTime"), false) && IsDateTime(property)) {
                bootMs = Milliseconds(property.GetDateTime());
                return true;
            }
        }
    }
    return false;
}

bool IsWindowsXPSP2Workstation()
{
    // Its Security Center keeps a "FirewallProduct" class in root\SecurityCenter,
    // which this platform's WMI does not have; its own Security Center is the
    // later one (IsVistaSP1Workstation).
    return false;
}

// Only the display name is checked; every other argument is ignored.
HRESULT UpdateLegacyFirewallProduct(const GUID& /*product*/, const wxString& /*companyName*/,
                                    const wxString& displayName, const wxString& /*programPath*/, bool /*enabled*/)
{
    if (displayName.empty())
        return E_INVALIDARG;
    // Only that Security Center keeps its firewall record in WMI (the class
    // "FirewallProduct" of root\SecurityCenter), and no system here has it.
    return IsWindowsXPSP2Workstation() ? E_NOTIMPL : S_FALSE;
}

} // namespace ZorAgent
