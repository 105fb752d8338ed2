// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Test fixture: starts the real simulator (ostrel-pdusim) in the test's network
// namespace, waits for its "ready" line and talks to its control interface. One
// fixture per test case; its member functions are used from the test's thread.
#pragma once

#include "support/processRunner.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

using SimJson = nlohmann::ordered_json;

struct SimFleetOptions
{
    // A uniform fleet (used when `fleet` is empty).
    int count = 1;
    std::string base = "127.0.0.10";
    std::string user = "admin";
    std::string password = "admin";
    std::string firmware = "2.3.27";
    int chain = 1;
    int outlets = 24;
    // A fleet file's contents: {"devices": [...]} or an array of device entries.
    std::optional<SimJson> fleet;
    // OSTREL_TIME_SCALE of the simulator; reboots of 5 s take 0.25 s at 0.05.
    std::string timeScale = "0.05";
    std::string controlHost = "127.0.0.1";
    int controlPort = 8700;
    std::vector<std::string> extraArgs;
    std::map<std::string, std::string> env;
    std::chrono::milliseconds readyLimit{20000};
    std::string simulator; // empty: the simulator built beside the tests
};

// Thrown when the simulator does not start or the control interface fails.
class SimFleetError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class SimFleet
{
public:
    // Starts the simulator and waits for "ready"; SimFleetError (with its output) if not.
    explicit SimFleet(SimFleetOptions options = {});
    ~SimFleet();
    SimFleet(const SimFleet&) = delete;
    SimFleet& operator=(const SimFleet&) = delete;

    // The n-th address of a uniform fleet (from 0).
    std::string address(int n = 0) const;

    SimJson state(const std::string& address);
    // A JSON merge patch of the state; returns the new state.
    SimJson patch(const std::string& address, const SimJson& mergePatch);
    SimJson journal(const std::string& address);
    // Journal entries of one channel ("ssh", "ftps", "snmp", "web", "device", "control").
    SimJson journal(const std::string& address, const std::string& channel);
    // Entries ever recorded, exact beyond the ones the journal keeps: {"recorded", "kept",
    // "limit", "counts": {channel: {event or page: count}}}.
    SimJson journalCounts(const std::string& address);
    void reboot(const std::string& address);
    SimJson devices();

    // Polls the state until pred holds (true) or the limit passes (false).
    bool waitForState(const std::string& address, const std::function<bool(const SimJson&)>& pred,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // Polls the journal until it holds an entry whose "event" is `event` (true) or the limit
    // passes (false): for what the simulator records just after its answer went out.
    bool waitForEvent(const std::string& address, const std::string& event,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

    // The simulator's folder (working directory: key folder, fleet file).
    const std::filesystem::path& dir() const { return m_dir.path(); }
    BackgroundProcess& process() { return *m_process; }

private:
    SimJson request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& contentType);

    SimFleetOptions m_options;
    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_process;
};

// Writes the simulator's image of the release (4 KiB) where the tool looks for it:
// workDir/pduReleases/<version>/QUORVEX.FW. Empty, or what went wrong.
std::string writeReleaseImage(const std::filesystem::path& workDir, const std::string& version);

// Everything the PDU was told that could change it, one journal entry each; empty for a
// read-only visit (logins, the reads of a preflight, the control interface).
std::vector<std::string> stateChangingRequests(SimFleet& sim, const std::string& address);

// The tool's run journals in workDir/ostrel-runs (not their found-state files or transcript
// folders), by name: oldest first.
std::vector<std::filesystem::path> runJournals(const std::filesystem::path& workDir);

// The lines of one event in the tool's run journals of workDir/ostrel-runs.
std::vector<SimJson> runJournalLines(const std::filesystem::path& workDir,
                                     const std::string& event);

} // namespace ostrel::test
