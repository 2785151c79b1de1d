// A request to the antivirus server's database through its command handler,
// and the reader of the reply's records: fields are taken with a TAB as the
// separator, the rest of a record up to its line feed.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include "zelk/common/util_brix_cmdHandler.h"

// The command with its reply pipe and the arguments; false when the exchange failed.
bool AskTressaDatabase(const char16_t* command, std::initializer_list<const char16_t*> arguments, std::u16string& reply);

class CDatabaseReply {
public:
    explicit CDatabaseReply(const std::u16string& reply);

    std::u16string Field();
    void SkipFields(std::int32_t count);
    // The next number ended by one of the separators.
    std::int32_t Number(const char16_t* separators);
    // The text up to the next line feed; what follows starts the next record.
    std::u16string RestOfRecord();
    // Copies at most capacity - 1 characters with a NUL.
    static void CopyInto(char16_t* slot, size_t capacity, const std::u16string& text);

private:
    brix::CCmdProtocol m_parser;
};

// The code of a caught _com_error or OS::CException, logged for the source;
// anything else goes on.
int QueryExceptionResult(const char16_t* source, std::exception_ptr caught);

// The body's result, or the code of an exception it throws.
template <typename Body>
int GuardedQuery(const char16_t* source, Body body)
{
    try {
        return body();
    } catch (...) {
        return QueryExceptionResult(source, std::current_exception());
    }
}
