// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The seam between the simulator's listeners and its protocols. The listener owns one
// listening socket per address and port (closed while the address refuses, so that
// connections are really refused) and one acceptor thread for all of them; each
// protocol registers a handler for its port before the fleet starts.
#pragma once

#include "simDevice.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::sim {

// Serves one accepted TCP connection to `device` on its own thread and returns when the
// connection is over. The handler owns the socket and closes it. The listener has
// already registered the socket for dropping at a reboot.
using TcpHandler = std::function<void(SimDevice& device, int fd)>;

// Answers one datagram sent to `device`; an empty result sends nothing. Runs on the
// acceptor thread, so it must be quick.
using UdpHandler = std::function<std::optional<std::string>(
    SimDevice& device, const std::string& datagram, const sockaddr_in& from)>;

void registerTcpService(std::uint16_t port, TcpHandler handler);
void registerUdpService(std::uint16_t port, UdpHandler handler);

// Journals in channel "access" how the key exchange (SSH) or the TLS handshake of a
// connection ended. A client that refuses the address's key ends a TLS handshake, or
// leaves an SSH connection right after the key exchange, before it sends any password.
inline void recordHandshake(SimDevice& device, const char* service, const std::string& peer,
                            bool completed)
{
    device.record(
        "access",
        {{"event", "handshake"}, {"service", service}, {"peer", peer}, {"completed", completed}});
}

// The protocols' registration functions, called once by main before the fleet starts.
void registerSshService();  // port 22
void registerFtpsService(); // port 21
void registerSnmpService(); // UDP port 161
void registerWebServices(); // ports 80 and 443

} // namespace ostrel::sim
