// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The bulk logical-build push: lbtconfPDU on every address of a device list, one device
// at a time. Called on one thread; returns when every device is done.
#pragma once

#include "ostrel/bulk/runSettings.h"
#include "ostrel/common/deviceTable.h"

#include <string>

namespace ostrel {

// 0 when every device passed, else 1. Failed and passed addresses are appended to the
// lists given, in the order in which the devices finish. 1 without contacting any PDU, and
// with a line for each, when a cell of the workbook's Cabinet Number row is written in
// numbers and dots but is not a dotted-decimal IPv4 address. Before the first PDU, every
// column the run will push is checked (workbookCheck.h), one error line per problem: the
// PDUs of columns with problems fail without any connection, the others go ahead.
[[nodiscard]] int lbtconfPduList(const utils::DeviceList& ostrelList, const std::string& configFile,
                                 const std::string& user, const std::string& password,
                                 utils::DeviceList* failedList = nullptr,
                                 utils::DeviceList* passedList = nullptr,
                                 const bulk::RunSettings& settings = {});

} // namespace ostrel
