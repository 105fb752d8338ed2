// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The read-only look at one PDU: which channels answer, whether the login works, the
// host key and certificate against the trust files, the settings a job depends on and
// the chain's firmware, and for the name configuration what would change. It sends no
// command that changes state, writes no web page, no SNMP value and no file, and
// switches nothing on: where a read needs a switch, the finding says so instead. The
// trust store must be read-only (trust::setReadOnly) while it runs.
//
// One probe per thread; probes of different PDUs may run at once.
#pragma once

#include "ostrel/preflight/preflightFindings.h"

#include <string>

namespace ostrel::preflight {

[[nodiscard]] PduFindings probePdu(const std::string& address, const std::string& user,
                                   const std::string& password, const Request& request);

} // namespace ostrel::preflight
