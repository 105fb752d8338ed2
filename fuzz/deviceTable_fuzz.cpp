// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// ip.txt, the device table, read by the real loader from a scratch working folder: every
// address is the non-empty first field of a row, in file order, and a table of plain
// addresses stored and loaded again is the same table.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "ostrel/common/deviceTable.h"

#include <algorithm>

namespace ostrel::fuzz {

namespace {

// Addresses that the file form keeps as they are: no quote, comma or line end.
bool plain(const std::string& address)
{
    return address.find_first_of("\",\r\n") == std::string::npos;
}

} // namespace

int fuzzOneDeviceTable(const std::uint8_t* data, std::size_t size)
{
    const QuietRun quiet;
    const InScratchFolder folder;
    writeFile(utils::IP_FILE, asText(data, size));
    const auto [status, table] = utils::loadDeviceTable();
    require(status == 0, "loading ip.txt failed");
    require(std::none_of(table.begin(), table.end(), [](const auto& a) { return a.empty(); }),
            "an empty address was loaded");
    if (!std::all_of(table.begin(), table.end(), plain))
        return 0;
    require(utils::storeDeviceTable(table) == 0, "storing the table failed");
    require(utils::loadDeviceTable().second == table, "a stored table loads differently");
    return 0;
}

} // namespace ostrel::fuzz
