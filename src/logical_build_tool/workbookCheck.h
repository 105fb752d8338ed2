// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The check of one PDU's column of the workbook before anything is sent to the PDU:
// every value against the rules its section, subsection and attribute have in
// workbookRules.h. A finding is a value the handlers would not apply as written (an
// unknown name, a value outside its list, type or range, a text with a control character
// or longer than its row's data type or the PDU's field allows), or a login the column's
// User Accounts section would delete. What only the PDU can tell (a chain member, outlet
// or phase it lacks) is left to the handlers. Pure functions; any thread.
#pragma once

#include "logical_build_tool/cabinet.h"
#include "logical_build_tool/parseOstrelCsv.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::lbt {

struct WorkbookFinding
{
    std::string section;
    std::string subsection;
    std::string attribute;
    std::size_t column = 0;
    std::string value;
    std::string why;

    bool operator==(const WorkbookFinding&) const = default;
};

// The findings of column `column`, in workbook order. `loginUser` is the account the
// push logs in with; `overlong` the column's values longer than their data type, as the
// conversion listed them (each is a finding at its attribute's place).
[[nodiscard]] std::vector<WorkbookFinding>
checkCabinet(const Cabinet& cabinet, std::size_t column, const std::string& loginUser,
             const std::vector<OverlongValue>& overlong = {});

// One line for the operator: "column 5, Network,NTP,Region: "Mars": <why>". A value of an
// attribute whose name holds "password" (any letter case) is shown as "********"; control
// characters of a value are shown as \xNN.
[[nodiscard]] std::string findingLine(const WorkbookFinding& finding);

} // namespace ostrel::lbt
