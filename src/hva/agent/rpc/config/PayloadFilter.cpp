/*
 * Registers the attributes of a payload filter rule, scrubs its rule text when the rule is
 * destroyed, and supplies display texts for the status and action codes of payload events. Both
 * lookups search a code table with FindCodeText and translate the hit. An action code may carry a
 * detect-only bit, which is stripped before the lookup and shown as a prefix instead.
 */
#include "rpc/config/PayloadFilter.h"

#include "rpc/base/Format.h"
#include "rpc/config/TextTables.h"

namespace ZorRpc {

namespace {

// Status codes of payload events.
const CCodeText s_logStatuses[] = {
    // Protocol decoding
    {-806, wxTRANSLATE(L"Infinite Data Loop Error")},
    {-805, wxTRANSLATE(L"Protocol Decoding Stack Error")},
    {-804, wxTRANSLATE(L"Protocol Decoding Structure Too Deep")},
    {-803, wxTRANSLATE(L"Protocol Decoding Engine Internal Error")},
    {-802, wxTRANSLATE(L"Protocol Decoding Constraint Error")},
    {-801, wxTRANSLATE(L"Protocol Decoding Search Limit Exceeded")},
    // Content decoding
    {-714, wxTRANSLATE(L"Unsupported GZIP Header Format/Method")},
    {-713, wxTRANSLATE(L"Unsupported Deflate/GZIP Dictionary")},
    {-712, wxTRANSLATE(L"Deflate/GZIP Checksum Error")},
    {-711, wxTRANSLATE(L"Incomplete Deflate/GZIP Content")},
    {-710, wxTRANSLATE(L"Corrupted Deflate/GZIP Content")},
    {-700, wxTRANSLATE(L"Invalid Base64 Content")},
    // URI normalisation
    {-508, wxTRANSLATE(L"Double Decoding Exploit")},
    {-507, wxTRANSLATE(L"Invalid Use of Character")},
    {-506, wxTRANSLATE(L"URI Path Length Too Long")},
    {-505, wxTRANSLATE(L"Invalid Hex Encoding")},
    {-504, wxTRANSLATE(L"Invalid UTF8 Encoding")},
    {-503, wxTRANSLATE(L"Incomplete UTF8 Sequence")},
    {-502, wxTRANSLATE(L"Illegal Character in URI")},
    {-501, wxTRANSLATE(L"Invalid Traversal")},
    {-500, wxTRANSLATE(L"URI Path Depth Exceeded")},
    // SSL
    {-315, wxTRANSLATE(L"Compression Method Unsupported")},
    {-314, wxTRANSLATE(L"Number of Available Sessions Exceeded")},
    {-313, wxTRANSLATE(L"Invalid Parameters In Handshake")},
    {-312, wxTRANSLATE(L"Key Too Large")},
    {-311, wxTRANSLATE(L"Error Generating Pre-Master Request")},
    {-310, wxTRANSLATE(L"Key Exchange Error")},
    {-309, wxTRANSLATE(L"Renewal Error")},
    {-308, wxTRANSLATE(L"Client Attempted to Rollback")},
    {-307, wxTRANSLATE(L"Error Decrypting Pre-master Key")},
    {-306, wxTRANSLATE(L"Unsupported SSL Version")},
    {-305, wxTRANSLATE(L"Memory Allocation Error")},
    {-304, wxTRANSLATE(L"Out Of Order Handshake Message")},
    {-303, wxTRANSLATE(L"Handshake Message (not ready)")},
    {-302, wxTRANSLATE(L"Record Layer Message (not ready)")},
    {-301, wxTRANSLATE(L"Error Generating Master Key(s)")},
    {-300, wxTRANSLATE(L"Unsupported Cipher")},
    // Engine limits
    {-207, wxTRANSLATE(L"Packet Read Error")},
    {-206, wxTRANSLATE(L"Runtime Error")},
    {-205, wxTRANSLATE(L"Engine Call Stack Too Deep")},
    {-204, wxTRANSLATE(L"Max Matches in Packet Exceeded")},
    {-203, wxTRANSLATE(L"Edit Too Large")},
    {-202, wxTRANSLATE(L"Maximum Edits Exceeded")},
    {-201, wxTRANSLATE(L"Out of Bounds")},
    {-200, wxTRANSLATE(L"Region Too Big")},
    // Debugging
    {-103, wxTRANSLATE(L"Debug Connection State Dump")},
    {-102, wxTRANSLATE(L"Debug Packet Dump")},
    {-101, wxTRANSLATE(L"Debug Trace")},
    // An ordinary rule action and the close of a connection
    {-1, wxTRANSLATE(L"Payload filter action")},
    {10000, wxTRANSLATE(L"Connection Close Notification")},
    {10001, wxTRANSLATE(L"Connection Close Notification")},
};

// Action codes 1 to 6. The detect-only bit is removed before this table is searched, so 0x81 finds
// Block.
const CCodeText s_logActions[] = {
    {1, wxTRANSLATE(L"Block")},   {2, wxTRANSLATE(L"Reset")},   {3, wxTRANSLATE(L"Insert")},
    {4, wxTRANSLATE(L"Delete")},  {5, wxTRANSLATE(L"Replace")}, {6, wxTRANSLATE(L"Log")},
};

// Set in an action code when the rule only detects.
const int DETECT_ONLY_BIT = 0x80;

} // namespace

// Mode and priority default to pmNormal and ppLowest, and the remaining numbers and flags default
// to 0 or false.
CPayloadFilter::CPayloadFilter()
{
    AddAttribute(L"connectionTypeId", &m_ConnectionTypeID, 0, false);
    AddAttribute(L"scheduleId", &m_ScheduleID, 0, false);
    AddAttribute(L"disableLog", &m_DisableLog, false);
    AddAttribute(L"logPacketDrop", &m_LogPacketDrop, false);
    AddAttribute(L"logPacketModify", &m_LogPacketModify, false);
    AddAttribute(L"includePacketData", &m_IncludePacketData, false);
    AddAttribute(L"debugMode", &m_DebugMode, false);
    AddAttribute(L"logFirstPduTimeout", &m_LogFirstPduTimeout, 0, false);
    AddAttribute(L"mode", &m_Mode, pmNormal, false);
    AddAttribute(L"priority", &m_Priority, ppLowest, false);
    AddAttribute(L"type", &m_Type, 0, false);
    AddAttribute(L"confidential", &m_Confidential, false);
    // The rule text is registered without a default, the same way as the packet filter's action,
    // which its constructor notes is then always written.
    AddAttribute(L"rules", &m_Rules);
    AddAttribute(L"severity", &m_Severity, 0, false);
    AddAttribute(L"identifier", &m_Identifier, L"");
    AddAttribute(L"ruleContextId", &m_RuleContextId, 0, false);
}

// Scrubs the rule text as the last step of each filter's life, before m_Rules itself is destroyed.
CPayloadFilter::~CPayloadFilter()
{
    m_Rules.Scrub();
}

// Example: -700 gives the translated "Invalid Base64 Content"; 10000 and 10001 give the same text;
// -42, absent from the table, gives the translated "Error: " followed by "-42". The prefix and the
// number are joined after translation, so the translated prefix has to keep its own trailing
// space.
wxString CPayloadFilter::LogStatusToString(int status)
{
    if (const wchar_t* text = FindCodeText(s_logStatuses, status))
        return Translate(text);
    return Translate(wxTRANSLATE(L"Error: ")) + Format(L"%d", status);
}

wxString CPayloadFilter::LogActionToString(int action)
{
    // Clearing bit 0x80 leaves the plain action; for example 0x86 (134) becomes 6.
    int value = action & ~DETECT_ONLY_BIT;
    const wchar_t* text = FindCodeText(s_logActions, value);
    // A code without a text shows as its plain decimal value, without the bit: 0x89 shows as "9".
    wxString result = text ? Translate(text) : Format(L"%d", value);
    // Example: 0x81 gives "Detect Only: Block" with both parts translated, and 1 gives "Block".
    // The prefix is added after the lookup, so it applies to texts and numbers alike.
    if (action & DETECT_ONLY_BIT)
        result = Translate(wxTRANSLATE(L"Detect Only: ")) + result;
    return result;
}

} // namespace ZorRpc
