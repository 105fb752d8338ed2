// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "fuzzTargets.h"

#include <array>

namespace ostrel::fuzz {

// Hands out the table that pairs each target's name with its body; the array is static, so the
// returned span stays valid after the call.
std::span<const FuzzTarget> fuzzTargets()
{
    // The size is spelled out: an extra row does not compile, but a missing one leaves a null name
    // and body.
    static constexpr std::array<FuzzTarget, 13> kTargets{{
        {"jsonAnswers", fuzzOneJsonAnswers},
        {"sshAnswers", fuzzOneSshAnswers},
        {"deviceCli", fuzzOneDeviceCli},
        {"snmpValues", fuzzOneSnmpValues},
        {"csvReader", fuzzOneCsvReader},
        {"deviceTable", fuzzOneDeviceTable},
        {"namesCsv", fuzzOneNamesCsv},
        {"cliOptions", fuzzOneCliOptions},
        {"upgradePlan", fuzzOneUpgradePlan},
        {"trustFiles", fuzzOneTrustFiles},
        {"workerWire", fuzzOneWorkerWire},
        {"workbook", fuzzOneWorkbook},
        {"settingsFile", fuzzOneSettingsFile},
    }};
    return kTargets;
}

} // namespace ostrel::fuzz
