/*
 * Wraps _variant_t with conversions to and from byte vectors, UTF-16 text and C run-time dates.
 * Plain assignments forward to _variant_t, while byte vectors are built through MakeVariantBytes.
 * The text operator returns the BSTR itself or a converted copy kept in m_text, so that pointer
 * stays tied to the object until its next conversion. Dates pass through SYSTEMTIME and DATE in
 * both directions.
 */
#include "zelk/common/CVar.h"

using namespace ZorPlatform;

namespace {

// ToTm subtracts this offset from the year and FromTm adds it back.
constexpr int TM_YEAR_BASE = 1900;

// A field that a WORD holds unchanged (a stored struct tm may hold anything).
bool FitsWord(long long value)
{
    // The upper bound is the largest WORD; a tm_year of -2000 gives year -100 here and is refused
    // rather than wrapping to 65436.
    return value >= 0 && value <= 0xFFFF;
}

} // namespace

CVar::CVar(const std::vector<BYTE>& bytes) : _variant_t(MakeVariantBytes(bytes.data(), bytes.size())) {}

CVar::~CVar()
{
    // Releases whatever the variant holds, such as an array or BSTR, as the object ends.
    Clear();
}

CVar& CVar::operator=(const CVar& source)
{
    _variant_t::operator=(source);
    return *this;
}

CVar& CVar::operator=(const std::vector<BYTE>& bytes)
{
    static_cast<VARIANT&>(*this) = MakeVariantBytes(bytes.data(), bytes.size());
    return *this;
}

CVar& CVar::operator=(std::int32_t value)
{
    _variant_t::operator=(value);
    return *this;
}

CVar& CVar::operator=(std::int16_t value)
{
    _variant_t::operator=(value);
    return *this;
}

CVar& CVar::operator=(bool value)
{
    _variant_t::operator=(value);
    return *this;
}

CVar& CVar::operator=(const std::u16string& text)
{
    _variant_t::operator=(text);
    return *this;
}

std::vector<BYTE> CVar::ToBytes() const
{
    return VariantBytes(*this);
}

CVar::operator const char16_t*() const
{
    if (vt == VT_BSTR)
        return bstrVal.c_str();
    // Other types are converted into m_text; a later conversion on the same object overwrites that
    // buffer, and a failed conversion gives null.
    return VariantToText(*this, m_text) == S_OK ? m_text.c_str() : nullptr;
}

std::u16string CVar::ToWString() const
{
    const char16_t* text = *this;
    // A null pointer from the text operator becomes an empty string.
    return text ? std::u16string(text) : std::u16string();
}

bool CVar::ToTm(std::tm& time) const
{
    VARIANT date;
    SYSTEMTIME parts;
    // Either failure returns false with time left as it was.
    if (VariantChangeType(date, *this, 0, VT_DATE) != S_OK || !VariantTimeToSystemTime(date.date, parts))
        return false;
    // Zeroing first leaves tm_wday and tm_yday at 0, since SYSTEMTIME's weekday is not copied.
    time = std::tm();
    time.tm_sec = parts.wSecond;
    time.tm_min = parts.wMinute;
    time.tm_hour = parts.wHour;
    time.tm_mday = parts.wDay;
    // SYSTEMTIME months 1 to 12 become 0 to 11; a zero month stays 0 instead of going to -1.
    time.tm_mon = parts.wMonth ? parts.wMonth - 1 : 0;
    // For example, 2024 becomes 124, while 1899 is below the base and stays 1899.
    time.tm_year = parts.wYear >= TM_YEAR_BASE ? parts.wYear - TM_YEAR_BASE : parts.wYear;
    // A value of -1 tells mktime to work out daylight saving itself.
    time.tm_isdst = -1;
    return true;
}

bool CVar::FromTm(const std::tm& time)
{
    // Widening before adding keeps a tm_year near INT_MAX from overflowing; for example, tm_year
    // 124 gives 2024 and tm_mon 0 gives 1.
    const long long year = static_cast<long long>(time.tm_year) + TM_YEAR_BASE;
    const long long month = static_cast<long long>(time.tm_mon) + 1;
    if (!FitsWord(year) || !FitsWord(month) || !FitsWord(time.tm_wday) || !FitsWord(time.tm_mday) ||
        !FitsWord(time.tm_hour) || !FitsWord(time.tm_min) || !FitsWord(time.tm_sec))
        return false;
    SYSTEMTIME parts{static_cast<WORD>(year),                       static_cast<WORD>(month),
                     static_cast<WORD>(time.tm_wday),                static_cast<WORD>(time.tm_mday),
                     static_cast<WORD>(time.tm_hour),                static_cast<WORD>(time.tm_min),
                     static_cast<WORD>(time.tm_sec),                 0};
    DATE date;
    if (!SystemTimeToVariantTime(parts, date))
        return false;
    // The old value is released only after every check and the conversion succeed, so a failure
    // leaves it untouched.
    Clear();
    vt = VT_DATE;
    this->date = date;
    return true;
}
