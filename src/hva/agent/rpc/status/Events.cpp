/*
 * Registers the event query's attributes and runs the Events answer, a container that owns its
 * event lists. Writers attach lists with AddEvents, and reading creates only integrity and
 * log-inspection lists from child element names. Consumers detach the first list of a kind through
 * the Get methods.
 */
#include "rpc/status/Events.h"

#include "rpc/status/AntiMalwareEvents.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/status/LogInspEvent.h"

namespace ZorRpc {

CEventState::CEventState()
{
    AddAttribute(L"type", &m_Type, L"");
    AddAttribute(L"lastID", &m_LastId, 0, false);
    AddAttribute(L"lastEntityID", &m_LastEntityId, 0, false);
    AddAttribute(L"fromTime", &m_FromTime, 0, false);
    AddAttribute(L"toTime", &m_ToTime, 0, false);
    AddAttribute(L"limit", &m_Limit, 0, false);
}

CEvents::CEvents()
{
    // Makes the child list delete the lists it holds, which is what gives CEvents ownership of
    // them.
    m_children.DeleteContents(true);
}

void CEvents::AddEvents(CSqlLogInspectionEvents* events) { AddChild(events); }
void CEvents::AddEvents(CSqlIntegrityEvents* events) { AddChild(events); }
void CEvents::AddEvents(CIntegrityEvents* events) { AddChild(events); }
void CEvents::AddEvents(CSqlAmEvents* events) { AddChild(events); }

template <typename List>
List* CEvents::TakeFirst()
{
    // The method returns as soon as it detaches a list, so iteration never continues over the
    // changed list.
    for (XMLObject* child : m_children) {
        if (auto* list = dynamic_cast<List*>(child)) {
            m_children.Detach(list);
            return list;
        }
    }
    return nullptr;
}

CSqlLogInspectionEvents* CEvents::GetSqlLogInspectionEvents()
{
    return TakeFirst<CSqlLogInspectionEvents>();
}

CSqlIntegrityEvents* CEvents::GetSqlIntegrityEvents()
{
    return TakeFirst<CSqlIntegrityEvents>();
}

void CEvents::SetToDefaults()
{
    DeleteChildren();
    XMLObject::SetToDefaults();
}

XMLObject* CEvents::FindChildElement(const wxString& name)
{
    XMLObject* events = nullptr;
    if (name == CSqlIntegrityEvents::ElementName())
        events = new CSqlIntegrityEvents();
    else if (name == CSqlLogInspectionEvents::ElementName())
        events = new CSqlLogInspectionEvents();
    // An unrecognized element name goes to OnUnhandledChildElement and returns null, so nothing is
    // attached for it.
    if (!events) {
        OnUnhandledChildElement(name);
        return nullptr;
    }
    AddChild(events);
    return events;
}

} // namespace ZorRpc
