// Automation values: conversions between types, dates, copies and the COM
// support class _variant_t.
#include <string>

#include <gtest/gtest.h>

#include "platform/ComSupport.h"
#include "platform/Variant.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

namespace {

// Stores the value in llVal for every vt passed, so one helper builds the integer sources of the
// case table.
VARIANT Integer(VARTYPE type, LONGLONG value)
{
    VARIANT v;
    v.vt = type;
    v.llVal = value;
    return v;
}

// Builds a VT_DATE source from a day count since 1899-12-30, whose fraction is the time of day.
VARIANT Date(DATE date)
{
    VARIANT v;
    v.vt = VT_DATE;
    v.date = date;
    return v;
}

// The converted value as "<type>:<text>", or the failure's HRESULT.
std::string Converted(const VARIANT& source, VARTYPE type)
{
    VARIANT target;
    // The HRESULT is printed unsigned so that it matches OVERFLOW_ERROR and MISMATCH, which are
    // built the same way.
    const HRESULT result = VariantChangeType(target, source, 0, type);
    if (result != S_OK)
        return "error " + std::to_string(static_cast<std::uint32_t>(result));
    BSTR text;
    if (VariantToText(target, text) != S_OK)
        return "untextual";
    // vt is printed as its number, so a VT_I4 result of -12 reads 3:-12 and a VT_BSTR result 8:
    // followed by its text.
    return std::to_string(target.vt) + ":" + Utf16ToUtf8(text);
}

const std::string OVERFLOW_ERROR = "error " + std::to_string(static_cast<std::uint32_t>(DISP_E_OVERFLOW));
const std::string MISMATCH = "error " + std::to_string(static_cast<std::uint32_t>(DISP_E_TYPEMISMATCH));

} // namespace

TEST(VariantChangeType, ConvertsBetweenTextNumbersBooleansAndDates)
{
    struct Case {
        VARIANT source;
        VARTYPE type;
        std::string expected;
    };
    // Fractions round half to even, so 2.5 gives 2 and 3.5 gives 4; an exponent is accepted, but
    // hex and inf are not. Out-of-range values overflow rather than wrap, as 32768 for VT_I2 and
    // -1 for VT_UI4 show. Any nonzero integer is True, True converts to -1, and boolean text is
    // matched without case, while yes is refused.
    const Case cases[] = {
        // Text to integers: white space and signs, fractions rounded half to even.
        {MakeVariantBstr(u" -12 "), VT_I4, "3:-12"},
        {MakeVariantBstr(u"+7"), VT_I2, "2:7"},
        {MakeVariantBstr(u"2.5"), VT_I4, "3:2"},
        {MakeVariantBstr(u"3.5"), VT_I4, "3:4"},
        {MakeVariantBstr(u"1e3"), VT_I4, "3:1000"},
        {MakeVariantBstr(u"32768"), VT_I2, OVERFLOW_ERROR},
        {MakeVariantBstr(u"-1"), VT_UI4, OVERFLOW_ERROR},
        {MakeVariantBstr(u"4294967295"), VT_UI4, "19:4294967295"},
        {MakeVariantBstr(u"99999999999999999999"), VT_I4, OVERFLOW_ERROR},
        {MakeVariantBstr(u"12abc"), VT_I4, MISMATCH},
        {MakeVariantBstr(u""), VT_I4, MISMATCH},
        {MakeVariantBstr(u"inf"), VT_R8, MISMATCH},
        {MakeVariantBstr(u"0x10"), VT_I4, MISMATCH},
        // Between integers and booleans.
        {Integer(VT_I4, 70000), VT_I2, OVERFLOW_ERROR},
        {Integer(VT_I4, -5), VT_BOOL, "11:True"},
        {Integer(VT_I2, 0), VT_BOOL, "11:False"},
        {MakeVariantBool(true), VT_I4, "3:-1"},
        {MakeVariantBstr(u"tRUE"), VT_BOOL, "11:True"},
        {MakeVariantBstr(u"0"), VT_BOOL, "11:False"},
        {MakeVariantBstr(u"yes"), VT_BOOL, MISMATCH},
        // Floating point both ways.
        {MakeVariantR8(2.25), VT_BSTR, "8:2.25"},
        {MakeVariantBstr(u"-0.125"), VT_R8, "5:-0.125"},
        {MakeVariantR8(1e300), VT_R4, OVERFLOW_ERROR},
        // Dates in their one text form, and as numbers.
        {Date(40780.5940625), VT_BSTR, "8:2011-08-25 14:15:27"},
        {MakeVariantBstr(u"2011-08-25 14:13:47"), VT_DATE, "7:2011-08-25 14:13:47"},
        {MakeVariantBstr(u"1899-12-30"), VT_DATE, "7:1899-12-30 00:00:00"},
        {MakeVariantBstr(u"2011-02-30"), VT_DATE, MISMATCH},
        {MakeVariantBstr(u"2011-8-25"), VT_DATE, MISMATCH},
        {Integer(VT_I4, 2), VT_DATE, "7:1900-01-01 00:00:00"},
        {Integer(VT_I4, 3000000), VT_DATE, OVERFLOW_ERROR},
        {Date(1.75), VT_I4, "3:2"},
        // The empty value is zero or empty; null and arrays convert to nothing.
        {VARIANT(), VT_I4, "3:0"},
        {VARIANT(), VT_BSTR, "8:"},
        {MakeVariantNull(), VT_I4, MISMATCH},
        {MakeVariantBytes(reinterpret_cast<const BYTE*>("ab"), 2), VT_BSTR, MISMATCH},
    };
    // For the dates, 40780.5940625 is day 40780 after 1899-12-30, which is 2011-08-25, and
    // 0.5940625 × 86400 = 51327 seconds, 14:15:27. Integer 2 is 1900-01-01, 3000000 lies past the
    // last date and overflows, and 1.75 rounds to 2. Text dates need the one zero-padded form and
    // a real day.
    for (const Case& c : cases)
        EXPECT_EQ(Converted(c.source, c.type), c.expected) << Utf16ToUtf8(c.source.bstrVal) << " to " << c.type;
}

TEST(VariantChangeType, AFailedConversionLeavesTheTargetAndConvertsInPlace)
{
    VARIANT target = MakeVariantI4(9);
    EXPECT_EQ(VariantChangeType(target, MakeVariantBstr(u"junk"), 0, VT_I4), DISP_E_TYPEMISMATCH);
    // The failed conversion leaves the target's earlier VT_I4 value of 9 as it was.
    EXPECT_EQ(target.vt, VT_I4);
    EXPECT_EQ(target.lVal, 9);
    VARIANT value = MakeVariantBstr(u"41");
    // Target and source may be the same variable, and the result replaces the text.
    ASSERT_EQ(VariantChangeType(value, value, 0, VT_UI1), S_OK);
    EXPECT_EQ(value.vt, VT_UI1);
    EXPECT_EQ(value.bVal, 41);
}

TEST(VariantDates, CalendarTimesRoundTripAcrossTheWholeRange)
{
    struct Case {
        SYSTEMTIME time;
        DATE date;
        WORD dayOfWeek;
    };
    // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds; the
    // day of week is given as 0, and the one read back counts from Sunday as 0. A negative date
    // counts whole days back and its fraction forward, so -1.25 is 1899-12-29 at 06:00. The range
    // runs from year 100, day -657434, to the last second of 9999.
    const Case cases[] = {
        {{1899, 12, 0, 30, 0, 0, 0, 0}, 0.0, 6},
        {{1899, 12, 0, 29, 6, 0, 0, 0}, -1.25, 5},
        {{1900, 1, 0, 1, 12, 0, 0, 0}, 2.5, 1},
        {{100, 1, 0, 1, 0, 0, 0, 0}, -657434.0, 5},
        {{9999, 12, 0, 31, 23, 59, 59, 0}, 2958465.0 + 86399.0 / 86400, 5},
        {{2000, 2, 0, 29, 0, 0, 0, 0}, 36585.0, 2},
    };
    for (const Case& c : cases) {
        DATE date;
        ASSERT_TRUE(SystemTimeToVariantTime(c.time, date)) << c.date;
        EXPECT_DOUBLE_EQ(date, c.date);
        SYSTEMTIME back;
        ASSERT_TRUE(VariantTimeToSystemTime(date, back)) << c.date;
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        EXPECT_EQ(back.wHour, c.time.wHour);
        EXPECT_EQ(back.wMinute, c.time.wMinute);
        EXPECT_EQ(back.wSecond, c.time.wSecond);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.date;
    }
    SYSTEMTIME time;
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, time));
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, time));
    DATE date;
    EXPECT_FALSE(SystemTimeToVariantTime({2011, 13, 0, 1, 0, 0, 0, 0}, date));
    EXPECT_FALSE(SystemTimeToVariantTime({2011, 4, 0, 31, 0, 0, 0, 0}, date));
    // Years before 100 and hour 24 are refused, like the impossible month and day above.
    EXPECT_FALSE(SystemTimeToVariantTime({99, 1, 0, 1, 0, 0, 0, 0}, date));
    EXPECT_FALSE(SystemTimeToVariantTime({2011, 1, 0, 1, 24, 0, 0, 0}, date));
    // Half a second before midnight rounds into the next day.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.4 / 86400, time));
    EXPECT_EQ(time.wDay, 31);
    EXPECT_EQ(time.wHour, 0);
}

TEST(VariantCopy, ACopyOwnsItsArray)
{
    const BYTE bytes[] = {1, 2, 3};
    VARIANT source = MakeVariantBytes(bytes, sizeof bytes);
    VARIANT copy;
    ASSERT_EQ(VariantCopy(copy, source), S_OK);
    // Changing the source after the copy leaves the copy's bytes as they were, so the copy holds
    // its own elements.
    source.parray->elements[0].bVal = 9;
    EXPECT_EQ(VariantBytes(copy), (std::vector<BYTE>{1, 2, 3}));
    // A value that is not a byte array gives no bytes.
    EXPECT_EQ(VariantBytes(MakeVariantI4(1)), std::vector<BYTE>());
    ASSERT_EQ(VariantClear(copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_FALSE(copy.parray);
}

TEST(ComSupport, VariantAssignmentsKeepOrChangeTheType)
{
    _variant_t value(true);
    value = 5;
    // Assigning an integer to a boolean variant keeps VT_BOOL and converts the value: 5 becomes
    // VARIANT_TRUE and 0 VARIANT_FALSE.
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);
    value = static_cast<std::int16_t>(0);
    EXPECT_EQ(value.boolVal, VARIANT_FALSE);

    _variant_t error;
    error.vt = VT_ERROR;
    error = 7;
    // A VT_ERROR variant likewise keeps its type and takes the integer as its scode.
    EXPECT_EQ(error.vt, VT_ERROR);
    EXPECT_EQ(error.scode, 7);

    _variant_t text(u"x");
    text = 12;
    // A text variant takes the type of what is assigned: VT_I4 for an int, VT_I2 for a 16-bit
    // value.
    EXPECT_EQ(text.vt, VT_I4);
    EXPECT_EQ(text.lVal, 12);
    text = static_cast<std::int16_t>(3);
    EXPECT_EQ(text.vt, VT_I2);

    _variant_t converted;
    const _variant_t junk(u"junk");
    try {
        // A failed ChangeType throws _com_error carrying the HRESULT.
        converted.ChangeType(VT_I4, &junk);
        FAIL() << "no _com_error";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
    converted.ChangeType(VT_BSTR, &text);
    EXPECT_EQ(converted.bstrVal, u"3");
}

TEST(SafeArray, ElementsOfSeveralDimensionsAreAddressedFirstIndexFastest)
{
    // Each bound is an element count and a lower bound, so rows run 1 to 2 and columns -1 to 1,
    // making 2 × 3 = 6 elements.
    const SAFEARRAYBOUND bounds[] = {{2, 1}, {3, -1}};
    std::shared_ptr<SAFEARRAY> array = SafeArrayCreate(VT_BSTR, 2, bounds);
    ASSERT_TRUE(array);
    EXPECT_EQ(SafeArrayGetDim(*array), 2u);
    EXPECT_EQ(SafeArrayElementCount(*array), 6u);
    struct Bounds {
        ULONG dimension;
        HRESULT result;
        LONG lower, upper;
    };
    // Dimensions are numbered from 1; 0 and 3 fail with DISP_E_BADINDEX and leave lower and upper
    // at 0.
    for (const Bounds& c : {Bounds{1, S_OK, 1, 2}, Bounds{2, S_OK, -1, 1}, Bounds{0, DISP_E_BADINDEX, 0, 0},
                            Bounds{3, DISP_E_BADINDEX, 0, 0}}) {
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(*array, c.dimension, lower), c.result) << c.dimension;
        EXPECT_EQ(SafeArrayGetUBound(*array, c.dimension, upper), c.result) << c.dimension;
        EXPECT_EQ(std::make_pair(lower, upper), std::make_pair(c.lower, c.upper)) << c.dimension;
    }
    for (LONG column = -1; column <= 1; ++column)
        for (LONG row = 1; row <= 2; ++row) {
            const LONG indices[] = {row, column};
            ASSERT_EQ(SafeArrayPutElement(*array, indices, MakeVariantI4(row * 10 + column)), S_OK);
        }
    // Stored as text, the first index running fastest.
    EXPECT_EQ(array->elements[1].vt, VT_BSTR);
    // The offset is (row - 1) + 2 × (column + 1): element 1 is row 2, column -1, stored as 2 × 10
    // - 1 = 19, and element 2 is row 1, column 0, stored as 10.
    EXPECT_EQ(array->elements[1].bstrVal, u"19");
    EXPECT_EQ(array->elements[2].bstrVal, u"10");
    struct Get {
        LONG row, column;
        HRESULT result;
        std::u16string text;
    };
    for (const Get& c : {Get{2, 1, S_OK, u"21"}, Get{1, -1, S_OK, u"9"}, Get{3, 0, DISP_E_BADINDEX, u""},
                         Get{1, 2, DISP_E_BADINDEX, u""}, Get{0, -1, DISP_E_BADINDEX, u""}}) {
        const LONG indices[] = {c.row, c.column};
        VARIANT value;
        EXPECT_EQ(SafeArrayGetElement(*array, indices, value), c.result) << c.row << "," << c.column;
        EXPECT_EQ(value.bstrVal, c.text) << c.row << "," << c.column;
    }
    const LONG first[] = {1, -1};
    // Null has no text form, so it cannot be stored in a VT_BSTR array.
    EXPECT_EQ(SafeArrayPutElement(*array, first, MakeVariantNull()), DISP_E_TYPEMISMATCH);
}

TEST(SafeArray, CreationRefusesArraysWithoutDimensionsOrTooLarge)
{
    const SAFEARRAYBOUND empty[] = {{3, 0}, {0, 0}};
    const SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}};
    // Zero dimensions, or 0x10000 × 0x10000 = 2^32 elements, make creation return null.
    EXPECT_FALSE(SafeArrayCreate(VT_I4, 0, empty));
    EXPECT_FALSE(SafeArrayCreate(VT_I4, 2, huge));
    // A dimension without elements makes an empty array that keeps its bounds.
    std::shared_ptr<SAFEARRAY> none = SafeArrayCreate(VT_I4, 2, empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->elements.empty());
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(*none, 2, upper), S_OK);
    // A dimension of 0 elements from lower bound 0 has upper bound 0 + 0 - 1 = -1.
    EXPECT_EQ(upper, -1);
    std::shared_ptr<SAFEARRAY> variants = SafeArrayCreate(VT_VARIANT, 1, empty);
    ASSERT_TRUE(variants);
    // One dimension of 3 starts as 3 empty variants, so index 2 is the last valid one.
    EXPECT_EQ(variants->elements[0].vt, VT_EMPTY);
    const LONG index[] = {2};
    ASSERT_EQ(SafeArrayPutElement(*variants, index, MakeVariantR8(1.5)), S_OK);
    EXPECT_EQ(variants->elements[2].vt, VT_R8);
}

TEST(SafeArray, ALockedArrayIsNotClearedAndACopyIsIndependent)
{
    const SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
    VARIANT value;
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    // In this 2 × 2 array, index {1, 1} is offset 1 + 2 × 1 = 3, the element changed below.
    const LONG index[] = {1, 1};
    ASSERT_EQ(SafeArrayPutElement(*value.parray, index, MakeVariantBstr(u"x")), S_OK);
    ASSERT_EQ(SafeArrayLock(*value.parray), S_OK);
    ASSERT_EQ(SafeArrayLock(*value.parray), S_OK);

    std::shared_ptr<SAFEARRAY> copy;
    ASSERT_EQ(SafeArrayCopy(*value.parray, copy), S_OK);
    EXPECT_EQ(copy->locks, 0u);
    EXPECT_EQ(copy->bounds.size(), 2u);
    value.parray->elements[3].bstrVal = u"changed";
    VARIANT element;
    ASSERT_EQ(SafeArrayGetElement(*copy, index, element), S_OK);
    EXPECT_EQ(element.bstrVal, u"x");

    // Locks are counted: VariantClear is refused until both locks are undone, and a third unlock
    // fails with E_UNEXPECTED.
    EXPECT_EQ(VariantClear(value), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(*value.parray), S_OK);
    EXPECT_EQ(VariantClear(value), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(*value.parray), S_OK);
    EXPECT_EQ(SafeArrayUnlock(*value.parray), E_UNEXPECTED);
    EXPECT_EQ(VariantClear(value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}
