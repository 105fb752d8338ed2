// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/upgradePduList.h"

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/upgrade/initAndUpgrade.h"

namespace ostrel {

int upgradePduList(const utils::DeviceList& ostrelList, const std::string& version,
                   const std::string& user, const std::string& password, bool allow_downgrade,
                   utils::DeviceList* failedList, utils::DeviceList* passedList,
                   const bulk::RunSettings& settings)
{
    auto job = [&](const std::string& ipAddr) {
        return initAndUpgrade(ipAddr, user, password, version, allow_downgrade, settings.job);
    };
    return bulk::runBulk({.operation = bulk::Operation::Upgrade,
                          .devices = ostrelList,
                          .job = job,
                          .file = "",
                          .failedList = failedList,
                          .passedList = passedList,
                          .parameters = {{"version", version}, {"allowDowngrade", allow_downgrade}},
                          .settings = settings});
}

} // namespace ostrel
