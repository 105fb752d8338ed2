// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The bulk name configuration: namecfgPDU on every address of a device list, five
// devices at a time. Called on one thread; returns when every device is done.
#pragma once

#include "ostrel/bulk/runSettings.h"
#include "ostrel/common/deviceTable.h"

#include <string>

namespace ostrel {

// 0 when every device passed, else 1. The devices that passed or failed are shown in
// the runner's lines and summary only; no list reaches the caller.
[[nodiscard]] int namecfgPduList(const utils::DeviceList& ostrelList, const std::string& user,
                                 const std::string& password, const std::string& namecfgcsv,
                                 const std::string& new_outlet_state,
                                 const bulk::RunSettings& settings = {});

} // namespace ostrel
