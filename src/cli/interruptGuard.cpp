// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/interruptGuard.h"

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/jobRecord.h"

#include <fmt/format.h>

#include <array>
#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::cmdline {

namespace {

// Turns signals into staged stop requests. The handler only counts and writes a byte to a pipe; a
// watcher thread reads it and does the logging and flag setting that a handler must not do. The
// handler has no object to work on, so the count and the write end are globals, which the guard
// sets up before installing it.
constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
constexpr char kInterrupted = 'i';
constexpr char kFinished = 'f';

std::atomic<int> g_interrupts{0};
std::atomic<int> g_wakeFd{-1};

// Only async-signal-safe calls: the watcher thread does the rest. The first two interrupts
// wake it; the third ends the program as the signal does by default.
extern "C" void stopRunGently(int sig)
{
    // fetch_add returns the count before this signal: 0 and 1 write a byte, 2 goes on to the
    // default action.
    if (g_interrupts.fetch_add(1) < 2) {
        const char byte = kInterrupted;
        (void)!write(g_wakeFd.load(), &byte, 1);
        return;
    }
    // The signal is blocked while its own handler runs, so the raised one takes effect when this
    // function returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

InterruptGuard::InterruptGuard()
{
    // On failure both descriptors stay -1, which tells the destructor that there is nothing to
    // undo.
    if (pipe2(m_pipe, O_CLOEXEC) != 0)
        return; // without the pipe the signals keep their default effect
    g_interrupts = 0;
    g_wakeFd = m_pipe[1];
    m_watcher = std::thread([this] { watch(); });
    struct sigaction action = {};
    action.sa_handler = stopRunGently;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &action, &m_old[i]);
}

InterruptGuard::~InterruptGuard()
{
    if (m_pipe[0] < 0)
        return;
    // The old handlers return first, so that later signals no longer use the pipe about to be
    // closed.
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &m_old[i], nullptr);
    const char byte = kFinished;
    (void)!write(m_pipe[1], &byte, 1);
    // Joining before the descriptors are closed keeps the watcher off a closed pipe, and makes its
    // last write to m_stopped visible here.
    m_watcher.join();
    g_wakeFd = -1;
    close(m_pipe[0]);
    close(m_pipe[1]);
    // These flags outlive the guard; left set, they would carry over into the next run.
    if (m_stopped) {
        bulk::setStopDispatching(false);
        record::requestSafeStop(false);
    }
}

bool lastGuardInterrupted()
{
    return g_interrupts.load() > 0;
}

void InterruptGuard::watch()
{
    char byte = 0;
    for (int seen = 1; read(m_pipe[0], &byte, 1) == 1 && byte == kInterrupted; ++seen) {
        m_stopped = true;
        if (seen == 1) {
            bulk::setStopDispatching(true);
            utils::logOutcome(fmt::format(
                "Interrupted: no further PDU is started; the {} in progress finish first. A "
                "second interrupt stops them sooner.",
                bulk::jobsInFlight()));
        } else {
            record::requestSafeStop(true);
            utils::logOutcome(fmt::format(
                "Interrupted again: the {} in progress stop at their next safe point and put "
                "back what they switched on; none stops between an upload and its installation "
                "or between a reformat and the installation that completes it. A third "
                "interrupt ends the tool at once.",
                bulk::jobsInFlight()));
        }
    }
}

} // namespace ostrel::cmdline
