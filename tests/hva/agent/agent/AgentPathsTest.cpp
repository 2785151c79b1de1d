/*
 * Checks that CAgentPaths::Derive builds each of the agent's file paths from the executable and
 * the work directory, falling back to the executable's folder, and that the test fixture's
 * application is the one the program sees.
 */
#include <gtest/gtest.h>

#include "AgentTestSupport.h"

using ZorAgent::CAgentPaths;

TEST(AgentPaths, DerivedFromTheExecutableAndTheWorkDirectory)
{
    // Work files take the executable's name with their own suffix, as in hv_agent.ini and
    // hv_agent_hvm.crt. The installer program sits beside the executable.
    CAgentPaths p = CAgentPaths::Derive("/opt/hva/bin/hv_agent", "/var/lib/hva");
    EXPECT_EQ(p.applicationName, "hv_agent");
    EXPECT_EQ(p.binaryDirectory, "/opt/hva/bin");
    EXPECT_EQ(p.workDirectory, "/var/lib/hva");
    EXPECT_EQ(p.settingsFile, "/var/lib/hva/hv_agent.ini");
    EXPECT_EQ(p.mainDatabase, "/var/lib/hva/hv_agent.db");
    EXPECT_EQ(p.storedConfiguration, "/var/lib/hva/hv_agent.config");
    EXPECT_EQ(p.agentCredentials, "/var/lib/hva/hv_agent.crt");
    EXPECT_EQ(p.managerCertificate, "/var/lib/hva/hv_agent_hvm.crt");
    EXPECT_EQ(p.integrityDatabase, "/var/lib/hva/si.db");
    EXPECT_EQ(p.logInspectionDatabase, "/var/lib/hva/lca.db");
    EXPECT_EQ(p.antiMalwareDatabase, "/var/lib/hva/am.db");
    EXPECT_EQ(p.crashDump, "/var/lib/hva/diag/hv_agent.mdmp");
    EXPECT_EQ(p.installerLog, "/var/lib/hva/hv_agent.log");
    EXPECT_EQ(p.versionFile, "/var/lib/hva/hv_agent.version");
    EXPECT_EQ(p.installerProgram, "/opt/hva/bin/msiexec");

    // Without a work directory the executable's folder is the work directory.
    EXPECT_EQ(CAgentPaths::Derive("/opt/hva/bin/hv_agent", "").settingsFile, "/opt/hva/bin/hv_agent.ini");
}

using AgentApp = HvaTest::CAgentAppFixture;

TEST_F(AgentApp, IsTheProgramsApplicationDuringATest)
{
    EXPECT_EQ(&ZorAgent::GetAgentApp(), &App());
    EXPECT_EQ(App().GetWorkDirectory(), wxString(Work().Path()));
    // The fixture's application is expected to report listen port 4118.
    EXPECT_EQ(App().GetListenPort(), 4118);
}

TEST(AgentPaths, TheExecutablePathIsThisProgram)
{
    wxString path = ZorAgent::GetExecutablePath();
    EXPECT_TRUE(path.StartsWith(wxS("/")));
    // The path is absolute and ends in the test binary's own name.
    EXPECT_TRUE(path.EndsWith(wxS("/agent_core_tests")));
}
