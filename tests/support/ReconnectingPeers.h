// Hostile peers that reconnect as fast as they can from one source address,
// and a good client beside them that counts its answered requests: the two
// sides of a measurement of how the agent shares its connection slots.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <openssl/types.h>

namespace HvaTest {

enum class EPeerKind {
    // Connects and says nothing.
    Silent,
    // Sends a TLS ClientHello, then nothing.
    ClientHello,
    // Completes a TLS handshake, then sends a request a byte at a time.
    Slow,
    // Completes a TLS handshake without a certificate and sends a request
    // that only an authenticated peer may make: the answer is 403.
    Anonymous,
};

const char* PeerKindName(EPeerKind kind);

// The first flight of a TLS client: a record holding a ClientHello.
std::string ClientHelloBytes();

// A blocking TCP connection from the source address (IPv4) to the port on
// 127.0.0.1 (close-on-exec), or -1 when it cannot be made.
int ConnectFrom(const std::string& sourceAddress, int port);

// count peers of one kind, each on a thread of its own: whenever the agent
// ends a peer's connection (or, for an anonymous peer, once its answer came)
// the peer connects again at once.
class CReconnectingPeers {
public:
    CReconnectingPeers(EPeerKind kind, int count, const std::string& sourceAddress, int port);
    ~CReconnectingPeers();
    CReconnectingPeers(const CReconnectingPeers&) = delete;
    CReconnectingPeers& operator=(const CReconnectingPeers&) = delete;

    // Ends every peer's connection and joins the threads.
    void Stop();
    // Connections that reached the agent's listen queue so far.
    long Connections() const { return m_connections; }
    // Answers with status 403 that anonymous peers read so far.
    long Refusals() const { return m_refusals; }

private:
    void RunPeer();
    // One connection's life; returns when the agent ended it or on Stop.
    void Converse(int socket);

    const EPeerKind m_kind;
    const std::string m_source;
    const int m_port;
    SSL_CTX* const m_context;
    const std::string m_clientHello;
    std::atomic<bool> m_stopping{false};
    std::atomic<long> m_connections{0};
    std::atomic<long> m_refusals{0};
    std::vector<std::thread> m_threads;
};

struct CGoodClientRun {
    int requests = 0;
    int answered = 0;
    // Of the answered requests, from curl's start of the transfer to its end.
    std::vector<double> latenciesMs;
    // The median of the latencies; negative when none was answered.
    double MedianMs() const;
};

// The local utility's client, curl with the certificate and key files, asking
// for the host information from the source address, each request on a new
// connection, one after another; a request counts as answered when its
// status is 200. A request waits at most the agent's socket time-out; none
// starts once the budget of time is spent.
CGoodClientRun RunGoodClient(const std::string& sourceAddress, int port, const std::string& certificateFile,
                             const std::string& keyFile, int requests,
                             std::chrono::seconds budget = std::chrono::seconds::max());

} // namespace HvaTest
