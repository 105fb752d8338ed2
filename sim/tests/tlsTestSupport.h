// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Small helpers for the FTPS and web tests: running curl, and raw TCP connections for
// the requests that no standard client sends.
#pragma once

#include "support/processRunner.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::test {

inline ProcessResult curl(std::vector<std::string> args,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    args.insert(args.begin(), {"/usr/bin/curl", "-sS", "--connect-timeout", "5"});
    ProcessOptions options;
    options.timeout = limit;
    return runProcess(args, options);
}

// curl posting JSON to the web pages, with the content type they insist on.
inline ProcessResult jsonCurl(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-H", "Content-Type: application/json"});
    return curl(std::move(args));
}

// An open TCP connection, closed when destroyed; fd() is -1 when the connect failed.
class RawConnection
{
public:
    RawConnection(const std::string& address, std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int fd() const { return m_fd; }
    bool send(const std::string& data)
    {
        return ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    // What arrives within `limit`, until the peer closes or `until` appears.
    std::string receive(std::chrono::milliseconds limit, const std::string& until = "")
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline &&
               (until.empty() || text.find(until) == std::string::npos)) {
            pollfd wait{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (::poll(&wait, 1, static_cast<int>(std::max<long>(left.count(), 1))) != 1)
                break;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int m_fd = -1;
};

} // namespace ostrel::test
