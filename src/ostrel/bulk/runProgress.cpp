// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/runProgress.h"

#include "ostrel/common/consoleOutput.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include <sys/ioctl.h>
#include <unistd.h>

namespace ostrel::bulk {

namespace {

using namespace std::chrono_literals;

// A terminal's status line is redrawn this often, a plain line written this often else.
constexpr timing::Duration kRedrawTick = 250ms;
constexpr timing::Duration kPlainLineEvery = 30s;
constexpr std::size_t kPlainWidth = 1000;

std::string text(const record::Event& event, const char* key)
{
    const auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : "";
}

std::string joinedPath(const record::Event& path)
{
    std::string joined;
    if (path.is_array())
        for (const auto& step : path)
            if (step.is_string())
                joined += (joined.empty() ? "" : ", ") + step.get<std::string>();
    return joined;
}

std::string planMilestone(const record::Event& event)
{
    const std::string decision = text(event, "decision");
    if (decision == "not_necessary")
        return "plan: nothing to do, already at the release";
    if (decision == "refused_downgrade")
        return "plan: refused, the release is older";
    return "plan: " + joinedPath(event.value("path", record::Event::array()));
}

std::string withDetail(const std::string& milestone, const std::string& detail)
{
    return detail.empty() ? milestone : milestone + " (" + detail + ")";
}

std::optional<std::string> stepMilestone(const record::Event& event)
{
    const std::string step = text(event, "step");
    if (step == "upload")
        return withDetail("upload done", text(event, "version"));
    if (step == "install")
        return std::string("rebooting");
    if (step == "reformat")
        return std::string("reformat done");
    if (step == "version" && event.value("pdu", 0) == 1)
        return "back at release " + text(event, "version");
    if (step == "restore")
        return event.value("completed", false)
                   ? std::string("restored")
                   : "restore FAILED, left on: " + joinedPath(event.value("left", record::Event()));
    return std::nullopt;
}

std::string verdictMilestone(const record::Event& event)
{
    const std::string verdict = text(event, "verdict");
    return "verdict: " + withDetail(verdict, text(event, "failureClass"));
}

std::size_t terminalWidth()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col - 1U; // the last column would wrap on some terminals
    return 79;
}

bool onTerminal()
{
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) == 1 && !(term && std::string(term) == "dumb");
}

bool colourWanted()
{
    const char* noColour = std::getenv("NO_COLOR");
    return noColour == nullptr || *noColour == '\0';
}

} // namespace

std::optional<std::string> milestoneOf(const record::Event& event)
{
    const std::string name = text(event, "event");
    if (name == "job-start")
        return std::string("started");
    if (name == "plan")
        return planMilestone(event);
    if (name == "installing")
        return withDetail("installing", text(event, "version").empty() ? text(event, "file")
                                                                       : text(event, "version"));
    if (name == "step")
        return stepMilestone(event);
    if (name == "verdict")
        return verdictMilestone(event);
    return std::nullopt;
}

std::string stepOf(const record::Event& event)
{
    if (auto milestone = milestoneOf(event))
        return *milestone;
    const std::string step = text(event, "step");
    if (step == "section")
        return "section " + text(event, "section");
    if (step == "reboot")
        return "back from the reboot";
    if (step == "certificate")
        return "certificate checked";
    return step.empty() ? text(event, "event") : step;
}

std::string durationText(double seconds)
{
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    if (whole < 60)
        return fmt::format("{}s", whole);
    if (whole < 3600)
        return fmt::format("{}m{:02}s", whole / 60, whole % 60);
    return fmt::format("{}h{:02}m", whole / 3600, whole % 3600 / 60);
}

std::optional<double> etaSeconds(const std::vector<double>& finished,
                                 const std::vector<double>& inFlightElapsed, std::size_t waiting,
                                 std::size_t workers)
{
    if (finished.empty())
        return std::nullopt;
    const double mean = std::accumulate(finished.begin(), finished.end(), 0.0) /
                        static_cast<double>(finished.size());
    double left = mean * static_cast<double>(waiting);
    for (double elapsed : inFlightElapsed)
        left += std::max(mean - elapsed, 0.0);
    const std::size_t busy =
        std::min(std::max<std::size_t>(workers, 1), waiting + inFlightElapsed.size());
    return busy == 0 ? 0.0 : left / static_cast<double>(busy);
}

std::string progressText(const ProgressSnapshot& s, std::size_t width, bool colour)
{
    const std::string failed = fmt::format("{} failed", s.failed);
    std::string line = fmt::format("{} PDUs: {} done, {} in flight, {} waiting, ", s.total, s.done,
                                   s.inFlight, s.waiting);
    const std::size_t failedAt = line.size();
    line += failed;
    if (s.notRun > 0)
        line += fmt::format(", {} not run", s.notRun);
    const std::size_t countsEnd = line.size();
    std::string steps;
    for (const auto& [address, step] : s.steps)
        steps += (steps.empty() ? "" : ", ") + address + " " + step;
    if (!steps.empty())
        line += " | " + steps;
    const std::string eta = " | ETA " + (s.etaSeconds ? "~" + durationText(*s.etaSeconds) : "--");
    // The counts and the estimate stay whole; the steps give way.
    if (line.size() + eta.size() > width) {
        const std::size_t room = width > eta.size() + 3 ? width - eta.size() - 3 : 0;
        line = line.substr(0, std::max(room, countsEnd)) + "...";
    }
    line += eta;
    if (colour && s.failed > 0)
        line.replace(failedAt, failed.size(), "\x1b[31m" + failed + "\x1b[0m");
    return line;
}

RunMonitor::RunMonitor(std::size_t total, std::size_t workers) : m_total(total), m_workers(workers)
{}

void RunMonitor::note(const record::Event& event)
{
    const std::string address = text(event, "address");
    const std::string name = text(event, "event");
    const auto now = timing::Clock::now();
    std::lock_guard lock(m_lock);
    auto job = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                            [&](const InFlight& j) { return j.address == address; });
    if (name == "job-start" && job == m_inFlight.end())
        job = m_inFlight.insert(m_inFlight.end(), {address, "", now});
    if (job == m_inFlight.end())
        return;
    const std::chrono::duration<double> elapsed = now - job->started;
    if (const auto milestone = milestoneOf(event))
        writeConcise(fmt::format("{:<15} {:>7.1f} s  {}", address, elapsed.count(), *milestone));
    if (name == "plan" && text(event, "decision") == "not_necessary")
        m_current.insert(address);
    if (name != "verdict") {
        job->step = stepOf(event);
        return;
    }
    m_durations.push_back(elapsed.count());
    if (text(event, "verdict") != "passed")
        ++m_failed;
    m_inFlight.erase(job);
}

void RunMonitor::notRun()
{
    std::lock_guard lock(m_lock);
    ++m_notRun;
}

ProgressSnapshot RunMonitor::snapshot() const
{
    const auto now = timing::Clock::now();
    std::lock_guard lock(m_lock);
    ProgressSnapshot s;
    s.total = m_total;
    s.done = m_durations.size();
    s.failed = m_failed;
    s.inFlight = m_inFlight.size();
    s.notRun = m_notRun;
    s.waiting = m_total - std::min(m_total, s.done + s.inFlight + m_notRun);
    std::vector<double> elapsed;
    for (const InFlight& job : m_inFlight) {
        s.steps.emplace_back(job.address, job.step);
        elapsed.push_back(std::chrono::duration<double>(now - job.started).count());
    }
    s.etaSeconds = etaSeconds(m_durations, elapsed, s.waiting, m_workers);
    return s;
}

std::set<std::string> RunMonitor::alreadyCurrent() const
{
    std::lock_guard lock(m_lock);
    return m_current;
}

ProgressLine::ProgressLine(const RunMonitor& monitor, bool enabled) : m_monitor(monitor)
{
    if (!enabled)
        return;
    m_thread = std::thread([this] {
        const bool terminal = onTerminal();
        draw(terminal, terminal && colourWanted());
    });
}

ProgressLine::~ProgressLine()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ProgressLine::draw(bool terminal, bool colour)
{
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        if (terminal)
            setStatusLine(progressText(m_monitor.snapshot(), terminalWidth(), colour));
        if (m_wake.wait_until(lock, timing::deadlineIn(terminal ? kRedrawTick : kPlainLineEvery),
                              [this] { return m_stop; }))
            break;
        if (!terminal)
            writeStandardError(
                "Progress: " + progressText(m_monitor.snapshot(), kPlainWidth, false) + "\n");
    }
    if (terminal)
        setStatusLine("");
}

} // namespace ostrel::bulk
