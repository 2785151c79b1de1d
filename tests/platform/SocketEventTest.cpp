/*
 * Tests the socket event: a settable flag that Wait reports alongside the readiness of one socket,
 * or alone when given INVALID_SOCKET, with a timeout.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Sockets.h"

using namespace ZorPlatform;

TEST(SocketEvent, SetBeforeTheWaitCountsOnce)
{
    CSocketEvent event;
    ASSERT_TRUE(event.IsValid());
    event.Set();
    event.Set();
    // Two Sets before a Wait are seen as one: the first Wait returns EventSet and clears it, so a
    // Wait with a timeout of 0 then times out.
    EXPECT_EQ(event.Wait(INVALID_SOCKET, 30000), CSocketEvent::Result::EventSet);
    EXPECT_EQ(event.Wait(INVALID_SOCKET, 0), CSocketEvent::Result::TimedOut);
}

TEST(SocketEvent, APendingConnectionMakesTheListenerReady)
{
    SOCKET listener = CreateTcpSocket();
    CIPv4Endpoint endpoint;
    endpoint.address = IPV4_LOOPBACK;
    ASSERT_TRUE(SetSocketLinger(listener, true, 30));
    ASSERT_TRUE(BindSocket(listener, endpoint));
    ASSERT_TRUE(ListenOnSocket(listener, 5));
    // The endpoint's port is left as constructed; getsockname reads back the port actually bound,
    // which the client then connects to.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);

    CSocketEvent event;
    EXPECT_EQ(event.Wait(listener, 0), CSocketEvent::Result::TimedOut);
    SOCKET client = CreateTcpSocket();
    endpoint.port = ntohs(bound.sin_port);
    ASSERT_TRUE(ConnectSocket(client, endpoint));
    // The pending connection makes the listener readable, so Wait reports SocketReady before
    // AcceptSocket is called.
    EXPECT_EQ(event.Wait(listener, 30000), CSocketEvent::Result::SocketReady);
    SOCKET accepted = AcceptSocket(listener);
    EXPECT_NE(accepted, INVALID_SOCKET);
    std::string host, port;
    EXPECT_TRUE(SocketPeerName(accepted, host, port));
    EXPECT_EQ(host, "127.0.0.1");
    for (SOCKET socket : {accepted, client, listener})
        CloseSocket(socket);
}
