#include "comm/ConnectionAdmission.h"

#include <limits>
#include <tuple>

#include <arpa/inet.h>

namespace ZorAgent {

namespace {

// A source's authentication failures count until it has had none for this long.
constexpr std::uint32_t FAILURE_MEMORY_MS = 60000;
// The failing sources remembered at most; a flood from ever new addresses
// makes the quietest be forgotten first.
constexpr size_t FAILING_SOURCES_MAX = 1024;
constexpr size_t IPV6_PREFIX_BYTES = 8;

std::string AddressText(int family, const void* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, address, text, sizeof text) ? std::string(text) : std::string();
}

} // namespace

std::string CConnectionAdmission::SourceOf(const std::string& peerAddress)
{
    in_addr ipv4{};
    if (inet_pton(AF_INET, peerAddress.c_str(), &ipv4) == 1)
        return AddressText(AF_INET, &ipv4);
    in6_addr ipv6{};
    if (inet_pton(AF_INET6, peerAddress.c_str(), &ipv6) != 1)
        return peerAddress;
    if (IN6_IS_ADDR_V4MAPPED(&ipv6))
        return AddressText(AF_INET, &ipv6.s6_addr[12]);
    for (size_t i = IPV6_PREFIX_BYTES; i < sizeof ipv6.s6_addr; ++i)
        ipv6.s6_addr[i] = 0;
    return AddressText(AF_INET6, &ipv6) + "/64";
}

bool CConnectionAdmission::Forgotten(const CFailures& failures, std::uint32_t now) const
{
    return now - failures.lastTick >= FAILURE_MEMORY_MS;
}

void CConnectionAdmission::RecordAuthenticationFailure(const std::string& source, std::uint32_t now)
{
    auto found = m_failures.find(source);
    if (found == m_failures.end()) {
        if (m_failures.size() >= FAILING_SOURCES_MAX)
            ForgetOne(now);
        found = m_failures.emplace(source, CFailures{0, now}).first;
    } else if (Forgotten(found->second, now)) {
        found->second.count = 0;
    }
    if (found->second.count < std::numeric_limits<unsigned>::max())
        ++found->second.count;
    found->second.lastTick = now;
}

void CConnectionAdmission::ForgetOne(std::uint32_t now)
{
    auto quietest = m_failures.end();
    for (auto entry = m_failures.begin(); entry != m_failures.end();) {
        if (Forgotten(entry->second, now)) {
            entry = m_failures.erase(entry);
            quietest = m_failures.end();
            continue;
        }
        if (quietest == m_failures.end() || now - entry->second.lastTick > now - quietest->second.lastTick)
            quietest = entry;
        ++entry;
    }
    if (m_failures.size() >= FAILING_SOURCES_MAX && quietest != m_failures.end())
        m_failures.erase(quietest);
}

unsigned CConnectionAdmission::RecentFailures(const std::string& source, std::uint32_t now) const
{
    auto found = m_failures.find(source);
    return found == m_failures.end() || Forgotten(found->second, now) ? 0 : found->second.count;
}

CEviction CConnectionAdmission::ChooseEviction(const std::vector<CSlotHolder>& holders, const std::string& newcomer,
                                               std::uint32_t now) const
{
    std::unordered_map<std::string, int> slots;
    for (const CSlotHolder& holder : holders)
        ++slots[holder.source];
    const auto newcomerSlots = slots.find(newcomer);
    const int newcomerHolds = newcomerSlots == slots.end() ? 0 : newcomerSlots->second;
    const unsigned newcomerFailures = RecentFailures(newcomer, now);

    CEviction chosen{CEviction::EVerdict::Refuse, 0};
    std::tuple<int, unsigned, std::uint32_t> chosenRank;
    for (size_t i = 0; i < holders.size(); ++i) {
        const CSlotHolder& holder = holders[i];
        if (!holder.evictable)
            continue;
        const int holds = slots[holder.source];
        const unsigned failures = RecentFailures(holder.source, now);
        const std::uint32_t age = now - holder.admittedTick;
        // A source with two slots or more beyond the newcomer's gives one
        // up at once; with one beyond, when it failed to authenticate more
        // often, or once this session is no longer young; the newcomer's
        // own source, once this session is no longer young.
        const int excess = holds - newcomerHolds;
        const bool givesWayWhenOld = excess >= 1 || holder.source == newcomer;
        const bool givesWay =
            excess >= 2 || (excess == 1 && failures > newcomerFailures) || (givesWayWhenOld && age >= YOUNG_SESSION_MS);
        if (!givesWay) {
            if (givesWayWhenOld && chosen.verdict == CEviction::EVerdict::Refuse)
                chosen.verdict = CEviction::EVerdict::Wait;
            continue;
        }
        // The largest share first, then the most failures, then the oldest.
        const auto rank = std::make_tuple(holds, failures, age);
        if (chosen.verdict != CEviction::EVerdict::Evict || rank > chosenRank) {
            chosen = CEviction{CEviction::EVerdict::Evict, i};
            chosenRank = rank;
        }
    }
    return chosen;
}

} // namespace ZorAgent
