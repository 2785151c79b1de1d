// "getWmiData" and the WMI query engine: the boot time against uptime, the
// processes against ps, the options, the conversion of every kind of value,
// time-outs with a slow provider, and Resultant Set of Policy sessions with a
// provider of the test's own.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "GathererTestSupport.h"
#include "host/WmiQueries.h"
#include "platform/ComputerName.h"
#include "platform/Sddl.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/FixedTimeZone.h"
#include "support/LogCapture.h"
#include "support/WmiTestClasses.h"

using namespace ZorAgent;
using namespace ZorPlatform;

namespace HvaTest {
namespace {

// Namespace argument used by most queries below.
constexpr const wchar_t* CIMV2 = L"root\\cimv2";

// Holds whether GetWmiData answered, together with the result it filled; GetWmi returns it through
// a unique_ptr.
struct CWmiAnswer {
    bool answered = false;
    ZorRpc::CHostMetaDataQueryResult result;
};

std::unique_ptr<CWmiAnswer> GetWmi(const std::vector<wxString>& arguments)
{
    auto answer = std::make_unique<CWmiAnswer>();
    // The arguments are the namespace, the query, then any options.
    answer->answered = Gather(GetWmiData, arguments, answer->result);
    return answer;
}

std::string Narrow(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Identifiers are expected to begin with "\\\\" followed by this name.
std::string ThisComputer()
{
    return GetComputerName();
}

// "First" and "Second" after 100 ms, "Third" 600 ms later.
CWmiClassDefinition SlowClass()
{
    return ClassOf(u"Hva_SlowTest", {{u"Name", CIM_STRING}}, [](CWmiInstanceSink& sink) {
        // WaitUntilCancelled returns true when the query is cancelled within the wait. A cancel
        // before 100 ms yields nothing. A cancel during the 600 ms wait, such as a 300 ms timeout,
        // keeps "Third" from being indicated.
        if (sink.WaitUntilCancelled(std::chrono::milliseconds(100)))
            return;
        sink.Indicate({MakeVariantBstr(u"First")});
        sink.Indicate({MakeVariantBstr(u"Second")});
        if (!sink.WaitUntilCancelled(std::chrono::milliseconds(600)))
            sink.Indicate({MakeVariantBstr(u"Third")});
    });
}

// Sets vt and lets fill write the matching union member; other members are left untouched.
VARIANT Typed(VARTYPE type, void (*fill)(VARIANT&))
{
    VARIANT value;
    value.vt = type;
    fill(value);
    return value;
}

VARIANT Array(VARTYPE elementType, std::vector<VARIANT> elements)
{
    return MakeVariantArray(elementType, std::move(elements));
}

VARIANT Byte(BYTE value)
{
    VARIANT byte;
    byte.vt = VT_UI1;
    byte.bVal = value;
    return byte;
}

// Each byte becomes a VT_UI1 element of a VT_UI1 array, the form used for byte-array properties.
VARIANT Bytes(const std::vector<BYTE>& bytes)
{
    std::vector<VARIANT> elements;
    for (BYTE b : bytes)
        elements.push_back(Byte(b));
    return Array(VT_UI1, elements);
}

// In this VARIANT the punkVal member takes a shared_ptr, which is moved in.
VARIANT Object(std::shared_ptr<IUnknown> object)
{
    VARIANT value;
    value.vt = VT_UNKNOWN;
    value.punkVal = std::move(object);
    return value;
}

// A directory attribute kept as bytes, as an embedded Uint8Array object.
VARIANT ByteArrayObject(const std::vector<BYTE>& bytes)
{
    // The bytes go into a "value" property typed as a CIM_UINT8 array. Whether they become GUID,
    // SID or descriptor text depends on the property name, as the DS_ cases show.
    auto object = std::make_shared<CWmiObject>(u"Uint8Array", std::vector<std::u16string>());
    object->Put(u"value", Bytes(bytes), CIM_UINT8 | CIM_FLAG_ARRAY);
    return Object(object);
}

std::vector<BYTE> SidBytes(const char* text)
{
    std::vector<BYTE> sid;
    // A failed conversion is reported but does not stop the test; the vector is returned as it is.
    EXPECT_EQ(ConvertStringSidToSid(text, sid), ERROR_SUCCESS);
    return sid;
}

// A self-relative descriptor: owner BA, group SY, a DACL allowing everyone
// full file access.
std::vector<BYTE> DescriptorBytes()
{
    // "BA" (S-1-5-32-544) is 16 bytes, and "SY" and "WD" are 12 each. So aceSize = 8 + 12 = 20 and
    // aclSize = 28.
    const std::vector<BYTE> owner = SidBytes("BA"), group = SidBytes("SY"), everyone = SidBytes("WD");
    const size_t aceSize = 8 + everyone.size(), aclSize = 8 + aceSize;
    std::vector<BYTE> bytes = {1, 0, 0x04, 0x80};  // revision, DACL present, self-relative
    const auto put32 = [&bytes](size_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
    };
    // Header offsets: owner at 20, group after the owner (36), no SACL (0), and the DACL after the
    // group (48).
    put32(20);
    put32(20 + owner.size());
    put32(0);
    put32(20 + owner.size() + group.size());
    bytes.insert(bytes.end(), owner.begin(), owner.end());
    bytes.insert(bytes.end(), group.begin(), group.end());
    // ACL header: revision 2, size, and an ACE count of 1. Sizes are written as their low byte
    // only, which holds while they stay below 256.
    bytes.insert(bytes.end(), {2, 0, static_cast<BYTE>(aclSize), 0, 1, 0, 0, 0});
    // ACE header of type 0 (allowed) with no flags and its size, then the four-byte access mask,
    // then the SID.
    bytes.insert(bytes.end(), {0, 0, static_cast<BYTE>(aceSize), 0, 0xFF, 0x01, 0x1F, 0x00});
    bytes.insert(bytes.end(), everyone.begin(), everyone.end());
    return bytes;
}

// An IUnknown that is not a CWmiObject; its value is expected as "[WmiObject]".
class CForeignObject : public IUnknown {};

struct CValueCase {
    const char16_t* property;
    CIMTYPE type;
    VARIANT value;
    const char* text;  // null: not written
};

std::vector<CValueCase> ValueCases()
{
    // Embedded object: the quotes in Label must be escaped in the instance text, and the null
    // Empty property must be left out.
    auto part = std::make_shared<CWmiObject>(u"Hva_Part", std::vector<std::u16string>());
    part->Put(u"Label", MakeVariantBstr(u"a \"b\""), CIM_STRING);
    part->Put(u"Size", MakeVariantI4(5), CIM_UINT32);
    part->Put(u"Empty", MakeVariantNull(), CIM_STRING);
    std::vector<BYTE> guid = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                              0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Worked date: "20240115103000.250000+060" is 10:30:00.250 at 60 minutes east, so 09:30:00.250
    // UTC, giving 1705311000250 ms. "Carried" rounds .9996 s up into the next minute
    // (1705311060000). "Westward" is 04:30 at -300 minutes, also 09:30 UTC. Text that is not a
    // date is kept verbatim and gets no Friendly text.
    return {
        {u"Name", CIM_STRING, MakeVariantBstr(u"values"), "values"},
        {u"Moment", CIM_DATETIME, MakeVariantBstr(u"20240115103000.250000+060"), "1705311000250"},
        {u"Carried", CIM_DATETIME, MakeVariantBstr(u"20240115103059.999600+060"), "1705311060000"},
        {u"Westward", CIM_DATETIME, MakeVariantBstr(u"20240115043000.000000-300"), "1705311000000"},
        {u"NotADate", CIM_DATETIME, MakeVariantBstr(u"2024011510300*.******+***"), "2024011510300*.******+***"},
        {u"Signed8", CIM_SINT8, Typed(VT_I2, [](VARIANT& v) { v.iVal = 0x1FE; }), "-2"},
        {u"Unsigned8", CIM_UINT8, Byte(200), "200"},
        {u"Letter", CIM_CHAR16, Typed(VT_I2, [](VARIANT& v) { v.iVal = 'A'; }), "A"},
        {u"Count", CIM_UINT32, MakeVariantI4(42), "42"},
        {u"Huge", CIM_UINT64, MakeVariantBstr(u"18446744073709551615"), "18446744073709551615"},
        {u"Wide", CIM_SINT64, Typed(VT_I8, [](VARIANT& v) { v.llVal = -5000000000; }), "-5000000000"},
        {u"Third", CIM_REAL64, MakeVariantR8(1.0 / 3), "0.33333333333333"},
        {u"Money", CIM_UINT64, Typed(VT_CY, [](VARIANT& v) { v.cyVal = 12345678; }), "1234.5678"},
        {u"Flag", CIM_BOOLEAN, MakeVariantBool(true), "1"},
        {u"Nothing", CIM_STRING, MakeVariantNull(), nullptr},
        {u"NullByte", CIM_SINT8, MakeVariantNull(), nullptr},
        {u"Unset", CIM_STRING, VARIANT(), nullptr},
        {u"Sid", CIM_UINT8 | CIM_FLAG_ARRAY, Bytes({0x01, 0xAB, 0x00}), "01AB00"},
        {u"Numbers", CIM_UINT32 | CIM_FLAG_ARRAY,
         Array(VT_UI4, {Typed(VT_UI4, [](VARIANT& v) { v.ulVal = 1; }),
                        Typed(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; })}),
         "[1;-1]"},
        {u"Words", CIM_STRING | CIM_FLAG_ARRAY, Array(VT_BSTR, {MakeVariantBstr(u"a"), MakeVariantBstr(u"b")}),
         "[a;b]"},
        {u"Mixed", CIM_STRING | CIM_FLAG_ARRAY, Array(VT_VARIANT, {MakeVariantBstr(u"x"), MakeVariantI4(5)}),
         "[x;5]"},
        {u"Flags", CIM_BOOLEAN | CIM_FLAG_ARRAY, Array(VT_BOOL, {MakeVariantBool(true), MakeVariantBool(false)}),
         "[1;0]"},
        {u"Halves", CIM_REAL32 | CIM_FLAG_ARRAY, Array(VT_R4, {Typed(VT_R4, [](VARIANT& v) { v.fltVal = 0.5f; })}),
         "[0.5]"},
        {u"Cash", CIM_UINT64 | CIM_FLAG_ARRAY, Array(VT_CY, {Typed(VT_CY, [](VARIANT& v) { v.cyVal = 12345; })}),
         "[12345]"},
        {u"Epochs", CIM_DATETIME | CIM_FLAG_ARRAY,
         Array(VT_DATE, {Typed(VT_DATE, [](VARIANT& v) { v.date = DateFromUnixMillis(0); })}),
         "[Thu Jan  1 00:00:00 1970]"},
        {u"NoWords", CIM_STRING | CIM_FLAG_ARRAY, Array(VT_BSTR, {}), nullptr},
        {u"Untyped", CIM_STRING | CIM_FLAG_ARRAY, Array(VT_EMPTY, {MakeVariantBstr(u"x")}), nullptr},
        {u"Dispatches", CIM_OBJECT | CIM_FLAG_ARRAY, Array(VT_DISPATCH, {VARIANT()}), nullptr},
        {u"Scripted", CIM_STRING, Typed(VT_DISPATCH, [](VARIANT&) {}), nullptr},
        {u"NoObject", CIM_OBJECT, MakeVariantNull(), nullptr},
        {u"Foreign", CIM_OBJECT, Object(std::make_shared<CForeignObject>()), "[WmiObject]"},
        {u"Part", CIM_OBJECT, Object(part), "instance of Hva_Part\n{\n\tLabel = \"a \\\"b\\\"\";\n\tSize = 5;\n};"},
        {u"DS_objectGUID", CIM_OBJECT, ByteArrayObject(guid), "12345678-1234-5678-0102-030405060708"},
        {u"DS_objectSid", CIM_OBJECT, ByteArrayObject(SidBytes("S-1-5-32-544")), "S-1-5-32-544"},
        {u"DS_nTSecurityDescriptor", CIM_OBJECT, ByteArrayObject(DescriptorBytes()), "O:BAG:SYD:(A;;FA;;;WD)"},
        {u"DS_brokenSid", CIM_OBJECT, ByteArrayObject({1, 2}), "instance of Uint8Array\n{\n\tvalue = {1, 2};\n};"},
        {u"ds_memberSid", CIM_OBJECT, ByteArrayObject(SidBytes("S-1-1-0")),
         "instance of Uint8Array\n{\n\tvalue = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};\n};"},
    };
}

CWmiClassDefinition ValueClass(const std::vector<CValueCase>& cases)
{
    std::vector<std::pair<std::u16string, CIMTYPE>> properties;
    std::vector<VARIANT> values;
    for (const CValueCase& c : cases) {
        properties.emplace_back(c.property, c.type);
        values.push_back(c.value);
    }
    // Properties and values stay in the same order. The lambda holds its own copy of the values
    // and indicates one instance.
    return ClassOf(u"Hva_ValueTest", properties, [values](CWmiInstanceSink& sink) { sink.Indicate(values); });
}

// The local time of uptime -s ("YYYY-MM-DD HH:MM:SS") as seconds since 1970.
std::time_t UptimeSince()
{
    std::string output;
    EXPECT_EQ(RunProgram({"uptime", "-s"}, output), 0);
    std::tm local{};
    EXPECT_NE(strptime(output.c_str(), "%Y-%m-%d %H:%M:%S", &local), nullptr) << output;
    // -1 lets mktime decide whether daylight saving applies to the parsed local time.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// pid -> "ppid args" of every process that ps lists.
std::map<std::string, std::string> PsProcesses()
{
    std::string output;
    EXPECT_EQ(RunProgram({"ps", "-e", "-ww", "-o", "pid=,ppid=,args="}, output), 0);
    std::map<std::string, std::string> processes;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string pid, ppid, args;
        // std::ws drops the padding before the arguments, so args is the rest of the line, spaces
        // included.
        fields >> pid >> ppid >> std::ws;
        std::getline(fields, args);
        processes[pid] = ppid + " " + args;
    }
    return processes;
}

} // namespace

TEST(WmiQueries, TheBootTimeIsWhatUptimeSays)
{
    // A fixed POSIX zone two hours east of UTC, so the local-time texts differ from UTC ones.
    CFixedTimeZone zone("HVA-2");
    // __Path is selected but becomes the identifier, not an attribute. integrityFormat adds the
    // Friendly text beside the millisecond value.
    const auto integrity = GetWmi({CIMV2, wxS("select __Path,LastBootUpTime from Win32_OperatingSystem"),
                                   wxS("integrityFormat")});
    ASSERT_TRUE(integrity->answered);
    EXPECT_EQ(integrity->result.GetCommandVersion(), 1);
    ASSERT_EQ(integrity->result.m_HostMetaDatas.GetCount(), 1u);
    const ZorRpc::CHostMetaData* entry = *integrity->result.m_HostMetaDatas.begin();
    EXPECT_EQ(entry->GetType(), wxS("wmi"));
    // rfind at position 0 is a prefix check.
    EXPECT_EQ(Narrow(entry->GetIdentifier()).rfind("\\\\" + ThisComputer() + "\\root\\cimv2:Win32_OperatingSystem.Name=\"", 0),
              0u)
        << Narrow(entry->GetIdentifier());
    const auto attributes = AttributeMap(entry);
    ASSERT_EQ(attributes.size(), 2u);
    const long long bootMs = std::stoll(attributes.at("LastBootUpTime"));
    EXPECT_EQ(bootMs % 1000, 0);
    // uptime subtracts the uptime from the clock: its second may be the next one.
    EXPECT_NEAR(static_cast<double>(bootMs / 1000), static_cast<double>(UptimeSince()), 1.0);
    // The Friendly text is wxDateTime's default format of the millisecond value in local time.
    EXPECT_EQ(attributes.at("LastBootUpTimeFriendly"), Narrow(wxDateTime(wxLongLong(bootMs)).Format()));

    const auto plain = GetWmi({CIMV2, wxS("select __Path,LastBootUpTime from Win32_OperatingSystem")});
    ASSERT_EQ(plain->result.m_HostMetaDatas.GetCount(), 1u);
    // Without integrityFormat, the attribute holds the friendly text itself and no millisecond
    // value.
    EXPECT_EQ(AttributeMap(*plain->result.m_HostMetaDatas.begin()),
              (std::map<std::string, std::string>{{"LastBootUpTime", attributes.at("LastBootUpTimeFriendly")}}));

    long long booted = 0;
    ASSERT_TRUE(GetLastBootUpTime(booted));
    EXPECT_EQ(booted, bootMs);
}

TEST(WmiQueries, ProcessesAgreeWithPs)
{
    // Keeps one known process alive across both ps reads and the query.
    CChildProcess child({"sleep", "30"});
    const auto before = PsProcesses();
    // 60000 is the highest timeout used without clamping; 70000 is cut to 60 s in the options
    // test.
    const auto answer = GetWmi({CIMV2, wxS("select ProcessId,ParentProcessId,CommandLine from Win32_Process"),
                                wxS("timeout=60000")});
    const auto after = PsProcesses();
    ASSERT_TRUE(answer->answered);
    std::map<std::string, std::string> wmi;
    for (const ZorRpc::CHostMetaData* entry : answer->result.m_HostMetaDatas) {
        auto attributes = AttributeMap(entry);
        // Process identifiers use Handle with the process id.
        EXPECT_EQ(Narrow(entry->GetIdentifier()), "\\\\" + ThisComputer() + "\\root\\cimv2:Win32_Process.Handle=\"" +
                                                      attributes["ProcessId"] + "\"");
        wmi[attributes["ProcessId"]] = attributes["ParentProcessId"] + " " + attributes["CommandLine"];
    }
    size_t compared = 0;
    for (const auto& process : before) {
        const auto later = after.find(process.first);
        // Alive across both reads, and not a kernel thread or a zombie, whose
        // arguments ps makes up.
        if (later == after.end() || later->second != process.second || process.second.find(" [") != std::string::npos)
            continue;
        ASSERT_TRUE(wmi.count(process.first)) << process.first << " " << process.second;
        // ps shows an argument's control characters (another test's line
        // break) as something else.
        const std::string& line = wmi[process.first];
        if (std::any_of(line.begin(), line.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); }))
            continue;
        EXPECT_EQ(wmi[process.first], process.second) << process.first;
        ++compared;
    }
    // More than two comparisons ensure the check did not pass vacuously.
    EXPECT_GT(compared, 2u);
    EXPECT_TRUE(wmi.count(std::to_string(child.Pid())));
}

TEST(WmiQueries, TheOptionsAreReadByTheirPrefixes)
{
    // The slow class stays registered for this object's lifetime.
    CRegisteredClass slow(u"root\\cimv2", SlowClass());
    const struct {
        std::vector<wxString> options;
        bool answered;
        std::vector<std::string> names;
        const wchar_t* message;
    } cases[] = {
        {{wxS("timeout=0")}, true, {}, L"WMI query timeout value (0) out of range; using 1 msec."},
        {{wxS("timeout=70000")}, true, {"First", "Second", "Third"},
         L"WMI query timeout value (70000) out of range; using 60 sec."},
        {{wxS("timeout=soon")}, true, {"First", "Second", "Third"}, nullptr},
        {{wxS("timeout=-5")}, true, {"First", "Second", "Third"}, nullptr},
        // Objects that stop coming within the time: those that came are answered.
        {{wxS("timeout=300")}, true, {"First", "Second"}, nullptr},
        {{wxS("detailed"), wxS("timeout=300")}, true, {"First", "Second"}, nullptr},
        {{wxS("provider=rsoploggingmodeprovider")}, false, {},
         L"Unknown WMI provider specified: provider=rsoploggingmodeprovider"},
        {{wxS("timeout=70"), wxS("provider=Other")}, false, {}, L"Unknown WMI provider specified: provider=Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.options[0]));
        std::vector<wxString> arguments = {CIMV2, wxS("select * from Hva_SlowTest")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        CLogCapture log;
        const auto answer = GetWmi(arguments);
        EXPECT_EQ(answer->answered, c.answered);
        std::vector<std::string> names;
        for (const ZorRpc::CHostMetaData* entry : answer->result.m_HostMetaDatas)
            names.push_back(AttributeMap(entry)["Name"]);
        EXPECT_EQ(names, c.names);
        // Exactly one record when a message is expected, none otherwise; on a mismatch the last
        // text is printed.
        EXPECT_EQ(log.Records().size(), c.message ? 1u : 0u) << (log.Texts().empty() ? wxString() : log.Texts().back());
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message));
        }
    }
}

TEST(WmiQueries, DateTimesTakeTheSuffixOfTheIntegrityForm)
{
    CFixedTimeZone zone("UTC0");
    CRegisteredClass moments(u"root\\cimv2",
                             ClassOf(u"Hva_MomentTest", {{u"Name", CIM_STRING}, {u"Moment", CIM_DATETIME}},
                                     [](CWmiInstanceSink& sink) {
                                         sink.Indicate({MakeVariantBstr(u"one"),
                                                        MakeVariantBstr(u"20240115103000.250000+060")});
                                     }));
    const struct {
        std::vector<wxString> options;
        std::map<std::string, std::string> attributes;
    } cases[] = {
        {{}, {{"Name", "one"}, {"Moment", "Mon Jan 15 09:30:00 2024"}}},
        {{wxS("integrityFormat")},
         {{"Name", "one"}, {"Moment", "1705311000250"}, {"MomentFriendly", "Mon Jan 15 09:30:00 2024"}}},
        {{wxS("integrityFormat=")},
         {{"Name", "one"}, {"Moment", "1705311000250"}, {"MomentFriendly", "Mon Jan 15 09:30:00 2024"}}},
        {{wxS("integrityFormatText")},
         {{"Name", "one"}, {"Moment", "1705311000250"}, {"MomentFriendly", "Mon Jan 15 09:30:00 2024"}}},
        {{wxS("integrityFormat=T")},
         {{"Name", "one"}, {"Moment", "1705311000250"}, {"MomentT", "Mon Jan 15 09:30:00 2024"}}},
        {{wxS("other"), wxS("integrityFormat=Text")},
         {{"Name", "one"}, {"Moment", "1705311000250"}, {"MomentText", "Mon Jan 15 09:30:00 2024"}}},
    };
    for (const auto& c : cases) {
        std::vector<wxString> arguments = {CIMV2, wxS("select * from Hva_MomentTest")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto answer = GetWmi(arguments);
        ASSERT_EQ(answer->result.m_HostMetaDatas.GetCount(), 1u);
        EXPECT_EQ(AttributeMap(*answer->result.m_HostMetaDatas.begin()), c.attributes)
            << (c.options.empty() ? std::string() : Narrow(c.options.back()));
    }
}

TEST(WmiQueries, ValuesBecomeTextsAsVariantsWriteThem)
{
    CFixedTimeZone zone("UTC0");
    const std::vector<CValueCase> cases = ValueCases();
    CRegisteredClass values(u"root\\cimv2", ValueClass(cases));
    CLogCapture log;
    const auto answer = GetWmi({CIMV2, wxS("select * from Hva_ValueTest"), wxS("integrityFormat")});
    ASSERT_TRUE(answer->answered);
    ASSERT_EQ(answer->result.m_HostMetaDatas.GetCount(), 1u);
    const ZorRpc::CHostMetaData* entry = *answer->result.m_HostMetaDatas.begin();
    // The identifier's Name value comes from the "values" string.
    EXPECT_EQ(Narrow(entry->GetIdentifier()), "\\\\" + ThisComputer() + "\\root\\cimv2:Hva_ValueTest.Name=\"values\"");
    auto attributes = AttributeMap(entry);
    for (const CValueCase& c : cases) {
        const std::string name = Utf16ToUtf8(c.property);
        SCOPED_TRACE(name);
        if (c.text) {
            EXPECT_EQ(attributes[name], c.text);
        } else {
            EXPECT_EQ(attributes.count(name), 0u);
        }
        // Each case's name is erased, so only the extra attributes remain for the check below.
        attributes.erase(name);
    }
    // What remains are the texts that go with the date-times.
    EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"CarriedFriendly", "Mon Jan 15 09:31:00 2024"},
                                                              {"MomentFriendly", "Mon Jan 15 09:30:00 2024"},
                                                              {"WestwardFriendly", "Mon Jan 15 09:30:00 2024"}}));
    // The Dispatches array has element type VT_DISPATCH, which is 9, and is logged as unsupported.
    EXPECT_TRUE(log.Contains(wxS("Unsupported SAFEARRAY data type 9")));
}

TEST(WmiQueries, AConversionFailsOnlyForWhatCannotBeConverted)
{
    wxVariant variant;
    // Conversion fails for an array with VT_EMPTY elements and for a dispatch scalar, the cases
    // that leave no attribute.
    EXPECT_FALSE(ConvertWmiProperty(wxS("path"), wxS("Untyped"), CIM_STRING | CIM_FLAG_ARRAY,
                                    Array(VT_EMPTY, {MakeVariantBstr(u"x")}), variant));
    VARIANT dispatch;
    dispatch.vt = VT_DISPATCH;
    EXPECT_FALSE(ConvertWmiProperty(wxS("path"), wxS("Scripted"), CIM_STRING, dispatch, variant));
    ASSERT_TRUE(ConvertWmiProperty(wxS("path"), wxS("Moment"), CIM_DATETIME,
                                   MakeVariantBstr(u"20240115103000.250000+060"), variant));
    EXPECT_EQ(variant.GetName(), wxS("Moment"));
    // A date-time becomes a wxDateTime holding milliseconds since 1970: 09:30:00 UTC times 1000,
    // plus 250.
    EXPECT_EQ(variant.GetDateTime().GetValue().GetValue(),
              static_cast<long long>(UtcSeconds(2024, 1, 15, 9, 30, 0)) * 1000 + 250);

    ASSERT_TRUE(ConvertWmiProperty(wxS("path"), wxS("Sid"), CIM_UINT8 | CIM_FLAG_ARRAY, Bytes({0x01, 0xAB}), variant));
    // A byte array becomes a "memory" variant. It equals another with the same bytes, but not one
    // with different bytes or its hex text.
    EXPECT_EQ(variant.GetType(), wxS("memory"));
    wxVariant same(new wxVariantDataMemory("\x01\xAB", 2)), other(new wxVariantDataMemory("\x01\xAC", 2));
    EXPECT_TRUE(variant == same);
    EXPECT_FALSE(variant == other);
    EXPECT_FALSE(variant == wxVariant(wxS("01AB")));
}

TEST(WmiQueries, FailuresAreLoggedWithTheEngineText)
{
    const struct {
        wxString nameSpace;
        wxString query;
        const wchar_t* text;
    } cases[] = {
        {wxS("root\\nothing"), wxS("select * from Win32_Process"), L"Failed to connect to namespace root\\nothing"},
        {CIMV2, wxS("select"), L"Query 'select' failed for namespace root\\cimv2"},
        {CIMV2, wxS("select * from Win32_Nothing"), L"Query 'select * from Win32_Nothing' failed for namespace root\\cimv2"},
        {wxS("Computer"), wxS("select * from RSOP_Test"), L"Failed to get RsopLoggingModeProvider object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        CLogCapture log;
        // "Computer" together with the provider option runs the query in a policy session. No
        // RsopLoggingModeProvider class is registered here, so getting the provider fails.
        const bool rsop = c.nameSpace == wxS("Computer");
        std::vector<wxString> arguments = {c.nameSpace, c.query};
        if (rsop)
            arguments.push_back(wxS("provider=RsopLoggingModeProvider"));
        const auto answer = GetWmi(arguments);
        // Failures still count as answered, with no entries and one log line.
        EXPECT_TRUE(answer->answered);
        EXPECT_EQ(answer->result.m_HostMetaDatas.GetCount(), 0u);
        EXPECT_EQ(log.Count(c.text), 1u);

        wxString errorText;
        WmiQueryResults results;
        // Starts as true to show that a failure which is not a timeout resets it to false.
        bool timedOut = true;
        // The query returns a negative result, with the same text as the log.
        EXPECT_LT(RunWmiQuery(c.nameSpace, c.query, 1000, rsop, false, errorText, results, timedOut), 0);
        EXPECT_EQ(errorText, c.text);
        EXPECT_FALSE(timedOut);
    }
}

TEST(WmiQueries, RsopQueriesRunInASessionOfTheirOwn)
{
    std::vector<LONG> flags;
    std::vector<std::string> deleted;
    LONG created = 0;
    // The provider class has no instances, only the two methods, whose calls are recorded in the
    // locals above. Those locals are declared before the registration, so they outlive it.
    CWmiClassDefinition provider = ClassOf(u"RsopLoggingModeProvider", {{u"Name", CIM_STRING}}, nullptr);
    provider.methods = {
        {u"RsopCreateSession", {{u"flags", CIM_UINT32}},
         [&](const CWmiObject& in, CWmiObject& out) {
             VARIANT value;
             in.Get(u"flags", value);
             flags.push_back(value.lVal);
             // The session result comes from created, which lets the second part make creation
             // fail.
             out.Put(u"hResult", MakeVariantI4(created), CIM_SINT32);
             out.Put(u"ExtendedInfo", MakeVariantI4(5), CIM_UINT32);
             out.Put(u"nameSpace", MakeVariantBstr(u"\\\\.\\root\\rsop\\NS1"), CIM_STRING);
             return WBEM_S_NO_ERROR;
         }},
        {u"RsopDeleteSession", {{u"nameSpace", CIM_STRING}},
         [&](const CWmiObject& in, CWmiObject& out) {
             VARIANT value;
             in.Get(u"nameSpace", value);
             deleted.push_back(Utf16ToUtf8(value.bstrVal));
             out.Put(u"hResult", MakeVariantI4(0), CIM_SINT32);
             return WBEM_S_NO_ERROR;
         }},
    };
    CRegisteredClass rsop(u"root\\rsop", std::move(provider));
    CRegisteredClass policy(u"root\\rsop\\NS1\\Computer",
                            ClassOf(u"RSOP_HvaPolicy", {{u"Name", CIM_STRING}}, [](CWmiInstanceSink& sink) {
                                sink.Indicate({MakeVariantBstr(u"firewall")});
                            }));

    // The query runs in the namespace returned by the session with "\\Computer" added; the
    // identifier shows it without the "\\\\.\\" prefix.
    const auto answer = GetWmi({wxS("Computer"), wxS("select * from RSOP_HvaPolicy"),
                                wxS("provider=RsopLoggingModeProvider")});
    ASSERT_TRUE(answer->answered);
    EXPECT_EQ(Identifiers(answer->result),
              (std::vector<std::string>{"\\\\" + ThisComputer() + "\\root\\rsop\\NS1\\Computer:RSOP_HvaPolicy.Name=\"firewall\""}));
    // One session is created with flags 5 and deleted afterwards under the namespace it returned.
    EXPECT_EQ(flags, (std::vector<LONG>{5}));
    EXPECT_EQ(deleted, (std::vector<std::string>{"\\\\.\\root\\rsop\\NS1"}));

    // A session the provider refuses: its result and extended information.
    created = static_cast<LONG>(0x80070005);
    wxString errorText;
    WmiQueryResults results;
    bool timedOut = false;
    // A failing hResult becomes the call's return value. ExtendedInfo 5 is written in hex as 0x5.
    EXPECT_EQ(RunWmiQuery(wxS("Computer"), wxS("select * from RSOP_HvaPolicy"), 1000, true, false, errorText, results,
                          timedOut),
              static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(errorText, wxS("RsopCreateSession() failed, ExtendedInfo is 0x5"));
    EXPECT_TRUE(results.empty());
    // Still one deletion: a session that failed to be created is not deleted.
    EXPECT_EQ(deleted.size(), 1u);
}

TEST(WmiQueries, TheLegacySecurityCenterIsNotThere)
{
    const GUID product{};
    // This host does not count as that workstation, so the legacy product update does nothing.
    EXPECT_FALSE(IsWindowsXPSP2Workstation());
    EXPECT_EQ(UpdateLegacyFirewallProduct(product, wxS("Quellmark Inc."), wxS("Quellmark Halvane 7"), wxS("/opt/x"), true),
              S_FALSE);
    // An empty product name is rejected as an invalid argument instead of being skipped.
    EXPECT_EQ(UpdateLegacyFirewallProduct(product, wxS("Quellmark Inc."), wxEmptyString, wxS("/opt/x"), true),
              E_INVALIDARG);
}

} // namespace HvaTest
