// A VARIANT that the add-on libraries hold and convert: byte arrays, the
// assignments of _variant_t, its text form (cached until the next conversion)
// and dates as the C run-time's struct tm.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/ComSupport.h"

class CVar : public ZorPlatform::_variant_t {
public:
    using _variant_t::_variant_t;
    CVar() = default;
    CVar(const CVar& source) = default;
    // VT_ARRAY of VT_UI1 holding a copy of the bytes.
    explicit CVar(const std::vector<ZorPlatform::BYTE>& bytes);
    virtual ~CVar();

    CVar& operator=(const CVar& source);
    CVar& operator=(const std::vector<ZorPlatform::BYTE>& bytes);
    CVar& operator=(std::int32_t value);
    CVar& operator=(std::int16_t value);
    CVar& operator=(bool value);
    CVar& operator=(const std::u16string& text);

    // The bytes of a VT_ARRAY of VT_UI1 value; none for any other type.
    std::vector<ZorPlatform::BYTE> ToBytes() const;
    // The text itself for VT_BSTR, else the value converted to text
    // (VariantChangeType); null when it has none.
    operator const char16_t*() const;
    // The same as a string, "" when null.
    std::u16string ToWString() const;
    // The value as a date (converted when it is not one): seconds, minutes,
    // hours and day as they are, month from 0, years since 1900 (earlier
    // years as they are), weekday and day of the year 0, daylight flag -1.
    // False when the value is no date.
    bool ToTm(std::tm& time) const;
    // A VT_DATE from the year + 1900, month + 1, day and time of time; false,
    // the value unchanged, when those make no date.
    bool FromTm(const std::tm& time);

private:
    mutable std::u16string m_text;
};
