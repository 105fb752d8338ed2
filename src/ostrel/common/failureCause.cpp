// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/failureCause.h"

namespace ostrel::record {

namespace {

thread_local std::optional<Failure> t_cause;

// A cause is one line of a report; a PDU's answer quoted in it is cut, at a UTF-8 boundary.
constexpr std::size_t kMaxMessageBytes = 512;

std::string oneLine(const std::string& message)
{
    std::string line = message.substr(0, message.find_first_of("\r\n"));
    if (line.size() <= kMaxMessageBytes)
        return line;
    std::size_t end = kMaxMessageBytes;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        --end;
    return line.substr(0, end) + "...";
}

} // namespace

void setCause(FailureClass kind, const std::string& message)
{
    t_cause = Failure{kind, oneLine(message)};
}

void clearCause()
{
    t_cause.reset();
}

std::optional<Failure> lastCause()
{
    return t_cause;
}

void noteStepFailure(FailureClass kind, const std::string& message)
{
    if (t_cause)
        noteFailure(t_cause->kind, t_cause->message);
    else
        noteFailure(kind, message);
}

} // namespace ostrel::record
