// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "support/reformatPath.h"

#include "support/processRunner.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace ostrel::test {
namespace {

std::size_t entries(const SimJson& journal, const std::string& event)
{
    return static_cast<std::size_t>(
        std::count_if(journal.begin(), journal.end(),
                      [&](const SimJson& e) { return e.value("event", "") == event; }));
}

bool pendingRecordLists(const std::filesystem::path& workDir, const std::string& address)
{
    std::istringstream record(readFile(workDir / "ostrel_pending_reformat"));
    for (std::string line; std::getline(record, line);)
        if (line == address)
            return true;
    return false;
}

// The one verdict of the address in the output; false with a fault when there is not
// exactly one.
bool oneVerdict(const std::string& output, const std::string& address, bool& passed,
                std::vector<std::string>& faults)
{
    std::size_t found = 0;
    for (const Verdict& v : verdictsOf(output)) {
        if (v.address == address) {
            passed = v.passed;
            ++found;
        }
    }
    if (found != 1)
        faults.push_back(std::to_string(found) + " verdicts for " + address);
    return found == 1;
}

void expect(bool holds, const std::string& fault, std::vector<std::string>& faults)
{
    if (!holds)
        faults.push_back(fault);
}

} // namespace

void PrintTo(const ReformatPathStep& step, std::ostream* os)
{
    *os << step.name;
}

const std::vector<ReformatPathStep>& reformatPathSteps()
{
    static const std::vector<ReformatPathStep> steps{
        {"FirstLogin", "ssh", "login", 1, StopEnd::Untouched},
        {"PreUpgradeUpload", "ftps", "stored", 1, StopEnd::PreUpgraded},
        {"PreUpgradeInstall", "ssh", "upgrade", 1, StopEnd::PreUpgraded},
        {"BackOnThePreUpgrade", "device", "up", 1, StopEnd::PreUpgraded},
        {"Reformat", "ssh", "mkfs", 1, StopEnd::Completed},
        {"BackAfterTheReformat", "device", "up", 2, StopEnd::Completed},
        {"FinalUpload", "ftps", "stored", 2, StopEnd::Completed},
        {"FinalInstall", "ssh", "upgrade", 2, StopEnd::Completed},
    };
    return steps;
}

SimJson reformatPathPdu(const std::string& address, const std::string& password)
{
    return {{"address", address},
            {"user", "admin"},
            {"password", password},
            {"restApi", false},
            {"chain", SimJson::array({{{"firmware", "3.0.0"}}})}};
}

bool stepReached(SimFleet& sim, const std::string& address, const ReformatPathStep& step)
{
    return entries(sim.journal(address, step.channel), step.event) >= step.occurrence;
}

bool waitForStep(SimFleet& sim, const std::string& address, const ReformatPathStep& step,
                 std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stepReached(sim, address, step)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> checkStoppedEnd(SimFleet& sim, EndStateAudit& audit,
                                         const std::string& address, StopEnd expected,
                                         const std::string& output,
                                         const std::filesystem::path& workDir)
{
    std::vector<std::string> faults;
    bool passed = false;
    if (!oneVerdict(output, address, passed, faults))
        return faults;
    JobEffect upgraded;
    upgraded.firmware = "3.2.0";
    faults = audit.check(address, passed, upgraded);
    const SimJson state = sim.state(address);
    const SimJson ftps = sim.journal(address, "ftps");
    const SimJson ssh = sim.journal(address, "ssh");
    const std::string firmware = state["chain"][0]["firmware"];
    expect(!state["chain"][0].value("reinstallPending", false),
           "reformatted, and its firmware's files not installed again", faults);
    expect(entries(ftps, "stored") == entries(ssh, "upgrade"), "an uploaded image not installed",
           faults);
    switch (expected) {
    case StopEnd::Untouched:
        expect(!passed, "passed", faults);
        expect(firmware == "3.0.0" && entries(ftps, "stored") == 0, "changed: runs " + firmware,
               faults);
        break;
    case StopEnd::PreUpgraded:
        expect(!passed, "passed", faults);
        expect(firmware == "3.2.0" && state.value("needsMkfs", false) && entries(ssh, "mkfs") == 0,
               "not stopped before the reformat: runs " + firmware, faults);
        expect(pendingRecordLists(workDir, address), "its reformat is not recorded", faults);
        expect(output.find(address + ": Stopped by the operator's interrupt before the "
                                     "file-system reformat") != std::string::npos,
               "no stop line before the reformat", faults);
        break;
    case StopEnd::Completed:
        expect(passed, "failed", faults);
        expect(entries(ssh, "mkfs") == 1, "not reformatted once", faults);
        expect(!pendingRecordLists(workDir, address), "its reformat is still recorded", faults);
        break;
    }
    return faults;
}

} // namespace ostrel::test
