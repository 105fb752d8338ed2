// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/putconf/putconfPduList.h"

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/putconf/putconfPDU.h"

namespace ostrel {

int putconfPduList(const utils::DeviceList& ostrelList, const std::string& configFile,
                   const std::string& user, const std::string& password,
                   utils::DeviceList* failedList, utils::DeviceList* passedList,
                   const bulk::RunSettings& settings)
{
    auto job = [&](const std::string& ipAddr) {
        return putconfPDU(ipAddr, user, password, configFile, settings.job);
    };
    return bulk::runBulk({.operation = bulk::Operation::PutConf,
                          .devices = ostrelList,
                          .job = job,
                          .file = configFile,
                          .failedList = failedList,
                          .passedList = passedList,
                          .parameters = {{"file", configFile}},
                          .settings = settings});
}

} // namespace ostrel
