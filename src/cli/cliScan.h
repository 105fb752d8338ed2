// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Discovery of PDUs on an IPv4 address range: each address is pinged (the system's ping
// program, run with an argument list), and an address that answers is asked whether it
// is an Ostrel PDU, over SNMP v2c or by a web API login over HTTPS. Like the rest of the
// command line, the messages go to standard output; a concurrent scan collects each
// address's messages and prints them in address order, exactly as a sequential one.
#pragma once

#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/deviceTable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::cmdline {

// The standard system object identifier, and the value that identifies an Ostrel PDU.
inline constexpr const char* SYS_OBJECT_OID = "1.3.6.1.2.1.1.2.0";
inline constexpr const char* OSTREL_OID = "1.3.6.1.4.1.713705.10.1";

// The ping program's words for one echo request to the address on this platform.
[[nodiscard]] std::vector<std::string> pingCommand(const std::string& address);
// Prints the platform's name, " PING: " and the words, runs ping (its own output goes
// to the console output) and tells whether it exited with status 0.
[[nodiscard]] bool ping(const std::string& address);

using AddressTest = std::function<bool(const std::string& address)>;

// Every address from `first` to `last` inclusive, ascending (none when `last` lies
// below `first`), that answers `reachable` and then passes `isPdu`. The test that keeps
// an address says so (addingDevice), at the moment it knows.
[[nodiscard]] utils::DeviceList discover(std::uint32_t first, std::uint32_t last,
                                         const AddressTest& reachable, const AddressTest& isPdu);

// The same addresses and the same console output as discover, with up to `inFlight`
// addresses probed at once on threads of their own: each address's lines are printed as
// one block, in address order, as soon as every earlier address is done. The tests run
// on those threads, so they must share nothing that is not thread-safe.
[[nodiscard]] utils::DeviceList discoverConcurrently(std::uint32_t first, std::uint32_t last,
                                                     const AddressTest& reachable,
                                                     const AddressTest& isPdu,
                                                     std::size_t inFlight);

// "Adding device %s".
void addingDevice(const std::string& address);

// True when the address's agent answers sysObjectID with the Ostrel identity. Any
// failure of the read is false.
[[nodiscard]] bool isOstrelBySnmp(const std::string& address, const std::string& community);
// True when a web API login over HTTPS reads PDU 1's firmware version and the PDU
// count; the address is announced before the logout, which follows in every case. Any
// failure is false.
[[nodiscard]] bool isOstrelByHttps(const std::string& address, const std::string& user,
                                   const std::string& password);

} // namespace ostrel::cmdline
