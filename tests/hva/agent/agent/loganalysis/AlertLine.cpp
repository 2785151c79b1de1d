/*
 * Turns one engine event into a single line of text: the matched rule's id and level, the
 * decoder's name, then each decoded field set on the event. Fields follow the order of the
 * engine's field table.
 */
#include "AlertLine.h"

#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/Rules.h"

namespace HvaTest {

std::string FormatAlertLine(const ZorAgent::EngineEvent* event)
{
    // With no matched rule, id and level print as 0. A missing decoder or decoder name prints "-".
    const ZorAgent::EngineRule* rule = event->matchedRule;
    const char* decoder = event->decoder && event->decoder->name ? event->decoder->name : "-";
    std::string line = "rule=" + std::to_string(rule ? rule->id : 0) + " level=" +
                       std::to_string(rule ? rule->level : 0) + " decoder=" + decoder;
    for (size_t i = 0; i < ZorAgent::EVENT_FIELD_COUNT; ++i) {
        // Each field is read through a pointer to member, and null fields are left out of the
        // line.
        if (const char* text = event->*ZorAgent::EVENT_FIELDS[i].member)
            line += std::string(" ") + ZorAgent::EVENT_FIELDS[i].name + "=" + text;
    }
    return line;
}

} // namespace HvaTest
