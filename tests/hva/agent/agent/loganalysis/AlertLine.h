// One alert as a line of text: the rule, its level, the decoder and every
// decoded field the event holds. lca_replay prints it; tests compare it.
#pragma once

#include <string>

namespace ZorAgent {
struct EngineEvent;
}

namespace HvaTest {

// "rule=<id> level=<level> decoder=<name>" and " <field>=<text>" for each
// decoded field, in record order.
std::string FormatAlertLine(const ZorAgent::EngineEvent* event);

} // namespace HvaTest
