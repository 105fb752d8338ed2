// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Whether a TCP service of a PDU greets: the first line it sends on connecting. Nothing is
// sent to it, so no key is exchanged and no login tried. Any thread; each call has its own
// connection.
#pragma once

#include "ostrel/common/timing.h"

#include <optional>
#include <string>

namespace ostrel {

// The first line the service at the address and port sends (its line end removed); unset
// when the connection fails or no whole line of at most 512 bytes comes within `limit`
// (scaled).
[[nodiscard]] std::optional<std::string> greetingLine(const std::string& address, int port,
                                                      timing::Duration limit);

enum class ConnectResult {
    Connected,
    Refused,  // the peer answered the connection with a reset, or the route was refused
    TimedOut, // nothing answered within the limit
};

// Opens a TCP connection to the address and port within `limit` (scaled) and closes it
// again at once; nothing is sent.
[[nodiscard]] ConnectResult tryConnect(const std::string& address, int port,
                                       timing::Duration limit);

} // namespace ostrel
