/*
 * Registers every field of a log-inspection event under its wire name, in a single constructor.
 * The base class then reads, writes and resets the fields only through these registrations, so a
 * member left out here is neither parsed nor printed. The five numbers register a default of 0,
 * and the texts a default of the empty string.
 */
#include "rpc/status/LogInspEvent.h"

namespace ZorRpc {

CSqlLogInspectionEvent::CSqlLogInspectionEvent()
{
    // The event ID is the only primary key. Like every defaulted number, it is left out of written
    // XML while it still equals its default of 0.
    AddAttribute(L"logInspectionEventId", &m_LogInspectionEventId, 0, true);
    AddAttribute(L"recorded", &m_Recorded, 0, false);
    AddAttribute(L"logInspectionRuleId", &m_LogInspectionRuleId, 0, false);
    AddAttribute(L"ruleId", &m_RuleId, 0, false);
    AddAttribute(L"level", &m_Level, 0, false);
    // A non-null empty default makes an empty text field be skipped when writing and restored to
    // empty by SetToDefaults.
    AddAttribute(L"groups", &m_Groups, L"");
    AddAttribute(L"hostname", &m_Hostname, L"");
    AddAttribute(L"programName", &m_ProgramName, L"");
    AddAttribute(L"log", &m_Log, L"");
    AddAttribute(L"location", &m_Location, L"");
    AddAttribute(L"sourceIP", &m_SourceIP, L"");
    AddAttribute(L"sourcePort", &m_SourcePort, L"");
    AddAttribute(L"destinationIP", &m_DestinationIP, L"");
    AddAttribute(L"destinationPort", &m_DestinationPort, L"");
    AddAttribute(L"protocol", &m_Protocol, L"");
    AddAttribute(L"action", &m_Action, L"");
    AddAttribute(L"sourceUser", &m_SourceUser, L"");
    AddAttribute(L"destinationUser", &m_DestinationUser, L"");
    AddAttribute(L"id", &m_ID, L"");
    AddAttribute(L"status", &m_Status, L"");
    AddAttribute(L"command", &m_Command, L"");
    AddAttribute(L"url", &m_URL, L"");
    AddAttribute(L"data", &m_Data, L"");
    AddAttribute(L"systemName", &m_SystemName, L"");
    AddAttribute(L"fullLog", &m_FullLog, L"");
    AddAttribute(L"description", &m_Description, L"");
}

} // namespace ZorRpc
