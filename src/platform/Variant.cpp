#include "platform/Variant.h"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

namespace ZorPlatform {

namespace {

// 1899-12-30, the DATE origin, is 25569 days before 1970-01-01.
constexpr double DATE_UNIX_EPOCH = 25569.0;
constexpr double MILLIS_PER_DAY = 86400000.0;
constexpr long long CURRENCY_SCALE = 10000;

BSTR Ascii(const std::string& text)
{
    return BSTR(text.begin(), text.end());
}

BSTR CurrencyText(LONGLONG amount)
{
    const bool negative = amount < 0;
    const unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(amount) : static_cast<unsigned long long>(amount);
    std::string text = std::to_string(magnitude / CURRENCY_SCALE);
    std::string fraction = std::to_string(magnitude % CURRENCY_SCALE + CURRENCY_SCALE).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    return Ascii(negative ? "-" + text : text);
}

BSTR FloatText(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return Ascii(buffer);
}

} // namespace

VARIANT MakeVariantNull()
{
    VARIANT value;
    value.vt = VT_NULL;
    return value;
}

VARIANT MakeVariantI4(LONG number)
{
    VARIANT value;
    value.vt = VT_I4;
    value.lVal = number;
    return value;
}

VARIANT MakeVariantBool(bool flag)
{
    VARIANT value;
    value.vt = VT_BOOL;
    value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return value;
}

VARIANT MakeVariantR8(double number)
{
    VARIANT value;
    value.vt = VT_R8;
    value.dblVal = number;
    return value;
}

VARIANT MakeVariantBstr(const std::u16string& text)
{
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = text;
    return value;
}

VARIANT MakeVariantArray(VARTYPE elementType, std::vector<VARIANT> elements)
{
    auto array = std::make_shared<SAFEARRAY>();
    array->elementType = elementType;
    array->bounds.push_back(SAFEARRAYBOUND{static_cast<ULONG>(elements.size()), 0});
    array->elements = std::move(elements);
    VARIANT value;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
    value.parray = std::move(array);
    return value;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY& array, VARTYPE& type)
{
    if (array.elementType == VT_EMPTY)
        return E_INVALIDARG;
    type = array.elementType;
    return S_OK;
}

ULONG SafeArrayElementCount(const SAFEARRAY& array)
{
    if (array.bounds.empty())
        return 0;
    return std::accumulate(array.bounds.begin(), array.bounds.end(), ULONG{1},
                           [](ULONG count, const SAFEARRAYBOUND& bound) { return count * bound.cElements; });
}

HRESULT VariantToText(const VARIANT& value, BSTR& text)
{
    switch (value.vt) {
    case VT_EMPTY: text.clear(); return S_OK;
    case VT_I1: text = Ascii(std::to_string(value.cVal)); return S_OK;
    case VT_UI1: text = Ascii(std::to_string(value.bVal)); return S_OK;
    case VT_I2: text = Ascii(std::to_string(value.iVal)); return S_OK;
    case VT_UI2: text = Ascii(std::to_string(value.uiVal)); return S_OK;
    case VT_I4: text = Ascii(std::to_string(value.lVal)); return S_OK;
    case VT_UI4: text = Ascii(std::to_string(value.ulVal)); return S_OK;
    case VT_INT: text = Ascii(std::to_string(value.intVal)); return S_OK;
    case VT_UINT: text = Ascii(std::to_string(value.uintVal)); return S_OK;
    case VT_I8: text = Ascii(std::to_string(value.llVal)); return S_OK;
    case VT_UI8: text = Ascii(std::to_string(value.ullVal)); return S_OK;
    case VT_ERROR: text = Ascii(std::to_string(value.scode)); return S_OK;
    case VT_R4: text = FloatText(value.fltVal); return S_OK;
    case VT_R8: text = FloatText(value.dblVal); return S_OK;
    case VT_CY: text = CurrencyText(value.cyVal); return S_OK;
    case VT_BOOL: text = value.boolVal ? u"True" : u"False"; return S_OK;
    case VT_BSTR: text = value.bstrVal; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

DATE DateFromUnixMillis(std::int64_t millis)
{
    return DATE_UNIX_EPOCH + static_cast<double>(millis) / MILLIS_PER_DAY;
}

std::int64_t UnixMillisFromDate(DATE date)
{
    return static_cast<std::int64_t>(std::llround((date - DATE_UNIX_EPOCH) * MILLIS_PER_DAY));
}

} // namespace ZorPlatform
