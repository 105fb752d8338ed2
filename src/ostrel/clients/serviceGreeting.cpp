// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/serviceGreeting.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace ostrel {

namespace {

constexpr std::size_t kMaxGreetingLine = 512;

int remainingMs(timing::Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - timing::Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// A socket connecting to the address and port, or -1 (an address that is not IPv4).
int startConnect(const std::string& address, int port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ||
        errno == EINPROGRESS)
        return fd;
    close(fd);
    return -1;
}

} // namespace

ConnectResult tryConnect(const std::string& address, int port, timing::Duration limit)
{
    const int fd = startConnect(address, port);
    if (fd < 0)
        return ConnectResult::Refused;
    pollfd wait{fd, POLLOUT, 0};
    const int ready = poll(&wait, 1, remainingMs(timing::deadlineIn(limit)));
    int error = 0;
    socklen_t length = sizeof error;
    const bool connected =
        ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    close(fd);
    if (connected)
        return ConnectResult::Connected;
    return ready == 0 ? ConnectResult::TimedOut : ConnectResult::Refused;
}

std::optional<std::string> greetingLine(const std::string& address, int port,
                                        timing::Duration limit)
{
    const int fd = startConnect(address, port);
    if (fd < 0)
        return std::nullopt;
    const auto deadline = timing::deadlineIn(limit);
    std::string line;
    bool done = false;
    while (!done && line.size() < kMaxGreetingLine) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, remainingMs(deadline)) <= 0)
            break;
        char c = 0;
        if (recv(fd, &c, 1, 0) != 1)
            break;
        done = c == '\n';
        if (!done && c != '\r')
            line += c;
    }
    close(fd);
    return done ? std::optional(line) : std::nullopt;
}

} // namespace ostrel
