// Rows of the integrity database: events with the text of the changed entity
// (table [IntegrityEvents]) and the header data of rules (table
// [IntegrityRules], keyed by "integrityRuleId").
#pragma once

#include "rpc/integrity/Entities.h"
#include "rpc/integrity/IntegrityRules.h"

namespace ZorRpc {

class ZORRPC_API CSqlIntegrityEvent : public CIntegrityEvent {
public:
    // Assignment is the event's, then the three texts.
    CSqlIntegrityEvent();

    ZOR_XML_STRING(EntityType, m_EntityType)
    // For a rename: the old key, " -> " and the new key.
    ZOR_XML_STRING(Key, m_Key)
    // What an update changed.
    ZOR_XML_STRING(Description, m_Description)

private:
    wxString m_EntityType;
    wxString m_Key;
    wxString m_Description;
};

class ZORRPC_API CSqlIntegrityEvents : public XMLTypedList<CSqlIntegrityEvent> {
public:
    CSqlIntegrityEvents() = default;
    ZOR_XML_COPYABLE(CSqlIntegrityEvents)
    ZOR_XML_LIST_ELEMENTS(L"IntegrityEvents", CSqlIntegrityEvent)
};

// The rule's entity sets are children, not columns: they are neither stored nor
// loaded with the row.
class ZORRPC_API CSqlIntegrityRule : public CIntegrityRule {
public:
    CSqlIntegrityRule();

    // The inherited ID under its column name; SetIDNull acts on it too.
    wxString AttrIntegrityRuleId() const { return GetAttributeName(&m_ID); }
    int GetIntegrityRuleId() const { return m_ID; }
    void SetIntegrityRuleId(int value) { SetID(value); }
    bool HasIntegrityRuleId() const { return HasID(); }
};

class ZORRPC_API CSqlIntegrityRules : public XMLTypedList<CSqlIntegrityRule> {
public:
    CSqlIntegrityRules() : XMLTypedList(false, false) {}
    ZOR_XML_COPYABLE(CSqlIntegrityRules)
    ZOR_XML_LIST_ELEMENTS(L"IntegrityRules", CSqlIntegrityRule)
};

} // namespace ZorRpc
