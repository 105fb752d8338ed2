// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU's web API: JSON posted to named pages, answered from the address's state
// document. A login page hands out a session number (the "cookie") that every other
// page wants as the member "cookie" of its body. Pages live in one table, one row per
// page, so that new configuration pages slot in as rows. Transport (HTTP, TLS, which
// port serves) is the web server's business; this layer sees page names and bodies.
// May be called from any thread.
#pragma once

#include "simDevice.h"

#include <string>

namespace ostrel::sim {

struct WebRequest
{
    std::string page; // page name relative to the web root, without a leading "/"
    std::string body; // the posted text; empty for a body-less request
    std::string peer; // the requester's IPv4 address as the PDU sees it
};

struct WebAnswer
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string movesTo{}; // a new address the PDU takes once this answer is out
};

// Answers one request: the REST API switch, the faults "http401", "http500" and
// "malformedJson", the page table, the session check. A page that changes the state
// records what it did in the journal (channel "web").
[[nodiscard]] WebAnswer answerWebRequest(SimDevice& device, const WebRequest& request);

// Forgets every session of the device's state (a reboot ends them).
void endWebSessions(Json& state);

// Ends the sessions opened by this account, as the PDU does when the account's password
// changes or the account is deleted, unless "web.accountChangeEndsSessions" is false.
// True when a session was ended.
bool endSessionsOfAccount(Json& state, const std::string& username);

} // namespace ostrel::sim
