// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What a front end follows of the bulk runs it starts: each PDU's state (waiting, in
// flight at a step, passed, failed with its class and first error, not run), kept from the
// events its job record sends, with the steps worded as on the progress line; and the
// run's counts and end estimate, taken from the run's own RunMonitor, so that they are the
// progress line's. The front end hands one in through RunSettings::watch and reads it with
// snapshot(), as often as it likes; the runner fills it. Each run starts it afresh, and
// after the run it keeps what the run ended with.
//
// Thread-safe: note() is called from the job threads, the rest from any thread.
#pragma once

#include "ostrel/bulk/runProgress.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/timing.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::bulk {

enum class PduPhase { Waiting, InFlight, Passed, Failed, NotRun };

struct PduState
{
    PduPhase phase = PduPhase::Waiting;
    std::string step{};         // in flight: the step it is at (the progress line's words)
    double seconds = 0;         // in flight: so far, counted on at each snapshot; finished: in all
    std::string failureClass{}; // failed: as the report row has it ("unreachable", ...)
    std::string firstError{};   // failed: the report row's first error, else its failure
    std::string reason{};       // not run: why ("canary 127.0.0.10 failed"; empty: interrupted)
};

struct RunWatchSnapshot
{
    std::map<std::string, PduState> pdus{}; // by address, the entries of the last run only
    ProgressSnapshot progress{};            // the counts and the estimate, no steps
    bool started = false;                   // a run has started since the watch was made
    bool running = false;
};

class RunWatch
{
public:
    // A run of `devices` starts: every state of an earlier run is dropped and each address
    // waits. `monitor` gives the counts until runEnded(), which is called before it ends.
    void runStarted(const std::vector<std::string>& devices, const RunMonitor& monitor);
    // One event of a job record ("address" and "event" set).
    void note(const record::Event& event);
    // An entry the stopping run will not start; `reason` as the report row's.
    void notRun(const std::string& address, const std::string& reason);
    // The counts stay as the run ended them.
    void runEnded();
    [[nodiscard]] RunWatchSnapshot snapshot() const;

private:
    struct Kept
    {
        PduState state;
        timing::Clock::time_point started{};
    };

    mutable std::mutex m_lock;
    std::map<std::string, Kept> m_pdus;
    const RunMonitor* m_monitor = nullptr;
    ProgressSnapshot m_final;
    bool m_started = false;
};

} // namespace ostrel::bulk
