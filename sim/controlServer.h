// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The control interface of the simulator, plain HTTP with JSON bodies on its own
// address, for tests and the demo:
//   GET   /devices                     the addresses and their availability
//   GET   /devices/<addr>/state        the whole state document
//   PATCH /devices/<addr>/state        a JSON merge patch (application/merge-patch+json or
//                                      application/json) or a JSON patch
//                                      (application/json-patch+json); answers the new state,
//                                      or 400 naming a fault outside faultTable.h or a
//                                      value of another form (the state unchanged)
//   GET   /devices/<addr>/journal      what the device was told, in order: the newest
//                                      entries it keeps (--journal-entries)
//   GET   /devices/<addr>/journal/counts  entries ever recorded, by channel and event or
//                                      page, exact however many were dropped
//   POST  /devices/<addr>/reboot       reboots the device as its "reboot" member says
// Serves on a thread of its own; start and stop from one thread.
#pragma once

#include "fleet.h"

#include <memory>
#include <string>

namespace ostrel::sim {

class ControlServer
{
public:
    explicit ControlServer(Fleet& fleet);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds host:port and starts serving; throws std::runtime_error when it cannot bind.
    void start(const std::string& host, int port);
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Applies a control patch to a state: members the device maintains itself ("address",
// "rebooting", "settling") keep their values. Throws Json::exception on a bad patch,
// FaultError on a fault the table lacks or a value of another form; the state is then
// unchanged.
void applyControlPatch(Json& state, const Json& patch, bool jsonPatch);

} // namespace ostrel::sim
