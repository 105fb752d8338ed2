// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The listener in-process: what every accepted connection gets before its handler runs.

#include "listener.h"
#include "pduState.h"
#include "services.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace ostrel::test {
namespace {

constexpr std::uint16_t kProbePort = 2323;

int connectTo(const char* address, std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// A PDU's shell echoes byte by byte: Nagle's algorithm would hold each echo until the
// client acknowledged the one before.
TEST(SimListener, AcceptedConnectionsHaveNagleOff)
{
    std::promise<int> noDelay;
    sim::registerTcpService(kProbePort, [&noDelay](sim::SimDevice&, int fd) {
        int value = 0;
        socklen_t length = sizeof value;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length);
        noDelay.set_value(value);
        close(fd);
    });
    TempDir keys;
    sim::SimDevice device("127.0.0.10", sim::defaultState("127.0.0.10"), keys.path());
    sim::Listener listener({&device});
    listener.start();

    const int client = connectTo("127.0.0.10", kProbePort);
    ASSERT_GE(client, 0);
    std::future<int> seen = noDelay.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(seen.get(), 0);
    close(client);
    listener.stop();
}

} // namespace
} // namespace ostrel::test
