// Driver devices over the simulated filter driver: opens, users on both ends,
// framed control requests, read channels and their wait events, and the
// driver's answer to each of its requests.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Adapters.h"
#include "platform/CompiledConfiguration.h"
#include "platform/Devices.h"
#include "platform/Environment.h"
#include "platform/FilterDriver.h"
#include "platform/SystemMessages.h"
#include "support/SimulatedDriver.h"
#include "support/WaitUntil.h"

namespace {

using namespace ZorPlatform;
using namespace ZorPlatform::FilterDriver;
using HvaTest::CSimulatedDriver;
using HvaTest::Word;
using HvaTest::WordAt;

// The id 65534 is used both as the uid and as the gid when a child drops to the user nobody.
constexpr uid_t NOBODY = 65534;

// A request's status and only the bytes the driver said it returned.
struct CAnswer {
    DWORD status = 0;
    std::string output;
};

// One request on a handle of its own.
CAnswer Request(DWORD code, const std::string& input, DWORD outputLength)
{
    DEVICE device = INVALID_DEVICE;
    EXPECT_EQ(ERROR_SUCCESS, OpenDevice(CONTROL_DEVICE, device));
    // The output buffer starts as outputLength zero bytes and is cut to the returned count, so
    // unused tail bytes are never compared.
    std::string output(outputLength, '\0');
    DWORD returned = 0;
    CAnswer answer;
    answer.status = DeviceIoControl(device, code, input.data(), static_cast<DWORD>(input.size()), &output[0],
                                    outputLength, returned);
    answer.output = output.substr(0, returned);
    // Each request closes its handle, so the driver's handle count falls back between requests.
    CloseDevice(device);
    return answer;
}

// Builds a zero-filled record with the path and name at their offsets and the value in word
// CONTEXT_VALUE_WORD, at byte 4 times that word. The checksum is computed once the fields are in
// place and written into the first four bytes. A bad record stores the sum plus one, so only the
// checksum differs.
std::string ContextRecord(const std::string& path, const std::string& name, DWORD value, bool goodChecksum)
{
    std::string record(CONTEXT_VARIABLE_RECORD_SIZE, '\0');
    path.copy(&record[CONTEXT_PATH_OFFSET], path.size());
    name.copy(&record[CONTEXT_NAME_OFFSET], name.size());
    record.replace(4 * CONTEXT_VALUE_WORD, 4, Word(value));
    const DWORD sum = ContextVariableChecksum(reinterpret_cast<const BYTE*>(record.data()));
    record.replace(0, 4, Word(goodChecksum ? sum : sum + 1));
    return record;
}

// One read of up to 256 bytes. A null event is passed as a list of zero events. Every result
// except Completed becomes an empty string, so an event ending the read reads the same as no data.
std::string Read(DEVICE channel, const CEvent* event = nullptr)
{
    char buffer[256];
    size_t count = 0;
    size_t index = 0;
    DWORD error = 0;
    const CEvent* events[] = {event};
    const auto result = ReadDevice(channel, buffer, sizeof buffer, events, event ? 1 : 0, count, index, error);
    return result == DeviceReadResult::Completed ? std::string(buffer, count) : std::string();
}

// Lets other users pass through the test's platform root while it lives.
class COpenRoot {
public:
    // 0711 lets other users pass through the root without listing it; the destructor puts back
    // 0700.
    COpenRoot() { chmod(PlatformRoot().c_str(), 0711); }
    ~COpenRoot() { chmod(PlatformRoot().c_str(), 0700); }
};

// Whether a plain connect reaches the socket of the device path.
bool Connects(const std::string& devicePath)
{
    std::string path;
    DeviceSocketPath(devicePath, path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most sun_path's size minus one. The address was zero-initialised, so the path
    // stays NUL-terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Only connects and sends no request, which separates a refusal by file modes from a refusal
    // by the driver itself.
    const bool connected = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(socket);
    return connected;
}

// Runs the function in a child process as the user nobody; its exit status.
int RunAsNobody(const std::function<int()>& function)
{
    const pid_t child = fork();
    if (child == 0) {
        // The gid must drop before the uid, since a process that has given up root can no longer
        // change its group. Exit 100 marks a failed drop.
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(100);
        // _exit skips atexit handlers and static destructors in the child. The function's result
        // must fit in the 8 bits of an exit status.
        _exit(function());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // -1 when the child ended by a signal rather than by exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Devices, SystemMessagesAreTheWin32Texts)
{
    // The last case is a driver status with no system text, which gets the generic "Unknown
    // error".
    const std::pair<DWORD, const char*> cases[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_HANDLE_EOF, "Reached the end of the file."},
        {ERROR_BROKEN_PIPE, "The pipe has been ended."},
        {CLR_CONFIG_EMPTY, "Unknown error"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.second, SystemMessageText(entry.first)) << entry.first;
}

TEST(Devices, ControlCodesAreTheDriversCodes)
{
    // Fixed numbers pin each code, so any change to the arguments a macro is built from shows up
    // here.
    const std::pair<DWORD, DWORD> codes[] = {
        {IOCTL_SET_CONFIG, 0x12A005},     {IOCTL_SET_VARIABLE, 0x12A008},        {IOCTL_GET_VARIABLE, 0x12E00C},
        {IOCTL_GET_INTERFACES, 0x126010}, {IOCTL_GET_STATS, 0x12E018},           {IOCTL_BLACKLIST_ADD, 0x12A020},
        {IOCTL_BLACKLIST_GET, 0x12E024},  {IOCTL_CLR_CONFIG, 0x122028},          {IOCTL_SSL_RESPONSE, 0x12A034},
        {IOCTL_GET_TCP_CONN_COUNTS, 0x12E038}, {IOCTL_GET_CONN_STATES, 0x12603C}, {IOCTL_FLUSH_LOGS, 0x122044},
        {IOCTL_GET_VERSION, 0x1260B4},    {IOCTL_SET_CONTEXT_VARIABLE, 0x1260BC},
    };
    for (const auto& code : codes)
        EXPECT_EQ(code.second, code.first);
}

TEST(Devices, OnlyAServedDeviceNameOpens)
{
    std::string socket;
    // Rejected paths: one outside the device prefix, an empty name, ".." and a name with a slash.
    // Only plain names are mapped into DeviceFolder.
    for (const char* path : {"C:\\Windows", "\\\\.\\Global\\", "\\\\.\\Global\\..", "\\\\.\\Global\\a/b"})
        EXPECT_FALSE(DeviceSocketPath(path, socket)) << path;
    ASSERT_TRUE(DeviceSocketPath(CONTROL_DEVICE, socket));
    EXPECT_EQ(DeviceFolder() + "/ZorIMHVA", socket);
    DEVICE device = INVALID_DEVICE;
    // No driver runs in this test, so opening finds no socket and must leave the handle invalid.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenDevice(CONTROL_DEVICE, device));
    EXPECT_EQ(INVALID_DEVICE, device);
}

TEST(Devices, TheDriverAnswersEachRequest)
{
    CSimulatedDriver driver({"--version", "6.0.1.42"});
    ASSERT_TRUE(driver.Ready());
    struct CCase {
        const char* what;
        DWORD code;
        std::string input;
        DWORD outputLength;
        DWORD status;
        std::string output;
    };
    // Two words: the variable id 42 and the value 7.
    const std::string variable42 = Word(42) + Word(7);
    const std::string header(STATS_HEADER_SIZE, '\x5A');
    const std::string sslAnswer = Word(3) + std::string(16, 'i') + "abc" + Word(0);
    const CCase cases[] = {
        {"nothing to clear", IOCTL_CLR_CONFIG, "", 0, CLR_CONFIG_EMPTY, ""},
        {"set a variable", IOCTL_SET_VARIABLE, variable42, 8, ERROR_SUCCESS, variable42},
        {"read it back", IOCTL_GET_VARIABLE, Word(42) + Word(0), 8, ERROR_SUCCESS, variable42},
        {"an id without a row", IOCTL_GET_VARIABLE, Word(26) + Word(0), 8, ERROR_INVALID_PARAMETER, ""},
        {"the version", IOCTL_GET_VERSION, "", VERSION_TEXT_SIZE, ERROR_SUCCESS, std::string("6.0.1.42", 9)},
        {"a context variable", IOCTL_SET_CONTEXT_VARIABLE, ContextRecord("/sys/connect", "dc_local", 1, true),
         CONTEXT_VARIABLE_RECORD_SIZE, ERROR_SUCCESS, ContextRecord("/sys/connect", "dc_local", 1, true)},
        {"a wrong checksum", IOCTL_SET_CONTEXT_VARIABLE, ContextRecord("/sys/connect", "dc_local", 1, false),
         CONTEXT_VARIABLE_RECORD_SIZE, ERROR_INVALID_DATA, ""},
        {"no connections counted", IOCTL_GET_TCP_CONN_COUNTS, Word(2) + Word(5) + Word(0) + Word(0), 56,
         ERROR_SUCCESS, Word(2) + Word(0) + Word(0) + Word(0)},
        {"an unknown grouping", IOCTL_GET_TCP_CONN_COUNTS, Word(7) + Word(0) + Word(0) + Word(0), 16,
         ERROR_INVALID_PARAMETER, ""},
        {"statistics keep their header", IOCTL_GET_STATS, header, STATS_RECORD_SIZE, ERROR_SUCCESS,
         header + std::string(STATS_RECORD_SIZE - STATS_HEADER_SIZE, '\0')},
        {"no connection states", IOCTL_GET_CONN_STATES, std::string(CONN_STATE_RECORD_SIZE, '\0'),
         CONN_STATE_RECORD_SIZE, ERROR_SUCCESS, std::string(CONN_STATE_RECORD_SIZE, '\0')},
        {"an SSL answer", IOCTL_SSL_RESPONSE, sslAnswer, 0, ERROR_SUCCESS, ""},
        {"a cut SSL answer", IOCTL_SSL_RESPONSE, sslAnswer.substr(0, 25), 0, ERROR_INVALID_PARAMETER, ""},
        {"a flush", IOCTL_FLUSH_LOGS, "", 0, ERROR_SUCCESS, ""},
        {"an unknown code", ControlCode(DEVICE_TYPE, 0x8FF, METHOD_BUFFERED, FILE_ANY_ACCESS), "", 0,
         ERROR_INVALID_FUNCTION, ""},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.what);
        const CAnswer answer = Request(test.code, test.input, test.outputLength);
        EXPECT_EQ(test.status, answer.status);
        EXPECT_EQ(test.output, answer.output);
    }
    // The journal holds one entry for each request, failed ones too, so there are 15 entries, one
    // per case.
    EXPECT_EQ(sizeof cases / sizeof cases[0], driver.Journal().size());
}

// SET_CONFIG on a handle of its own: the request's status.
DWORD SetConfig(std::string bytes)
{
    DEVICE device = INVALID_DEVICE;
    EXPECT_EQ(ERROR_SUCCESS, OpenDevice(CONTROL_DEVICE, device));
    DWORD returned = 1;
    // The configuration goes in as the output buffer with no input. returned starts at 1, so the
    // check that it is 0 shows the call rewrote it.
    const DWORD status = DeviceIoControl(device, IOCTL_SET_CONFIG, nullptr, 0, &bytes[0],
                                         static_cast<DWORD>(bytes.size()), returned);
    EXPECT_EQ(0u, returned);
    CloseDevice(device);
    return status;
}

// The variable's value is the second word, at byte 4, of a GET_VARIABLE answer.
DWORD Variable(DWORD id) { return WordAt(Request(IOCTL_GET_VARIABLE, Word(id) + Word(0), 8).output, 4); }

TEST(Devices, TheDriverTakesACompiledConfigurationWholeAndItsSettingsByName)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    CCompiledConfiguration compiled;
    // Names as the configuration spells them, letter case aside; values that
    // are no 32-bit number and names the table lacks set nothing.
    compiled.settings = {{"timeoutEstab", "60000"},      {"timeoutEndpointHistory", "9"}, {"blockIPV6", "true"},
                         {"passNullIP", "false"},        {"standbyDestIp", "4294967295"}, {"logsPerSec", "-1"},
                         {"maxIPFrag", "4294967296"},     {"tcpMssLimit", "12x"},         {"managerPort", "4119"}};
    // A large, non-uniform rule body: byte i holds the low 8 bits of i * 7.
    compiled.rules.assign(200000, '\0');
    for (size_t i = 0; i < compiled.rules.size(); ++i)
        compiled.rules[i] = static_cast<char>(i * 7);
    const std::string bytes = compiled.ToBytes();
    // Variables 42 and 18 are set by request before the configuration arrives, so their values
    // below show whether the configuration touched them.
    ASSERT_EQ(ERROR_SUCCESS, Request(IOCTL_SET_VARIABLE, Word(42) + Word(5), 8).status);
    ASSERT_EQ(ERROR_SUCCESS, Request(IOCTL_SET_VARIABLE, Word(18) + Word(33), 8).status);
    EXPECT_EQ(ERROR_SUCCESS, SetConfig(bytes));
    EXPECT_EQ(bytes.size(), driver.State().configurationLength);
    // The bytes handed over as SET_CONFIG's output buffer reach the driver as that request's
    // input, unchanged.
    EXPECT_EQ(bytes, driver.Requests(IOCTL_SET_CONFIG).at(0).input);
    const std::pair<DWORD, DWORD> variables[] = {{7, 60000}, {27, 9},  {20, 1}, {21, 0},  {60, 0xFFFFFFFF},
                                                 {28, 0xFFFFFFFF}, {18, 33}, {40, 0}, {42, 5}};
    for (const auto& variable : variables)
        EXPECT_EQ(variable.second, Variable(variable.first)) << variable.first;

    // Bytes that are no compiled configuration leave the driver's as it was.
    for (const std::string& refused : {std::string("<fset/>"), bytes.substr(0, bytes.size() - 1), bytes + "x"})
        EXPECT_EQ(ERROR_INVALID_DATA, SetConfig(refused));
    EXPECT_EQ(bytes.size(), driver.State().configurationLength);
    EXPECT_EQ(60000u, Variable(7));

    // Clearing takes the configuration's variables with it; those set by request stay.
    EXPECT_EQ(ERROR_SUCCESS, Request(IOCTL_CLR_CONFIG, "", 0).status);
    EXPECT_EQ(0u, Variable(7));
    EXPECT_EQ(5u, Variable(42));
    // A second clear finds nothing left and gives the same empty status as the first case of the
    // request table.
    EXPECT_EQ(CLR_CONFIG_EMPTY, Request(IOCTL_CLR_CONFIG, "", 0).status);
}

TEST(Devices, TheInterfaceTableIsTheHostsAdaptersUnlessATestSetsOne)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    std::vector<CAdapterAddresses> adapters;
    ASSERT_EQ(0, GetAdaptersAddresses(adapters));
    std::vector<std::string> macs;
    for (const CAdapterAddresses& adapter : adapters) {
        // Expected addresses come from adapters that are not loopback and have a 6-byte address,
        // kept in the host's order.
        if (adapter.type != IF_TYPE_SOFTWARE_LOOPBACK && adapter.address.size() == 6)
            macs.emplace_back(adapter.address.begin(), adapter.address.end());
    }
    CAnswer table = Request(IOCTL_GET_INTERFACES, "", INTERFACE_TABLE_SIZE);
    ASSERT_EQ(ERROR_SUCCESS, table.status);
    ASSERT_EQ(INTERFACE_TABLE_SIZE, table.output.size());
    // The low 16 bits of the table's first word hold the entry count.
    ASSERT_EQ(macs.size(), WordAt(table.output, 0) & 0xFFFF);
    for (size_t i = 0; i < macs.size(); ++i) {
        const size_t entry = INTERFACE_ENTRY_OFFSET + i * INTERFACE_ENTRY_SIZE;
        // Entries are numbered from 1 in the host-derived table.
        EXPECT_EQ(i + 1, WordAt(table.output, entry));
        EXPECT_EQ(macs[i], table.output.substr(entry + INTERFACE_MAC_OFFSET, 6));
        EXPECT_EQ(6u, WordAt(table.output, entry + INTERFACE_MAC_LENGTH_OFFSET));
    }

    // A table set by the test replaces the host's; its own index, 33, is returned as given.
    driver.SetInterfaces({{33, "\x02\x00\x00\x00\x00\x21"}});
    table = Request(IOCTL_GET_INTERFACES, "", INTERFACE_TABLE_SIZE);
    EXPECT_EQ(1u, WordAt(table.output, 0) & 0xFFFF);
    EXPECT_EQ(33u, WordAt(table.output, INTERFACE_ENTRY_OFFSET));
    // A 100-byte buffer cannot hold the table, so the request fails instead of being cut short.
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, Request(IOCTL_GET_INTERFACES, "", 100).status);
}

TEST(Devices, BlacklistEntriesExpireAndAllGoAtOnce)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    // Byte 0 holds the flags, byte 1 is 4, bytes 4 to 7 hold the lifetime in milliseconds and
    // bytes 8 to 11 the address.
    auto add = [](const std::string& address, DWORD milliseconds, BYTE flags) {
        std::string request(BLACKLIST_REQUEST_SIZE, '\0');
        request[0] = static_cast<char>(flags);
        request[1] = 4;
        request.replace(4, 4, Word(milliseconds));
        request.replace(8, 4, address);
        return Request(IOCTL_BLACKLIST_ADD, request, 0).status;
    };
    auto entries = [] {
        const CAnswer answer = Request(IOCTL_BLACKLIST_GET, std::string(BLACKLIST_HEADER_SIZE + 16, '\0'),
                                       BLACKLIST_HEADER_SIZE + 16);
        // Only the data area is kept: 4 bytes times the count stored at BlacklistCountOffset(0).
        return answer.output.substr(BLACKLIST_DATA_OFFSET, 4 * WordAt(answer.output, BlacklistCountOffset(0)));
    };
    EXPECT_EQ(ERROR_SUCCESS, add("\x0A\x01\x02\x03", 600000, 0));
    EXPECT_EQ(ERROR_SUCCESS, add("\x0A\x09\x09\x09", 1, 0));
    // The 1 ms entry expires while the 600000 ms entry stays; WaitUntil polls, since expiry is not
    // immediate.
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return entries() == std::string("\x0A\x01\x02\x03", 4); }));

    // The first read learns the length of the data area.
    const CAnswer header = Request(IOCTL_BLACKLIST_GET, std::string(BLACKLIST_HEADER_SIZE, '\0'), BLACKLIST_HEADER_SIZE);
    EXPECT_EQ(4u, WordAt(header.output, BLACKLIST_DATA_LENGTH_OFFSET));
    EXPECT_EQ(4u, WordAt(header.output, BlacklistEntrySizeOffset(0)));

    // The remove-all flag with a zero address and lifetime empties the list.
    EXPECT_EQ(ERROR_SUCCESS, add(std::string(4, '\0'), 0, BLACKLIST_REMOVE_ALL));
    EXPECT_EQ("", entries());
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Request(IOCTL_BLACKLIST_ADD, "short", 0).status);
}

TEST(Devices, AChannelHasOneReaderAndFlushReleasesHeldRecords)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    DEVICE log = INVALID_DEVICE;
    ASSERT_EQ(ERROR_SUCCESS, OpenDevice(LOG_DEVICE, log));
    DEVICE second = INVALID_DEVICE;
    // A channel allows one reader, so a second open of the same channel is a sharing violation.
    EXPECT_EQ(ERROR_SHARING_VIOLATION, OpenDevice(LOG_DEVICE, second));

    // The held record is injected first but read second: it waits for a flush, while "now" is
    // readable at once.
    driver.Inject(0, "held", true);
    driver.Inject(0, "now");
    EXPECT_EQ("now", Read(log));
    EXPECT_EQ(ERROR_SUCCESS, Request(IOCTL_FLUSH_LOGS, "", 0).status);
    EXPECT_EQ("held", Read(log));

    // Bytes for a channel nobody reads wait for its reader.
    driver.Inject(1, "request");
    DEVICE ssl = INVALID_DEVICE;
    ASSERT_EQ(ERROR_SUCCESS, OpenDevice(SSL_DEVICE, ssl));
    EXPECT_EQ("request", Read(ssl));
    CloseDevice(log);
    CloseDevice(ssl);
    // The driver sees the closes later, so the test polls until no log channel is left before
    // opening again.
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return driver.State().logChannels == 0; }));
    ASSERT_EQ(ERROR_SUCCESS, OpenDevice(LOG_DEVICE, log));
    CloseDevice(log);
}

TEST(Devices, AnEventEndsAWaitingReadAndStaysSetUntilReset)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    DEVICE log = INVALID_DEVICE;
    ASSERT_EQ(ERROR_SUCCESS, OpenDevice(LOG_DEVICE, log));
    CEvent event;
    const CEvent* events[] = {&event};
    DeviceReadResult result = DeviceReadResult::Completed;
    std::thread reader([&] {
        char buffer[16];
        size_t count = 0;
        // index starts at 9, so reading 0 afterwards shows that the read reported which event
        // ended it.
        size_t index = 9;
        DWORD error = 0;
        result = ReadDevice(log, buffer, sizeof buffer, events, 1, count, index, error);
        EXPECT_EQ(0u, index);
    });
    // Set may come before the reader begins waiting; the manual-reset event stays set, so the read
    // still ends.
    event.Set();
    reader.join();
    EXPECT_EQ(DeviceReadResult::EventSet, result);
    EXPECT_EQ("", Read(log, &event)) << "a manual-reset event stays set";
    // Once the event is reset, the read waits for data and returns the injected record.
    event.Reset();
    driver.Inject(0, "after");
    EXPECT_EQ("after", Read(log, &event));
    CloseDevice(log);
}

TEST(Devices, TheHandleLimitRefusesFurtherControlOpens)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    // One control handle at most; a further open is refused until the first close has been seen.
    driver.SetHandleLimit(1);
    DEVICE first = INVALID_DEVICE;
    DEVICE second = INVALID_DEVICE;
    ASSERT_EQ(ERROR_SUCCESS, OpenDevice(CONTROL_DEVICE, first));
    EXPECT_EQ(ERROR_ACCESS_DENIED, OpenDevice(CONTROL_DEVICE, second));
    CloseDevice(first);
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return driver.State().controlHandles == 0; }));
    EXPECT_EQ(ERROR_SUCCESS, OpenDevice(CONTROL_DEVICE, second));
    CloseDevice(second);
}

TEST(Devices, AnInterruptIgnoredAtTheStartStaysIgnored)
{
    // A background job of a script starts so: the terminal's interrupt goes
    // to the agent, which still clears its rules in the driver.
    signal(SIGINT, SIG_IGN);
    CSimulatedDriver driver;
    signal(SIGINT, SIG_DFL);
    ASSERT_TRUE(driver.Ready());
    ASSERT_TRUE(driver.Signal(SIGINT));
    // After SIGINT the driver must still be running with no control handles open, and SIGTERM must
    // still reach it.
    EXPECT_EQ(0u, driver.State().controlHandles);
    EXPECT_TRUE(driver.Signal(SIGTERM));
}

TEST(Devices, AFolderOthersMayEnterIsNotServed)
{
    // A folder made in advance with 0755 lets others enter it, so the driver refuses to serve and
    // never becomes ready.
    ASSERT_EQ(0, mkdir(DeviceFolder().c_str(), 0755));
    CSimulatedDriver driver;
    EXPECT_FALSE(driver.Ready());
    rmdir(DeviceFolder().c_str());
}

TEST(Devices, AnotherUserCannotServeADevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a server as another user";
    COpenRoot open;
    // chmod follows mkdir because the umask may strip bits from mkdir's mode.
    ASSERT_EQ(0, mkdir(DeviceFolder().c_str(), 0777));
    chmod(DeviceFolder().c_str(), 0777);
    int ready[2];
    // The pipe makes the parent wait until the child has tried to listen: "r" means listening and
    // "f" means it failed.
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(100);
        const int listener = ListenAsDevice("ZorIMHVA");
        if (write(ready[1], listener >= 0 ? "r" : "f", 1) != 1 || listener < 0)
            _exit(101);
        // The child accepts every connection and writes four zero bytes, so an open fails only
        // because the socket's owner is checked.
        for (;;) {
            const int client = accept(listener, nullptr, nullptr);
            const char answer[4] = {};
            if (client >= 0 && write(client, answer, sizeof answer) != 4)
                _exit(102);
        }
    }
    close(ready[1]);
    char flag = 0;
    ASSERT_EQ(1, read(ready[0], &flag, 1));
    close(ready[0]);
    ASSERT_EQ('r', flag);
    DEVICE device = INVALID_DEVICE;
    EXPECT_EQ(ERROR_ACCESS_DENIED, OpenDevice(CONTROL_DEVICE, device));
    // The serving child never exits by itself, so it is killed and reaped before its socket and
    // folder are removed.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    unlink((DeviceFolder() + "/ZorIMHVA").c_str());
    rmdir(DeviceFolder().c_str());
}

TEST(Devices, AnotherUserCannotOpenADevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    // Past the folders' and the socket's modes, the driver itself refuses.
    COpenRoot open;
    // Folder and socket modes are loosened so nobody's connect succeeds. Any refusal after that
    // comes from the driver.
    chmod(DeviceFolder().c_str(), 0711);
    chmod((DeviceFolder() + "/ZorIMHVA").c_str(), 0777);
    // 50 marks a connect that failed, kept apart from the driver's ERROR_ACCESS_DENIED.
    constexpr int NOT_REACHED = 50;
    EXPECT_EQ(int(ERROR_ACCESS_DENIED), RunAsNobody([] {
                  if (!Connects(CONTROL_DEVICE))
                      return NOT_REACHED;
                  DEVICE device = INVALID_DEVICE;
                  return static_cast<int>(OpenDevice(CONTROL_DEVICE, device));
              }));
    // A refused open must not leave a control handle counted.
    EXPECT_EQ(0u, driver.State().controlHandles);
}

} // namespace
