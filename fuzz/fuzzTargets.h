// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The bodies of the fuzz targets, one per parser of what reaches the tool from outside:
// a PDU's answers, the operator's files and command line, a worker's pipe. Each takes one
// input, runs the real code over it and returns 0; a broken invariant aborts. The
// libFuzzer executables (fuzzMain.cpp) and the corpus replay of the unit tests both call
// them. One call at a time: the bodies share the process's print hooks and working folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::fuzz {

using FuzzBody = int (*)(const std::uint8_t* data, std::size_t size);

int fuzzOneJsonAnswers(const std::uint8_t* data, std::size_t size);
int fuzzOneSshAnswers(const std::uint8_t* data, std::size_t size);
int fuzzOneDeviceCli(const std::uint8_t* data, std::size_t size);
int fuzzOneSnmpValues(const std::uint8_t* data, std::size_t size);
int fuzzOneCsvReader(const std::uint8_t* data, std::size_t size);
int fuzzOneDeviceTable(const std::uint8_t* data, std::size_t size);
int fuzzOneNamesCsv(const std::uint8_t* data, std::size_t size);
int fuzzOneCliOptions(const std::uint8_t* data, std::size_t size);
int fuzzOneUpgradePlan(const std::uint8_t* data, std::size_t size);
int fuzzOneTrustFiles(const std::uint8_t* data, std::size_t size);
int fuzzOneWorkerWire(const std::uint8_t* data, std::size_t size);
int fuzzOneWorkbook(const std::uint8_t* data, std::size_t size);
int fuzzOneSettingsFile(const std::uint8_t* data, std::size_t size);

struct FuzzTarget
{
    const char* name; // the folder of its corpus and regressions, the executable's stem
    FuzzBody body;
};

// Every target, in the order above.
[[nodiscard]] std::span<const FuzzTarget> fuzzTargets();

} // namespace ostrel::fuzz
