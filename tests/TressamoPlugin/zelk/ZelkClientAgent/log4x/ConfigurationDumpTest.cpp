// The configuration dump: its text byte for byte, and the caller's buffer
// too small, missing or given without a size.
#include <string>

#include <gtest/gtest.h>

#include "Log4xTestSupport.h"

namespace {

// Tag name that wraps each appender's property text in the dump; the expected texts below are
// built from it.
const std::string PROPERTY_ELEMENT = "propAB971E6876DF47588EEDD5BBD91BD99B";

class Log4xConfiguration : public Log4xTest::CLibrary {
protected:
    // The domain and appenders that the client deployment agent sets up.
    void SetUpAgent()
    {
        ASSERT_EQ(log4x_open_domain("zelk.client.pagent"), LOG4X_OK);
        // The dump later shows these properties after a folder field, as "C:\logs;10;1048576;1;".
        ASSERT_EQ(log4x_attach_appender(OpenFileAppender("pagent", "10;1048576;1;")), LOG4X_OK);
        log4x_handle debugger = 0;
        ASSERT_EQ(log4x_open_appender("debugger", "outputdebugstring", nullptr, 0, &debugger, nullptr), LOG4X_OK);
        ASSERT_EQ(log4x_attach_appender(debugger), LOG4X_OK);
        // Propagation starts at the current domain, pagent, which the dump then shows at lvl 3
        // with manual 1, while its ancestors keep lvl 0 and manual 0.
        ASSERT_EQ(log4x_propagate_level(), LOG4X_OK);
    }
};

TEST_F(Log4xConfiguration, TheDumpListsAppendersAndDomainsInOneLine)
{
    SetUpAgent();
    const std::string open = "<" + PROPERTY_ELEMENT + ">";
    const std::string close = "</" + PROPERTY_ELEMENT + ">";
    // The dump has no whitespace at all. Appenders appear in the order they were opened. Each
    // dotted part is its own dom, with path holding its parent's dotted name and apps holding the
    // names of attached appenders joined by ';'. The debugger appender was opened with no
    // properties, so its property element is empty.
    const std::string expected =
        "<log4x_conf>"
        "<apps count=\"2\">"
        "<app name=\"pagent\" type=\"file\">" + open + "C:\\logs;10;1048576;1;" + close + "</app>"
        "<app name=\"debugger\" type=\"outputdebugstring\">" + open + close + "</app>"
        "</apps>"
        "<doms count=\"3\">"
        "<dom name=\"zelk\" path=\"\" apps=\"\" lvl=\"0\" manual=\"0\" />"
        "<dom name=\"client\" path=\"zelk\" apps=\"\" lvl=\"0\" manual=\"0\" />"
        "<dom name=\"pagent\" path=\"zelk.client\" apps=\"pagent;debugger\" lvl=\"3\" manual=\"1\" />"
        "</doms>"
        "</log4x_conf>";
    EXPECT_EQ(Dump(), expected);
}

TEST_F(Log4xConfiguration, WithoutAppendersTheAppsElementIsEmpty)
{
    // Even with nothing opened, both container elements are written, with count 0 and no children.
    EXPECT_EQ(Dump(), "<log4x_conf><apps count=\"0\"></apps><doms count=\"0\"></doms></log4x_conf>");
    ASSERT_EQ(log4x_open_domain("zelk"), LOG4X_OK);
    EXPECT_EQ(Dump(), "<log4x_conf><apps count=\"0\"></apps><doms count=\"1\">"
                      "<dom name=\"zelk\" path=\"\" apps=\"\" lvl=\"0\" manual=\"0\" /></doms></log4x_conf>");
}

TEST_F(Log4xConfiguration, PropertyTextsLongerThanTheFirstBufferAreFetchedAgain)
{
    // A switch field of 400 characters reads as 0.
    const std::string rest = "1;0;" + std::string(400, '7') + ";";
    ASSERT_EQ(log4x_open_domain("z"), LOG4X_OK);
    OpenFileAppender("long", rest);
    // The whole property text, over 400 characters, must come back unchanged in the dump.
    EXPECT_NE(Dump().find(">C:\\logs;" + rest + "</"), std::string::npos) << Dump();
}

TEST_F(Log4xConfiguration, ACallersBufferGetsACutTerminatedCopyAndTheSizeNeeded)
{
    SetUpAgent();
    const std::u16string whole = ZorPlatform::Utf8ToUtf16(Dump());
    // The size counts the terminating zero: a dump of N UTF-16 units needs N + 1.
    const unsigned int needed = static_cast<unsigned int>(whole.size() + 1);
    const char16_t* error = u"unset";

    unsigned int size = 0;
    // A null buffer with size 0 counts as a size query: it gives LOG4X_NO_MEMORY, stores the
    // needed size and sets the error text to null.
    EXPECT_EQ(log4x_get_conf_xml(nullptr, &size, &error), LOG4X_NO_MEMORY);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(error, nullptr);

    std::u16string buffer(needed, u'#');
    // One unit short: the copy is cut to needed - 2 units plus a terminator at needed - 2, the
    // last slot stays '#', and the needed size is still reported.
    size = needed - 1;
    error = u"unset";
    EXPECT_EQ(log4x_get_conf_xml(buffer.data(), &size, &error), LOG4X_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(buffer.substr(0, needed - 2), whole.substr(0, needed - 2));
    EXPECT_EQ(buffer[needed - 2], u'\0');
    EXPECT_EQ(buffer[needed - 1], u'#');

    size = needed;
    // With exactly the needed size the copy is whole and terminated; the error pointer may be
    // null.
    EXPECT_EQ(log4x_get_conf_xml(buffer.data(), &size, nullptr), LOG4X_OK);
    EXPECT_EQ(buffer, whole + u'\0');

    size = 0;
    // A real buffer with size 0 gives too-small rather than the size-query result.
    EXPECT_EQ(log4x_get_conf_xml(buffer.data(), &size, nullptr), LOG4X_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, needed);
    size = 5;
    // A null buffer with a nonzero size is rejected, and so is a missing size pointer.
    EXPECT_EQ(log4x_get_conf_xml(nullptr, &size, nullptr), LOG4X_BAD_ARGUMENT);
    EXPECT_EQ(log4x_get_conf_xml(buffer.data(), nullptr, nullptr), LOG4X_BAD_ARGUMENT);
}

} // namespace
