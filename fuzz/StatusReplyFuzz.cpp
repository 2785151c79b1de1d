// What the configuration window reads from the agent's status reply, without
// the window (which needs a display): the reply's one response and the
// agent status it carries; and hexadecimal values shown as text where they
// hold text.
#include <memory>

#include <wx/mstream.h>

#include "FuzzSupport.h"
#include "config/DisplayFunctions.h"
#include "rpc/status/AgentStatus.h"
#include "rpc/status/Envelope.h"

using namespace ZorRpc;

namespace {

void ReadStatusReply(const std::uint8_t* data, std::size_t size)
{
    wxMemoryInputStream body(data, size);
    CMessageResponse message;
    if (message.FromXML(body) != 0 || !message.ElementWasParsed() || message.GetCount() != 1)
        return;
    CResponse* response = message.GetFirst();
    if (response->m_Code != 0 || response->m_CommandType != CRequest::ctGetAgentStatus)
        return;
    const std::unique_ptr<CAgentStatus> status(response->GetResponseAgentStatus());
    if (!status)
        return;
    (void)ZorAgent::FormatTimeMillis(static_cast<std::int64_t>(status->GetLastAgentToMgrComms()) * 1000, false);
    (void)ZorAgent::FormatTimeMillis(static_cast<std::int64_t>(status->GetLastMgrToAgentComms()) * 1000, false);
}

void ShowHex(const wxString& hex)
{
    for (bool keepLineFeeds : {false, true}) {
        wxString text;
        (void)ZorAgent::HexToText(hex, text, keepLineFeeds);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReadStatusReply(data, size);
    ShowHex(HvaFuzz::InputText(data, size));
    return 0;
}
