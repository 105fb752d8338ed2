// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/namecfg/namecfgPduList.h"

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/namecfg/namecfgPDU.h"

namespace ostrel {

int namecfgPduList(const utils::DeviceList& ostrelList, const std::string& user,
                   const std::string& password, const std::string& namecfgcsv,
                   const std::string& new_outlet_state, const bulk::RunSettings& settings)
{
    auto job = [&](const std::string& ipAddr) {
        return namecfgPDU(ipAddr, user, password, namecfgcsv, new_outlet_state, settings.job);
    };
    return bulk::runBulk({.operation = bulk::Operation::NameCfg,
                          .devices = ostrelList,
                          .job = job,
                          .file = namecfgcsv,
                          .failedList = nullptr, // no lists of the caller's
                          .passedList = nullptr,
                          .parameters = {{"file", namecfgcsv}, {"outletState", new_outlet_state}},
                          .settings = settings});
}

} // namespace ostrel
