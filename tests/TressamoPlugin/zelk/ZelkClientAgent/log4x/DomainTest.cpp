// Domains and levels: the tree of dotted names, the current domain, level
// propagation, and the level check from the cache and under the lock.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Log4xTestSupport.h"
#include "zelk/ZelkClientAgent/log4x/log4x_module.h"

namespace {

class Log4xDomains : public Log4xTest::CLibrary {
protected:
    // The level check of the domain, selected by opening it again.
    bool Enabled(const std::string& domain, int level)
    {
        // Opening an existing domain only selects it. A missing name is created, as "a.b.c.d" is
        // below.
        EXPECT_EQ(log4x_open_domain(domain.c_str()), LOG4X_OK);
        return log4x_is_level_enabled(level) == 1;
    }
};

TEST_F(Log4xDomains, APathFillsOneSlotPerPartAndOpeningItAgainOnlySelectsIt)
{
    ASSERT_EQ(log4x_open_domain("a.b.c"), LOG4X_OK);
    // Each part takes the next slot, a=1, b=2, c=3, and the last part becomes current.
    EXPECT_EQ(log4x_current_domain(), 3);
    const std::string domains = "<doms count=\"3\">"
                                "<dom name=\"a\" path=\"\" apps=\"\" lvl=\"0\" manual=\"0\" />"
                                "<dom name=\"b\" path=\"a\" apps=\"\" lvl=\"0\" manual=\"0\" />"
                                "<dom name=\"c\" path=\"a.b\" apps=\"\" lvl=\"0\" manual=\"0\" />"
                                "</doms>";
    EXPECT_NE(Dump().find(domains), std::string::npos) << Dump();

    // Opening the same path again adds no slot, so the dump is unchanged.
    ASSERT_EQ(log4x_open_domain("a.b.c"), LOG4X_OK);
    EXPECT_EQ(log4x_current_domain(), 3);
    EXPECT_NE(Dump().find(domains), std::string::npos) << Dump();
    ASSERT_EQ(log4x_open_domain("a.b"), LOG4X_OK);
    EXPECT_EQ(log4x_current_domain(), 2);
    // Names compare exactly: "A" is another top-level domain.
    ASSERT_EQ(log4x_open_domain("a.x"), LOG4X_OK);
    // "a.x" reuses slot 1 for "a" and adds only "x", as slot 4.
    EXPECT_EQ(log4x_current_domain(), 4);
    ASSERT_EQ(log4x_open_domain("A"), LOG4X_OK);
    EXPECT_EQ(log4x_current_domain(), 5);
    EXPECT_NE(Dump().find("<dom name=\"x\" path=\"a\""), std::string::npos);
}

TEST_F(Log4xDomains, InvalidNamesGive8AndLeaveNoCurrentDomain)
{
    // A part may be at most 63 characters: 64 is rejected, whether it stands alone or follows a
    // dot.
    const std::string longest(63, 'p');
    const std::vector<std::string> invalid = {
        "", "a..b", ".a", "a.", ".", longest + "p", "a." + longest + "p", "a b", " a", "a\t", "caf\xC3\xA9",
        "a/b", "a*b", "a:b",
    };
    for (const std::string& name : invalid) {
        // Selecting a valid domain first shows that a rejected name clears the current domain,
        // rather than leaving the previous one.
        ASSERT_EQ(log4x_open_domain("valid"), LOG4X_OK);
        EXPECT_EQ(log4x_open_domain(name.c_str()), LOG4X_BAD_DOMAIN_NAME) << '"' << name << '"';
        EXPECT_EQ(log4x_current_domain(), 0) << '"' << name << '"';
    }
    // A null name gives a different error from an ill-formed one.
    EXPECT_EQ(log4x_open_domain(nullptr), LOG4X_BAD_ARGUMENT);
    // Only the one valid domain was made.
    EXPECT_NE(Dump().find("<doms count=\"1\">"), std::string::npos);

    // Letters, digits, '_' and '-' are accepted. The second name has two parts, "Az09_-" and the
    // 63-character part.
    for (const std::string& name : {longest, "Az09_-." + longest, std::string("x")}) {
        EXPECT_EQ(log4x_open_domain(name.c_str()), LOG4X_OK) << name;
        EXPECT_NE(log4x_current_domain(), 0) << name;
    }
}

TEST_F(Log4xDomains, PastTheByteIndexedTableANewDomainGives1)
{
    // Slots 1 to 253; the table stops at 255 entries and keeps its last free.
    for (int i = 1; i <= 253; ++i) {
        const std::string name = "d" + std::to_string(i);
        ASSERT_EQ(log4x_open_domain(name.c_str()), LOG4X_OK) << name;
        ASSERT_EQ(log4x_current_domain(), i);
    }
    // A full table clears the current domain, and any path that needs a new slot fails, even below
    // an existing domain; an existing name still opens.
    EXPECT_EQ(log4x_open_domain("d254"), LOG4X_TABLE_FULL);
    EXPECT_EQ(log4x_current_domain(), 0);
    EXPECT_EQ(log4x_open_domain("d1.below"), LOG4X_TABLE_FULL);
    EXPECT_EQ(log4x_open_domain("d253"), LOG4X_OK);
    EXPECT_EQ(log4x_current_domain(), 253);
}

TEST_F(Log4xDomains, PropagationEnablesLevelsZeroToThree)
{
    ASSERT_EQ(log4x_open_domain("a.b.c"), LOG4X_OK);
    // A new domain starts at level 0, so only level 0 is enabled.
    EXPECT_EQ(log4x_is_level_enabled(0), 1);
    EXPECT_EQ(log4x_is_level_enabled(1), 0);
    // Propagating from "c" raises it to level 3 and marks it manual.
    ASSERT_EQ(log4x_propagate_level(), LOG4X_OK);
    for (int level = 0; level <= 3; ++level)
        EXPECT_EQ(log4x_is_level_enabled(level), 1) << level;
    EXPECT_EQ(log4x_is_level_enabled(4), 0);
    // A new domain below takes its parent's level; the ancestors keep theirs.
    EXPECT_TRUE(Enabled("a.b.c.d", 3));
    EXPECT_FALSE(Enabled("a.b", 1));
    EXPECT_NE(Dump().find("<dom name=\"c\" path=\"a.b\" apps=\"\" lvl=\"3\" manual=\"1\" />"
                          "<dom name=\"d\" path=\"a.b.c\" apps=\"\" lvl=\"3\" manual=\"0\" />"),
              std::string::npos)
        << Dump();
}

TEST_F(Log4xDomains, ADomainWhoseLevelWasSetKeepsItAndItsSubtree)
{
    ASSERT_EQ(log4x_open_domain("a.m.n"), LOG4X_OK);
    ASSERT_EQ(log4x_open_domain("a.s.t"), LOG4X_OK);
    // As a module that set m's level explicitly leaves it: level 1, manual.
    Log4x::CModule& module = Log4x::Module();
    // Slots here are a=1, m=2, n=3, s=4 and t=5, so m and n are set to level 1 and only m is
    // marked manual.
    Log4x::SetLevel(module, 2, 1);
    Log4x::SetLevel(module, 3, 1);
    module.domains.slots[2]->manual = 1;

    ASSERT_EQ(log4x_open_domain("a"), LOG4X_OK);
    // From "a", propagation sets a and the s subtree to 3. It stops at m because m is manual, so n
    // keeps 1 as well.
    ASSERT_EQ(log4x_propagate_level(), LOG4X_OK);
    EXPECT_TRUE(Enabled("a.s.t", 3));
    EXPECT_FALSE(Enabled("a.m", 2));
    EXPECT_FALSE(Enabled("a.m.n", 2));
    EXPECT_TRUE(Enabled("a.m.n", 1));
    EXPECT_NE(Dump().find("<dom name=\"a\" path=\"\" apps=\"\" lvl=\"3\" manual=\"1\" />"
                          "<dom name=\"m\" path=\"a\" apps=\"\" lvl=\"1\" manual=\"1\" />"
                          "<dom name=\"n\" path=\"a.m\" apps=\"\" lvl=\"1\" manual=\"0\" />"
                          "<dom name=\"s\" path=\"a\" apps=\"\" lvl=\"3\" manual=\"0\" />"
                          "<dom name=\"t\" path=\"a.s\" apps=\"\" lvl=\"3\" manual=\"0\" />"),
              std::string::npos)
        << Dump();
}

TEST_F(Log4xDomains, PropagatingWithoutACurrentDomainFailsAndSaysSo)
{
    EXPECT_EQ(log4x_propagate_level(), LOG4X_BAD_ARGUMENT);
    // The failure also reaches the diagnostic sink as exactly one line.
    EXPECT_EQ(Log4xTest::DiagnosticLines(), std::vector<std::string>{"__propagate_level failed, root-index is zero"});
}

TEST_F(Log4xDomains, TheCacheAndTheLockedReadAgreeBelowAndAboveSlot32)
{
    // Slots 1 to 40 below "t"; two subtrees propagated, one on each side of 32.
    for (int i = 1; i < 40; ++i)
        ASSERT_EQ(log4x_open_domain(("t.d" + std::to_string(i)).c_str()), LOG4X_OK);
    for (int i = 1; i < 40; ++i)
        ASSERT_EQ(log4x_open_domain(("t.d" + std::to_string(i) + ".leaf").c_str()), LOG4X_OK);
    ASSERT_EQ(log4x_open_domain("t.d5"), LOG4X_OK);
    ASSERT_EQ(log4x_propagate_level(), LOG4X_OK);
    ASSERT_EQ(log4x_open_domain("t.d35"), LOG4X_OK);
    ASSERT_EQ(log4x_propagate_level(), LOG4X_OK);

    const Log4x::CModule& module = Log4x::Module();
    int below = 0, above = 0;
    for (int i = 1; i < 40; ++i) {
        for (const std::string& name : {"t.d" + std::to_string(i), "t.d" + std::to_string(i) + ".leaf"}) {
            ASSERT_EQ(log4x_open_domain(name.c_str()), LOG4X_OK);
            const unsigned int slot = log4x_current_domain();
            const bool expected = i == 5 || i == 35;
            // The slot's stored level and the answer of log4x_is_level_enabled must agree for
            // every domain. Level 0 is enabled everywhere.
            EXPECT_EQ(module.domains.slots[slot]->level >= 3, expected) << name;
            EXPECT_EQ(log4x_is_level_enabled(3), expected ? 1 : 0) << name << " in slot " << slot;
            EXPECT_EQ(log4x_is_level_enabled(0), 1) << name;
            (slot < 32 ? below : above) += expected;
        }
    }
    // Each side holds enabled domains: t.d5 and t.d35 with their leaves.
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
}

TEST(Log4xLifecycle, OperationsNeedAnInitialisedLibraryAndInitialisationHappensOnce)
{
    // This test has no fixture, so it calls init and deinit itself. A second init or deinit in a
    // row is refused.
    ASSERT_EQ(log4x_init(), LOG4X_OK);
    EXPECT_EQ(log4x_init(), LOG4X_ALREADY_INITIALISED);
    ASSERT_EQ(log4x_open_domain("a"), LOG4X_OK);
    ASSERT_EQ(log4x_deinit(), LOG4X_OK);
    EXPECT_EQ(log4x_deinit(), LOG4X_NOT_INITIALISED);

    log4x_handle handle = 0;
    unsigned int size = 0;
    // After deinit, every entry point reports LOG4X_NOT_INITIALISED, whatever its arguments.
    EXPECT_EQ(log4x_open_domain("a"), LOG4X_NOT_INITIALISED);
    EXPECT_EQ(log4x_propagate_level(), LOG4X_NOT_INITIALISED);
    // Callers take 24 as "enabled".
    EXPECT_EQ(log4x_is_level_enabled(3), LOG4X_NOT_INITIALISED);
    EXPECT_EQ(log4x_register_appender_type(__file_app_query), LOG4X_NOT_INITIALISED);
    EXPECT_EQ(log4x_open_appender("f", "file", nullptr, 0, &handle, nullptr), LOG4X_NOT_INITIALISED);
    EXPECT_EQ(log4x_attach_appender(0x01000002), LOG4X_NOT_INITIALISED);
    EXPECT_EQ(log4x_set_appender_props(0x01000002, nullptr, 0), LOG4X_NOT_INITIALISED);
    EXPECT_EQ(log4x_print(1, 3, nullptr, "x"), LOG4X_NOT_INITIALISED);
    EXPECT_EQ(log4x_print_w(1, 3, nullptr, u"x"), LOG4X_NOT_INITIALISED);
    EXPECT_EQ(log4x_get_conf_xml(nullptr, &size, nullptr), LOG4X_NOT_INITIALISED);

    // A later initialisation starts afresh.
    ASSERT_EQ(log4x_init(), LOG4X_OK);
    // The new initialisation keeps nothing from before: there is no current domain, and the first
    // new domain takes slot 1 again.
    EXPECT_EQ(log4x_current_domain(), 0);
    ASSERT_EQ(log4x_open_domain("b"), LOG4X_OK);
    EXPECT_EQ(log4x_current_domain(), 1);
    EXPECT_EQ(log4x_deinit(), LOG4X_OK);
}

} // namespace
