// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// names.csv of the name configuration: a file either reads in full or is refused with
// NamesCsvError; what reads keeps every row, names no outlet with an over-long name, and
// names outlets only with what their rows say.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "ostrel/common/text.h"
#include "ostrel/namecfg/namesCsv.h"

#include <set>
#include <sstream>

namespace ostrel::fuzz {

namespace {

using namecfg::NamesFile;
using namecfg::NamesRow;

void checkOutletRow(const NamesRow& row)
{
    require(text::characterCount(row.name) <= static_cast<std::size_t>(namecfg::MAX_OL_NAME),
            "an outlet name is longer than allowed");
}

// Each reference names what its last row says, so every name kept is some outlet row's
// and there are no more names than outlet rows.
void checkOutletNames(const NamesFile& file)
{
    std::multiset<std::string> rowNames;
    for (const auto& row : file.rows)
        if (!row.isPduName)
            rowNames.insert(row.name);
    require(file.outletNames.size() <= rowNames.size(), "more outlet names than outlet rows");
    for (const auto& [reference, name] : file.outletNames)
        require(rowNames.contains(name), "an outlet name that no row gave");
}

} // namespace

int fuzzOneNamesCsv(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in{std::string(asText(data, size))};
    NamesFile file;
    try {
        file = namecfg::readNamesCsv(in);
    } catch (const namecfg::NamesCsvError&) {
        return 0;
    }
    std::size_t pduRows = 0;
    for (const auto& row : file.rows) {
        if (row.isPduName)
            ++pduRows;
        else
            checkOutletRow(row);
    }
    require(pduRows == file.pduNames.size(), "PDU names and PDU rows differ");
    for (const auto& [pdu, outlet] : file.maxOutletByPdu)
        require(outlet <= file.maxOutlet, "a PDU's greatest outlet exceeds the file's");
    checkOutletNames(file);
    return 0;
}

} // namespace ostrel::fuzz
