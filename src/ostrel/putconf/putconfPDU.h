// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The per-device job of the configuration file push: uploads a conf.ini file to one PDU
// over FTPS and has the PDU apply it, then waits for its reboot. It switches none of the
// PDU's interfaces on, so it has nothing to put back. Runs on one bulk worker thread;
// builds every session it uses itself.
#pragma once

#include "ostrel/bulk/runSettings.h"

#include <string>

namespace ostrel {

// 0 when the PDU stored `configFile`, confirmed the load command without refusing it
// and answered again after its reboot; -1 otherwise (upload failed, the command never
// reached its question or was refused, the connection dropped before the "y", the
// command worker overran, the PDU did not come back). An error that escapes is caught
// by the bulk worker and counts as -1.
[[nodiscard]] int putconfPDU(const std::string& ipAddr, const std::string& username,
                             const std::string& password, const std::string& configFile,
                             const bulk::JobSettings& settings = {});

} // namespace ostrel
