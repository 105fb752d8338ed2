// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/lbtconf/lbtconfPduList.h"

#include "logical_build_tool/parseOstrelCsv.h"
#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/lbtconf/lbtconfPDU.h"

#include <map>

namespace ostrel {

namespace {

// A Cabinet Number cell written in numbers and dots but not as a dotted-decimal IPv4
// address names some PDU, maybe another one than it seems to; the push stops before any
// PDU is contacted. Other texts (empty cells, placeholders such as n/a, host names) match
// the device table's entries by their text as always; an unreadable workbook is reported
// by each PDU's job.
bool cabinetAddressesUsable(const std::string& configFile)
{
    const auto cabinets = lbt::getCsvCabinetNumber(configFile);
    bool usable = true;
    for (const lbt::CabinetNumber& cabinet : cabinets.value) {
        const auto problem =
            looksNumeric(cabinet.text) ? addressProblem(cabinet.text) : std::nullopt;
        if (problem)
            utils::myPrint("lbtconf: Error: " + configFile + ", Cabinet Number row, column " +
                           std::to_string(cabinet.column) + ": " + *problem);
        usable = usable && !problem;
    }
    return usable;
}

// A workbook that cannot be read as written (not UTF-8 text, a quoted cell that never
// closes) would give PDUs garbled or shifted settings; the push stops before any PDU is
// contacted, with one line per reason.
bool workbookReadable(const std::string& configFile)
{
    const std::vector<std::string> problems = lbt::workbookProblems(configFile);
    for (const std::string& problem : problems)
        utils::myPrint("lbtconf: Error: " + problem);
    return problems.empty();
}

// Every column the run will push, checked before the first PDU is contacted; the PDUs
// whose column has problems, with them.
std::map<std::string, ColumnProblems> checkColumns(const utils::DeviceList& ostrelList,
                                                   const std::string& configFile,
                                                   const std::string& user)
{
    std::map<std::string, ColumnProblems> refused;
    for (const std::string& address : ostrelList)
        if (!refused.contains(address))
            if (const auto problems = checkWorkbookColumn(address, user, configFile))
                refused.emplace(address, *problems);
    return refused;
}

} // namespace

int lbtconfPduList(const utils::DeviceList& ostrelList, const std::string& configFile,
                   const std::string& user, const std::string& password,
                   utils::DeviceList* failedList, utils::DeviceList* passedList,
                   const bulk::RunSettings& settings)
{
    if (!workbookReadable(configFile) || !cabinetAddressesUsable(configFile))
        return 1;
    const std::map<std::string, ColumnProblems> refused =
        checkColumns(ostrelList, configFile, user);
    auto job = [&](const std::string& ipAddr) {
        if (const auto problems = refused.find(ipAddr); problems != refused.end())
            return lbtconfRefusePDU(ipAddr, configFile, problems->second);
        return lbtconfPDU(ipAddr, user, password, configFile);
    };
    return bulk::runBulk({.operation = bulk::Operation::LbtConf,
                          .devices = ostrelList,
                          .job = job,
                          .file = configFile,
                          .failedList = failedList,
                          .passedList = passedList,
                          .parameters = {{"file", configFile}},
                          .settings = settings});
}

} // namespace ostrel
