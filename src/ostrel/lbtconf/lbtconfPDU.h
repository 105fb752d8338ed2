// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The per-device job of the logical-build push: finds the workbook column headed by the
// PDU's address, converts it and hands it to the configuration driver, which opens its
// own SSH, web API and SNMP connections. Runs on the push's single worker thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel {

// 0 when the driver applied every section of the PDU's column; -1 otherwise (the
// address heads no column, the column cannot be converted, a step failed, an error
// escaped), after an error line naming the cause.
[[nodiscard]] int lbtconfPDU(const std::string& ipAddr, const std::string& username,
                             const std::string& password, const std::string& configFile);

// The problems the check before the first connection found in the PDU's column.
struct ColumnProblems
{
    std::size_t column = 0;
    std::size_t count = 0;
};

// Checks the PDU's column (the first headed by its address) as the push would apply it
// when `username` logs in, and prints one error line per finding. Absent when it has no
// finding, and for a column that cannot be found or converted (the job reports those).
// Reads only the workbook.
[[nodiscard]] std::optional<ColumnProblems> checkWorkbookColumn(const std::string& ipAddr,
                                                                const std::string& username,
                                                                const std::string& configFile);

// The job of a PDU whose column has problems: the line with their count, and the job's
// failure (class invalid_workbook), without any connection. -1.
[[nodiscard]] int lbtconfRefusePDU(const std::string& ipAddr, const std::string& configFile,
                                   const ColumnProblems& problems);

} // namespace ostrel
