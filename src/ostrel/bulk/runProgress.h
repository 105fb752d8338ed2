// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What an operator sees of a bulk run while it goes: each PDU's milestones (started, plan,
// upload done, installing, rebooting, back at a release, restored, verdict), read from the
// events its job record sends, as the concise view's lines; and the progress line on
// standard error (done, in flight, waiting and failed of the total, the step of each PDU in
// flight and an estimate of the end from the durations of the finished jobs).
//
// RunMonitor::note is called from the job threads, the other members from any thread.
#pragma once

#include "ostrel/common/jobRecord.h"
#include "ostrel/common/timing.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::bulk {

// The milestone a job record's event marks, as the concise view words it ("upload done
// (3.2.0)", "back at release 3.2.0"); unset for an event that marks none.
[[nodiscard]] std::optional<std::string> milestoneOf(const record::Event& event);
// The step a job is at after the event, as the progress line shows it: the milestone, else
// a word for the event ("section Network", "back from the reboot").
[[nodiscard]] std::string stepOf(const record::Event& event);
// "42s", "1m05s", "2h03m".
[[nodiscard]] std::string durationText(double seconds);

// What the progress line shows at one moment.
struct ProgressSnapshot
{
    std::size_t total = 0;
    std::size_t done = 0; // passed or failed
    std::size_t failed = 0;
    std::size_t inFlight = 0;
    std::size_t waiting = 0;
    std::size_t notRun = 0;                                 // entries a stopping run did not start
    std::vector<std::pair<std::string, std::string>> steps; // address, step, in start order
    std::optional<double> etaSeconds;                       // unset before a job has finished
};

// "12 PDUs: 3 done, 5 in flight, 3 waiting, 1 failed | 127.0.0.11 rebooting, ... | ETA
// ~1m20s" (", 2 not run" after the failed count when a stopping run left entries), cut to
// `width` characters; the failed count in red when `colour`.
[[nodiscard]] std::string progressText(const ProgressSnapshot& snapshot, std::size_t width,
                                       bool colour);

// The end estimate: the waiting jobs and the rest of those in flight, each as long as the
// mean of the finished ones, shared by the workers.
[[nodiscard]] std::optional<double> etaSeconds(const std::vector<double>& finished,
                                               const std::vector<double>& inFlightElapsed,
                                               std::size_t waiting, std::size_t workers);

class RunMonitor
{
public:
    RunMonitor(std::size_t total, std::size_t workers);

    // One event of a job record ("address" and "event" set): keeps the PDU's step and, in a
    // concise view, prints its milestone with the job's elapsed time.
    void note(const record::Event& event);
    // An entry the run will not start.
    void notRun();
    [[nodiscard]] ProgressSnapshot snapshot() const;
    // The addresses whose upgrade plan found nothing to do.
    [[nodiscard]] std::set<std::string> alreadyCurrent() const;

private:
    struct InFlight
    {
        std::string address;
        std::string step;
        timing::Clock::time_point started;
    };

    mutable std::mutex m_lock;
    std::size_t m_total;
    std::size_t m_workers;
    std::size_t m_failed = 0;
    std::size_t m_notRun = 0;
    std::vector<InFlight> m_inFlight;
    std::vector<double> m_durations;
    std::set<std::string> m_current;
};

// The progress line of one run, drawn by a thread of its own from `monitor` while it lives:
// on a terminal (standard error, TERM not "dumb") the status line redrawn a few times a
// second, coloured unless NO_COLOR is set; elsewhere one plain line every 30 s. Time scaled.
class ProgressLine
{
public:
    ProgressLine(const RunMonitor& monitor, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void draw(bool terminal, bool colour);

    const RunMonitor& m_monitor;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace ostrel::bulk
