/*
 * Implements the VARIANT, BSTR and SAFEARRAY calls without the system: scalars live in the VARIANT
 * union, text in bstrVal and arrays in a shared SAFEARRAY of VARIANT elements. VariantChangeType
 * hands conversions to Convert, which turns the source into a CNumber (an exact 128-bit integer or
 * a double) or parses text, then checks the target's range and writes it; text output always goes
 * through VariantToText. Dates are days since 1899-12-30, turned into calendar fields by counting
 * days from 1970-01-01 with a March-based civil calendar. VariantCopy and SafeArrayCopy call each
 * other so nested arrays are deep-copied while objects stay shared. VariantChangeType builds its
 * result in a local and writes the target only on success.
 */
#include "platform/Variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "platform/CRuntime.h"

namespace ZorPlatform {

namespace {

// 1899-12-30, the DATE origin, is 25569 days before 1970-01-01.
constexpr double DATE_UNIX_EPOCH = 25569.0;
// A DATE unit is one day, so millisecond counts divide by this.
constexpr double MILLIS_PER_DAY = 86400000.0;
// cyVal holds the amount times this, so four decimal places are exact: 12345 stands for 1.2345.
constexpr long long CURRENCY_SCALE = 10000;

// Widens each byte to one UTF-16 unit; every caller here passes ASCII text (digits, signs,
// separators), for which this matches a real conversion.
BSTR Ascii(const std::string& text)
{
    return BSTR(text.begin(), text.end());
}

// Splits the magnitude into whole units and a remainder, pads the remainder to four digits by
// adding 10000 and dropping the leading 1, then trims trailing zeros: -12345 gives "-1.2345",
// 15000 gives "1.5", 20000 gives "2". The magnitude is negated in unsigned arithmetic, so the most
// negative amount needs no signed negation.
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

// %.15g writes at most 15 significant digits and drops trailing zeros: 0.1 prints as 0.1 and 1e20
// as 1e+20.
BSTR FloatText(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return Ascii(buffer);
}

// The DATE range: 0100-01-01 to 9999-12-31 23:59:59.
constexpr double MIN_DATE = -657434.0;
// 2958466 is 10000-01-01 itself, which is why range checks exclude it with < while MIN_DATE is
// included with >=.
constexpr double MAX_DATE = 2958466.0;
constexpr long long SECONDS_PER_DAY = 86400;
// 1899-12-30 counted from 1970-01-01.
constexpr long long DATE_ORIGIN_DAYS = -25569;

// Days since 1970-01-01 of a day of the proleptic Gregorian calendar, and back.
long long DaysFromCivil(long long year, unsigned month, unsigned day)
{
    // Counts years from March so the leap day falls last: January and February belong to the
    // previous year. An era is 400 years or 146097 days, and 719468 moves the count from
    // 0000-03-01 to 1970-01-01. Trace of 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear
    // 306, dayOfEra 135080, and 4*146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Subtracting 399 floors the division for negative years, so year -1 lies in era -1 rather
    // than era 0.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

void CivilFromDays(long long days, long long& year, unsigned& month, unsigned& day)
{
    // Inverse of DaysFromCivil: shifts to days since 0000-03-01, splits off 400-year eras, finds
    // the year in the era by removing the leap days counted so far, then maps the March-based
    // month 0 to 11 back to 1 to 12, moving January and February into the next year.
    days += 719468;
    // Subtracting 146096 floors the division for days before 0000-03-01.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2);
}

// month must be 1 to 12; the Gregorian leap rule gives February 28 days in 1900 and 29 in 2000.
unsigned DaysInMonth(unsigned year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// An empty result marks a date that VariantTimeToSystemTime refuses; VariantToText turns it into
// DISP_E_OVERFLOW.
BSTR DateText(DATE date)
{
    SYSTEMTIME time;
    if (!VariantTimeToSystemTime(date, time))
        return {};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    return Ascii(buffer);
}

// The ASCII text between white space; false when a unit is not ASCII.
bool TrimmedAscii(const BSTR& text, std::string& ascii)
{
    // Trims with iswspace, then copies only units below 0x80; any non-ASCII unit inside the
    // trimmed span fails, so such text can never parse as a number or a date.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && iswspace(text[begin]))
        ++begin;
    while (end > begin && iswspace(text[end - 1]))
        --end;
    ascii.clear();
    for (size_t i = begin; i < end; ++i) {
        if (text[i] >= 0x80)
            return false;
        ascii += static_cast<char>(text[i]);
    }
    return true;
}

// Reads exactly count digits, advancing pos: a three-digit year such as "999-01-01" fails when the
// fourth character is '-'.
bool ReadDigits(const std::string& text, size_t& pos, size_t count, unsigned& value)
{
    value = 0;
    for (size_t end = pos + count; pos < end; ++pos) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    }
    return true;
}

bool ReadSeparator(const std::string& text, size_t& pos, char separator)
{
    if (pos >= text.size() || text[pos] != separator)
        return false;
    ++pos;
    return true;
}

// "YYYY-MM-DD", optionally followed by " HH:MM:SS".
bool ParseDateText(const BSTR& text, DATE& date)
{
    // Accepts only the fixed form: a four-digit year, two-digit fields, one space before the time
    // and nothing after. Field ranges are left to SystemTimeToVariantTime, so a 30th of February
    // passes here and fails there.
    std::string ascii;
    if (!TrimmedAscii(text, ascii))
        return false;
    unsigned year, month, day, hour = 0, minute = 0, second = 0;
    size_t pos = 0;
    if (!ReadDigits(ascii, pos, 4, year) || !ReadSeparator(ascii, pos, '-') || !ReadDigits(ascii, pos, 2, month) ||
        !ReadSeparator(ascii, pos, '-') || !ReadDigits(ascii, pos, 2, day))
        return false;
    // Anything after the date must be a complete time, so a date followed by " 12:30" fails.
    if (pos < ascii.size() &&
        (!ReadSeparator(ascii, pos, ' ') || !ReadDigits(ascii, pos, 2, hour) || !ReadSeparator(ascii, pos, ':') ||
         !ReadDigits(ascii, pos, 2, minute) || !ReadSeparator(ascii, pos, ':') || !ReadDigits(ascii, pos, 2, second)))
        return false;
    if (pos != ascii.size())
        return false;
    // The fields follow SYSTEMTIME order: the 0 after the month is the day of the week, which is
    // not read on conversion, and the last 0 is the milliseconds.
    SYSTEMTIME time{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day),
                    static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second), 0};
    return SystemTimeToVariantTime(time, date) != 0;
}

// A number on its way between types: integers exact, the others as double.
struct CNumber {
    // integral selects whether whole or real holds the value; whole is 128-bit so every VT_I8 and
    // VT_UI8 value fits and ToInteger can compare against any range without overflow.
    bool integral = true;
    __int128 whole = 0;
    double real = 0;

    double AsReal() const { return integral ? static_cast<double>(whole) : real; }
};

bool IsTextType(VARTYPE type)
{
    // VT_LPSTR and VT_LPWSTR keep their text in bstrVal too, so all three are read the same way.
    return type == VT_BSTR || type == VT_LPSTR || type == VT_LPWSTR;
}

// Sign, digits, fraction and exponent; nothing else.
HRESULT ParseNumberText(const BSTR& text, CNumber& number)
{
    std::string ascii;
    if (!TrimmedAscii(text, ascii))
        return DISP_E_TYPEMISMATCH;
    // digits is the index after an optional sign; the character there must be a digit or '.',
    // which rejects empty text, a lone sign, a doubled sign and words such as "inf" or "nan".
    const size_t digits = ascii.empty() || (ascii[0] != '+' && ascii[0] != '-') ? 0 : 1;
    if (digits == ascii.size() || (ascii[digits] != '.' && (ascii[digits] < '0' || ascii[digits] > '9')))
        return DISP_E_TYPEMISMATCH;
    // from_chars accepts '-' but not '+', so a leading '+' is skipped and a '-' is kept.
    const char* begin = ascii.c_str() + (ascii[0] == '+' ? 1 : 0);
    const char* end = ascii.c_str() + ascii.size();
    long long whole = 0;
    // Text that is wholly an integer fitting in long long stays exact; fractions, exponents and
    // larger integers fail here and are read as double, so "12" stays integral and "1.5e3" becomes
    // 1500.0.
    auto integer = std::from_chars(begin, end, whole);
    if (integer.ec == std::errc() && integer.ptr == end) {
        number.integral = true;
        number.whole = whole;
        return S_OK;
    }
    auto real = std::from_chars(begin, end, number.real);
    // Anything left unread, such as "1.2.3" or "12abc", is a mismatch; a magnitude beyond double,
    // such as "1e400", is an overflow.
    if (real.ptr != end || (real.ec != std::errc() && real.ec != std::errc::result_out_of_range))
        return DISP_E_TYPEMISMATCH;
    if (real.ec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    number.integral = false;
    return S_OK;
}

HRESULT ToNumber(const VARIANT& value, CNumber& number)
{
    // Resetting first makes VT_EMPTY convert as the integer 0.
    number = CNumber();
    switch (value.vt) {
    case VT_EMPTY: return S_OK;
    case VT_I1: number.whole = value.cVal; return S_OK;
    case VT_UI1: number.whole = value.bVal; return S_OK;
    case VT_I2: number.whole = value.iVal; return S_OK;
    case VT_UI2: number.whole = value.uiVal; return S_OK;
    case VT_I4: number.whole = value.lVal; return S_OK;
    case VT_UI4: number.whole = value.ulVal; return S_OK;
    case VT_INT: number.whole = value.intVal; return S_OK;
    case VT_UINT: number.whole = value.uintVal; return S_OK;
    case VT_I8: number.whole = value.llVal; return S_OK;
    case VT_UI8: number.whole = value.ullVal; return S_OK;
    // VARIANT_TRUE is -1, so true converts to -1 and false to 0.
    case VT_BOOL: number.whole = value.boolVal; return S_OK;
    case VT_R4: number.integral = false; number.real = value.fltVal; return S_OK;
    case VT_R8: number.integral = false; number.real = value.dblVal; return S_OK;
    case VT_DATE: number.integral = false; number.real = value.date; return S_OK;
    // Currency is scaled down to a double: cyVal 12345 becomes 1.2345.
    case VT_CY: number.integral = false; number.real = static_cast<double>(value.cyVal) / CURRENCY_SCALE; return S_OK;
    // Text is parsed; any other type, VT_ERROR among them, is a mismatch.
    default: return IsTextType(value.vt) ? ParseNumberText(value.bstrVal, number) : DISP_E_TYPEMISMATCH;
    }
}

struct CIntegerRange {
    VARTYPE type;
    __int128 minimum;
    __int128 maximum;
};

// Inclusive bounds of each integer target; VT_INT and VT_UINT take 32-bit ranges.
const CIntegerRange INTEGER_RANGES[] = {
    {VT_I1, INT8_MIN, INT8_MAX},   {VT_UI1, 0, UINT8_MAX},   {VT_I2, INT16_MIN, INT16_MAX},
    {VT_UI2, 0, UINT16_MAX},       {VT_I4, INT32_MIN, INT32_MAX}, {VT_UI4, 0, UINT32_MAX},
    {VT_INT, INT32_MIN, INT32_MAX}, {VT_UINT, 0, UINT32_MAX}, {VT_I8, INT64_MIN, INT64_MAX},
    {VT_UI8, 0, UINT64_MAX},
};

// Null for a type that is not an integer, which sends Convert on to its switch.
const CIntegerRange* IntegerRange(VARTYPE type)
{
    for (const CIntegerRange& range : INTEGER_RANGES)
        if (range.type == type)
            return &range;
    return nullptr;
}

HRESULT ToInteger(const CNumber& number, const CIntegerRange& range, VARIANT& target)
{
    __int128 whole = number.whole;
    if (!number.integral) {
        // Half to even, as the default rounding mode does; beyond 2^100 every range is left anyway.
        const double rounded = std::nearbyint(number.real);
        // The negated comparison also catches NaN and infinities, giving DISP_E_OVERFLOW; 2.5
        // rounds to 2 and 3.5 to 4 before the range check.
        if (!(std::fabs(rounded) < 0x1p100))
            return DISP_E_OVERFLOW;
        whole = static_cast<__int128>(rounded);
    }
    // For example -1 to VT_UI1 or 128 to VT_I1 overflows.
    if (whole < range.minimum || whole > range.maximum)
        return DISP_E_OVERFLOW;
    target.vt = range.type;
    // Every integer member shares the union's first bytes, little-endian.
    target.llVal = static_cast<LONGLONG>(whole);
    return S_OK;
}

HRESULT ToBoolean(const VARIANT& source, VARIANT& target)
{
    if (IsTextType(source.vt)) {
        // Only the whole words "True" and "False", in any case, are read as booleans; other text
        // falls through to number parsing, so "1" is true, "0.0" is false and "yes" is a mismatch.
        const bool isTrue = _wcsicmp(source.bstrVal.c_str(), u"True") == 0;
        if (isTrue || _wcsicmp(source.bstrVal.c_str(), u"False") == 0) {
            target = MakeVariantBool(isTrue);
            return S_OK;
        }
    }
    CNumber number;
    HRESULT result = ToNumber(source, number);
    if (result == S_OK)
        target = MakeVariantBool(number.AsReal() != 0);
    return result;
}

HRESULT ToReal(const VARIANT& source, VARTYPE type, VARIANT& target)
{
    CNumber number;
    HRESULT result = ToNumber(source, number);
    if (result != S_OK)
        return result;
    const double real = number.AsReal();
    // Only VT_R4 can overflow: "1e39" fails here, while any double fits VT_R8.
    if (type == VT_R4 && std::fabs(real) > FLT_MAX)
        return DISP_E_OVERFLOW;
    target.vt = type;
    if (type == VT_R4)
        target.fltVal = static_cast<float>(real);
    else
        target.dblVal = real;
    return S_OK;
}

HRESULT ToDate(const VARIANT& source, VARIANT& target)
{
    DATE date = 0;
    // Text must be in the fixed date form; numbers, booleans and currency are taken as their DATE
    // value, and the negated range check below also rejects NaN.
    if (IsTextType(source.vt)) {
        if (!ParseDateText(source.bstrVal, date))
            return DISP_E_TYPEMISMATCH;
    } else {
        CNumber number;
        HRESULT result = ToNumber(source, number);
        if (result != S_OK)
            return result;
        date = number.AsReal();
        if (!(date >= MIN_DATE && date < MAX_DATE))
            return DISP_E_OVERFLOW;
    }
    target.vt = VT_DATE;
    target.date = date;
    return S_OK;
}

HRESULT ToText(const VARIANT& source, VARIANT& target)
{
    BSTR text;
    HRESULT result = VariantToText(source, text);
    if (result == S_OK)
        target = MakeVariantBstr(text);
    return result;
}

HRESULT Convert(const VARIANT& source, VARTYPE type, VARIANT& target)
{
    // These sources are rejected before the target type is looked at, so even VT_NULL to VT_EMPTY
    // fails.
    if (source.vt == VT_NULL || (source.vt & VT_ARRAY) || source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;
    if (const CIntegerRange* range = IntegerRange(type)) {
        CNumber number;
        HRESULT result = ToNumber(source, number);
        return result == S_OK ? ToInteger(number, *range, target) : result;
    }
    switch (type) {
    // The caller's fresh VARIANT is already VT_EMPTY, so nothing is written.
    case VT_EMPTY: return S_OK;
    case VT_BSTR: return ToText(source, target);
    case VT_BOOL: return ToBoolean(source, target);
    case VT_R4:
    case VT_R8: return ToReal(source, type, target);
    case VT_DATE: return ToDate(source, target);
    // VT_CY, VT_ERROR and every other type not handled above are not conversion targets.
    default: return DISP_E_BADVARTYPE;
    }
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

VARIANT MakeVariantBytes(const BYTE* bytes, size_t count)
{
    // Each byte becomes its own VT_UI1 VARIANT element.
    std::vector<VARIANT> elements(count);
    for (size_t i = 0; i < count; ++i) {
        elements[i].vt = VT_UI1;
        elements[i].bVal = bytes[i];
    }
    return MakeVariantArray(VT_UI1, std::move(elements));
}

std::vector<BYTE> VariantBytes(const VARIANT& value)
{
    std::vector<BYTE> bytes;
    // Only the exact type VT_ARRAY | VT_UI1 with an array yields bytes; each element's bVal is
    // taken whatever its own vt.
    if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray)
        return bytes;
    bytes.reserve(value.parray->elements.size());
    for (const VARIANT& element : value.parray->elements)
        bytes.push_back(element.bVal);
    return bytes;
}

HRESULT VariantClear(VARIANT& value)
{
    // Only the held array's lock count is checked; while it is locked the value stays as it was.
    if (value.parray && value.parray->locks > 0)
        return DISP_E_ARRAYISLOCKED;
    value = VARIANT();
    return S_OK;
}

HRESULT VariantCopy(VARIANT& target, const VARIANT& source)
{
    // The plain copy shares parray; SafeArrayCopy then replaces it with a separate array, so a
    // later write to one does not show in the other. Building in a local lets target be the same
    // object as source.
    VARIANT copy = source;
    if (source.parray)
        SafeArrayCopy(*source.parray, copy.parray);
    target = std::move(copy);
    return S_OK;
}

HRESULT VariantChangeType(VARIANT& target, const VARIANT& source, std::uint16_t, VARTYPE type)
{
    VARIANT converted;
    // flags are not read. A same-type request is a plain copy; target is written only on S_OK, so
    // a failure leaves it unchanged and target may be source.
    HRESULT result = source.vt == type ? VariantCopy(converted, source) : Convert(source, type, converted);
    if (result == S_OK)
        target = std::move(converted);
    return result;
}

VARIANT MakeVariantArray(VARTYPE elementType, std::vector<VARIANT> elements)
{
    auto array = std::make_shared<SAFEARRAY>();
    array->elementType = elementType;
    // One dimension covering all the elements, with lower bound 0.
    array->bounds.push_back(SAFEARRAYBOUND{static_cast<ULONG>(elements.size()), 0});
    array->elements = std::move(elements);
    VARIANT value;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
    value.parray = std::move(array);
    return value;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY& array, VARTYPE& type)
{
    // VT_EMPTY marks an array that carries no element type.
    if (array.elementType == VT_EMPTY)
        return E_INVALIDARG;
    type = array.elementType;
    return S_OK;
}

ULONG SafeArrayElementCount(const SAFEARRAY& array)
{
    // No dimensions counts as zero elements, not as the empty product 1.
    if (array.bounds.empty())
        return 0;
    return std::accumulate(array.bounds.begin(), array.bounds.end(), ULONG{1},
                           [](ULONG count, const SAFEARRAYBOUND& bound) { return count * bound.cElements; });
}

std::shared_ptr<SAFEARRAY> SafeArrayCreate(VARTYPE type, ULONG dimensions, const SAFEARRAYBOUND* bounds)
{
    if (dimensions == 0 || !bounds)
        return nullptr;
    auto array = std::make_shared<SAFEARRAY>();
    array->elementType = type;
    array->bounds.assign(bounds, bounds + dimensions);
    // The product is kept in 64 bits and checked after each factor; the running count is at most
    // 0x7FFFFFFF and each size below 2^32, so no step can wrap before the check.
    ULONGLONG count = 1;
    for (const SAFEARRAYBOUND& bound : array->bounds) {
        count *= bound.cElements;
        if (count > 0x7FFFFFFFu)
            return nullptr;
    }
    // The fill value is the type's zero, llVal 0 under the element's vt, or VT_EMPTY for a
    // VT_VARIANT array.
    VARIANT zero;
    zero.vt = type == VT_VARIANT ? VT_EMPTY : type;
    array->elements.assign(static_cast<size_t>(count), zero);
    return array;
}

ULONG SafeArrayGetDim(const SAFEARRAY& array)
{
    return static_cast<ULONG>(array.bounds.size());
}

namespace {

// indices must hold one entry per dimension. The first dimension varies fastest: with bounds {3,
// lower 1} and {4, lower 0}, indices {2, 3} shift to 1 and 3, giving offset 1 + 3*3 = 10. Shifting
// in 64 bits keeps a negative lower bound from overflowing the subtraction.
bool ElementOffset(const SAFEARRAY& array, const LONG* indices, size_t& offset)
{
    offset = 0;
    size_t stride = 1;
    for (size_t dimension = 0; dimension < array.bounds.size(); ++dimension) {
        const SAFEARRAYBOUND& bound = array.bounds[dimension];
        const LONGLONG index = LONGLONG{indices[dimension]} - bound.lLbound;
        if (index < 0 || index >= LONGLONG{bound.cElements})
            return false;
        offset += static_cast<size_t>(index) * stride;
        stride *= bound.cElements;
    }
    // Also fails when elements is shorter than the bounds describe.
    return offset < array.elements.size();
}

const SAFEARRAYBOUND* Dimension(const SAFEARRAY& array, ULONG dimension)
{
    // Dimensions count from 1, so 0 or one past the last gives null.
    return dimension >= 1 && dimension <= array.bounds.size() ? &array.bounds[dimension - 1] : nullptr;
}

} // namespace

HRESULT SafeArrayGetLBound(const SAFEARRAY& array, ULONG dimension, LONG& bound)
{
    const SAFEARRAYBOUND* found = Dimension(array, dimension);
    if (!found)
        return DISP_E_BADINDEX;
    bound = found->lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY& array, ULONG dimension, LONG& bound)
{
    const SAFEARRAYBOUND* found = Dimension(array, dimension);
    if (!found)
        return DISP_E_BADINDEX;
    // Computed in 64 bits; a dimension without elements gives one below its lower bound.
    bound = static_cast<LONG>(LONGLONG{found->lLbound} + found->cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(const SAFEARRAY& array, const LONG* indices, VARIANT& value)
{
    size_t offset = 0;
    if (!ElementOffset(array, indices, offset))
        return DISP_E_BADINDEX;
    return VariantCopy(value, array.elements[offset]);
}

HRESULT SafeArrayPutElement(SAFEARRAY& array, const LONG* indices, const VARIANT& value)
{
    size_t offset = 0;
    if (!ElementOffset(array, indices, offset))
        return DISP_E_BADINDEX;
    if (array.elementType == VT_VARIANT || array.elementType == VT_EMPTY)
        return VariantCopy(array.elements[offset], value);
    // Typed arrays convert on the way in, so text "12" put into a VT_I4 array is stored as 12; on
    // failure the element keeps its old value.
    return VariantChangeType(array.elements[offset], value, 0, array.elementType);
}

HRESULT SafeArrayLock(SAFEARRAY& array)
{
    // Each lock must be undone by one SafeArrayUnlock before VariantClear will release the array.
    ++array.locks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY& array)
{
    if (array.locks == 0)
        return E_UNEXPECTED;
    --array.locks;
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY& source, std::shared_ptr<SAFEARRAY>& copy)
{
    // made starts with locks at 0, so the copy is unlocked even when the source is locked.
    auto made = std::make_shared<SAFEARRAY>();
    made->elementType = source.elementType;
    made->bounds = source.bounds;
    made->elements.resize(source.elements.size());
    for (size_t i = 0; i < source.elements.size(); ++i)
        VariantCopy(made->elements[i], source.elements[i]);
    copy = std::move(made);
    return S_OK;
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
    // The error code is written as a decimal number.
    case VT_ERROR: text = Ascii(std::to_string(value.scode)); return S_OK;
    case VT_R4: text = FloatText(value.fltVal); return S_OK;
    case VT_R8: text = FloatText(value.dblVal); return S_OK;
    case VT_CY: text = CurrencyText(value.cyVal); return S_OK;
    // Any nonzero boolVal reads as "True".
    case VT_BOOL: text = value.boolVal ? u"True" : u"False"; return S_OK;
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR: text = value.bstrVal; return S_OK;
    case VT_DATE:
        text = DateText(value.date);
        // A DATE out of range yields no text, reported as DISP_E_OVERFLOW.
        return text.empty() ? DISP_E_OVERFLOW : S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

DATE DateFromUnixMillis(std::int64_t millis)
{
    // Example: 0 ms gives 25569.0 and 86400000 ms gives 25570.0, one day later.
    return DATE_UNIX_EPOCH + static_cast<double>(millis) / MILLIS_PER_DAY;
}

bool VariantTimeToSystemTime(DATE date, SYSTEMTIME& time)
{
    if (!(date >= MIN_DATE && date < MAX_DATE))
        return false;
    // The whole part counts days, the fraction is the time after that day's
    // midnight, before 1899-12-30 as after it.
    const double wholeDays = std::trunc(date);
    // The fraction is taken as an absolute value and rounded to whole seconds: -1.25 is day -1
    // plus 21600 seconds, 1899-12-29 06:00:00. A fraction rounding up to 86400 seconds carries
    // into the next day through the division below.
    long long seconds = std::llround(std::fabs(date - wholeDays) * SECONDS_PER_DAY);
    long long days = static_cast<long long>(wholeDays) + DATE_ORIGIN_DAYS + seconds / SECONDS_PER_DAY;
    seconds %= SECONDS_PER_DAY;
    long long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    // Rounding a date just below MAX_DATE up to the next second can reach the year 10000, which is
    // refused here.
    if (year > 9999)
        return false;
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    // days % 7 is negative before 1970; adding 11 keeps the sum positive, and 0 means Sunday: day
    // -3 gives 1, a Monday.
    time.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    time.wHour = static_cast<WORD>(seconds / 3600);
    time.wMinute = static_cast<WORD>(seconds / 60 % 60);
    time.wSecond = static_cast<WORD>(seconds % 60);
    time.wMilliseconds = 0;
    return true;
}

bool SystemTimeToVariantTime(const SYSTEMTIME& time, DATE& date)
{
    // wDayOfWeek and wMilliseconds are not read.
    if (time.wYear < 100 || time.wYear > 9999 || time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 ||
        time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59)
        return false;
    const double days = static_cast<double>(DaysFromCivil(time.wYear, time.wMonth, time.wDay) - DATE_ORIGIN_DAYS);
    const double fraction = (time.wHour * 3600.0 + time.wMinute * 60.0 + time.wSecond) / SECONDS_PER_DAY;
    // Before the origin the time of day is subtracted, matching how VariantTimeToSystemTime reads
    // the fraction: 1899-12-29 06:00 is day -1 and becomes -1.25.
    date = days < 0 ? days - fraction : days + fraction;
    return true;
}

std::int64_t UnixMillisFromDate(DATE date)
{
    // Rounded to the nearest millisecond: 25570.5 gives 129600000.
    return static_cast<std::int64_t>(std::llround((date - DATE_UNIX_EPOCH) * MILLIS_PER_DAY));
}

} // namespace ZorPlatform
