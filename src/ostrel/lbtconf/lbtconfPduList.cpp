// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/lbtconf/lbtconfPduList.h"

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/lbtconf/lbtconfPDU.h"

namespace ostrel {

// Packs the credentials and the workbook path into a one-address job for the bulk runner and
// returns the runner's status unchanged.
int lbtconfPduList(const utils::DeviceList& ostrelList, const std::string& configFile,
                   const std::string& user, const std::string& password,
                   utils::DeviceList* failedList, utils::DeviceList* passedList)
{
    // Capturing by reference is enough: runBulk returns once the devices are done, so the caller's
    // strings outlive the job's calls.
    auto job = [&](const std::string& ipAddr) {
        return lbtconfPDU(ipAddr, user, password, configFile);
    };
    return bulk::runBulk({.operation = bulk::Operation::LbtConf,
                          .devices = ostrelList,
                          .job = job,
                          .file = configFile,
                          .failedList = failedList,
                          .passedList = passedList,
                          .parameters = {{"file", configFile}}});
}

} // namespace ostrel
