// Printing: a message formatted once (or twice when long), stamped with the
// local time and handed to every appender of the domain and its ancestors.
#include <cstdarg>
#include <memory>
#include <new>

#include "platform/SystemClock.h"
#include "platform/WinPrintf.h"
#include "zelk/ZelkClientAgent/log4x/log4x_module.h"
#include "zelk/ZelkClientAgent/log4x/log4x_time.h"

using namespace Log4x;

namespace {

// A message is formatted into this many characters, terminator included,
// and when it does not fit once more into the larger size; beyond that it
// is cut and gets no line feed.
constexpr size_t MESSAGE_SIZE = 512;
// A message longer than 511 characters is formatted again into a heap buffer of this size, keeping
// at most 1023 characters.
constexpr size_t LONG_MESSAGE_SIZE = 1024;

// The two overloads let CMessage pick the narrow or wide formatter by character type. A negative
// return is taken to mean the text did not fit.
int FormatBounded(char* buffer, size_t count, const char* format, va_list args)
{
    return ZorPlatform::_vsnprintf(buffer, count, format, args);
}

int FormatBounded(char16_t* buffer, size_t count, const char16_t* format, va_list args)
{
    return ZorPlatform::_vsnwprintf(buffer, count, format, args);
}

template <typename C>
class CMessage {
public:
    CMessage(const C* format, va_list args)
    {
        // The short buffer is tried first, so a message that fits needs no allocation.
        int length = Format(m_short, MESSAGE_SIZE, format, args);
        if (length < 0) {
            // The allocation does not throw. If it fails, m_text stays on the short buffer with
            // the cut text.
            m_long.reset(new (std::nothrow) C[LONG_MESSAGE_SIZE + 1]);
            if (m_long) {
                m_text = m_long.get();
                length = Format(m_text, LONG_MESSAGE_SIZE, format, args);
            }
        }
        if (length < 0) {
            // The length is the count the formatter was given: 511, or 1023 once the long buffer
            // exists.
            m_length = (m_long ? LONG_MESSAGE_SIZE : MESSAGE_SIZE) - 1;
        } else {
            m_length = static_cast<size_t>(length);
            // An empty message becomes a single line feed, and a message already ending in one
            // keeps it. Example: "abc" gives length 4 and the text "abc\n".
            if (m_length == 0 || m_text[m_length - 1] != '\n')
                m_text[m_length++] = '\n';
        }
        // The terminator lands at index 512 or 1024 at most, which the extra character of each
        // buffer allows.
        m_text[m_length] = 0;
    }

    const C* Text() const { return m_text; }
    size_t Length() const { return m_length; }

private:
    // Room for size - 1 characters; the buffer keeps one more for the line feed.
    static int Format(C* buffer, size_t size, const C* format, va_list args)
    {
        // Each attempt formats from its own copy, because formatting consumes a va_list and the
        // second attempt needs the arguments again.
        va_list copy;
        va_copy(copy, args);
        const int length = FormatBounded(buffer, size - 1, format, copy);
        va_end(copy);
        return length;
    }

    C m_short[MESSAGE_SIZE + 1];
    std::unique_ptr<C[]> m_long;
    C* m_text = m_short;
    size_t m_length = 0;
};

// The record that appenders query. It points into the message, the time text and the domain's full
// name, all of which live only for the Print call.
struct CPrintRecord {
    int kind;
    void* instance;
    const void* domain;
    unsigned int domainLength;
    const void* text;
    unsigned int textLength;
    const void* time;
    unsigned int timeLength;
    unsigned int packedTime;
};

// Text fields come back as their own pointers, numeric fields as pointers to the field, and
// LOG4X_REC_INSTANCE as the instance pointer itself.
int RecordQuery(void* element, int id, void** out)
{
    if (!element || !out)
        return LOG4X_BAD_ARGUMENT;
    CPrintRecord& record = *static_cast<CPrintRecord*>(element);
    switch (id) {
    case LOG4X_REC_KIND: *out = &record.kind; return LOG4X_OK;
    case LOG4X_REC_INSTANCE: *out = record.instance; return LOG4X_OK;
    case LOG4X_REC_DOMAIN: *out = const_cast<void*>(record.domain); return LOG4X_OK;
    case LOG4X_REC_DOMAIN_LENGTH: *out = &record.domainLength; return LOG4X_OK;
    case LOG4X_REC_TEXT: *out = const_cast<void*>(record.text); return LOG4X_OK;
    case LOG4X_REC_TEXT_LENGTH: *out = &record.textLength; return LOG4X_OK;
    case LOG4X_REC_TIME: *out = const_cast<void*>(record.time); return LOG4X_OK;
    case LOG4X_REC_TIME_LENGTH: *out = &record.timeLength; return LOG4X_OK;
    case LOG4X_REC_PACKED_TIME: *out = &record.packedTime; return LOG4X_OK;
    default: return LOG4X_ELEMENT_NOT_SUPPORTED;
    }
}

// The appender slots of the domain and its ancestors, nearest first, each once.
struct CCollected {
    unsigned char slots[TABLE_LIMIT];
    unsigned int count = 0;
};

void Collect(const CModule& module, unsigned int domain, CCollected& collected)
{
    // Indexed by the slot byte, so 256 entries cover every unsigned char value.
    bool seen[TABLE_LIMIT + 1] = {};
    for (const log4x_dom* record = module.domains.slots[domain]; record;
         record = record->parent ? module.domains.slots[record->parent] : nullptr) {
        const log4x_appref* reference = record->apps;
        if (!reference)
            continue;
        // The circular list is walked once round, until it returns to its first reference.
        do {
            if (!seen[reference->slot]) {
                seen[reference->slot] = true;
                collected.slots[collected.count++] = reference->slot;
            }
            reference = reference->next;
        } while (reference != record->apps);
    }
}

// The unused character argument selects the narrow or wide overload for the template, here and in
// WriteFunction.
const char* FullName(const log4x_dom& domain, char)
{
    return Text(domain.fullName);
}

const char16_t* FullName(const log4x_dom& domain, char16_t)
{
    return Text(domain.wideFullName);
}

log4x_write_fn WriteFunction(const log4x_apptype& type, char)
{
    return type.write;
}

log4x_write_fn WriteFunction(const log4x_apptype& type, char16_t)
{
    return type.writeWide;
}

template <typename C>
log4x_rc Print(int domain, int kind, int* writeError, const C* format, va_list args)
{
    // Cleared first, so the caller sees 0 on every path where no write failed.
    if (writeError)
        *writeError = 0;
    CModule& module = Module();
    // The shared lock is held through all the writes, so deinit waits until they are done.
    CShared shared(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    // Rejects domain 0, negative domains, empty slots and slots past the table.
    const log4x_dom* record = domain > 0 ? At(module.domains, static_cast<unsigned int>(domain)) : nullptr;
    if (!record)
        return LOG4X_BAD_ARGUMENT;
    CCollected collected;
    Collect(module, static_cast<unsigned int>(domain), collected);

    const CMessage<C> message(format, args);
    ZorPlatform::SYSTEMTIME now{};
    ZorPlatform::GetLocalTime(now);
    // One packed time and its text are shared by every appender.
    const unsigned int packed = PackTime(now);
    C time[TIME_TEXT_SIZE];
    const size_t timeLength = FormatPackedTime(packed, time);
    CPrintRecord printed{kind, nullptr, FullName(*record, C()), record->fullNameLength, message.Text(),
                         static_cast<unsigned int>(message.Length()), time, static_cast<unsigned int>(timeLength),
                         packed};

    // Only the first failing write's code is kept, and the remaining appenders are still called.
    int firstFailure = 0;
    for (unsigned int i = 0; i < collected.count; ++i) {
        const log4x_app* app = At(module.apps, collected.slots[i]);
        const log4x_apptype* type = app ? At(module.types, app->type) : nullptr;
        // Skips a collected slot whose instance or type is no longer there.
        if (!type)
            continue;
        // Locked only for instances that have a lock, and released at the end of each iteration.
        std::unique_lock<std::mutex> serialised;
        if (app->lock)
            serialised = std::unique_lock<std::mutex>(*app->lock);
        // The instance is the only field of the record that changes between appenders.
        printed.instance = app->instance;
        const int rc = WriteFunction(*type, C())(RecordQuery, &printed);
        if (rc && !firstFailure)
            firstFailure = rc;
    }
    if (!firstFailure)
        return LOG4X_OK;
    if (writeError)
        *writeError = firstFailure;
    return LOG4X_WRITE_FAILED;
}

} // namespace

log4x_rc log4x_vprint(int domain, int kind, int* writeError, const char* format, va_list args)
{
    return Print(domain, kind, writeError, format, args);
}

log4x_rc log4x_vprint_w(int domain, int kind, int* writeError, const char16_t* format, va_list args)
{
    return Print(domain, kind, writeError, format, args);
}

log4x_rc log4x_print(int domain, int kind, int* writeError, const char* format, ...)
{
    // The variadic forms only wrap the va_list forms, so both entry points share one path.
    va_list args;
    va_start(args, format);
    const log4x_rc rc = log4x_vprint(domain, kind, writeError, format, args);
    va_end(args);
    return rc;
}

log4x_rc log4x_print_w(int domain, int kind, int* writeError, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const log4x_rc rc = log4x_vprint_w(domain, kind, writeError, format, args);
    va_end(args);
    return rc;
}
