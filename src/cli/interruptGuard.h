// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// While a bulk command runs, an interrupt (SIGINT, SIGTERM or SIGHUP) stops the run
// gently: the first one says so on the console and makes the runner start no further PDU,
// while the PDUs in progress finish their jobs, restores included, and get their verdicts;
// the summary and the result files follow as after any run. A second one asks the jobs in
// progress to stop at their next safe point (never between an upload and its install
// command's confirmation, never from a reformat to the end of the installation that
// completes it), each then putting back what it switched on. A third ends the program at
// once, as the signal does by default. One guard at a time, on the thread that runs the
// command; the signal dispositions in force before are back when it ends.
#pragma once

#include <csignal>
#include <thread>

namespace ostrel::cmdline {

class InterruptGuard
{
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void watch();

    int m_pipe[2] = {-1, -1};
    struct sigaction m_old[3] = {};
    std::thread m_watcher;
    bool m_stopped = false; // this guard asked the runner to stop
};

// Whether the guard in force, or else the last one to end, saw an interrupt: a front end
// that stays after its command (the window) ends as the command line would. Any thread.
[[nodiscard]] bool lastGuardInterrupted();

} // namespace ostrel::cmdline
