// A command handler of the server: it keeps each request line as received,
// answers through the command table and sends the reply to the reply pipe
// the request names (token 2) in pieces of at most 1024 bytes, then closes.
// Knobs of the state file, per command or for all:
//   reply.mode=answer|empty|silent|cut  answer; connect and close without
//                                   writing; never connect; write the first
//                                   half of the reply (at least one unit) and
//                                   go within the message, as a writer that dies
//   reply.delayMs=<n>               answer that much later
//   reply.bytes=<n>                 answer n bytes of UTF-16 letters instead
//   reply.oneMessage=1              write the reply as one message
#pragma once

#include <memory>
#include <string>

#include "CommandTable.h"
#include "Records.h"
#include "ServedPipe.h"
#include "State.h"

namespace ZorPlatform::Standins {

class CCommandHandler {
public:
    CCommandHandler(const CCommandTable& table, const CState& state, CRecords& records, std::string label)
        : m_table(table), m_state(state), m_records(records), m_label(std::move(label))
    {
    }

    void Handle(const CRequest& request) const;

    using Reply = std::shared_ptr<const std::string>;

private:
    Reply ReplyOf(const std::vector<std::u16string>& tokens, const CStateView& state) const;

    const CCommandTable& m_table;
    const CState& m_state;
    CRecords& m_records;
    std::string m_label;
};

// Tokens of a UTF-16LE command line, separated by TABs.
std::vector<std::u16string> SplitCommandLine(const std::string& bytes);

} // namespace ZorPlatform::Standins
