// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The logical-build workbook, config.csv, read by the real reader from a scratch file: the
// first byte picks the column to convert, the rest is the file. Both conversion modes
// agree, the cabinet numbers stand in their own columns, a refused file says why, and the
// cabinet's debug line never shows a secret.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "logical_build_tool/defines.h"
#include "logical_build_tool/parseOstrelCsv.h"

namespace ostrel::fuzz {

namespace {

using namespace lbt;

void checkNumbers(const std::string& file)
{
    const auto [status, numbers] = getCsvCabinetNumber(file);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        require(numbers[i].column == cabinet_name_start + i,
                "a cabinet number is not in its own column");
    require(status == 0 || numbers.empty(), "cabinet numbers with a failure");
}

// A secret leaves no trace in the cabinet's debug line: two secrets describe alike.
void checkSecretsHidden(const Cabinet& cabinet)
{
    for (const auto& [section, subsections] : cabinet)
        for (const auto& [subsection, attributes] : subsections)
            for (const auto& [attribute, value] : attributes)
                if (isSecretAttribute(attribute)) {
                    Cabinet other = cabinet;
                    other[section][subsection][attribute] = value + "-and-more";
                    require(describeCabinet(other) == describeCabinet(cabinet),
                            "the cabinet's line shows a secret");
                    return;
                }
}

// The conversion in both modes: a cabinet in one is the same cabinet in the other.
void checkConversion(const std::string& file, std::size_t column)
{
    Conversion status;
    bool statusThrew = false;
    try {
        status = convertCSVtoJSON(file, column);
    } catch (const WorkbookError&) {
        statusThrew = true;
    }
    std::optional<Cabinet> plain;
    bool plainThrew = false;
    try {
        plain = convertCSVtoJSONPlain(file, column);
    } catch (const WorkbookError&) {
        plainThrew = true;
    }
    if (statusThrew) {
        require(plainThrew, "only the status mode refused the workbook");
        return;
    }
    require((status.status == 0) == (plain.has_value() && !plainThrew),
            "the two modes disagree on the workbook");
    if (status.status != 0)
        return;
    require(*plain == status.cabinet, "the two modes read different cabinets");
    checkSecretsHidden(status.cabinet);
}

} // namespace

int fuzzOneWorkbook(const std::uint8_t* data, std::size_t size)
{
    const QuietRun quiet;
    InputReader input(asText(data, size));
    const std::size_t column = input.byte() % 16;
    const std::string file = scratchFile("config.csv").string();
    writeFile(file, input.rest());
    const WorkbookText text = readWorkbookText(file);
    require((text.status == 0) == text.problems.empty(),
            "a workbook refused without a reason, or read with one");
    checkNumbers(file);
    checkConversion(file, column);
    return 0;
}

} // namespace ostrel::fuzz
