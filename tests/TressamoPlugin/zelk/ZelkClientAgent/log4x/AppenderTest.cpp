// Appender types and instances: registration from query functions, handles,
// attaching, properties, and what a type's functions receive (through a
// type of the test's own that records it).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Log4xTestSupport.h"
#include "support/FixedTimeZone.h"

using Log4xTest::Props;
using Log4xTest::PropsLength;

namespace {

// What the recording type saw.
struct CSeen {
    // Per open, this gets five items: the three context pointers as "set" or "null", then the
    // property bytes, then the instance name.
    std::vector<std::string> contextItems;
    std::vector<int> kinds;
    std::vector<std::string> domains;
    std::vector<std::u16string> wideDomains;
    std::vector<std::string> texts;
    std::vector<std::u16string> wideTexts;
    std::vector<std::string> times;
    // The packed time each write receives, checked against shifted fields in the record test.
    std::vector<unsigned int> packedTimes;
    // Return codes of queries with an unknown id or a null out pointer: two per open and two per
    // write.
    std::vector<int> unknownIds;
    std::vector<void*> instances;
    // Gets 1 when close was given the instance that open produced.
    std::vector<int> closes;
};
// Reset in SetUp, so each test sees only its own calls.
CSeen g_seen;
// Its address is the instance open hands out, so writes and close can be matched to it.
int g_instanceData;

std::string PointerText(void* pointer)
{
    return pointer ? "set" : "null";
}

// Queries the context for three pointers, reads the properties by their length (they need no
// terminator), and records what an unknown id (16) and a null out pointer return.
int OpenRecording(log4x_elem_query query, void* context, const char* name, void** instance)
{
    void* item = nullptr;
    for (int id : {LOG4X_CTX_RESERVED1, LOG4X_CTX_RESERVED2, LOG4X_CTX_INSTANCE}) {
        EXPECT_EQ(query(context, id, &item), 0);
        g_seen.contextItems.push_back(PointerText(item));
    }
    void* props = nullptr;
    void* length = nullptr;
    EXPECT_EQ(query(context, LOG4X_CTX_PROPS, &props), 0);
    EXPECT_EQ(query(context, LOG4X_CTX_PROPS_LENGTH, &length), 0);
    // Builds the property text from the exact length given, so embedded or missing NULs do not
    // matter.
    g_seen.contextItems.push_back(std::string(static_cast<const char*>(props), *static_cast<unsigned int*>(length)));
    g_seen.unknownIds.push_back(query(context, 16, &item));
    g_seen.unknownIds.push_back(query(context, LOG4X_CTX_PROPS, nullptr));
    g_seen.contextItems.push_back(name);
    *instance = &g_instanceData;
    return 0;
}

int CloseRecording(log4x_elem_query query, void* context)
{
    void* instance = nullptr;
    // Stores 1 only when the instance query succeeds and returns &g_instanceData.
    g_seen.closes.push_back(query(context, LOG4X_CTX_INSTANCE, &instance) == 0 && instance == &g_instanceData);
    return 0;
}

// Text is read by the length the record gives, so the same code serves char and char16_t.
template <typename C>
std::basic_string<C> RecordText(log4x_elem_query query, void* record, int textId, int lengthId)
{
    void* text = nullptr;
    void* length = nullptr;
    EXPECT_EQ(query(record, textId, &text), 0);
    EXPECT_EQ(query(record, lengthId, &length), 0);
    return std::basic_string<C>(static_cast<const C*>(text), *static_cast<unsigned int*>(length));
}

// Shared by both writes. Together with the open's pair, these give the 22, 3 pairs the record test
// expects.
void RecordCommon(log4x_elem_query query, void* record)
{
    void* item = nullptr;
    EXPECT_EQ(query(record, LOG4X_REC_KIND, &item), 0);
    g_seen.kinds.push_back(*static_cast<int*>(item));
    EXPECT_EQ(query(record, LOG4X_REC_PACKED_TIME, &item), 0);
    g_seen.packedTimes.push_back(*static_cast<unsigned int*>(item));
    EXPECT_EQ(query(record, LOG4X_REC_INSTANCE, &item), 0);
    g_seen.instances.push_back(item);
    g_seen.unknownIds.push_back(query(record, 10, &item));
    g_seen.unknownIds.push_back(query(record, LOG4X_REC_KIND, nullptr));
}

// Only the narrow write records the time text, so times gets one entry for a narrow and a wide
// print.
int WriteRecording(log4x_elem_query query, void* record)
{
    RecordCommon(query, record);
    g_seen.domains.push_back(RecordText<char>(query, record, LOG4X_REC_DOMAIN, LOG4X_REC_DOMAIN_LENGTH));
    g_seen.texts.push_back(RecordText<char>(query, record, LOG4X_REC_TEXT, LOG4X_REC_TEXT_LENGTH));
    g_seen.times.push_back(RecordText<char>(query, record, LOG4X_REC_TIME, LOG4X_REC_TIME_LENGTH));
    return 0;
}

int WriteRecordingWide(log4x_elem_query query, void* record)
{
    RecordCommon(query, record);
    g_seen.wideDomains.push_back(RecordText<char16_t>(query, record, LOG4X_REC_DOMAIN, LOG4X_REC_DOMAIN_LENGTH));
    g_seen.wideTexts.push_back(RecordText<char16_t>(query, record, LOG4X_REC_TEXT, LOG4X_REC_TEXT_LENGTH));
    return 0;
}

// Returns -7, which log4x_print passes back through its error out parameter.
int WriteFailing(log4x_elem_query, void*)
{
    return -7;
}

// The property flags array answered for LOG4X_TYPE_PROPS.
const unsigned int NO_FLAGS[] = {0};

// A type of the given name and write functions; ids in missing answer 21.
template <const char* const* Name, log4x_write_fn Write, log4x_write_fn WriteWide>
int TypeQuery(int id, void* out)
{
    // A null out pointer is refused before any id is looked at.
    if (!out)
        return LOG4X_BAD_ARGUMENT;
    // Each id writes one function pointer or the name. Name is a pointer to a namespace-level
    // pointer, because a string literal cannot be a template argument, and this gives each type
    // its own instantiation.
    switch (id) {
    case LOG4X_TYPE_OPEN: *static_cast<log4x_open_fn*>(out) = OpenRecording; return 0;
    case LOG4X_TYPE_CLOSE: *static_cast<log4x_close_fn*>(out) = CloseRecording; return 0;
    case LOG4X_TYPE_WRITE: *static_cast<log4x_write_fn*>(out) = Write; return 0;
    case LOG4X_TYPE_WRITE_W: *static_cast<log4x_write_fn*>(out) = WriteWide; return 0;
    case LOG4X_TYPE_NAME: *static_cast<const char**>(out) = *Name; return 0;
    case LOG4X_TYPE_PROPS: *static_cast<const unsigned int**>(out) = NO_FLAGS; return 0;
    default: return LOG4X_QUERY_NOT_SUPPORTED;
    }
}

// Type names used as TypeQuery's template arguments.
const char* const RECORDING = "recording";
const char* const FAILING = "failing";
const char* const NO_WIDE = "nowide";
// The name of a type the library already knows. Registering it again changes nothing.
const char* const FILE_TYPE = "file";

// Answers like the recording type except for the name. Registration then fails with the query's
// own code.
int NoNameQuery(int id, void* out)
{
    if (id == LOG4X_TYPE_NAME)
        return LOG4X_QUERY_NOT_SUPPORTED;
    return TypeQuery<&RECORDING, WriteRecording, WriteRecordingWide>(id, out);
}

// Before each test, the library is set up and the recording and failing types are registered.
class Log4xAppenders : public Log4xTest::CLibrary {
protected:
    void SetUp() override
    {
        g_seen = CSeen();
        CLibrary::SetUp();
        ASSERT_EQ(log4x_register_appender_type(TypeQuery<&RECORDING, WriteRecording, WriteRecordingWide>), LOG4X_OK);
        ASSERT_EQ(log4x_register_appender_type(TypeQuery<&FAILING, WriteFailing, WriteFailing>), LOG4X_OK);
    }

    // The default properties are the one byte "p", and the length is props.size() in bytes. The
    // open's error is discarded.
    log4x_handle Open(const char* name, const char* type, const std::string& props = "p")
    {
        log4x_handle handle = 0;
        int error = 0;
        const unsigned int length = static_cast<unsigned int>(props.size());
        EXPECT_EQ(log4x_open_appender(name, type, props.data(), length, &handle, &error), LOG4X_OK);
        return handle;
    }
};

TEST_F(Log4xAppenders, HandlesCarryTheSlotAndASerialAndANameIsOpenedOnce)
{
    const log4x_handle first = Open("one", "recording");
    // The top byte grows with the slot, and the rest with a serial that rises by one per open:
    // slot 1 with serial 2, then slot 2 with serial 3.
    EXPECT_EQ(first, 0x01000002u);
    EXPECT_EQ(Open("two", "failing"), 0x02000003u);
    // An existing name gives its handle, whatever type is asked.
    log4x_handle again = 0;
    int error = -1;
    // Opening an existing name returns its handle and sets the error to 0, even with another type
    // and no properties.
    EXPECT_EQ(log4x_open_appender("one", "file", nullptr, 0, &again, &error), LOG4X_OK);
    EXPECT_EQ(again, first);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(log4x_open_appender("three", "none", nullptr, 0, &again, &error), LOG4X_NO_SUCH_TYPE);
    EXPECT_EQ(log4x_open_appender(nullptr, "recording", nullptr, 0, &again, &error), LOG4X_BAD_ARGUMENT);
    EXPECT_EQ(log4x_open_appender("three", nullptr, nullptr, 0, &again, &error), LOG4X_BAD_ARGUMENT);
    EXPECT_EQ(log4x_open_appender("three", "recording", nullptr, 0, nullptr, &error), LOG4X_BAD_ARGUMENT);
    // Null properties with a nonzero length are refused.
    EXPECT_EQ(log4x_open_appender("three", "recording", nullptr, 4, &again, &error), LOG4X_BAD_ARGUMENT);
    // The refused opens and the re-open of "one" used no serial, so "three" gets slot 3 with
    // serial 4.
    EXPECT_EQ(Open("three", "recording"), 0x03000004u);
}

TEST_F(Log4xAppenders, MalformedAndStaleHandlesAreRefused)
{
    const log4x_handle handle = Open("one", "recording");
    ASSERT_EQ(log4x_open_domain("a"), LOG4X_OK);
    struct Case {
        log4x_handle handle;
        log4x_rc expected;
    };
    // handle + 1 keeps the slot but changes the serial. 0x00FFFFFF has slot 0. 0xC8000002 names
    // slot 200.
    const Case cases[] = {
        {0, LOG4X_BAD_ARGUMENT},
        {0x00FFFFFF, LOG4X_BAD_ARGUMENT},
        {handle + 1, LOG4X_STALE_HANDLE},         // another serial
        {0x02000002, LOG4X_STALE_HANDLE},         // an empty slot
        {0xC8000002, LOG4X_BAD_ARGUMENT},         // a slot past the table
    };
    for (const Case& c : cases) {
        // Attaching and setting properties check the handle the same way.
        EXPECT_EQ(log4x_attach_appender(c.handle), c.expected) << std::hex << c.handle;
        EXPECT_EQ(log4x_set_appender_props(c.handle, "x", 1), c.expected) << std::hex << c.handle;
    }
    EXPECT_EQ(log4x_attach_appender(handle), LOG4X_OK);
    // Attaching needs a current domain.
    EXPECT_EQ(log4x_open_domain("a..b"), LOG4X_BAD_DOMAIN_NAME);
    EXPECT_EQ(log4x_attach_appender(handle), LOG4X_BAD_ARGUMENT);
}

TEST_F(Log4xAppenders, FivePropertyFieldsFailTheOpenAndLeaveTheNameFree)
{
    const std::u16string five = Props("C:\\logs;1;2000;0;extra;");
    log4x_handle handle = 0;
    int error = 0;
    EXPECT_EQ(log4x_open_appender("five", "file", five.c_str(), Log4xTest::PropsLength(five), &handle, &error),
              LOG4X_OPEN_FAILED);
    // The file type reports -9 for a fifth field, and nothing is kept.
    EXPECT_EQ(error, -9);
    EXPECT_EQ(Log4xTest::DiagnosticLines(), std::vector<std::string>{"appender[five] open fail: [-9]"});
    EXPECT_NE(Dump().find("<apps count=\"0\"></apps>"), std::string::npos);
    // The name is free; the serial that the failed open used is not reused.
    EXPECT_EQ(OpenFileAppender("five", "1;2000;0;"), 0x01000003u);

    struct Case {
        const char* props;
        int error;
    };
    // No blob; a folder that does not exist; a name with no drive, which the
    // sandbox refuses (an empty directory gives such a name).
    const Case failures[] = {{"", -2}, {"C:\\missing;", -1}, {";1;", -1}, {"logs;", -1}};
    for (const Case& c : failures) {
        const std::u16string props = Props(c.props);
        // An empty entry passes length 0, so that case has no property blob at all.
        const unsigned int length = *c.props ? PropsLength(props) : 0;
        EXPECT_EQ(log4x_open_appender("bad", "file", props.c_str(), length, &handle, &error), LOG4X_OPEN_FAILED)
            << c.props;
        EXPECT_EQ(error, c.error) << c.props;
    }
}

TEST_F(Log4xAppenders, RegistrationTakesBothWritesAndKeepsTheFirstTypeOfAName)
{
    EXPECT_EQ(log4x_register_appender_type(nullptr), LOG4X_BAD_ARGUMENT);
    // A type without a wide write is refused, so the open below finds no type of that name.
    EXPECT_EQ(log4x_register_appender_type(TypeQuery<&NO_WIDE, WriteRecording, nullptr>), LOG4X_WRITE_MISSING);
    EXPECT_EQ(log4x_register_appender_type(NoNameQuery), LOG4X_QUERY_NOT_SUPPORTED);
    log4x_handle handle = 0;
    // The null error pointer is accepted.
    EXPECT_EQ(log4x_open_appender("n", "nowide", "p", 1, &handle, nullptr), LOG4X_NO_SUCH_TYPE);

    // "file" again, with other functions: nothing changes.
    EXPECT_EQ(log4x_register_appender_type(TypeQuery<&FILE_TYPE, WriteFailing, WriteFailing>), LOG4X_OK);
    ASSERT_EQ(log4x_open_domain("a"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(OpenFileAppender("f", "1;0;0;")), LOG4X_OK);
    int writeError = 0;
    // The built-in file type still writes with writeError 0, so the failing functions registered
    // under its name were not taken.
    EXPECT_EQ(log4x_print(log4x_current_domain(), 3, &writeError, "kept"), LOG4X_OK);
    EXPECT_EQ(writeError, 0);
}

TEST_F(Log4xAppenders, TheTypesFunctionsGetTheirContextAndTheRecord)
{
    HvaTest::CFixedTimeZone zone("UTC0");
    const Log4xTest::CFixedClock clock(HvaTest::UtcSeconds(2015, 1, 16, 5, 1, 30));
    const log4x_handle handle = Open("rec", "recording", "bytes");
    // The open saw three null context pointers, the property bytes "bytes" and the name "rec".
    EXPECT_EQ(g_seen.contextItems, (std::vector<std::string>{"null", "null", "null", "bytes", "rec"}));

    ASSERT_EQ(log4x_open_domain("zelk.client"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(handle), LOG4X_OK);
    // Narrow prints reach only the narrow write, and the result is "narrow 7\n".
    EXPECT_EQ(log4x_print(log4x_current_domain(), 3, nullptr, "%s %d", "narrow", 7), LOG4X_OK);
    // Wide prints reach only the wide write, where %hs takes a narrow argument.
    EXPECT_EQ(log4x_print_w(log4x_current_domain(), 9, nullptr, u"%s %hs", u"wide", "too"), LOG4X_OK);

    EXPECT_EQ(g_seen.kinds, (std::vector<int>{3, 9}));
    EXPECT_EQ(g_seen.domains, std::vector<std::string>{"zelk.client"});
    EXPECT_EQ(g_seen.wideDomains, std::vector<std::u16string>{u"zelk.client"});
    EXPECT_EQ(g_seen.texts, std::vector<std::string>{"narrow 7\n"});
    EXPECT_EQ(g_seen.wideTexts, std::vector<std::u16string>{u"wide too\n"});
    EXPECT_EQ(g_seen.times, std::vector<std::string>{"2015/1/16 5:1:30"});
    // The month sits at shift 22, the day at 17, the hour at 12, the minute at 6 and the second at
    // 0. Both records carry the same value from the fixed clock.
    const unsigned int packed = 2u << 26 | 1u << 22 | 16u << 17 | 5u << 12 | 1u << 6 | 30u;
    EXPECT_EQ(g_seen.packedTimes, (std::vector<unsigned int>{packed, packed}));
    EXPECT_EQ(g_seen.instances, (std::vector<void*>{&g_instanceData, &g_instanceData}));
    // One 22, 3 pair comes from the open and one from each of the two writes.
    EXPECT_EQ(g_seen.unknownIds, (std::vector<int>{22, 3, 22, 3, 22, 3}));

    // Domain 0 and indexes outside the table write nothing.
    for (int domain : {0, -1, 3, 255, 256})
        EXPECT_EQ(log4x_print(domain, 3, nullptr, "x"), LOG4X_BAD_ARGUMENT) << domain;
    // None of those five prints reached the narrow write.
    EXPECT_EQ(g_seen.texts.size(), 1u);
    ASSERT_EQ(log4x_deinit(), LOG4X_OK);
    // Deinit closed the instance once, with the instance the open produced.
    EXPECT_EQ(g_seen.closes, std::vector<int>{1});
}

TEST_F(Log4xAppenders, AFailingWriteDoesNotStopTheOthers)
{
    ASSERT_EQ(log4x_open_domain("a.b"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(Open("fails", "failing")), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(Open("records", "recording")), LOG4X_OK);
    int writeError = 0;
    // The failing appender was attached first. Its -7 is reported, and the recording one still got
    // the line.
    EXPECT_EQ(log4x_print(log4x_current_domain(), 3, &writeError, "line"), LOG4X_WRITE_FAILED);
    EXPECT_EQ(writeError, -7);
    EXPECT_EQ(g_seen.texts, std::vector<std::string>{"line\n"});
}

TEST_F(Log4xAppenders, MessagesGetALineFeedUnlessTheyAreCut)
{
    ASSERT_EQ(log4x_open_domain("a"), LOG4X_OK);
    ASSERT_EQ(log4x_attach_appender(Open("records", "recording")), LOG4X_OK);
    struct Case {
        std::string message;
        std::string written;
    };
    // A line feed is added unless the text already ends with one. Up to 1023 characters get it,
    // and longer text is cut to 1023 characters with no line feed.
    const std::vector<Case> cases = {
        {"", "\n"},
        {"ends\n", "ends\n"},
        {"two\nlines", "two\nlines\n"},
        {std::string(511, 's'), std::string(511, 's') + "\n"},
        {std::string(512, 'm'), std::string(512, 'm') + "\n"},
        {std::string(1023, 'l'), std::string(1023, 'l') + "\n"},
        {std::string(1024, 'c'), std::string(1023, 'c')},
        {std::string(2000, 'c'), std::string(1023, 'c')},
        {std::string(2000, 'c') + "\n", std::string(1023, 'c')},
    };
    for (const Case& c : cases) {
        g_seen.texts.clear();
        g_seen.wideTexts.clear();
        // Index 1 is the domain "a" opened above.
        ASSERT_EQ(log4x_print(1, 3, nullptr, "%s", c.message.c_str()), LOG4X_OK);
        // The same message is given to the wide print, so both writes are checked against the same
        // cut.
        const std::u16string wide = ZorPlatform::Utf8ToUtf16(c.message);
        ASSERT_EQ(log4x_print_w(1, 3, nullptr, u"%s", wide.c_str()), LOG4X_OK);
        EXPECT_EQ(g_seen.texts, std::vector<std::string>{c.written}) << c.message.size();
        EXPECT_EQ(g_seen.wideTexts, std::vector<std::u16string>{ZorPlatform::Utf8ToUtf16(c.written)})
            << c.message.size();
    }
}

TEST_F(Log4xAppenders, NewPropertiesReplaceTheBlobOnlyWhenTheTypeTakesThem)
{
    const log4x_handle file = OpenFileAppender("f", "2;4096;0;");
    const std::u16string accepted = Props("C:\\logs;3;2048;1;");
    const std::u16string refused = Props("C:\\logs;3;2048;1;x;");
    EXPECT_EQ(log4x_set_appender_props(file, accepted.c_str(), PropsLength(accepted)), LOG4X_OK);
    EXPECT_NE(Dump().find(">C:\\logs;3;2048;1;<"), std::string::npos) << Dump();
    // A fifth field is refused, and the blob set before stays in the dump.
    EXPECT_EQ(log4x_set_appender_props(file, refused.c_str(), PropsLength(refused)), LOG4X_SET_FAILED);
    EXPECT_NE(Dump().find(">C:\\logs;3;2048;1;<"), std::string::npos) << Dump();
    // Null properties with a nonzero length are refused.
    EXPECT_EQ(log4x_set_appender_props(file, nullptr, 4), LOG4X_BAD_ARGUMENT);

    // The debugger type takes no properties.
    log4x_handle debugger = 0;
    // This type opens with no properties at all, and any set is refused.
    ASSERT_EQ(log4x_open_appender("d", "outputdebugstring", nullptr, 0, &debugger, nullptr), LOG4X_OK);
    EXPECT_EQ(log4x_set_appender_props(debugger, accepted.c_str(), PropsLength(accepted)), LOG4X_SET_FAILED);
}

} // namespace
