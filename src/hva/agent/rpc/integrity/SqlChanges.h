// What the real-time change monitor notes between scans, as rows of the
// integrity database: one row per changed entity key ("RealtimeChanges"), one
// per kind of change of that key ("ChangeDetails"), and the two read together
// through the view "RealtimeChangeDetails".
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CSqlRealtimeChange : public XMLObject {
public:
    CSqlRealtimeChange();
    CSqlRealtimeChange& operator=(const CSqlRealtimeChange& other);
    ZOR_XML_ELEMENT(L"RealtimeChange")

    ZOR_XML_INT64(RealtimeChangeId, m_RealtimeChangeId)
    ZOR_XML_STRING(EntityType, m_EntityType)
    ZOR_XML_STRING(KeyCanonical, m_KeyCanonical)
    // The ids of the entity sets that cover the key: "(1,2,3)".
    ZOR_XML_STRING(EntitySetIds, m_EntitySetIds)

private:
    std::int64_t m_RealtimeChangeId = 0;
    wxString m_EntityType;
    wxString m_KeyCanonical;
    wxString m_EntitySetIds;
};

// One kind of change of a key, with when it was first and last seen and who
// made it; no primary key.
class ZORRPC_API CSqlChangeDetail : public XMLObject {
public:
    CSqlChangeDetail();
    CSqlChangeDetail& operator=(const CSqlChangeDetail& other);
    ZOR_XML_ELEMENT(L"ChangeDetail")

    ZOR_XML_INT64(RealtimeChangeId, m_RealtimeChangeId)
    // The monitor's kind of change.
    ZOR_XML_INT(Change, m_Change)
    // Milliseconds.
    ZOR_XML_INT64(WhenChangedFirst, m_WhenChangedFirst)
    ZOR_XML_INT64(WhenChangedLast, m_WhenChangedLast)
    // The former key of an entity that moved; else null.
    ZOR_XML_STRING(KeyCanonicalOld, m_KeyCanonicalOld)
    ZOR_XML_STRING(User, m_User)
    ZOR_XML_STRING(Process, m_Process)

private:
    std::int64_t m_RealtimeChangeId = 0;
    int m_Change = 0;
    std::int64_t m_WhenChangedFirst = 0;
    std::int64_t m_WhenChangedLast = 0;
    wxString m_KeyCanonicalOld;
    wxString m_User;
    wxString m_Process;
};

// A change with one of its details; keyed by the change's id.
class ZORRPC_API CSqlRealtimeChangeDetail : public CSqlRealtimeChange {
public:
    CSqlRealtimeChangeDetail();
    CSqlRealtimeChangeDetail& operator=(const CSqlRealtimeChangeDetail& other);
    ZOR_XML_ELEMENT(L"RealtimeChangeDetail")

    ZOR_XML_INT(Change, m_Change)
    ZOR_XML_INT64(WhenChangedFirst, m_WhenChangedFirst)
    ZOR_XML_INT64(WhenChangedLast, m_WhenChangedLast)
    ZOR_XML_STRING(KeyCanonicalOld, m_KeyCanonicalOld)
    ZOR_XML_STRING(User, m_User)
    ZOR_XML_STRING(Process, m_Process)

private:
    int m_Change = 0;
    std::int64_t m_WhenChangedFirst = 0;
    std::int64_t m_WhenChangedLast = 0;
    wxString m_KeyCanonicalOld;
    wxString m_User;
    wxString m_Process;
};

// Strict and wrapped.
class ZORRPC_API CSqlRealtimeChanges : public XMLNamedList<CSqlRealtimeChanges, CSqlRealtimeChange> {
public:
    CSqlRealtimeChanges() : XMLNamedList(true, false) {}
    static const wchar_t* ElementName() { return L"RealtimeChanges"; }
};

class ZORRPC_API CSqlChangeDetails : public XMLNamedList<CSqlChangeDetails, CSqlChangeDetail> {
public:
    CSqlChangeDetails() : XMLNamedList(true, false) {}
    static const wchar_t* ElementName() { return L"ChangeDetails"; }
};

class ZORRPC_API CSqlRealtimeChangeDetails
    : public XMLNamedList<CSqlRealtimeChangeDetails, CSqlRealtimeChangeDetail> {
public:
    CSqlRealtimeChangeDetails() : XMLNamedList(true, false) {}
    static const wchar_t* ElementName() { return L"RealtimeChangeDetails"; }
};

} // namespace ZorRpc
