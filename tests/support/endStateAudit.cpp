// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "support/endStateAudit.h"

#include <chrono>
#include <regex>
#include <sstream>

namespace ostrel::test {
namespace {

// Release texts as the PDU compares them: "3.2" and "3.2.0" are the same release.
std::vector<long> releaseNumbers(const std::string& text)
{
    std::vector<long> numbers;
    std::stringstream in(text);
    std::string part;
    // Parts are compared as numbers, so "3.10" ranks apart from "3.1"; std::stol throws on a part
    // that does not begin with a number.
    while (std::getline(in, part, '.'))
        numbers.push_back(std::stol(part));
    // Dropping zeros from the end only makes "3.2.0" give {3, 2} like "3.2", while "3.0.2" keeps
    // its inner zero.
    while (!numbers.empty() && numbers.back() == 0)
        numbers.pop_back();
    return numbers;
}

// Turns zero-based indexes into the one-based keys of JobEffect: PDU 0, outlet 7 gives "1.8".
std::string outletKey(std::size_t pdu, std::size_t outlet)
{
    return std::to_string(pdu + 1) + "." + std::to_string(outlet + 1);
}

void checkFirmware(const SimJson& state, const std::string& target,
                   std::vector<std::string>& faults)
{
    const SimJson& chain = state["chain"];
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::string running = chain[i]["firmware"].get<std::string>();
        if (releaseNumbers(running) != releaseNumbers(target))
            faults.push_back("PDU " + std::to_string(i + 1) + " runs " + running + ", not " +
                             target);
        // Checked apart from the release, because a member may already report the target while
        // this installation is still due. A missing flag counts as false.
        if (chain[i].value("reinstallPending", false))
            faults.push_back("PDU " + std::to_string(i + 1) +
                             " still needs the installation after its reformat");
    }
    // This flag sits at the top of the state document, so it is read once and not per chain
    // member.
    if (state.value("needsMkfs", false))
        faults.push_back("a file-system reformat is still pending");
}

// The present state and the startup state must both match, so one outlet can add two faults.
void checkOutlet(const SimJson& outlet, const std::string& key, const std::string& wanted,
                 std::vector<std::string>& faults)
{
    for (const char* member : {"state", "startupState"}) {
        const std::string actual = outlet[member].get<std::string>();
        if (actual != wanted)
            faults.push_back("outlet " + key + " " + member + " is " + actual + ", not " + wanted);
    }
}

void checkNamesAndOutlets(const SimJson& state, const JobEffect& effect,
                          std::vector<std::string>& faults)
{
    const SimJson& chain = state["chain"];
    // Runs over the promised names, not the chain: with three names and a chain of two, the third
    // compares against "" and is reported. Chain members beyond the list are not checked for a
    // name.
    for (std::size_t i = 0; i < effect.pduNames.size(); ++i) {
        const std::string actual = i < chain.size() ? chain[i]["name"].get<std::string>() : "";
        if (actual != effect.pduNames[i])
            faults.push_back("PDU " + std::to_string(i + 1) + " is named \"" + actual + "\"");
    }
    for (std::size_t p = 0; p < chain.size(); ++p) {
        const SimJson& outlets = chain[p]["outlets"];
        for (std::size_t o = 0; o < outlets.size(); ++o) {
            const std::string key = outletKey(p, o);
            if (auto name = effect.outletNames.find(key);
                name != effect.outletNames.end() && outlets[o]["name"] != name->second)
                faults.push_back("outlet " + key + " is named " + outlets[o]["name"].dump());
            // An outlet's own entry wins over allOutlets. With allOutlets "off" and outletStates
            // {"1.3": "on"}, outlet 1.3 must be on and the others off.
            if (auto wanted = effect.outletStates.find(key); wanted != effect.outletStates.end())
                checkOutlet(outlets[o], key, wanted->second, faults);
            else if (effect.allOutlets)
                checkOutlet(outlets[o], key, *effect.allOutlets, faults);
        }
    }
}

// A part of the state document, compared member by member.
void checkSettings(const SimJson& state, const SimJson& wanted, const std::string& path,
                   std::vector<std::string>& faults)
{
    // Recursion goes on only while both sides are objects; anything else, arrays included, is
    // compared whole. A null wanted value promises nothing, which is how the default
    // JobEffect::settings passes.
    if (!wanted.is_object() || !state.is_object()) {
        if (!wanted.is_null() && state != wanted)
            faults.push_back(path + " is " + state.dump() + ", not " + wanted.dump());
        return;
    }
    // Only wanted members are visited, so extra ones in the state are ignored. A member the state
    // lacks is passed on as null and reported under its path, such as "/snmp/port", unless null
    // was wanted.
    for (const auto& [name, value] : wanted.items())
        checkSettings(state.contains(name) ? state[name] : SimJson(), value, path + "/" + name,
                      faults);
}

} // namespace

std::vector<Verdict> verdictsOf(const std::string& output)
{
    // Compiled once and reused by later calls. The " *" takes the padding between the address and
    // the colon.
    static const std::regex line(
        R"((?:Upgrade|PutConf|NameCfg|LBTConf) of PDU (\S+) *: (Passed|Failed))");
    std::vector<Verdict> verdicts;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it)
        verdicts.push_back({(*it)[1].str(), (*it)[2].str() == "Passed"});
    return verdicts;
}

SimJson interfaceSettings(const SimJson& state)
{
    // A setting written by the outlet control page that still waits for a reboot counts
    // as the PDU left changed.
    const SimJson& inEffect = state.contains("outletControlInEffect")
                                  ? state["outletControlInEffect"]
                                  : state["outletControl"];
    // Without a separate value in effect, both outlet control members are equal. A snapshot
    // lacking it thus still matches a later one that has it with the same value, and differs once
    // the two values part.
    return {{"restApi", state["restApi"]},
            {"https", state["https"]},
            {"outletControl", state["outletControl"]},
            {"outletControlInEffect", inEffect},
            {"snmp", state["snmp"]}};
}

// Must be built before the run, since these snapshots are the "as found" side of check(). The
// fleet is held by reference and has to outlive the audit.
EndStateAudit::EndStateAudit(SimFleet& sim, std::vector<std::string> addresses) : m_sim(sim)
{
    for (const std::string& address : addresses)
        m_before[address] = interfaceSettings(m_sim.state(address));
}

std::vector<std::string> EndStateAudit::check(const std::string& address, bool passed,
                                              const JobEffect& effect)
{
    std::vector<std::string> faults;
    // A PDU that is rebooting or settling may not show its final values yet, so the state is read
    // only after this wait of up to 20 seconds.
    m_sim.waitForState(
        address,
        [](const SimJson& s) {
            return !s.value("rebooting", false) && !s.value("settling", false);
        },
        std::chrono::seconds(20));
    const SimJson state = m_sim.state(address);
    // Compared whatever the verdict. at() throws for an address the constructor was not given.
    if (interfaceSettings(state) != m_before.at(address))
        faults.push_back("interfaces not put back: " + interfaceSettings(state).dump() +
                         " (found " + m_before.at(address).dump() + ")");
    // A failed job promises nothing about its effect, so only the interfaces are held against it.
    if (passed) {
        if (effect.firmware)
            checkFirmware(state, *effect.firmware, faults);
        if (effect.appliedConf && state["appliedConf"] != *effect.appliedConf)
            faults.push_back("applied conf.ini is " + state["appliedConf"].dump());
        checkNamesAndOutlets(state, effect, faults);
        checkSettings(state, effect.settings, "", faults);
    }
    // The helpers do not know the address, so it is put in front of every fault here.
    for (std::string& fault : faults)
        fault = address + ": " + fault;
    return faults;
}

} // namespace ostrel::test
