// Who keeps a connection slot when the listener is at its limit. Slots, and
// the handshake work each one costs, are shared between sources (peer
// addresses): a source that holds more slots than the newcomer's gives one
// up first, and one that keeps failing to authenticate before one that does
// not, while a session that has just begun keeps its slot against peers
// that hold as many. Peers that reconnect at once can then only rotate their
// own slots, never a good client's from another address; a newcomer that
// only a session's youth keeps out may wait for it to grow old.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ZorAgent {

// A session that holds a slot, as the admission sees it.
struct CSlotHolder {
    std::string source;
    std::uint32_t admittedTick;
    // It may lose its slot at all: it has no complete request yet, or its
    // peer failed to authenticate.
    bool evictable;
};

// What a new connection at the limit gets.
struct CEviction {
    enum class EVerdict {
        // The holder gives its slot to the new connection.
        Evict,
        // Only the youth of sessions keeps it out: it may wait.
        Wait,
        // No session gives way to it.
        Refuse,
    };
    EVerdict verdict;
    size_t holder;
};

class CConnectionAdmission {
public:
    // How long a session is young: time for a client's handshake and first
    // request on a busy host, short enough that a peer that holds a slot
    // without using it soon gives way.
    static constexpr std::uint32_t YOUNG_SESSION_MS = 1000;

    // The source of a numeric peer address: an IPv4 address stands for
    // itself, an IPv4-mapped IPv6 address for the IPv4 address in it, and
    // any other IPv6 address for its /64 prefix, which one host or site
    // usually holds whole. Text that is no address is its own source.
    static std::string SourceOf(const std::string& peerAddress);

    // A session from the source failed to authenticate.
    void RecordAuthenticationFailure(const std::string& source, std::uint32_t now);
    // Authentication failures of the source, forgotten after a quiet spell.
    unsigned RecentFailures(const std::string& source, std::uint32_t now) const;

    // At the limit: whose slot, if any, goes to a new connection from the source.
    CEviction ChooseEviction(const std::vector<CSlotHolder>& holders, const std::string& newcomer,
                             std::uint32_t now) const;

private:
    struct CFailures {
        unsigned count;
        std::uint32_t lastTick;
    };
    bool Forgotten(const CFailures& failures, std::uint32_t now) const;
    // Makes room in the table for one more source.
    void ForgetOne(std::uint32_t now);

    std::unordered_map<std::string, CFailures> m_failures;
};

} // namespace ZorAgent
