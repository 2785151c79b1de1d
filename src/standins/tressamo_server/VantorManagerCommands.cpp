// The answers of the server's add-on manager, from the state file: the reply
// text of each command (TABs between its tokens), by default "OK" to the
// add-client and session-run commands and nothing to the update-information one:
//   <command>.reply.text=<text>   or   reply.text=<text> for all three
//
// Registration ("vantormgr_VANTOR_PLUGIN_REGISTER", token 3 the record's byte
// count, token 4 the record as text) keeps the record under the platform root
// (VantorRecords.h); removal ("..._UNREGISTER") deletes it. Each answers an
// IPC message buffer: the reply id (1116, 1118), the status (0 done) and an
// error text. Knobs, per command or for all:
//   reply.status=<n>      the status (when not 0, nothing is kept or removed)
//   reply.message=<text>  the error text
//   reply.id=<n>          another reply id
//   reply.idOnly=1        the reply id alone
// A record that cannot be read gets ERROR_INVALID_DATA, an add-on id that
// cannot name a folder ERROR_INVALID_NAME, each with a text.
#include <cstdlib>

#include "CommandTable.h"
#include "VantorRecords.h"
#include "platform/WideText.h"

namespace ZorPlatform::Standins {

namespace {

constexpr std::int32_t REGISTER_MESSAGE = 1115;
constexpr std::int32_t REGISTER_REPLY = 1116;
constexpr std::int32_t UNREGISTER_MESSAGE = 1117;
constexpr std::int32_t UNREGISTER_REPLY = 1118;

struct CRegistrationKind {
    std::int32_t messageId;
    std::int32_t replyId;
    bool registering;
};

CommandAnswer ReplyText(std::string fallback)
{
    return [fallback](const std::vector<std::u16string>&, const CStateView& state) {
        return Utf8ToUtf16(state.Knob("reply.text", fallback));
    };
}

// The record's bytes: token 3 counts them; the record may hold TABs, so it
// is everything after the third TAB.
bool RecordBytes(const std::vector<std::u16string>& tokens, std::string& bytes)
{
    if (tokens.size() < 4)
        return false;
    std::u16string text = tokens[3];
    for (size_t i = 4; i < tokens.size(); ++i)
        text += u'\t' + tokens[i];
    bytes = Utf16LeBytes(text);
    const long count = std::strtol(Utf16ToUtf8(tokens[2]).c_str(), nullptr, 10);
    if (count < 0 || static_cast<size_t>(count) > bytes.size())
        return false;
    bytes.resize(static_cast<size_t>(count));
    return true;
}

// Keeps or removes the registration: the status and its text.
std::int32_t Apply(const CRegistrationKind& kind, const std::vector<std::u16string>& tokens, std::u16string& message)
{
    std::string bytes;
    CVantorRecord record;
    size_t size = 0;
    if (!RecordBytes(tokens, bytes) || !ReadVantorRecord(bytes, record, size) || record.messageId != kind.messageId) {
        message = u"malformed record";
        return static_cast<std::int32_t>(ERROR_INVALID_DATA);
    }
    if (!IsValidVantorId(record.vantorId)) {
        message = u"invalid add-on id";
        return static_cast<std::int32_t>(ERROR_INVALID_NAME);
    }
    DWORD error = kind.registering ? KeepVantorRecord(record.vantorId, bytes.substr(0, size))
                                   : RemoveVantorRecord(record.vantorId);
    if (error != ERROR_SUCCESS)
        message = u"cannot keep the registration";
    return static_cast<std::int32_t>(error);
}

CommandAnswer RegistrationAnswer(CRegistrationKind kind)
{
    return [kind](const std::vector<std::u16string>& tokens, const CStateView& state) {
        std::u16string message = Utf8ToUtf16(state.Knob("reply.message"));
        auto status = static_cast<std::int32_t>(state.KnobNumber("reply.status", 0));
        if (status == 0)
            status = Apply(kind, tokens, message);
        std::string bytes;
        AppendMessageInteger(bytes, static_cast<std::int32_t>(state.KnobNumber("reply.id", kind.replyId)));
        if (state.Knob("reply.idOnly") != "1") {
            AppendMessageInteger(bytes, status);
            AppendMessageText(bytes, message);
        }
        return FromUtf16LeBytes(bytes);
    };
}

} // namespace

void AddVantorManagerCommands(CCommandTable& table)
{
    table.Add(u"vantormgr_notify_get_qf_info", ReplyText(""));
    table.Add(u"vantormgr_notify_add_client", ReplyText("OK"));
    table.Add(u"vantormgr_notify_session_run", ReplyText("OK"));
    table.Add(u"vantormgr_VANTOR_PLUGIN_REGISTER", RegistrationAnswer({REGISTER_MESSAGE, REGISTER_REPLY, true}));
    table.Add(u"vantormgr_VANTOR_PLUGIN_UNREGISTER",
              RegistrationAnswer({UNREGISTER_MESSAGE, UNREGISTER_REPLY, false}));
}

} // namespace ZorPlatform::Standins
