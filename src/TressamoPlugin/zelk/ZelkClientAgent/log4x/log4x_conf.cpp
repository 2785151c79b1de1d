// The configuration dump: the appender instances with their properties and
// the domains with their levels, as one line of "log4x_conf" XML. Values are
// written as they are: the text only goes into logs.
#include <cstring>
#include <memory>
#include <new>

#include "zelk/ZelkClientAgent/log4x/log4x_appender.h"

using namespace Log4x;

namespace {

// Room that the first call of a type's get function is given.
constexpr unsigned int PROPERTY_TEXT_SIZE = 256;
// Used as the tag name of the element that wraps each instance's property text.
constexpr char16_t PROPERTY_ELEMENT[] = u"propAB971E6876DF47588EEDD5BBD91BD99B";

// Appends the pieces in order; stops at the first failure.
class CDump {
public:
    CDump& operator<<(const char16_t* text)
    {
        if (!m_rc)
            m_rc = Append(m_text, text);
        return *this;
    }
    // Narrow log4x_str text is widened to char16_t, using its stored length.
    CDump& operator<<(const log4x_str& text)
    {
        if (!m_rc)
            m_rc = AppendWidened(m_text, Text(text), text.length);
        return *this;
    }
    CDump& operator<<(long number)
    {
        if (!m_rc)
            m_rc = AppendNumber(m_text, number);
        return *this;
    }
    // Records an error from outside the appends, keeping an earlier one if one is already held.
    void Fail(log4x_rc rc)
    {
        if (!m_rc)
            m_rc = rc;
    }

    log4x_rc Result() const { return m_rc; }
    const log4x_wstr& Xml() const { return m_text; }
    // The XML buffer is released with the dump, so Xml() stays valid only while the dump lives.
    ~CDump() { Free(m_text); }

private:
    log4x_wstr m_text;
    log4x_rc m_rc = LOG4X_OK;
};

// Counts the occupied slots from 1 up, skipping empty ones, for the count attributes.
template <typename Record>
long CountRecords(const CTable<Record>& table)
{
    long count = 0;
    for (unsigned int slot = 1; slot < table.size; ++slot)
        count += table.slots[slot] != nullptr;
    return count;
}

// The type's property text: a second call with the size the first one asked
// for; 28 when that fails too.
void DumpProperties(const CModule& module, log4x_app& app, CDump& dump)
{
    // Types without get add no text, which leaves the property element empty.
    const log4x_apptype* type = At(module.types, app.type);
    if (!type || !type->get)
        return;
    CAppenderContext context{&app, type};
    unsigned int size = PROPERTY_TEXT_SIZE;
    std::unique_ptr<char16_t[]> text(new (std::nothrow) char16_t[size]);
    if (!text)
        return dump.Fail(LOG4X_NO_MEMORY);
    // A failing first call is retried only if it raised size above the first buffer's; size set to
    // 900 gives a second call with 900 characters, while size left at 256 ends in
    // LOG4X_GET_FAILED.
    if (type->get(ContextQuery, &context, text.get(), &size) != 0) {
        if (size <= PROPERTY_TEXT_SIZE)
            return dump.Fail(LOG4X_GET_FAILED);
        text.reset(new (std::nothrow) char16_t[size]);
        if (!text)
            return dump.Fail(LOG4X_NO_MEMORY);
        if (type->get(ContextQuery, &context, text.get(), &size) != 0)
            return dump.Fail(LOG4X_GET_FAILED);
    }
    dump << text.get();
}

void DumpAppenders(const CModule& module, CDump& dump)
{
    dump << u"<apps count=\"" << CountRecords(module.apps) << u"\">";
    for (unsigned int slot = 1; slot < module.apps.size; ++slot) {
        log4x_app* app = module.apps.slots[slot];
        if (!app)
            continue;
        const log4x_apptype* type = At(module.types, app->type);
        // An instance whose type slot is empty is still written, with an empty type attribute.
        dump << u"<app name=\"" << app->name << u"\" type=\"";
        if (type)
            dump << type->name;
        dump << u"\"><" << PROPERTY_ELEMENT << u">";
        DumpProperties(module, *app, dump);
        dump << u"</" << PROPERTY_ELEMENT << u"></app>";
    }
    dump << u"</apps>";
}

// The names of the attached instances, joined by semicolons.
void DumpReferences(const CModule& module, const log4x_dom& domain, CDump& dump)
{
    // Walks the circular list once from its head; a reference to an empty slot stops the walk with
    // LOG4X_INDEX_OUT_OF_RANGE, which fails the whole dump.
    const log4x_appref* reference = domain.apps;
    if (!reference)
        return;
    do {
        const log4x_app* app = At(module.apps, reference->slot);
        if (!app)
            return dump.Fail(LOG4X_INDEX_OUT_OF_RANGE);
        if (reference != domain.apps)
            dump << u";";
        dump << app->name;
        reference = reference->next;
    } while (reference != domain.apps);
}

void DumpDomains(const CModule& module, CDump& dump)
{
    dump << u"<doms count=\"" << CountRecords(module.domains) << u"\">";
    for (unsigned int slot = 1; slot < module.domains.size; ++slot) {
        const log4x_dom* domain = module.domains.slots[slot];
        if (!domain)
            continue;
        dump << u"<dom name=\"" << domain->name << u"\" path=\"";
        // path is the parent's full name; top-level domains, whose parent is 0, get an empty path.
        if (domain->parent)
            dump << module.domains.slots[domain->parent]->fullName;
        dump << u"\" apps=\"";
        DumpReferences(module, *domain, dump);
        dump << u"\" lvl=\"" << static_cast<long>(domain->level) << u"\" manual=\""
             << static_cast<long>(domain->manual) << u"\" />";
    }
    dump << u"</doms>";
}

} // namespace

// Builds the whole XML under a shared lock before copying; once it is built, *size is set to the
// length needed, terminator included. A null buffer, allowed only with *size 0, is a size query
// and returns LOG4X_NO_MEMORY.
log4x_rc log4x_get_conf_xml(char16_t* buffer, unsigned int* size, const char16_t** error)
{
    if (error)
        *error = nullptr;
    if (!size || (!buffer && *size))
        return LOG4X_BAD_ARGUMENT;
    CModule& module = Module();
    CShared shared(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    CDump dump;
    dump << u"<log4x_conf>";
    DumpAppenders(module, dump);
    DumpDomains(module, dump);
    dump << u"</log4x_conf>";
    if (log4x_rc rc = dump.Result())
        return rc;
    const log4x_wstr& xml = dump.Xml();
    const unsigned int needed = xml.length + 1;
    const unsigned int room = *size;
    *size = needed;
    if (!buffer)
        return LOG4X_NO_MEMORY;
    if (room == 0)
        return LOG4X_BUFFER_TOO_SMALL;
    // A short buffer gets a truncated but terminated copy: room 10 for 25 characters copies 9,
    // sets buffer[9] to 0 and returns LOG4X_BUFFER_TOO_SMALL with *size 26.
    const unsigned int copied = room < needed ? room - 1 : xml.length;
    std::memcpy(buffer, Text(xml), copied * sizeof(char16_t));
    buffer[copied] = 0;
    return room < needed ? LOG4X_BUFFER_TOO_SMALL : LOG4X_OK;
}
