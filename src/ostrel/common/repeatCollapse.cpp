// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/repeatCollapse.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace ostrel {

std::string repeatCountText(std::size_t lines, std::size_t repeats)
{
    const std::string what = lines == 1 ? "line" : fmt::format("{} lines", lines);
    const std::string times = repeats == 1 ? "once" : fmt::format("{} times", repeats);
    return "(the same " + what + " repeated " + times + ")";
}

bool RepeatCollapse::Round::repeats(const Round& other) const
{
    return out == other.out &&
           std::equal(log.begin(), log.end(), other.log.begin(), other.log.end(),
                      [](const auto& a, const auto& b) { return a.unstamped == b.unstamped; });
}

RepeatCollapse::RepeatCollapse(std::string device) : m_device(std::move(device))
{
    capture();
}

RepeatCollapse::~RepeatCollapse()
{
    endRound();
    release();
    writeRepeats();
}

void RepeatCollapse::endRound()
{
    Round round{m_out->take(), m_log->take()};
    if (round.empty())
        return;
    if (round.repeats(m_last)) {
        ++m_repeats;
        return;
    }
    release();
    writeRepeats();
    writeConsole(round.out, true);
    writeLogConsole(round.log);
    capture();
    m_last = std::move(round);
}

void RepeatCollapse::capture()
{
    m_out.emplace();
    m_log.emplace();
}

// Between rounds the thread's output goes where it went before the collapse.
void RepeatCollapse::release()
{
    m_log.reset();
    m_out.reset();
}

void RepeatCollapse::writeRepeats()
{
    if (m_repeats == 0)
        return;
    const std::size_t outLines =
        static_cast<std::size_t>(std::count(m_last.out.begin(), m_last.out.end(), '\n'));
    if (outLines > 0)
        writeConsole(timeStamp() + ": " + m_device + ": " + repeatCountText(outLines, m_repeats) +
                         "\n",
                     true);
    if (!m_last.log.empty()) {
        const std::string line =
            appLogLine(spdlog::level::debug, std::chrono::system_clock::now(),
                       m_device + ": " + repeatCountText(m_last.log.size(), m_repeats));
        writeLogConsole({{line + "\n", ""}});
    }
    m_repeats = 0;
}

} // namespace ostrel
