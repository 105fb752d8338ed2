// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Errors a transport lets reach its caller, where the caller's layer (not the transport)
// decides what a failure means. Everywhere else the transports report statuses.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel {

// The connection or the library failed: nothing usable was exchanged.
class TransportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The peer answered, but not in a form the protocol allows.
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace ostrel
