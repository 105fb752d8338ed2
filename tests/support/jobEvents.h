// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A job record's event as the runner's job sink hands it on, for the tests of what follows
// a run from those events (the console's milestones, the window's per-PDU states).
#pragma once

#include "ostrel/common/jobRecord.h"

#include <string>

namespace ostrel::test {

// The event `name` of the job on `address`, with `fields` beside.
inline record::Event jobEvent(const std::string& address, const std::string& name,
                              record::Event fields = record::Event::object())
{
    fields["event"] = name;
    fields["address"] = address;
    return fields;
}

} // namespace ostrel::test
