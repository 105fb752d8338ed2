// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/lbtconf/lbtconfPDU.h"

#include "logical_build_tool/configurePDU.h"
#include "logical_build_tool/defines.h"
#include "logical_build_tool/parseOstrelCsv.h"
#include "logical_build_tool/workbookCheck.h"
#include "ostrel/bulk/readinessProbe.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/timing.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace ostrel {

namespace {

const std::string MODULE = "lbtconf: ";

// The device record of the job: no device handle, the driver opens its own sessions.
struct LbtconfDevice
{
    std::string ipAddr;
    std::string username;
    std::string password;
};

// Every error ends the job; the workbook's own note, when it made one, comes first.
void error(const LbtconfDevice& pdu, const std::string& text,
           record::FailureClass kind = record::FailureClass::Other)
{
    utils::logError(pdu.ipAddr, MODULE + text);
    record::noteFailure(kind, MODULE + text);
}
void debug(const LbtconfDevice& pdu, const std::string& text)
{
    utils::logDebug(pdu.ipAddr, MODULE + text);
}

// Converts the PDU's column and applies it: the driver's status or kStatusColumnUnreadable.
int configureColumn(const LbtconfDevice& pdu, const std::string& configFile, std::size_t column)
{
    lbt::Conversion conversion = lbt::convertCSVtoJSON(configFile, column);
    if (conversion.status == -1) {
        error(pdu, fmt::format("Error parsing the CSV column {} for this IP address: {}", column,
                               conversion.message));
        return kStatusColumnUnreadable;
    }
    debug(pdu, fmt::format("Column {}: {}", column, lbt::describeCabinet(conversion.cabinet)));
    const int status =
        lbt::configurePDU(conversion.cabinet, pdu.ipAddr, pdu.username, pdu.password);
    if (status != 0)
        error(pdu, "Error while configuring the PDU");
    return status;
}

// The first column headed exactly by the address is the PDU's; a later one is never used.
int applyWorkbook(const LbtconfDevice& pdu, const std::string& configFile)
{
    const Result<std::vector<lbt::CabinetNumber>> cabinets = lbt::getCsvCabinetNumber(configFile);
    if (cabinets.status != 0) {
        error(pdu, "Error parsing the Cabinet Number row of the CSV file: " + configFile);
        return cabinets.status;
    }
    for (const lbt::CabinetNumber& cabinet : cabinets.value) {
        utils::myPrint("lbtconfWork: Walk " + cabinet.text + ", " + pdu.ipAddr + " ");
        if (cabinet.text != pdu.ipAddr)
            continue;
        utils::myPrint("lbtconfWork: Working on " + pdu.ipAddr);
        return configureColumn(pdu, configFile, cabinet.column);
    }
    error(pdu, "This IP address was requested, but was not found in the CSV file: " + configFile);
    return kStatusNotInWorkbook;
}

int lbtconfWork(const LbtconfDevice& pdu, const std::string& configFile)
{
    const auto start = timing::Clock::now();
    utils::logUpdate(pdu.ipAddr, MODULE + "Applying config file: " + configFile);
    int status = -1;
    try {
        // The workbook's messages take the same route as the rest of the run's.
        lbt::set_print_Override(utils::get_print_Override());
        lbt::debugEnable(utils::getDebugEnable());
        status = applyWorkbook(pdu, configFile);
    } catch (const std::exception& e) {
        error(pdu, "LBT config.csv EXCEPTION");
        utils::myPrint(exceptionTrace(e));
        return -1;
    }
    if (status != 0) {
        error(pdu, "LBT config.csv failed");
        return -1;
    }
    debug(pdu, "Total Time " + elapsedText(timing::Clock::now() - start));
    return 0;
}

} // namespace

int lbtconfPDU(const std::string& ipAddr, const std::string& username, const std::string& password,
               const std::string& configFile)
{
    const LbtconfDevice pdu{ipAddr, username, password};
    record::clearCause(); // a cause left by the worker thread's last job is not this one's
    debug(pdu, "Starting lbtconf of " + configFile);
    const int status = lbtconfWork(pdu, configFile);
    debug(pdu, fmt::format("Upload of config.csv to PDU Complete. Status {}", status));
    return status;
}

std::optional<ColumnProblems> checkWorkbookColumn(const std::string& ipAddr,
                                                  const std::string& username,
                                                  const std::string& configFile)
{
    const Result<std::vector<lbt::CabinetNumber>> cabinets = lbt::getCsvCabinetNumber(configFile);
    const auto column =
        std::find_if(cabinets.value.begin(), cabinets.value.end(),
                     [&](const lbt::CabinetNumber& cabinet) { return cabinet.text == ipAddr; });
    if (cabinets.status != 0 || column == cabinets.value.end())
        return std::nullopt;
    lbt::Conversion conversion;
    try {
        conversion = lbt::convertCSVtoJSON(configFile, column->column, lbt::OverlongValues::List);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (conversion.status != 0)
        return std::nullopt;
    const auto findings =
        lbt::checkCabinet(conversion.cabinet, column->column, username, conversion.overlong);
    for (const lbt::WorkbookFinding& finding : findings)
        utils::logError(ipAddr, MODULE + lbt::findingLine(finding));
    if (findings.empty())
        return std::nullopt;
    return ColumnProblems{column->column, findings.size()};
}

int lbtconfRefusePDU(const std::string& ipAddr, const std::string& configFile,
                     const ColumnProblems& problems)
{
    const LbtconfDevice pdu{ipAddr, "", ""};
    record::clearCause();
    utils::logUpdate(pdu.ipAddr, MODULE + "Applying config file: " + configFile);
    error(pdu,
          fmt::format("{} problem(s) in the CSV column {} for this IP address (see above); "
                      "nothing was sent to the PDU",
                      problems.count, problems.column),
          record::FailureClass::InvalidWorkbook);
    utils::logError(pdu.ipAddr, MODULE + "LBT config.csv failed");
    debug(pdu,
          fmt::format("Upload of config.csv to PDU Complete. Status {}", kStatusWorkbookProblems));
    return -1;
}

} // namespace ostrel
