/*
 * Builds one command line per CCmdHClientImp and exchanges it with the add-on manager over named
 * pipes. RunCmdHClient is the entry callers use, and it hands the reply bytes to a callback.
 */
#include "com/quellmark/VantorSrvSDK/CmdHClient.h"

#include "platform/WideText.h"
#include "zelk/common/pipe_Server.h"
#include "zelk/common/pipe_Util.h"

CCmdHClientImp::CCmdHClientImp(const char16_t* command)
    : m_pipeName(VANTOR_MANAGER_PIPE), m_commandName(command), m_requestId(MakeReplyPipeName(u"", command))
{
    // The command and request id come first, so arguments appended later follow them. The request
    // id also names the reply pipe.
    AppendToken(m_commandName.c_str());
    AppendToken(m_requestId.c_str());
}

CCmdHClientImp::~CCmdHClientImp() = default;

bool CCmdHClientImp::SendAndRecv(std::string& reply)
{
    CPipeServer server;
    const std::u16string& line = Line();
    std::u16string text;
    if (!PipeSendAndRecvW(line.data(), static_cast<ZorPlatform::DWORD>(line.size() * sizeof(char16_t)), m_requestId.c_str(),
                          m_pipeName.c_str(), server, nullptr) ||
        !server.FetchCmd(text))
        return false;
    // The reply text is turned back into UTF-16LE bytes and appended, so callers widen it again
    // with FromUtf16LeBytes.
    reply += ZorPlatform::Utf16LeBytes(text);
    return true;
}

void CVantorSDKCallback::OnOutput(const std::string& bytes)
{
    append(bytes);
}

void CreateCmdHClient(std::unique_ptr<CCmdHClientImp>& owner, const char16_t* command)
{
    owner = std::make_unique<CCmdHClientImp>(command);
}

bool RunCmdHClient(COutputBufferCallback& callback, std::unique_ptr<CCmdHClientImp>& owner)
{
    if (!owner)
        return false;
    std::string reply;
    bool done = owner->SendAndRecv(reply);
    callback.OnOutput(done ? reply : std::string());
    return done;
}
