// The answers of the server's add-on manager, from the state file: the reply
// text of each command (TABs between its tokens), by default "OK" to the
// add-client and session-run commands and nothing to the update-information one:
//   <command>.reply.text=<text>   or   reply.text=<text> for all three
#include "CommandTable.h"
#include "platform/WideText.h"

namespace ZorPlatform::Standins {

namespace {

CommandAnswer ReplyText(std::string fallback)
{
    return [fallback](const std::vector<std::u16string>&, const CStateView& state) {
        return Utf8ToUtf16(state.Knob("reply.text", fallback));
    };
}

} // namespace

void AddVantorManagerCommands(CCommandTable& table)
{
    table.Add(u"vantormgr_notify_get_qf_info", ReplyText(""));
    table.Add(u"vantormgr_notify_add_client", ReplyText("OK"));
    table.Add(u"vantormgr_notify_session_run", ReplyText("OK"));
}

} // namespace ZorPlatform::Standins
