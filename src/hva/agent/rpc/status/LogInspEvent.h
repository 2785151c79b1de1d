// One alert of the log-inspection engine: the row of the table
// [LogInspectionEvents] and the element that answers an event query.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// The macros below declare the accessors over the private members. The constructor maps the same
// members to camel-case attribute names, so a new field needs a member, a macro line and a
// matching AddAttribute call in the constructor.
class ZORRPC_API CSqlLogInspectionEvent : public XMLObject {
public:
    // Registers all 26 fields; the member initialisers below already equal the registered
    // defaults, so a fresh event and a reset one look the same.
    CSqlLogInspectionEvent();
    ZOR_XML_COPYABLE(CSqlLogInspectionEvent)
    ZOR_XML_ELEMENT(L"LogInspectionEvent")

    ZOR_XML_INT64(LogInspectionEventId, m_LogInspectionEventId)
    ZOR_XML_INT64(Recorded, m_Recorded)
    ZOR_XML_INT64(LogInspectionRuleId, m_LogInspectionRuleId)
    ZOR_XML_INT64(RuleId, m_RuleId)
    ZOR_XML_INT64(Level, m_Level)
    ZOR_XML_STRING(Groups, m_Groups)
    ZOR_XML_STRING(Hostname, m_Hostname)
    ZOR_XML_STRING(ProgramName, m_ProgramName)
    ZOR_XML_STRING(Log, m_Log)
    ZOR_XML_STRING(Location, m_Location)
    ZOR_XML_STRING(SourceIP, m_SourceIP)
    ZOR_XML_STRING(SourcePort, m_SourcePort)
    ZOR_XML_STRING(DestinationIP, m_DestinationIP)
    ZOR_XML_STRING(DestinationPort, m_DestinationPort)
    ZOR_XML_STRING(Protocol, m_Protocol)
    ZOR_XML_STRING(Action, m_Action)
    ZOR_XML_STRING(SourceUser, m_SourceUser)
    ZOR_XML_STRING(DestinationUser, m_DestinationUser)
    // A text field of the decoded entry, not the row's key.
    ZOR_XML_STRING(ID, m_ID)
    ZOR_XML_STRING(Status, m_Status)
    ZOR_XML_STRING(Command, m_Command)
    ZOR_XML_STRING(URL, m_URL)
    ZOR_XML_STRING(Data, m_Data)
    ZOR_XML_STRING(SystemName, m_SystemName)
    ZOR_XML_STRING(FullLog, m_FullLog)
    ZOR_XML_STRING(Description, m_Description)

private:
    // Read through the int64 parser, so digits out of range clamp to the int64 limits instead of
    // failing, and characters after a non-leading minus sign are ignored.
    std::int64_t m_LogInspectionEventId = 0;
    std::int64_t m_Recorded = 0;
    std::int64_t m_LogInspectionRuleId = 0;
    std::int64_t m_RuleId = 0;
    std::int64_t m_Level = 0;
    // Every text field from here down is copied as written; ports and addresses included, none of
    // them is checked or converted.
    wxString m_Groups;
    wxString m_Hostname;
    wxString m_ProgramName;
    wxString m_Log;
    wxString m_Location;
    wxString m_SourceIP;
    // The port is kept as text, so whatever the entry held, numeric or not, travels unchanged.
    wxString m_SourcePort;
    wxString m_DestinationIP;
    wxString m_DestinationPort;
    wxString m_Protocol;
    wxString m_Action;
    wxString m_SourceUser;
    wxString m_DestinationUser;
    // Registered as "id", apart from "logInspectionEventId", so both can appear on one element.
    wxString m_ID;
    wxString m_Status;
    wxString m_Command;
    wxString m_URL;
    wxString m_Data;
    wxString m_SystemName;
    wxString m_FullLog;
    wxString m_Description;
};

// Lenient, like every row list: the tools read what other writers spelled.
class ZORRPC_API CSqlLogInspectionEvents : public XMLTypedList<CSqlLogInspectionEvent> {
public:
    CSqlLogInspectionEvents() : XMLTypedList(false, false) {}
    ZOR_XML_COPYABLE(CSqlLogInspectionEvents)
    ZOR_XML_LIST_ELEMENTS(L"LogInspectionEvents", CSqlLogInspectionEvent)
};

} // namespace ZorRpc
