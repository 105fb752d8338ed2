// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// End-state audit: after a run of the real program, does each PDU's verdict agree with
// what the simulated PDU ended up with? A "Passed" promises the job's whole effect (every
// chain member at the target release with no reformat pending, the conf.ini applied, the
// names and outlet states written, the workbook's settings made); whatever the verdict, the
// interfaces the tool switched on for its own use are back as they were found. Used from the test's
// thread.
#pragma once

#include "support/simFleet.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// What a "Passed" verdict promises about one PDU. Unset members promise nothing.
struct JobEffect
{
    // Every chain member runs it, with no reformat, and no installation after a reformat,
    // still to be done.
    std::optional<std::string> firmware;
    std::optional<std::string> appliedConf;         // the conf.ini text the PDU applied
    std::vector<std::string> pduNames;              // names of PDU 1, 2, ... of the chain
    std::map<std::string, std::string> outletNames; // "pdu.outlet" -> name
    // "on" or "off" for every outlet of every chain member (state and startup state).
    std::optional<std::string> allOutlets;
    std::map<std::string, std::string> outletStates; // "pdu.outlet" -> "on"/"off"
    // Members the state must hold, given as a part of the state document: each member
    // named is compared, objects member by member, anything else as a whole.
    SimJson settings = nullptr;
};

// One verdict line of the runner: "Upgrade of PDU 127.0.0.10      : Passed".
struct Verdict
{
    std::string address;
    bool passed = false;
};

// Every verdict line of a run's console output, in order (an address listed twice gives
// two verdicts).
std::vector<Verdict> verdictsOf(const std::string& output);

// The members of a PDU's state that a job may switch on for its own use and must put
// back: compare them before and after the job.
SimJson interfaceSettings(const SimJson& state);

class EndStateAudit
{
public:
    // Takes the interface settings of every address before the run.
    EndStateAudit(SimFleet& sim, std::vector<std::string> addresses);

    // The disagreements between a verdict and the PDU's end state; empty when they agree.
    // Waits for a PDU still rebooting or settling before reading it.
    std::vector<std::string> check(const std::string& address, bool passed,
                                   const JobEffect& effect);

private:
    SimFleet& m_sim;
    std::map<std::string, SimJson> m_before;
};

} // namespace ostrel::test
