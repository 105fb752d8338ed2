// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The names.csv file of the name configuration: PDU names and outlet names of a daisy
// chain, one per row, without a header row. A row whose first field is "NAME" (any letter
// case) names the next PDU of the chain; any other row names an outlet, its first field
// being "<pdu>.<outlet>" or "<outlet>" (PDU 1). Fields after the second are ignored.
//
// An outlet reference is kept as written: it names an outlet only when it reads exactly
// "%d.%d" of the PDU and outlet numbers, so "1.03" or " 3" pass the checks and name
// nothing. A later row for the same reference replaces the earlier one. The file is read
// as UTF-8 (a leading byte-order mark is skipped); name lengths count characters.
//
// Pure functions; safe from any thread.
#pragma once

#include "ostrel/interface/ostrelSnmpInterface.h"

#include <istream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::namecfg {

// Characters an outlet name may have.
inline constexpr int MAX_OL_NAME = static_cast<int>(kOutletNameMaxCharacters);

// A file that cannot be read or a row that is neither kind; the text says which row and
// why, without a module prefix.
class NamesCsvError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One row as it stood in the file, for the job's per-row report.
struct NamesRow
{
    bool isPduName = false;
    std::string pduPart;    // outlet rows: the PDU number as written ("1" when left out)
    std::string outletPart; // outlet rows: the outlet number as written
    std::string name;
};

struct NamesFile
{
    std::vector<NamesRow> rows;                     // file order
    std::vector<std::string> pduNames;              // file order
    std::map<std::string, std::string> outletNames; // by reference, "<pdu>.<outlet>"
    long long maxOutlet = 0;                        // greatest outlet number met
    std::map<long long, long long> maxOutletByPdu;  // the same per PDU number as written

    // The name the file gives an outlet (possibly empty), or none when it has no row.
    [[nodiscard]] std::optional<std::string> outletName(int pdu, int outlet) const;
};

// Reads and checks the whole file. NamesCsvError for an empty line, a row with a single
// field, a reference that is not a whole number (or two joined by a dot), or an outlet
// name longer than MAX_OL_NAME characters ("Error: Outlet names must be 31 characters or
// less: <name>").
[[nodiscard]] NamesFile readNamesCsv(std::istream& in);
// As above from a file; NamesCsvError also when it cannot be opened or read.
[[nodiscard]] NamesFile readNamesCsvFile(const std::string& path);

} // namespace ostrel::namecfg
