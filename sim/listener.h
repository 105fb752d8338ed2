// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The listening side of the fleet: one socket per address and registered port, all
// watched by one acceptor thread. It follows each device's availability: while an
// address refuses its sockets are closed (connections are refused), while it hangs
// connections are accepted and held unanswered, and when it is up again the sockets
// are reopened and held connections closed. A device that moves to another address
// (SimDevice::moveTo) is served there from then on, no longer at the old
// one. Accepted connections go to the port's
// handler on a thread of their own. start and stop are called from one thread.
#pragma once

#include "services.h"
#include "simDevice.h"

#include <map>
#include <memory>
#include <vector>

namespace ostrel::sim {

// In a datagram handler: the socket the datagram came in on, for an answer that leaves
// later from another thread (duplicate it: the listener closes its own when the address
// goes down). -1 outside a handler.
[[nodiscard]] int currentDatagramSocket();

// The handlers registered so far, by port.
const std::map<std::uint16_t, TcpHandler>& tcpServices();
const std::map<std::uint16_t, UdpHandler>& udpServices();

class Listener
{
public:
    explicit Listener(std::vector<SimDevice*> devices);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds every registered port on every address and starts the acceptor thread.
    // Throws std::runtime_error naming the address and port that could not be bound.
    void start();
    // Closes every listening and held socket and ends the acceptor thread. Connections
    // already handed to a handler are not waited for (see activeConnections).
    void stop();

    // Connection handlers of every listener still running.
    static int activeConnections();

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the devices' availability callbacks
};

} // namespace ostrel::sim
