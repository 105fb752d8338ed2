// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The output of a wait that does the same thing again and again (a read of the same page
// while a PDU reboots), printed once with a count instead of once per round. While a
// RepeatCollapse lives, what its thread writes to standard output through the console
// output and to the application log's console is taken in rounds, each ended by
// endRound(). A round that repeats the one before it exactly (log lines compared without
// their time stamps) is not written again but counted; the count follows, on each stream
// the round used, once a different round comes or the collapse ends:
//   "<time stamp>: 10.0.0.7: (the same 10 lines repeated 587 times)".
// The print overrides still see every message as it is made. Its owner's thread only.
#pragma once

#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class RepeatCollapse
{
public:
    // `device` names the source in the count lines.
    explicit RepeatCollapse(std::string device);
    // Writes the count of the last round's repeats.
    ~RepeatCollapse();
    RepeatCollapse(const RepeatCollapse&) = delete;
    RepeatCollapse& operator=(const RepeatCollapse&) = delete;

    // Ends the round: writes it, unless it repeats the one before.
    void endRound();

private:
    struct Round
    {
        std::string out;
        std::vector<ThreadLogCapture::Line> log;
        [[nodiscard]] bool empty() const { return out.empty() && log.empty(); }
        [[nodiscard]] bool repeats(const Round& other) const;
    };

    void capture();
    void release();
    void writeRepeats();

    std::string m_device;
    std::optional<ThreadOutputCapture> m_out;
    std::optional<ThreadLogCapture> m_log;
    Round m_last;
    std::size_t m_repeats = 0;
};

// The count line's text: "(the same 10 lines repeated 587 times)", "(the same line
// repeated once)".
[[nodiscard]] std::string repeatCountText(std::size_t lines, std::size_t repeats);

} // namespace ostrel
