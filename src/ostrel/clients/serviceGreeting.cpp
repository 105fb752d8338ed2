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

} // namespace

std::optional<std::string> greetingLine(const std::string& address, int port,
                                        timing::Duration limit)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        return std::nullopt;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    const auto deadline = timing::deadlineIn(limit);
    std::string line;
    bool done = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ||
        errno == EINPROGRESS) {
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
    }
    close(fd);
    return done ? std::optional(line) : std::nullopt;
}

} // namespace ostrel
