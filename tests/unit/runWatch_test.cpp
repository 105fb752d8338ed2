// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The watch a front end keeps of its runs: each PDU's state from its job record's events,
// the counts of the run's monitor, a fresh start with each run, and snapshots taken while
// job threads note events.

#include "ostrel/bulk/runWatch.h"

#include "support/jobEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel::bulk {
namespace {

using record::Event;

// Both the monitor and the watch get each event, as the runner's job sink hands them out.
void noteBoth(RunMonitor& monitor, RunWatch& watch, const Event& e)
{
    monitor.note(e);
    watch.note(e);
}

TEST(RunWatch, KeepsEachPdusStepVerdictAndFailure)
{
    const std::vector<std::string> devices = {"127.0.0.10", "127.0.0.11", "127.0.0.12"};
    RunMonitor monitor(devices.size(), 2);
    RunWatch watch;
    watch.runStarted(devices, monitor);
    noteBoth(monitor, watch, test::jobEvent("127.0.0.10", "job-start"));
    noteBoth(monitor, watch, test::jobEvent("127.0.0.10", "step", {{"step", "install"}}));
    noteBoth(monitor, watch, test::jobEvent("127.0.0.11", "job-start"));
    noteBoth(monitor, watch,
             test::jobEvent("127.0.0.11", "verdict",
                            {{"verdict", "failed"},
                             {"failureClass", "login_refused"},
                             {"failure", "the PDU refused the login"},
                             {"firstError", ""},
                             {"seconds", 2.5}}));
    RunWatchSnapshot s = watch.snapshot();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.pdus["127.0.0.10"].phase, PduPhase::InFlight);
    EXPECT_EQ(s.pdus["127.0.0.10"].step, "rebooting");
    EXPECT_EQ(s.pdus["127.0.0.11"].phase, PduPhase::Failed);
    EXPECT_EQ(s.pdus["127.0.0.11"].failureClass, "login_refused");
    EXPECT_EQ(s.pdus["127.0.0.11"].firstError, "the PDU refused the login"); // no first error
    EXPECT_DOUBLE_EQ(s.pdus["127.0.0.11"].seconds, 2.5);
    EXPECT_EQ(s.pdus["127.0.0.12"].phase, PduPhase::Waiting);
    EXPECT_EQ(s.progress.done, 1u);
    EXPECT_EQ(s.progress.inFlight, 1u);
    EXPECT_EQ(s.progress.waiting, 1u);
    EXPECT_TRUE(s.progress.steps.empty());

    // An event of a job that has its verdict changes nothing; a stop leaves 12 not run.
    watch.note(test::jobEvent("127.0.0.11", "step", {{"step", "restore"}, {"completed", true}}));
    monitor.notRun();
    watch.notRun("127.0.0.12", "canary 127.0.0.11 failed");
    noteBoth(monitor, watch,
             test::jobEvent("127.0.0.10", "verdict",
                            {{"verdict", "passed"}, {"failureClass", ""}, {"seconds", 4.0}}));
    watch.runEnded();
    s = watch.snapshot();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.pdus["127.0.0.11"].phase, PduPhase::Failed);
    EXPECT_EQ(s.pdus["127.0.0.10"].phase, PduPhase::Passed);
    EXPECT_EQ(s.pdus["127.0.0.12"].phase, PduPhase::NotRun);
    EXPECT_EQ(s.pdus["127.0.0.12"].reason, "canary 127.0.0.11 failed");
    EXPECT_EQ(s.progress.done, 2u);
    EXPECT_EQ(s.progress.failed, 1u);
    EXPECT_EQ(s.progress.notRun, 1u);
    EXPECT_EQ(s.progress.waiting, 0u);
}

TEST(RunWatch, ANewRunStartsItsAddressesAfreshAndDropsTheOthers)
{
    RunWatch watch;
    EXPECT_FALSE(watch.snapshot().started);
    {
        RunMonitor monitor(2, 5);
        watch.runStarted({"127.0.0.10", "127.0.0.11"}, monitor);
        noteBoth(monitor, watch, test::jobEvent("127.0.0.10", "job-start"));
        noteBoth(
            monitor, watch,
            test::jobEvent("127.0.0.10", "verdict", {{"verdict", "passed"}, {"seconds", 1.0}}));
        watch.notRun("127.0.0.11", "");
        watch.runEnded();
    }
    RunMonitor monitor(1, 5);
    watch.runStarted({"127.0.0.11"}, monitor);
    RunWatchSnapshot s = watch.snapshot();
    EXPECT_TRUE(s.started);
    ASSERT_EQ(s.pdus.size(), 1u);
    EXPECT_EQ(s.pdus["127.0.0.11"].phase, PduPhase::Waiting);
    EXPECT_EQ(s.progress.total, 1u);
    EXPECT_EQ(s.progress.done, 0u);

    // An address listed twice: its second job starts afresh from the first's verdict.
    noteBoth(monitor, watch, test::jobEvent("127.0.0.11", "job-start"));
    noteBoth(
        monitor, watch,
        test::jobEvent("127.0.0.11", "verdict",
                       {{"verdict", "failed"}, {"failureClass", "other"}, {"firstError", "x"}}));
    noteBoth(monitor, watch, test::jobEvent("127.0.0.11", "job-start"));
    s = watch.snapshot();
    EXPECT_EQ(s.pdus["127.0.0.11"].phase, PduPhase::InFlight);
    EXPECT_EQ(s.pdus["127.0.0.11"].step, "started");
    EXPECT_EQ(s.pdus["127.0.0.11"].failureClass, "");
    watch.runEnded();
}

// Job threads note while another thread takes snapshots; every snapshot is whole and the
// last one has every verdict.
TEST(RunWatch, SnapshotsWhileJobThreadsNote)
{
    constexpr int kThreads = 5;
    constexpr int kPerThread = 40;
    std::vector<std::string> devices;
    for (int i = 0; i < kThreads * kPerThread; ++i)
        devices.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    RunMonitor monitor(devices.size(), kThreads);
    RunWatch watch;
    watch.runStarted(devices, monitor);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const RunWatchSnapshot s = watch.snapshot();
            EXPECT_EQ(s.pdus.size(), devices.size());
            EXPECT_LE(s.progress.done + s.progress.inFlight, devices.size());
        }
    });
    std::vector<std::thread> jobs;
    for (int t = 0; t < kThreads; ++t)
        jobs.emplace_back([&, t] {
            for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
                const std::string& address = devices[static_cast<std::size_t>(i)];
                noteBoth(monitor, watch, test::jobEvent(address, "job-start"));
                noteBoth(monitor, watch, test::jobEvent(address, "step", {{"step", "upload"}}));
                noteBoth(monitor, watch,
                         test::jobEvent(address, "verdict", {{"verdict", "passed"}}));
            }
        });
    for (auto& job : jobs)
        job.join();
    done = true;
    reader.join();
    watch.runEnded();
    const RunWatchSnapshot s = watch.snapshot();
    EXPECT_EQ(s.progress.done, devices.size());
    for (const auto& [address, state] : s.pdus)
        EXPECT_EQ(state.phase, PduPhase::Passed) << address;
}

} // namespace
} // namespace ostrel::bulk
