// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The per-device job of the logical-build push: finds the workbook column headed by the
// PDU's address, converts it and hands it to the configuration driver, which opens its
// own SSH, web API and SNMP connections. Runs on the push's single worker thread.
#pragma once

#include <string>

namespace ostrel {

// 0 when the driver applied every section of the PDU's column; -1 otherwise (the
// address heads no column, the column cannot be converted, a step failed, an error
// escaped), after an error line naming the cause.
[[nodiscard]] int lbtconfPDU(const std::string& ipAddr, const std::string& username,
                             const std::string& password, const std::string& configFile);

} // namespace ostrel
