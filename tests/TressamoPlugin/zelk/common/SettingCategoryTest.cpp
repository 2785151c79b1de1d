// Setting categories: values by name and by field ID, the typed getters and
// their size protocol, and the stream form in a message buffer.
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WideText.h"
#include "support/HexBytes.h"
#include "support/PlainSettingCategory.h"
#include "zelk/common/util_cfg_ConfigurationSetting.h"

using namespace ZorPlatform;

namespace {

using HvaTest::CPlainCategory;

// A category that publishes a field table.
class CTableCategory : public CPlainCategory {
public:
    // The field IDs that EnumFields publishes; 0x2A and 0x99 are not among them, which the failure
    // checks below rely on.
    static constexpr DWORD NAME = 0x10;
    static constexpr DWORD COUNT = 0x11;
    static constexpr DWORD STAMP = 0x12;
    static constexpr DWORD DATA = 0x13;
    static constexpr DWORD ENABLED = 0x14;

    // Each field's value is read by name at the time of the walk and reported as unchanged. The
    // walk stops as soon as the callback returns false.
    void EnumFields(CFieldInfoCallback& callback) override
    {
        const std::pair<DWORD, const char16_t*> fields[] = {
            {NAME, u"Name"}, {COUNT, u"Count"}, {STAMP, u"Stamp"}, {DATA, u"Data"}, {ENABLED, u"Enabled"}};
        for (const auto& [id, name] : fields) {
            CVar value;
            GetValue(std::u16string(name), &value);
            if (!callback.OnField(id, name, value, false))
                return;
        }
    }
};

struct CEntry {
    CVar value;
    bool changed;
};

std::map<std::u16string, CEntry> Entries(CCfgSettingCategoryBase& category)
{
    // Keyed by name, so the map holds one entry per distinct name. Each value must come with
    // VALUE_FIELD_ID.
    struct CCollect : CCfgSettingCategoryBase::CFieldInfoCallback {
        std::map<std::u16string, CEntry> entries;
        std::vector<std::u16string> order;
        bool OnField(DWORD fieldId, const std::u16string& name, const CVar& value, bool changed) override
        {
            EXPECT_EQ(fieldId, CCfgSettingCategoryBase::VALUE_FIELD_ID);
            entries[name] = CEntry{value, changed};
            return false;  // asks to stop; the walk goes on
        }
    } collect;
    category.EnumValues(collect);
    return collect.entries;
}

// Keeps the names in the order EnumValues visits them, which the order checks below depend on.
std::vector<std::u16string> Names(CCfgSettingCategoryBase& category)
{
    struct CNames : CCfgSettingCategoryBase::CFieldInfoCallback {
        std::vector<std::u16string> names;
        bool OnField(DWORD, const std::u16string& name, const CVar&, bool) override
        {
            names.push_back(name);
            return true;
        }
    } names;
    category.EnumValues(names);
    return names.names;
}

std::string Bytes(const CIPCMsgBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

// Writes 32 bits through ulVal and then sets the type, so narrower types see the low 16 bits:
// Typed(VT_I2, 0xFFFE) reads as -2.
CVar Typed(VARTYPE type, std::uint32_t bits)
{
    CVar value;
    value.vt = type;
    value.ulVal = bits;
    return value;
}

// Builds a string value and relabels its type, to produce VT_LPSTR and VT_LPWSTR values.
CVar Text(VARTYPE type, const char16_t* text)
{
    CVar value(text);
    value.vt = type;
    return value;
}

// std::tm counts years from 1900 and months from 0, so 2011-08-25 is tm_year 111, tm_mon 7.
CVar DateOf(int year, int month, int day, int hour, int minute, int second)
{
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    CVar date;
    EXPECT_TRUE(date.FromTm(time));
    return date;
}

std::string Describe(const CVar& value)
{
    // Gives "type:text", e.g. "3:12" for a VT_I4 holding 12.
    return std::to_string(value.vt) + ":" + Utf16ToUtf8(value.ToWString());
}

} // namespace

TEST(SettingCategory, EveryTypeTravelsAsTheStreamFormMapsIt)
{
    struct Row {
        const char16_t* name;
        CVar value;
        VARTYPE readType;
        std::string readText;
    };
    const std::vector<BYTE> bytes = {0, 1, 0xFE};
    // The read type shows the stream mapping: VT_UI2 reads as VT_I2, and VT_UI4, VT_INT and
    // VT_UINT read as VT_I4. Narrow and wide strings both read as VT_BSTR, and a double reads as
    // VT_EMPTY. The bits are kept, so an unsigned 0xFFFF reads as -1.
    const Row rows[] = {
        {u"i2", Typed(VT_I2, 0xFFFE), VT_I2, "-2"},
        {u"ui2", Typed(VT_UI2, 0xFFFF), VT_I2, "-1"},
        {u"i4", Typed(VT_I4, 0xFFFFFFF9u), VT_I4, "-7"},
        {u"ui4", Typed(VT_UI4, 0xFFFFFFFFu), VT_I4, "-1"},
        {u"int", Typed(VT_INT, 123), VT_I4, "123"},
        {u"uint", Typed(VT_UINT, 456), VT_I4, "456"},
        {u"date", DateOf(2011, 8, 25, 14, 13, 47), VT_DATE, "2011-08-25 14:13:47"},
        {u"bstr", CVar(u"t\u00e9xt"), VT_BSTR, "t\xc3\xa9xt"},
        {u"lpstr", Text(VT_LPSTR, u"narrow"), VT_BSTR, "narrow"},
        {u"lpwstr", Text(VT_LPWSTR, u"wide"), VT_BSTR, "wide"},
        {u"true", CVar(true), VT_BOOL, "True"},
        {u"false", CVar(false), VT_BOOL, "False"},
        {u"bytes", CVar(bytes), VT_ARRAY | VT_UI1, ""},
        {u"double", CVar(static_cast<const VARIANT&>(MakeVariantR8(2.5))), VT_EMPTY, ""},
    };
    for (bool modified : {true, false}) {
        CPlainCategory source;
        // Setting the values marks the source modified, which the copy then reports in the first
        // pass.
        for (const Row& row : rows)
            source.SetValue(row.name, row.value, true);
        if (!modified) {
            // Reading takes the flag from the buffer: a category that holds values unmodified.
            CIPCMsgBuffer unmodified;
            // The buffer holds only a false modified flag and a zero count. The source loses its
            // modified mark but keeps every value and each value's changed flag, as the last check
            // in the loop shows.
            unmodified << false << static_cast<std::int32_t>(0);
            source.Deserialize(unmodified);
        }
        CIPCMsgBuffer buffer;
        source.Serialize(buffer);
        CPlainCategory copy;
        // Deserializing takes the modified flag from the stream and marks every value it reads as
        // unchanged.
        copy.Deserialize(buffer);
        EXPECT_EQ(buffer.ReadPos(), buffer.Size());
        EXPECT_EQ(copy.IsModified(), modified);

        const std::map<std::u16string, CEntry> entries = Entries(copy);
        ASSERT_EQ(entries.size(), std::size(rows));
        for (const Row& row : rows) {
            const CEntry& entry = entries.at(row.name);
            EXPECT_FALSE(entry.changed) << Utf16ToUtf8(row.name);
            EXPECT_EQ(entry.value.vt, row.readType) << Utf16ToUtf8(row.name);
            // Byte arrays have no text form to compare, so they are checked by their bytes after
            // the loop.
            if (row.readType != (VT_ARRAY | VT_UI1)) {
                EXPECT_EQ(Utf16ToUtf8(entry.value.ToWString()), row.readText) << Utf16ToUtf8(row.name);
            }
        }
        EXPECT_EQ(entries.at(u"bytes").value.ToBytes(), bytes);
        EXPECT_TRUE(Entries(source).at(u"i2").changed);
    }
}

TEST(SettingCategory, StreamBytesOfAnEmptyAndAnUnknownType)
{
    CPlainCategory empty;
    CIPCMsgBuffer emptyBuffer;
    empty.Serialize(emptyBuffer);
    // An empty category writes a 4-byte modified flag and a 4-byte count, both 0.
    EXPECT_EQ(Bytes(emptyBuffer), std::string(8, '\0'));

    CPlainCategory real;
    real.SetValue(u"r", CVar(static_cast<const VARIANT&>(MakeVariantR8(1.5))), false);
    CIPCMsgBuffer buffer;
    real.Serialize(buffer);
    // Flag 1 (setting a value made the category modified), count 1, and the name "r" as a 4-byte
    // string item. Then comes the 2-byte type 5, with no value bytes after it.
    EXPECT_EQ(Bytes(buffer), HvaTest::FromHex("01000000 01000000 04000000 7200 0000 0500"));
    CPlainCategory copy;
    copy.Deserialize(buffer);
    CVar value;
    ASSERT_TRUE(copy.GetValue(u"r", &value));
    // The copy keeps the name but reads the unknown type as an empty value.
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(SettingCategory, NamesCompareWithoutCaseInTheRunTimeOrder)
{
    CPlainCategory category;
    // Names match without case: "Id" replaces the value and changed flag stored under "ID", while
    // the first spelling stays the name, as the order check below shows.
    category.SetValue(u"ID", CVar(1), true);
    category.SetValue(u"Id", CVar(2), false);
    CVar value;
    ASSERT_TRUE(category.GetValue(u"id", &value));
    EXPECT_EQ(value.lVal, 2);
    const std::map<std::u16string, CEntry> entries = Entries(category);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries.begin()->second.changed);

    // The run-time folds to lower case, so "_" sorts before letters.
    for (const char16_t* name : {u"b", u"Aa", u"A_b", u"a0"})
        category.SetValue(name, CVar(0), false);
    // Lower-cased, '0' (48) sorts before '_' (95), which sorts before 'a' (97), so "a0" < "a_b" <
    // "aa" < "b" < "id".
    EXPECT_EQ(Names(category), (std::vector<std::u16string>{u"a0", u"A_b", u"Aa", u"b", u"ID"}));

    EXPECT_FALSE(category.GetValue(u"missing", &value));
    // A null output pointer fails even for a stored name.
    EXPECT_FALSE(category.GetValue(u"b", static_cast<CVar*>(nullptr)));
}

TEST(SettingCategory, RemovingLeavesTheModifiedMark)
{
    CPlainCategory category;
    CIPCMsgBuffer unmodified;
    // A false modified flag and one entry named "Keep", followed by type 3 (VT_I4) and the value 9
    // as 4 bytes.
    unmodified << false << static_cast<std::int32_t>(1) << u"Keep";
    const BYTE i4[] = {3, 0, 9, 0, 0, 0};
    unmodified.Append(i4, sizeof i4);
    category.Deserialize(unmodified);
    ASSERT_FALSE(category.IsModified());
    // Removing an absent name does nothing, and "KEEP" removes "Keep" without regard to case.
    // Neither removal sets the modified mark.
    category.RemoveValue(u"absent");
    category.RemoveValue(u"KEEP");
    EXPECT_TRUE(Names(category).empty());
    EXPECT_FALSE(category.IsModified());
}

TEST(SettingCategory, FieldIdsResolveThroughTheFieldTable)
{
    CTableCategory table;
    // Each ID is turned into a name through EnumFields, and the value is stored under that name.
    // An ID not in the table is refused.
    EXPECT_TRUE(table.SetValue(CTableCategory::NAME, u"abc"));
    EXPECT_TRUE(table.SetValue(CTableCategory::COUNT, static_cast<std::int32_t>(12)));
    EXPECT_TRUE(table.SetValue(CTableCategory::ENABLED, true));
    EXPECT_TRUE(table.SetValue(CTableCategory::DATA, static_cast<const BYTE*>(nullptr), 0));
    EXPECT_FALSE(table.SetValue(0x99, u"nowhere"));
    EXPECT_EQ(table.GetFieldName(CTableCategory::COUNT), u"Count");
    EXPECT_EQ(table.GetFieldName(0x99), u"");
    // 3 is VT_I4, the type the 32-bit count was stored with.
    EXPECT_EQ(Describe(table.GetFieldValue(CTableCategory::COUNT)), "3:12");
    table.SetFieldValue(CTableCategory::NAME, CVar(u"new"));
    std::u16string text;
    ASSERT_TRUE(table.GetString(CTableCategory::NAME, text));
    EXPECT_EQ(text, u"new");

    struct Case {
        bool set;
        int line;
    };
    // Each case expects the exception from a different source line: 101 for reading and 119 for
    // writing.
    for (const Case& c : {Case{false, 101}, Case{true, 119}}) {
        try {
            if (c.set)
                table.SetFieldValue(0x2A, CVar(1));
            else
                table.GetFieldValue(0x2A);
            ADD_FAILURE() << "no exception";
        } catch (const CCfgException& e) {
            // The exception carries the missing ID, prints it in hex in its text, and has an empty
            // message, so its description starts with ", (2)".
            EXPECT_EQ(e.GetCode(), CCfgException::NO_SUCH_FIELD);
            EXPECT_EQ(e.FieldId(), 0x2Au);
            EXPECT_EQ(e.GetCodeText(), u"Field ID 0x0000002a is not exist.");
            EXPECT_EQ(e.GetDescription(),
                      u", (2), [util_cfg_ConfigurationSetting.cpp|" + Utf8ToUtf16(std::to_string(c.line)) + u"]");
        }
    }

    // Without a field table, ID 3 names the last value in name order, any other ID none.
    CPlainCategory plain;
    // Without a field table the names sort as "first", "second", so VALUE_FIELD_ID resolves to
    // "second".
    plain.SetValue(u"first", CVar(1), false);
    plain.SetValue(u"second", CVar(2), false);
    EXPECT_EQ(plain.GetFieldName(CCfgSettingCategoryBase::VALUE_FIELD_ID), u"second");
    EXPECT_EQ(plain.GetFieldName(4), u"");
    // The int16 is stored as VT_I2 (type 2) under "second".
    EXPECT_TRUE(plain.SetValue(CCfgSettingCategoryBase::VALUE_FIELD_ID, static_cast<std::int16_t>(7)));
    EXPECT_EQ(Describe(plain.GetFieldValue(CCfgSettingCategoryBase::VALUE_FIELD_ID)), "2:7");
}

TEST(SettingCategory, CallerBuffersFollowTheSizeProtocol)
{
    CTableCategory table;
    table.SetValue(CTableCategory::NAME, u"abc");
    char16_t wide[8] = {};
    std::int32_t count = 0;
    // A null buffer asks for the size: "abc" needs 4 units with the NUL.
    ASSERT_TRUE(table.GetValue(CTableCategory::NAME, static_cast<char16_t*>(nullptr), &count));
    EXPECT_EQ(count, 4);
    count = 3;
    // A count of 3 is too small: the call fails, leaves the count as it was, and writes nothing.
    EXPECT_FALSE(table.GetValue(CTableCategory::NAME, wide, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(wide[0], 0);
    count = 8;
    // With room, the count comes back as the units written, NUL included.
    ASSERT_TRUE(table.GetValue(CTableCategory::NAME, wide, &count));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::u16string(wide), u"abc");

    table.SetValue(CTableCategory::NAME, "\xc3\xa9t\xc3\xa9");
    char narrow[8] = {};
    count = 0;
    ASSERT_TRUE(table.GetValue(CTableCategory::NAME, static_cast<char*>(nullptr), &count));
    // The UTF-8 text is 5 bytes plus the NUL.
    EXPECT_EQ(count, 6);
    count = 8;
    ASSERT_TRUE(table.GetValue(CTableCategory::NAME, narrow, &count));
    EXPECT_STREQ(narrow, "\xc3\xa9t\xc3\xa9");

    // A value that is not text reads as its text.
    table.SetValue(CTableCategory::COUNT, static_cast<std::int32_t>(-12));
    std::u16string text;
    ASSERT_TRUE(table.GetValue(CTableCategory::COUNT, text));
    EXPECT_EQ(text, u"-12");

    const BYTE bytes[] = {1, 2, 3};
    table.SetValue(CTableCategory::DATA, bytes, 3);
    BYTE out[4] = {9, 9, 9, 9};
    count = 2;
    // 2 bytes cannot hold the 3 stored bytes, so the call fails.
    EXPECT_FALSE(table.GetValue(CTableCategory::DATA, out, &count));
    count = 4;
    ASSERT_TRUE(table.GetValue(CTableCategory::DATA, out, &count));
    // Only the 3 stored bytes are copied; out[3] keeps its 9.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{1, 2, 3, 9}));

    // Zero bytes store an empty array; a non-null buffer receives nothing.
    table.SetValue(CTableCategory::DATA, bytes, 0);
    count = 4;
    ASSERT_TRUE(table.GetValue(CTableCategory::DATA, out, &count));
    // The empty array sets the count to 0 and leaves out untouched.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out[0], 1);
    // Any other type has no bytes.
    count = 4;
    ASSERT_TRUE(table.GetValue(CTableCategory::NAME, out, &count));
    EXPECT_EQ(count, 0);
    // STAMP was never set, so the call fails; a null count pointer fails too.
    EXPECT_FALSE(table.GetValue(CTableCategory::STAMP, out, &count));
    EXPECT_FALSE(table.GetValue(CTableCategory::NAME, out, nullptr));
}

TEST(SettingCategory, TypedGettersCoerce)
{
    CTableCategory table;
    table.SetValue(CTableCategory::NAME, u" 40000 ");
    LONG number = 0;
    // The spaces around the number are accepted, giving 40000.
    ASSERT_TRUE(table.GetValue(CTableCategory::NAME, &number));
    EXPECT_EQ(number, 40000);
    std::int16_t shortNumber = 0;
    try {
        // 40000 is beyond the int16 range, so the coercion throws DISP_E_OVERFLOW instead of
        // returning false.
        table.GetValue(CTableCategory::NAME, &shortNumber);
        ADD_FAILURE() << "no _com_error";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_OVERFLOW);
    }
    bool flag = false;
    // The text converts to a nonzero number and so reads as true.
    ASSERT_TRUE(table.GetValue(CTableCategory::NAME, &flag));
    EXPECT_TRUE(flag);
    table.SetValue(CTableCategory::ENABLED, false);
    ASSERT_TRUE(table.GetValue(CTableCategory::ENABLED, &number));
    EXPECT_EQ(number, 0);
    // A null output pointer fails even for a stored value.
    EXPECT_FALSE(table.GetValue(CTableCategory::ENABLED, static_cast<bool*>(nullptr)));
    EXPECT_FALSE(table.GetValue(CTableCategory::STAMP, &flag));

    std::tm stamp{};
    // tm_year 111 and tm_mon 7 make 2011-08-25, at 14:00.
    stamp.tm_year = 111;
    stamp.tm_mon = 7;
    stamp.tm_mday = 25;
    stamp.tm_hour = 14;
    stamp.tm_wday = 6;  // ignored: the date tells the weekday
    ASSERT_TRUE(table.SetValue(CTableCategory::STAMP, stamp));
    std::tm back{};
    ASSERT_TRUE(table.GetValue(CTableCategory::STAMP, &back));
    EXPECT_EQ(back.tm_year, 111);
    EXPECT_EQ(back.tm_mon, 7);
    EXPECT_EQ(back.tm_mday, 25);
    EXPECT_EQ(back.tm_hour, 14);
    // Reading back leaves the weekday and day of year at 0 and sets tm_isdst to -1.
    EXPECT_EQ(back.tm_wday, 0);
    EXPECT_EQ(back.tm_yday, 0);
    EXPECT_EQ(back.tm_isdst, -1);
    stamp.tm_mon = 12;
    // Month 12 is outside tm_mon's range of 0 to 11, so the date is refused.
    EXPECT_FALSE(table.SetValue(CTableCategory::STAMP, stamp));
    EXPECT_FALSE(table.GetValue(CTableCategory::STAMP, static_cast<std::tm*>(nullptr)));
}

TEST(SettingCategory, ACutBufferThrowsAndKeepsTheEntriesBeforeIt)
{
    CPlainCategory source;
    source.SetValue(u"a", CVar(1), false);
    source.SetValue(u"b", CVar(u"second"), false);
    source.SetValue(u"c", CVar(u"third"), false);
    CIPCMsgBuffer buffer;
    source.Serialize(buffer);
    const std::string bytes = Bytes(buffer);
    // Cut inside the third value's text.
    CIPCMsgBuffer cut(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size() - 3));
    CPlainCategory copy;
    copy.SetValue(u"kept", CVar(9), false);
    EXPECT_THROW(copy.Deserialize(cut), CIPCMsgBufferException);
    // Entries read before the failure stay, alongside the one already present, so Deserialize does
    // not clear the category first.
    EXPECT_EQ(Names(copy), (std::vector<std::u16string>{u"a", u"b", u"kept"}));

    // A date whose stored fields make no date reads as an empty value.
    CIPCMsgBuffer badDate;
    // A modified flag, one entry "d" and type 7 (VT_DATE), followed by nine int32 fields in
    // std::tm order. These are seconds, minutes, hours, day 31, month 1, year 111, then weekday,
    // day of year and isdst.
    badDate << true << static_cast<std::int32_t>(1) << u"d";
    const BYTE type[] = {7, 0};
    badDate.Append(type, 2);
    for (std::int32_t field : {0, 0, 0, 31, 1, 111, 0, 0, -1})  // 31 February
        badDate << field;
    CPlainCategory dates;
    dates.Deserialize(badDate);
    CVar value;
    ASSERT_TRUE(dates.GetValue(u"d", &value));
    // The impossible date does not throw; the entry is kept under its name as an empty value.
    EXPECT_EQ(value.vt, VT_EMPTY);
}
