// The "outputdebugstring" appender type: "[domain] text" to the debugger
// output channel. It has no lock, so lines of several threads may interleave.
#include <string>

#include "platform/DebugOutput.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"

namespace {

const unsigned int DEBUG_OUTPUT_TYPE_PROPS[] = {0};

template <typename C>
const C* RecordText(log4x_elem_query query, void* record, int id)
{
    void* text = nullptr;
    return query && query(record, id, &text) == 0 ? static_cast<const C*>(text) : nullptr;
}

void Send(const std::string& line)
{
    ZorPlatform::OutputDebugStringA(line.c_str());
}

void Send(const std::u16string& line)
{
    ZorPlatform::OutputDebugStringW(line.c_str());
}

// Writes nothing when the domain name or the text is missing, and never fails.
template <typename C>
int WriteDebugOutput(log4x_elem_query query, void* record)
{
    const C* domain = RecordText<C>(query, record, LOG4X_REC_DOMAIN);
    const C* text = RecordText<C>(query, record, LOG4X_REC_TEXT);
    if (!domain || !text)
        return 0;
    std::basic_string<C> line(1, C('['));
    line += domain;
    line += C(']');
    line += C(' ');
    line += text;
    Send(line);
    return 0;
}

} // namespace

int __ods_app_query(int id, void* out)
{
    if (!out)
        return LOG4X_BAD_ARGUMENT;
    switch (id) {
    case LOG4X_TYPE_WRITE: *static_cast<log4x_write_fn*>(out) = WriteDebugOutput<char>; return 0;
    case LOG4X_TYPE_WRITE_W: *static_cast<log4x_write_fn*>(out) = WriteDebugOutput<char16_t>; return 0;
    case LOG4X_TYPE_NAME: *static_cast<const char**>(out) = "outputdebugstring"; return 0;
    case LOG4X_TYPE_PROPS: *static_cast<const unsigned int**>(out) = DEBUG_OUTPUT_TYPE_PROPS; return 0;
    default: return LOG4X_QUERY_NOT_SUPPORTED;
    }
}
