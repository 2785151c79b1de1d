// The WMI stand-in: its namespaces, query errors, conditions and projection
// over real processes, the Win32 classes against the system's own programs
// (uname, hostname, free, ip), services of the platform's records, and the
// per-object time-out with a slow provider of the test's own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/ComputerName.h"
#include "platform/Services.h"
#include "platform/Utf16.h"
#include "platform/Wmi.h"
#include "platform/WmiClasses.h"
#include "support/ChildProcess.h"
#include "support/FixedTimeZone.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using HvaTest::RunProgram;

namespace {

using Objects = std::vector<std::shared_ptr<CWmiObject>>;

// Clears the list first, so a failed connect or query returns no objects. Each Next call waits at
// most timeoutMs. The loop stops on the first code other than WBEM_S_NO_ERROR, and that code is
// returned, with WBEM_S_FALSE as the normal end.
HRESULT Query(const std::u16string& nameSpace, const std::string& wql, Objects& objects, LONG timeoutMs = 10000)
{
    objects.clear();
    std::unique_ptr<CWmiServices> services;
    HRESULT result = CWmiServices::Connect(nameSpace, services);
    if (result != WBEM_S_NO_ERROR)
        return result;
    std::unique_ptr<CWmiEnumerator> enumerator;
    result = services->ExecQuery(u"WQL", Utf8ToUtf16(wql), WBEM_FLAG_FORWARD_ONLY, enumerator);
    if (result != WBEM_S_NO_ERROR)
        return result;
    std::shared_ptr<CWmiObject> object;
    while ((result = enumerator->Next(timeoutMs, object)) == WBEM_S_NO_ERROR)
        objects.push_back(object);
    return result;
}

Objects Cimv2(const std::string& wql)
{
    Objects objects;
    // The test fails unless enumeration ran to its normal end. Whatever was collected is still
    // returned.
    EXPECT_EQ(Query(u"root\\cimv2", wql, objects), WBEM_S_FALSE) << wql;
    return objects;
}

// A property's value as text; "<null>" for a null one, "<none>" when missing.
std::string Value(const CWmiObject& object, const char16_t* name)
{
    VARIANT value;
    if (object.Get(name, value) != WBEM_S_NO_ERROR)
        return "<none>";
    if (value.vt == VT_NULL)
        return "<null>";
    BSTR text;
    // Values that are not null are rendered by VariantToText; "<?>" marks a value it could not
    // render.
    return VariantToText(value, text) == S_OK ? Utf16ToUtf8(text) : "<?>";
}

std::string Output(const std::vector<std::string>& command)
{
    std::string output;
    EXPECT_EQ(RunProgram(command, output), 0) << command[0];
    // Trailing newlines are stripped so that single-line program output compares with a property
    // value.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// A class whose instances come slowly: "First" and "Second" after 100 ms,
// "Third" one second later; the provider stops early when the caller goes.
CWmiClassDefinition SlowClass()
{
    CWmiClassDefinition definition;
    definition.name = u"Hva_SlowTest";
    definition.key = u"Name";
    definition.properties = {{u"Name", CIM_STRING}};
    // The lambda runs once per query. WaitUntilCancelled returns true once the consumer is gone,
    // which lets the provider return early.
    definition.enumerate = [](CWmiInstanceSink& sink) {
        if (sink.WaitUntilCancelled(std::chrono::milliseconds(100)))
            return;
        sink.Indicate({MakeVariantBstr(u"First")});
        sink.Indicate({MakeVariantBstr(u"Second")});
        if (!sink.WaitUntilCancelled(std::chrono::seconds(1)))
            sink.Indicate({MakeVariantBstr(u"Third")});
    };
    return definition;
}

} // namespace

TEST(Wmi, ConnectsToItsNamespacesOnThisComputer)
{
    // The machine's own name must be accepted as a server name, just like "." and "localhost".
    const std::u16string computer = Utf8ToUtf16(GetComputerName());
    const struct {
        std::u16string path;
        HRESULT result;
        const char16_t* nameSpace;
    } cases[] = {
        {u"root\\cimv2", WBEM_S_NO_ERROR, u"root\\cimv2"},
        {u"ROOT\\CIMV2", WBEM_S_NO_ERROR, u"root\\cimv2"},
        {u"\\\\.\\root\\SecurityCenter", WBEM_S_NO_ERROR, u"root\\SecurityCenter"},
        {u"\\\\localhost\\ROOT\\RSOP", WBEM_S_NO_ERROR, u"root\\rsop"},
        {u"\\\\" + computer + u"\\root\\cimv2", WBEM_S_NO_ERROR, u"root\\cimv2"},
        {u"\\\\elsewhere.example\\root\\cimv2", WBEM_E_INVALID_NAMESPACE, nullptr},
        {u"\\\\.", WBEM_E_INVALID_NAMESPACE, nullptr},
        {u"root\\default", WBEM_E_INVALID_NAMESPACE, nullptr},
        {u"", WBEM_E_INVALID_NAMESPACE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        std::unique_ptr<CWmiServices> services;
        // ASSERT ends the loop at the first wrong code. NameSpace is read only for accepted cases,
        // where it must give the canonical spelling, so "ROOT\RSOP" yields "root\rsop".
        ASSERT_EQ(CWmiServices::Connect(c.path, services), c.result);
        if (c.nameSpace) {
            EXPECT_EQ(services->NameSpace(), c.nameSpace);
        }
    }
}

TEST(Wmi, RefusesQueriesItCannotAnswer)
{
    const struct {
        const char16_t* nameSpace;
        const char16_t* language;
        const char* query;
        HRESULT result;
    } cases[] = {
        {u"root\\cimv2", u"SQL", "select * from Win32_Process", WBEM_E_INVALID_QUERY_TYPE},
        {u"root\\cimv2", u"wql", "select * from Win32_Nothing", WBEM_E_INVALID_CLASS},
        {u"root\\cimv2", u"WQL", "select Nothing from Win32_Process", WBEM_E_INVALID_QUERY},
        {u"root\\cimv2", u"WQL", "select * from Win32_Process where Nothing = 1", WBEM_E_INVALID_QUERY},
        {u"root\\cimv2", u"WQL", "select * from", WBEM_E_INVALID_QUERY},
        {u"root\\SecurityCenter", u"WQL", "select * from FirewallProduct", WBEM_E_INVALID_CLASS},
        {u"root\\rsop", u"WQL", "select * from RsopLoggingModeProvider", WBEM_E_INVALID_CLASS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::unique_ptr<CWmiServices> services;
        ASSERT_EQ(CWmiServices::Connect(c.nameSpace, services), WBEM_S_NO_ERROR);
        std::unique_ptr<CWmiEnumerator> enumerator;
        // The language name matches in any case, so "wql" passes and fails only on the unknown
        // class. Every refusal must leave the enumerator empty.
        EXPECT_EQ(services->ExecQuery(c.language, Utf8ToUtf16(c.query), 0, enumerator), c.result);
        EXPECT_FALSE(enumerator);
    }
    std::unique_ptr<CWmiServices> rsop;
    ASSERT_EQ(CWmiServices::Connect(u"root\\rsop", rsop), WBEM_S_NO_ERROR);
    std::shared_ptr<CWmiObject> provider;
    EXPECT_EQ(rsop->GetObject(u"RsopLoggingModeProvider", provider), WBEM_E_NOT_FOUND);
}

TEST(Wmi, ProcessesAreSelectedByTheirPropertiesAndProjected)
{
    HvaTest::CChildProcess child({"sleep", "30"});
    const std::string pid = std::to_string(child.Pid());
    // After fork the child shows the parent's image until exec, so the test waits until
    // /proc/<pid>/exe names sleep.
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return Output({"readlink", "/proc/" + pid + "/exe"}) == "/usr/bin/sleep"; }));

    const Objects projected = Cimv2("select Name,ProcessId from Win32_Process where ProcessId = " + pid);
    ASSERT_EQ(projected.size(), 1u);
    std::vector<std::string> names;
    for (const CWmiProperty& property : projected[0]->Properties())
        names.push_back(Utf16ToUtf8(property.name));
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "ProcessId"}));
    EXPECT_EQ(Value(*projected[0], u"__PATH"),
              "\\\\" + GetComputerName() + "\\root\\cimv2:Win32_Process.Handle=\"" + pid + "\"");
    EXPECT_EQ(Value(*projected[0], u"__RELPATH"), "Win32_Process.Handle=\"" + pid + "\"");
    EXPECT_EQ(Value(*projected[0], u"__CLASS"), "Win32_Process");
    EXPECT_EQ(Value(*projected[0], u"CommandLine"), "<none>");

    const Objects all = Cimv2("select * from Win32_Process where ProcessId = " + pid);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(Value(*all[0], u"Name"), "sleep");
    EXPECT_EQ(Value(*all[0], u"ExecutablePath"), "/usr/bin/sleep");
    EXPECT_EQ(Value(*all[0], u"CommandLine"), "sleep 30");
    EXPECT_EQ(Value(*all[0], u"ParentProcessId"), std::to_string(getpid()));
    // A CIM date is 25 characters long: 14 digits, '.', 6 microsecond digits, and a sign with
    // three offset digits.
    EXPECT_EQ(Value(*all[0], u"CreationDate").size(), 25u);

    // Each case is checked against this child. A quoted or ".0" number still matches the numeric
    // ProcessId, and Handle compares as a string. Name compares without case and falls between
    // 'sleeo' and 'sleeq'. '%3_' matches "sleep 30". A type mismatch like ThreadCount = 'many'
    // simply fails to match.
    const struct {
        std::string condition;
        bool matches;
    } conditions[] = {
        {"ProcessId = '" + pid + "'", true},
        {"ProcessId <> " + pid, false},
        {"ProcessId >= " + pid + " and ProcessId <= " + pid + ".0", true},
        {"Handle = \"" + pid + "\"", true},
        {"Name = 'SLEEP'", true},
        {"Name < 'sleeq' and Name > 'sleeo'", true},
        {"CommandLine like '%3_'", true},
        {"CommandLine like '%31'", false},
        {"CommandLine not like '%31'", true},
        {"ExecutablePath = NULL", false},
        {"ExecutablePath <> NULL", true},
        {"not (Name = 'sleep' or Name = 'other')", false},
        {"ParentProcessId = " + std::to_string(getpid()) + " and ThreadCount >= 1", true},
        {"ThreadCount = 'many'", false},
    };
    for (const auto& c : conditions) {
        // Each condition is ANDed with the pid so that only this child can match. The parentheses
        // keep an OR inside the condition.
        const Objects found = Cimv2("select ProcessId from Win32_Process where ProcessId = " + pid + " and (" +
                                    c.condition + ")");
        EXPECT_EQ(found.size(), c.matches ? 1u : 0u) << c.condition;
    }
}

TEST(Wmi, TheSystemClassesAgreeWithTheSystemsPrograms)
{
    // In POSIX TZ the sign is inverted, so "HVA-3" is three hours east of UTC. That gives 180
    // minutes, and LocalDateTime ends in "+180" from character 21 on.
    HvaTest::CFixedTimeZone zone("HVA-3");
    const Objects systems = Cimv2("select * from Win32_OperatingSystem");
    ASSERT_EQ(systems.size(), 1u);
    const CWmiObject& os = *systems[0];
    EXPECT_EQ(Value(os, u"Version"), Output({"uname", "-r"}));
    EXPECT_EQ(Value(os, u"BuildNumber"), Output({"uname", "-v"}));
    EXPECT_EQ(Value(os, u"CSName"), Output({"hostname", "-s"}));
    EXPECT_EQ(Value(os, u"CurrentTimeZone"), "180");
    EXPECT_EQ(Value(os, u"LocalDateTime").substr(21), "+180");
    EXPECT_EQ(Value(os, u"__PATH"), "\\\\" + GetComputerName() + "\\root\\cimv2:Win32_OperatingSystem.Name=\"" +
                                        Value(os, u"Caption") + "\"");
    std::istringstream memory(Output({"free", "-k"}));
    std::string line, label, total;
    std::getline(memory, line);
    // free's header line is skipped. The next line gives the "Mem:" label and then the total.
    memory >> label >> total;
    EXPECT_EQ(Value(os, u"TotalVisibleMemorySize"), total);

    const Objects computers = Cimv2("select Name, TotalPhysicalMemory from Win32_ComputerSystem");
    ASSERT_EQ(computers.size(), 1u);
    EXPECT_EQ(Value(*computers[0], u"Name"), Output({"hostname", "-s"}));
    std::istringstream bytes(Output({"free", "-b"}));
    std::getline(bytes, line);
    bytes >> label >> total;
    EXPECT_EQ(Value(*computers[0], u"TotalPhysicalMemory"), total);

    // "<index>: <name>[@<peer>]: ... link/<type> <address>" per interface.
    std::map<std::string, std::string> links;
    std::istringstream ip(Output({"ip", "-o", "link", "show"}));
    while (std::getline(ip, line)) {
        std::istringstream fields(line);
        std::string index, name, word, address;
        fields >> index >> name;
        // "lo:" or "eth0@if5:" keeps only the name. Words are then skipped up to "link/<type>",
        // and the address after it is upper-cased. The index loses its trailing colon to match
        // DeviceID.
        name = name.substr(0, name.find_first_of("@:"));
        while (fields >> word && word.compare(0, 5, "link/") != 0) {
        }
        fields >> address;
        std::transform(address.begin(), address.end(), address.begin(), ::toupper);
        links[index.substr(0, index.size() - 1) + " " + name] = address;
    }
    std::map<std::string, std::string> adapters;
    for (const auto& adapter : Cimv2("select DeviceID, Name, MACAddress from Win32_NetworkAdapter"))
        adapters[Value(*adapter, u"DeviceID") + " " + Value(*adapter, u"Name")] = Value(*adapter, u"MACAddress");
    EXPECT_EQ(adapters, links);
    const Objects loopback = Cimv2("select * from Win32_NetworkAdapter where Name = 'lo'");
    ASSERT_EQ(loopback.size(), 1u);
    EXPECT_EQ(Value(*loopback[0], u"PhysicalAdapter"), "False");
}

TEST(Wmi, OsReleaseValuesLoseTheirQuotes)
{
    const std::string text = "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME='Debian 12'\nID=debian\n"
                             "VARIANT=\"say \\\"hi\\\"\"\nEMPTY=\n";
    const struct {
        const char* key;
        const char* value;
    } cases[] = {{"NAME", "Debian GNU/Linux"}, {"PRETTY_NAME", "Debian 12"}, {"ID", "debian"},
                 {"VARIANT", "say \"hi\""},    {"EMPTY", ""},               {"VERSION", ""},
                 {"NAM", ""}};
    // Double or single quotes are removed, and backslash escapes inside double quotes are
    // resolved. An empty value, an absent key and a partial key such as "NAM" all give "".
    for (const auto& c : cases)
        EXPECT_EQ(OsReleaseValue(text, c.key), c.value) << c.key;
}

TEST(Wmi, DateTimesCarryTheLocalOffset)
{
    const struct {
        const char* zone;
        std::int64_t seconds;
        long micros;
        const char16_t* text;
    } cases[] = {
        {"UTC0", HvaTest::UtcSeconds(2024, 1, 15, 9, 30, 0), 250000, u"20240115093000.250000+000"},
        {"HVA-1", HvaTest::UtcSeconds(2024, 1, 15, 9, 30, 0), 250000, u"20240115103000.250000+060"},
        {"HVA+5:30", HvaTest::UtcSeconds(2024, 1, 1, 2, 0, 0), 7, u"20231231203000.000007-330"},
    };
    for (const auto& c : cases) {
        HvaTest::CFixedTimeZone zone(c.zone);
        EXPECT_EQ(Utf16ToUtf8(CimDateTime(c.seconds, c.micros)), Utf16ToUtf8(c.text)) << c.zone;
    }
}

TEST(Wmi, ServicesOfThePlatformsRecordsAreListed)
{
    ASSERT_EQ(CreateService("hva-wmi-test", SERVICE_DEMAND_START), ERROR_SUCCESS);
    const Objects services = Cimv2("select * from Win32_Service where Name = 'hva-wmi-test'");
    ASSERT_EQ(services.size(), 1u);
    // A demand-start service appears as StartMode "Manual". A service that was just created is
    // "Stopped", with Started "False".
    EXPECT_EQ(Value(*services[0], u"StartMode"), "Manual");
    EXPECT_EQ(Value(*services[0], u"State"), "Stopped");
    EXPECT_EQ(Value(*services[0], u"Started"), "False");
}

TEST(Wmi, EachObjectWaitsAtMostTheTimeOut)
{
    RegisterWmiClass(u"root\\cimv2", SlowClass());
    std::unique_ptr<CWmiServices> services;
    ASSERT_EQ(CWmiServices::Connect(u"root\\cimv2", services), WBEM_S_NO_ERROR);
    std::unique_ptr<CWmiEnumerator> enumerator;
    ASSERT_EQ(services->ExecQuery(u"WQL", u"select * from Hva_SlowTest", 0, enumerator), WBEM_S_NO_ERROR);
    std::shared_ptr<CWmiObject> object;
    // The first instance comes only after 100 ms, so a 1 ms wait times out. WBEM_S_TIMEDOUT does
    // not end the enumeration, and later calls still deliver First and Second.
    EXPECT_EQ(enumerator->Next(1, object), WBEM_S_TIMEDOUT);
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(enumerator->Next(WBEM_INFINITE, object), WBEM_S_NO_ERROR);
        names.push_back(Value(*object, u"Name"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second"}));
    // "Third" follows one second later, so a 10 ms wait times out again.
    EXPECT_EQ(enumerator->Next(10, object), WBEM_S_TIMEDOUT);
    // Dropped while its provider waits: the provider is told to stop.
    enumerator.reset();

    Objects all;
    // With the default 10 s per object, a fresh query gets all three instances and ends normally.
    // After unregistering, the class is unknown.
    EXPECT_EQ(Query(u"root\\cimv2", "select * from Hva_SlowTest", all), WBEM_S_FALSE);
    EXPECT_EQ(all.size(), 3u);
    UnregisterWmiClass(u"root\\cimv2", u"Hva_SlowTest");
    EXPECT_EQ(Query(u"root\\cimv2", "select * from Hva_SlowTest", all), WBEM_E_INVALID_CLASS);
}
