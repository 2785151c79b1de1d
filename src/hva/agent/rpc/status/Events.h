// Event queries: what a GetEvents request asks for, and the answer that holds
// the event list of the requested family.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class CIntegrityEvents;
class CSqlAmEvents;
class CSqlIntegrityEvents;
class CSqlLogInspectionEvents;

class ZORRPC_API CEventState : public XMLObject {
public:
    CEventState();
    ZOR_XML_COPYABLE(CEventState)
    ZOR_XML_ELEMENT(L"EventState")

    // "integrity", "loginspection" or "antimalware".
    ZOR_XML_STRING(Type, m_Type)
    // Only events above this ID are wanted; it also acknowledges the older ones.
    ZOR_XML_INT64(LastId, m_LastId)
    ZOR_XML_INT64(LastEntityId, m_LastEntityId)
    // The window on the recording time, milliseconds since 1970; 0 for open.
    ZOR_XML_INT64(FromTime, m_FromTime)
    ZOR_XML_INT64(ToTime, m_ToTime)
    ZOR_XML_INT(Limit, m_Limit)

private:
    wxString m_Type;
    std::int64_t m_LastId = 0;
    std::int64_t m_LastEntityId = 0;
    std::int64_t m_FromTime = 0;
    std::int64_t m_ToTime = 0;
    int m_Limit = 0;
};

// Owns the event lists it holds. Reading creates integrity and log-inspection
// lists; an anti-malware list is written but not read back.
class ZORRPC_API CEvents : public XMLObject {
public:
    CEvents();
    ZOR_XML_COPYABLE(CEvents)
    ZOR_XML_ELEMENT(L"Events")

    void AddEvents(CSqlLogInspectionEvents* events);
    void AddEvents(CSqlIntegrityEvents* events);
    void AddEvents(CIntegrityEvents* events);
    void AddEvents(CSqlAmEvents* events);

    // The first list of the kind, taken out (the caller owns it), or null.
    CSqlLogInspectionEvents* GetSqlLogInspectionEvents();
    CSqlIntegrityEvents* GetSqlIntegrityEvents();

    // Deletes the lists, then resets.
    void SetToDefaults() override;

protected:
    XMLObject* FindChildElement(const wxString& name) override;

private:
    template <typename List>
    List* TakeFirst();
};

} // namespace ZorRpc
