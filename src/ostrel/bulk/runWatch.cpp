// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/runWatch.h"

#include <chrono>

namespace ostrel::bulk {

namespace {

std::string textOf(const record::Event& event, const char* key)
{
    const auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : "";
}

// The verdict line carries the report row of the job.
void finish(PduState& state, const record::Event& verdict, double elapsed)
{
    const bool passed = textOf(verdict, "verdict") == "passed";
    const auto seconds = verdict.find("seconds");
    state = {.phase = passed ? PduPhase::Passed : PduPhase::Failed,
             .seconds = seconds != verdict.end() && seconds->is_number() ? seconds->get<double>()
                                                                         : elapsed};
    if (passed)
        return;
    state.failureClass = textOf(verdict, "failureClass");
    state.firstError = textOf(verdict, "firstError");
    if (state.firstError.empty())
        state.firstError = textOf(verdict, "failure");
}

double secondsSince(timing::Clock::time_point started, timing::Clock::time_point now)
{
    return std::chrono::duration<double>(now - started).count();
}

} // namespace

void RunWatch::runStarted(const std::vector<std::string>& devices, const RunMonitor& monitor)
{
    std::lock_guard lock(m_lock);
    m_pdus.clear();
    for (const std::string& address : devices)
        m_pdus[address] = {};
    m_monitor = &monitor;
    m_final = {};
    m_started = true;
}

void RunWatch::note(const record::Event& event)
{
    const std::string address = textOf(event, "address");
    const std::string name = textOf(event, "event");
    const auto now = timing::Clock::now();
    std::lock_guard lock(m_lock);
    Kept& pdu = m_pdus[address];
    // A second entry of the address starts afresh.
    if (name == "job-start")
        pdu = {{.phase = PduPhase::InFlight}, now};
    if (pdu.state.phase != PduPhase::InFlight)
        return;
    if (name == "verdict")
        finish(pdu.state, event, secondsSince(pdu.started, now));
    else
        pdu.state.step = stepOf(event);
}

void RunWatch::notRun(const std::string& address, const std::string& reason)
{
    std::lock_guard lock(m_lock);
    m_pdus[address].state = {.phase = PduPhase::NotRun, .reason = reason};
}

void RunWatch::runEnded()
{
    std::lock_guard lock(m_lock);
    if (m_monitor)
        m_final = m_monitor->snapshot();
    m_monitor = nullptr;
}

RunWatchSnapshot RunWatch::snapshot() const
{
    const auto now = timing::Clock::now();
    std::lock_guard lock(m_lock);
    RunWatchSnapshot s{.progress = m_monitor ? m_monitor->snapshot() : m_final,
                       .started = m_started,
                       .running = m_monitor != nullptr};
    s.progress.steps.clear();
    for (const auto& [address, kept] : m_pdus) {
        PduState& state = s.pdus[address] = kept.state;
        if (state.phase == PduPhase::InFlight)
            state.seconds = secondsSince(kept.started, now);
    }
    return s;
}

} // namespace ostrel::bulk
