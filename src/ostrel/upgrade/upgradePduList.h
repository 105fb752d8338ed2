// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The bulk firmware upgrade: initAndUpgrade on every address of a device list, five
// devices at a time. Called on one thread; returns when every device is done.
#pragma once

#include "ostrel/bulk/runSettings.h"
#include "ostrel/common/deviceTable.h"

#include <string>

namespace ostrel {

// 0 when every device passed, else 1. Failed and passed addresses are appended to the
// lists given, in the order in which the devices finish. Honours the settings' simulation
// switch.
[[nodiscard]] int upgradePduList(const utils::DeviceList& ostrelList, const std::string& version,
                                 const std::string& user, const std::string& password,
                                 bool allow_downgrade = false,
                                 utils::DeviceList* failedList = nullptr,
                                 utils::DeviceList* passedList = nullptr,
                                 const bulk::RunSettings& settings = {});

} // namespace ostrel
