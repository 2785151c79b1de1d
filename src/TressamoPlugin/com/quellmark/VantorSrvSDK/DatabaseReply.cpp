/*
 * Sends database commands to the antivirus server through its command handler, and reads the
 * tab-separated replies with one parser. Every reader method sets the separator it needs before
 * reading, so the methods can be mixed in any order on the same reply.
 */
#include "com/quellmark/VantorSrvSDK/DatabaseReply.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/ComSupport.h"
#include "platform/WinPrintf.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/os_Exception.h"

bool AskTressaDatabase(const char16_t* command, std::initializer_list<const char16_t*> arguments, std::u16string& reply)
{
    // The reply pipe name is made from the command and also goes into the request as its second
    // token.
    std::u16string replyPipe = BRIXCmdMgr_MakeReplyPipeName(command);
    brix::CCmdProtocol request;
    request.AppendToken(command);
    request.AppendToken(replyPipe.c_str());
    for (const char16_t* argument : arguments)
        request.AppendToken(argument);
    return BRIXCmdMgr_SendCommandToTRESSA(request, replyPipe, reply);
}

CDatabaseReply::CDatabaseReply(const std::u16string& reply)
    : m_parser(reply.data(), static_cast<std::uint32_t>(reply.size() * sizeof(char16_t)))
{
}

std::u16string CDatabaseReply::Field()
{
    std::u16string field;
    // The separator is set on every call because Number and RestOfRecord change it.
    m_parser.SetSeparator(u"\t");
    m_parser.NextToken(brix::CCmdProtocol::AssignToken, &field);
    return field;
}

void CDatabaseReply::SkipFields(std::int32_t count)
{
    m_parser.SetSeparator(u"\t");
    m_parser.Skip(count);
}

std::int32_t CDatabaseReply::Number(const char16_t* separators)
{
    std::int32_t value = 0;
    m_parser.SetSeparator(separators);
    m_parser >> value;
    return value;
}

std::u16string CDatabaseReply::RestOfRecord()
{
    std::u16string rest;
    m_parser.SetSeparator(u"\n");
    m_parser.NextToken(brix::CCmdProtocol::AssignToken, &rest);
    return rest;
}

void CDatabaseReply::CopyInto(char16_t* slot, size_t capacity, const std::u16string& text)
{
    // The capacity must be at least 1. For example, capacity 4 with "abcdef" copies "abc" and
    // writes the NUL at index 3.
    size_t count = std::min(text.size(), capacity - 1);
    std::memcpy(slot, text.data(), count * sizeof(char16_t));
    slot[count] = u'\0';
}

int QueryExceptionResult(const char16_t* source, std::exception_ptr caught)
{
    try {
        // Rethrowing lets the typed catch clauses pick the kind. Any other exception leaves this
        // function and so propagates out of GuardedQuery.
        std::rethrow_exception(caught);
    } catch (const ZorPlatform::_com_error& error) {
        std::u16string message = ZorPlatform::FormatText(u"HRESULT 0x%08X", static_cast<unsigned>(error.Error()));
        WriteDebugLog('W', source, __LINE__, u"_com_error occured(%s)", message.c_str());
        // The HRESULT itself is returned as the query's result.
        return error.Error();
    } catch (const OS::CException& error) {
        WriteDebugLog('W', source, __LINE__, u"OS::CException occured(%s)", error.GetDescription().c_str());
        return error.GetCode();
    }
}
