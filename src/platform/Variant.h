// The automation values of COM: VARIANT, a value tagged with its OLE type;
// BSTR, a UTF-16 string; and SAFEARRAY, an array of one element type with its
// dimensions. Objects held by a VARIANT are shared, as reference counting
// shares them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

using VARTYPE = std::uint16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
// Text held as UTF-16 in bstrVal (the narrow form converted from the ANSI
// code page): these come from property stores, never from automation.
constexpr VARTYPE VT_LPSTR = 30;
constexpr VARTYPE VT_LPWSTR = 31;
constexpr VARTYPE VT_ARRAY = 0x2000;

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

using BSTR = std::u16string;
// Days since 1899-12-30 00:00, the fraction the time of day.
using DATE = double;

constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

// Any COM object a VARIANT can hold; the holder asks for the interface it
// needs by casting.
class IUnknown {
public:
    virtual ~IUnknown() = default;
};

struct SAFEARRAY;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        signed char cVal;
        BYTE bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        DATE date;
        // Currency: the amount times 10000.
        LONGLONG cyVal;
        HRESULT scode;
        std::int32_t intVal;
        std::uint32_t uintVal;
    };
    BSTR bstrVal;
    std::shared_ptr<IUnknown> punkVal;
    std::shared_ptr<SAFEARRAY> parray;

    VARIANT() : llVal(0) {}
};

struct SAFEARRAYBOUND {
    ULONG cElements = 0;
    LONG lLbound = 0;
};

// The elements are VARIANTs of the element type (any type in a VT_VARIANT
// array), first dimension fastest, as the array stores them.
struct SAFEARRAY {
    // VT_EMPTY when the array does not carry its element type.
    VARTYPE elementType = VT_EMPTY;
    std::vector<SAFEARRAYBOUND> bounds;
    std::vector<VARIANT> elements;
    // SafeArrayLock calls not yet undone; a locked array is not cleared.
    ULONG locks = 0;
};

// Values of the common types.
VARIANT MakeVariantNull();
VARIANT MakeVariantI4(LONG value);
VARIANT MakeVariantBool(bool value);
VARIANT MakeVariantR8(double value);
VARIANT MakeVariantBstr(const std::u16string& value);
// A one-dimensional array (lower bound 0) of the elements, which should be of
// the element type.
VARIANT MakeVariantArray(VARTYPE elementType, std::vector<VARIANT> elements);

// A VT_ARRAY of VT_UI1 holding a copy of the bytes, and the bytes of such a
// value (none for any other type).
VARIANT MakeVariantBytes(const BYTE* bytes, size_t count);
std::vector<BYTE> VariantBytes(const VARIANT& value);

// VT_EMPTY, whatever the value held.
HRESULT VariantClear(VARIANT& value);
// A copy that owns its own array (objects stay shared, as AddRef shares them).
HRESULT VariantCopy(VARIANT& target, const VARIANT& source);

// Converts between text, integers (VT_I1 to VT_UINT, VT_I8, VT_UI8), VT_R4,
// VT_R8, VT_BOOL, VT_DATE and VT_EMPTY (a zero or empty value); target and
// source may be the same object; on failure target is unchanged.
// - Integers from floating point and dates round half to even; a value out
//   of the target's range gives DISP_E_OVERFLOW.
// - Text to a number: white space around an optional sign, digits, an
//   optional "." fraction and an optional exponent ("-12", "1.5e3"); any other
//   text, the empty one too, gives DISP_E_TYPEMISMATCH. To VT_BOOL, "True" and
//   "False" (any case) are read too; a number is true when not zero.
// - Numbers to text as VariantToText writes them; booleans to numbers as
//   -1 and 0.
// - Dates to and from text in the one form "YYYY-MM-DD HH:MM:SS" (the time may
//   be left out when reading); to and from numbers as their DATE value.
// VT_NULL, objects and arrays give DISP_E_TYPEMISMATCH, other target types
// DISP_E_BADVARTYPE. No conversion depends on a locale: flags change nothing.
HRESULT VariantChangeType(VARIANT& target, const VARIANT& source, std::uint16_t flags, VARTYPE type);

// The element type the array carries; E_INVALIDARG when it carries none.
HRESULT SafeArrayGetVartype(const SAFEARRAY& array, VARTYPE& type);
// The product of the sizes of all dimensions.
ULONG SafeArrayElementCount(const SAFEARRAY& array);

// An array of the dimensions (bounds[0] the first, whose index runs fastest)
// whose elements are zero values of the type (VT_EMPTY in a VT_VARIANT
// array); a dimension may have no element, which leaves the array empty.
// Null without dimensions or when the count overflows.
std::shared_ptr<SAFEARRAY> SafeArrayCreate(VARTYPE type, ULONG dimensions, const SAFEARRAYBOUND* bounds);
ULONG SafeArrayGetDim(const SAFEARRAY& array);
// The bounds of a dimension counted from 1; DISP_E_BADINDEX for another.
HRESULT SafeArrayGetLBound(const SAFEARRAY& array, ULONG dimension, LONG& bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY& array, ULONG dimension, LONG& bound);
// The element at one index per dimension (indices[0] for the first); a copy
// on reading. Putting converts the value to the element type (a VT_VARIANT
// array keeps a copy of it as it is). DISP_E_BADINDEX for an index out of
// its bounds, a conversion's failure as VariantChangeType gives it.
HRESULT SafeArrayGetElement(const SAFEARRAY& array, const LONG* indices, VARIANT& value);
HRESULT SafeArrayPutElement(SAFEARRAY& array, const LONG* indices, const VARIANT& value);
// Locks are counted; unlocking an array that is not locked gives
// E_UNEXPECTED. VariantClear of a value holding a locked array gives
// DISP_E_ARRAYISLOCKED and keeps it.
HRESULT SafeArrayLock(SAFEARRAY& array);
HRESULT SafeArrayUnlock(SAFEARRAY& array);
// A copy with its own elements (strings and arrays copied), not locked.
HRESULT SafeArrayCopy(const SAFEARRAY& source, std::shared_ptr<SAFEARRAY>& copy);

// VariantChangeType to VT_BSTR: integers in decimal, floating point with up to
// 15 significant digits, booleans as "True" and "False", currency with up to
// four decimals, dates as "YYYY-MM-DD HH:MM:SS", empty as "".
// DISP_E_TYPEMISMATCH for null, objects and arrays.
HRESULT VariantToText(const VARIANT& value, BSTR& text);

// A DATE as a calendar time rounded to the second (milliseconds and the day
// of the week filled in), and back; false for a date before the year 100 or
// after 9999, or a calendar time with a field out of its range.
bool VariantTimeToSystemTime(DATE date, SYSTEMTIME& time);
bool SystemTimeToVariantTime(const SYSTEMTIME& time, DATE& date);

// The DATE of seconds since 1970, and back (whole milliseconds).
DATE DateFromUnixMillis(std::int64_t millis);
std::int64_t UnixMillisFromDate(DATE date);

} // namespace ZorPlatform
