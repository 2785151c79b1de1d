/*
 * Builds requests for the server's command handler. Each CRequest starts its line with the command
 * and a reply-pipe name made from that command, and the caller appends the arguments. Send passes
 * the line to cmdao_PipeSendAndRecv, which logs it and hands it to SendToCommandHandler. Replies
 * are read token by token through a CCmdProtocol built over the reply text.
 */
#include "zelk/common/cmdao_OutputCmd.h"

#include "platform/CRuntime.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/util_brix_cmdHandler.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"cmdao_OutputCmd";

// A request whose line starts with the command and a fresh reply pipe.
class CRequest : public brix::CCmdProtocol {
public:
    // The pipe name is kept so that the same name goes into the line and to the receive call.
    explicit CRequest(const char16_t* command) : m_replyPipe(cmdao_MakeReplyPipeName(command))
    {
        AppendToken(command);
        AppendToken(m_replyPipe.c_str());
    }

    bool Send(std::u16string& reply) const
    {
        // The byte count is the line's units times two, with no NUL.
        return cmdao_PipeSendAndRecv(Line().c_str(), static_cast<DWORD>(Line().size() * sizeof(char16_t)), m_replyPipe.c_str(),
                                     reply);
    }

private:
    std::u16string m_replyPipe;
};

brix::CCmdProtocol ParserOf(const std::u16string& reply)
{
    // The parser is given the reply's length in bytes, not in units.
    return brix::CCmdProtocol(reply.c_str(), static_cast<std::uint32_t>(reply.size() * sizeof(char16_t)));
}

} // namespace

std::u16string cmdao_MakeReplyPipeName(const char16_t* command)
{
    return MakeReplyPipeName(u"0202", command);
}

bool cmdao_PipeSendAndRecv(const char16_t* request, DWORD byteCount, const char16_t* replyPipe, std::u16string& reply)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[cmdao_PipeSendAndRecv] Send: %s", request);
    return SendToCommandHandler(request, byteCount, replyPipe, reply);
}

bool cmdao_GetIniInt(const char16_t* section, const char16_t* key, std::int32_t defaultValue, std::int32_t& value,
                     const char16_t* iniFile)
{
    CRequest request(u"CMDHO_GET_INI_INT");
    request.AppendToken(section);
    request.AppendToken(key);
    request << defaultValue;
    // A null INI file is sent as an empty token, so the four arguments keep their places.
    request.AppendToken(iniFile ? iniFile : u"");
    std::u16string reply;
    bool done = request.Send(reply);
    // _wtoi gives 0 for a reply that is not a number, so a value of 0 alone does not show a
    // failure.
    value = done ? _wtoi(reply.c_str()) : 0;
    return done;
}

bool cmdao_GetAccountByIndex(std::int32_t index, std::u16string& account)
{
    CRequest request(u"CMDHO_GET_ACCOUNT_BY_INDEX");
    request << index;
    std::u16string reply;
    if (!request.Send(reply))
        return false;
    std::uint32_t found = 0;
    brix::CCmdProtocol parser = ParserOf(reply);
    parser >> found;
    parser.NextToken(brix::CCmdProtocol::AssignToken, &account);
    // Only the first token decides the result; the account text comes from the second.
    return found != 0;
}

bool cmdao_IsDatabaseBackupInProgress(bool& inProgress, SYSTEMTIME& time)
{
    CRequest request(u"CMDHO_IS_DATABASE_BACKUP_IN_PROGRESS");
    std::u16string reply;
    if (!request.Send(reply))
        return false;
    std::uint32_t flag = 0;
    std::int16_t fields[8] = {};
    brix::CCmdProtocol parser = ParserOf(reply);
    parser >> flag;
    for (std::int16_t& field : fields)
        parser >> field;
    inProgress = flag != 0;
    // The eight tokens land in SYSTEMTIME in this fixed order, e.g. the fourth becomes
    // wMilliseconds, and a token of -1 becomes 65535.
    WORD* targets[] = {&time.wDay, &time.wDayOfWeek, &time.wHour, &time.wMilliseconds,
                       &time.wMinute, &time.wMonth, &time.wSecond, &time.wYear};
    for (size_t i = 0; i < 8; ++i)
        *targets[i] = static_cast<WORD>(fields[i]);
    // True once the exchange succeeded, whatever the reply held.
    return true;
}

bool cmdao_GetSSOConfig(std::u16string& config)
{
    return CRequest(u"CMDHO_GET_SSO_CFG").Send(config);
}
