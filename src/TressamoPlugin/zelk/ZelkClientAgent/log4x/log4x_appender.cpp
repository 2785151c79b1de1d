// Appender types, registered from their query functions, and appender
// instances, reached through handles and attached to domains.
#include "zelk/ZelkClientAgent/log4x/log4x_appender.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace Log4x;

namespace {

// Passes the item's address as the out pointer, so the query writes a value of Item's own type; a
// nonzero query result is returned unchanged.
template <typename Item>
int Query(log4x_type_query query, int id, Item& item)
{
    return query(id, &item);
}

// The items that every type must give: its name, both write functions and
// its flags. The optional functions stay empty where the query fails.
int QueryType(log4x_type_query query, log4x_apptype& type, const char*& name)
{
    // The type's flag word is read through this pointer; a query that succeeds but leaves it null
    // gives flags 0.
    const unsigned int* props = nullptr;
    if (int rc = Query(query, LOG4X_TYPE_NAME, name))
        return rc;
    if (int rc = Query(query, LOG4X_TYPE_WRITE, type.write))
        return rc;
    if (int rc = Query(query, LOG4X_TYPE_WRITE_W, type.writeWide))
        return rc;
    if (int rc = Query(query, LOG4X_TYPE_PROPS, props))
        return rc;
    // The required items are checked only after all four queries succeed, so a query's own error
    // code wins over these two results.
    if (!type.write || !type.writeWide)
        return LOG4X_WRITE_MISSING;
    if (!name)
        return LOG4X_BAD_ARGUMENT;
    type.flags = props ? props[0] : 0;
    if (Query(query, LOG4X_TYPE_OPEN, type.open))
        type.open = nullptr;
    if (Query(query, LOG4X_TYPE_CLOSE, type.close))
        type.close = nullptr;
    if (Query(query, LOG4X_TYPE_GET, type.get))
        type.get = nullptr;
    if (Query(query, LOG4X_TYPE_SET, type.set))
        type.set = nullptr;
    return LOG4X_OK;
}

// Slot 0 is never searched, so 0 can mean not found; empty slots are skipped and the first exact
// match is returned.
template <typename Record>
unsigned int FindByName(const CTable<Record>& table, const char* name)
{
    for (unsigned int slot = 1; slot < table.size; ++slot)
        if (table.slots[slot] && std::strcmp(Text(table.slots[slot]->name), name) == 0)
            return slot;
    return 0;
}

// The copy is made before the old block is freed, so on LOG4X_NO_MEMORY the instance keeps its
// previous properties. A length of 0 leaves props null and propsLength 0.
log4x_rc CopyProps(log4x_app& app, const void* props, unsigned int length)
{
    void* copy = nullptr;
    if (length) {
        copy = std::malloc(length);
        if (!copy)
            return LOG4X_NO_MEMORY;
        std::memcpy(copy, props, length);
    }
    std::free(app.props);
    app.props = copy;
    app.propsLength = length;
    return LOG4X_OK;
}

// Releases whatever CreateAppender may have set, and is called there on partly built records as
// well.
void FreeAppender(log4x_app* app)
{
    std::free(app->props);
    delete app->lock;
    Free(app->name);
    delete app;
}

// A new instance record of the type, not yet open.
log4x_rc CreateAppender(unsigned int typeSlot, const log4x_apptype& type, const char* name, const void* props,
                        unsigned int propsLength, log4x_app*& created)
{
    log4x_app* app = new (std::nothrow) log4x_app;
    if (!app)
        return LOG4X_NO_MEMORY;
    // The type is kept as its table slot narrowed to a byte; DestroyAppender and the dump look it
    // up again with At.
    app->type = static_cast<unsigned char>(typeSlot);
    log4x_rc rc = Append(app->name, name);
    if (!rc)
        rc = CopyProps(*app, props, propsLength);
    // Only types whose flags include LOG4X_SERIALISED get their own mutex.
    if (!rc && (type.flags & LOG4X_SERIALISED)) {
        app->lock = new (std::nothrow) std::mutex;
        rc = app->lock ? LOG4X_OK : LOG4X_NO_MEMORY;
    }
    // Any failure frees the partial record, so created is written only on success.
    if (rc) {
        FreeAppender(app);
        return rc;
    }
    created = app;
    return LOG4X_OK;
}

// ORs the module serial, wrapped by SERIAL_MASK, into the slot shifted by SLOT_SHIFT; each call
// advances the serial, so reopening in the same slot gives a different handle.
log4x_handle NextHandle(CModule& module, unsigned int slot)
{
    module.serial = (module.serial + 1) & SERIAL_MASK;
    return static_cast<log4x_handle>(slot) << SLOT_SHIFT | module.serial;
}

// Appends at the tail of the domain's circular doubly linked list, where apps is the head and
// head->previous the tail; a lone reference links to itself.
void AttachReference(log4x_dom& domain, log4x_appref* reference)
{
    if (!domain.apps) {
        reference->previous = reference->next = reference;
        domain.apps = reference;
        return;
    }
    log4x_appref* last = domain.apps->previous;
    reference->previous = last;
    reference->next = domain.apps;
    last->next = reference;
    domain.apps->previous = reference;
}

} // namespace

namespace Log4x {

// Hands a type's function the item named by id: one of the type's reserved pointers, or the
// instance's properties, their length or its instance data. PROPS_LENGTH yields a pointer to the
// length field, not its value.
int ContextQuery(void* element, int id, void** out)
{
    if (!element || !out)
        return LOG4X_BAD_ARGUMENT;
    CAppenderContext& context = *static_cast<CAppenderContext*>(element);
    switch (id) {
    case LOG4X_CTX_RESERVED1: *out = context.type->reserved[0]; return LOG4X_OK;
    case LOG4X_CTX_RESERVED2: *out = context.type->reserved[1]; return LOG4X_OK;
    case LOG4X_CTX_PROPS: *out = context.app->props; return LOG4X_OK;
    case LOG4X_CTX_PROPS_LENGTH: *out = &context.app->propsLength; return LOG4X_OK;
    case LOG4X_CTX_INSTANCE: *out = context.app->instance; return LOG4X_OK;
    default: return LOG4X_ELEMENT_NOT_SUPPORTED;
    }
}

// If the stored type slot is empty or the type has no close, the record is freed without being
// closed.
void DestroyAppender(CModule& module, log4x_app* app)
{
    const log4x_apptype* type = At(module.types, app->type);
    if (type && type->close) {
        CAppenderContext context{app, type};
        type->close(ContextQuery, &context);
    }
    FreeAppender(app);
}

void DestroyType(log4x_apptype* type)
{
    if (!type)
        return;
    Free(type->name);
    delete type;
}

} // namespace Log4x

log4x_rc log4x_register_appender_type(log4x_type_query query)
{
    if (!query)
        return LOG4X_BAD_ARGUMENT;
    // The query runs before the lock is taken, so a failing one never touches it.
    CModule& module = Module();
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    log4x_apptype queried;
    const char* name = nullptr;
    if (int rc = QueryType(query, queried, name))
        return static_cast<log4x_rc>(rc);
    CExclusive exclusive(module.lock);
    // Checked again under the lock, since the module may have been shut down while the query ran.
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    // Registering a name that is already known succeeds without changing the existing type.
    if (FindByName(module.types, name))
        return LOG4X_OK;
    unsigned int slot = 0;
    if (log4x_rc rc = TakeSlot(module.types, slot))
        return rc;
    log4x_apptype* type = new (std::nothrow) log4x_apptype(queried);
    if (!type)
        return LOG4X_NO_MEMORY;
    if (log4x_rc rc = Append(type->name, name)) {
        DestroyType(type);
        return rc;
    }
    module.types.slots[slot] = type;
    return LOG4X_OK;
}

log4x_rc log4x_open_appender(const char* name, const char* typeName, const void* props, unsigned int propsLength,
                             log4x_handle* handle, int* openError)
{
    if (openError)
        *openError = 0;
    if (!name || !typeName || !handle || (!props && propsLength))
        return LOG4X_BAD_ARGUMENT;
    CModule& module = Module();
    CExclusive exclusive(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    // An instance already open under this name is returned as it is, whatever typeName and props
    // were given.
    if (unsigned int existing = FindByName(module.apps, name)) {
        *handle = module.apps.slots[existing]->handle;
        return LOG4X_OK;
    }
    const unsigned int typeSlot = FindByName(module.types, typeName);
    if (!typeSlot)
        return LOG4X_NO_SUCH_TYPE;
    const log4x_apptype& type = *module.types.slots[typeSlot];
    unsigned int slot = 0;
    if (log4x_rc rc = TakeSlot(module.apps, slot))
        return rc;
    log4x_app* app = nullptr;
    if (log4x_rc rc = CreateAppender(typeSlot, type, name, props, propsLength, app))
        return rc;
    // The serial is used up even when the open fails.
    app->handle = NextHandle(module, slot);
    if (type.open) {
        CAppenderContext context{app, &type};
        // On failure the type's own code goes to openError, the record is freed without close, and
        // the caller gets LOG4X_OPEN_FAILED.
        if (int rc = type.open(ContextQuery, &context, name, &app->instance)) {
            if (openError)
                *openError = rc;
            log4x_diagnostic("appender[%s] open fail: [%d]", name, rc);
            FreeAppender(app);
            return LOG4X_OPEN_FAILED;
        }
    }
    module.apps.slots[slot] = app;
    *handle = app->handle;
    return LOG4X_OK;
}

log4x_rc log4x_attach_appender(log4x_handle handle)
{
    CModule& module = Module();
    CExclusive exclusive(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    // The domain used is the module's current one, set by log4x_open_domain; slot 0 means none is
    // open.
    if (handle < FIRST_HANDLE)
        return LOG4X_BAD_ARGUMENT;
    log4x_dom* domain = module.currentDomain ? At(module.domains, module.currentDomain) : nullptr;
    if (!domain)
        return LOG4X_BAD_ARGUMENT;
    log4x_app* app = nullptr;
    if (log4x_rc rc = FindAppender(module, handle, app))
        return rc;
    log4x_appref* reference = new (std::nothrow) log4x_appref;
    if (!reference)
        return LOG4X_NO_MEMORY;
    // The reference keeps only the slot part of the handle, not its serial.
    reference->slot = static_cast<unsigned char>(handle >> SLOT_SHIFT);
    AttachReference(*domain, reference);
    return LOG4X_OK;
}

log4x_rc log4x_set_appender_props(log4x_handle handle, const void* props, unsigned int propsLength)
{
    CModule& module = Module();
    CExclusive exclusive(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    if ((!props && propsLength) || handle == 0)
        return LOG4X_BAD_ARGUMENT;
    log4x_app* app = nullptr;
    if (log4x_rc rc = FindAppender(module, handle, app))
        return rc;
    const log4x_apptype* type = At(module.types, app->type);
    CAppenderContext context{app, type};
    // The type's set sees the old props through the context; the stored copy is replaced only
    // after set returns 0.
    if (!type || !type->set || type->set(ContextQuery, &context, props, propsLength) != 0)
        return LOG4X_SET_FAILED;
    return CopyProps(*app, props, propsLength);
}
