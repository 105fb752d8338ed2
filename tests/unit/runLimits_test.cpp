// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/runLimits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::bulk {
namespace {

// One run through the gate: the results in order, each with the entries still waiting.
struct Result
{
    bool passed;
    // Entries not yet handed out when this result arrives. The stop line takes its count from
    // here: a failed canary with 3 waiting gives "the other 3 PDUs", and with 0 waiting no stop
    // line is expected, even after a failure.
    std::size_t waiting;
};

struct GateCase
{
    const char* name;
    RunLimits limits;
    std::size_t entries;
    std::vector<Result> results;
    // Needs one number per result, since the loop reads both with the same index.
    std::vector<std::size_t> concurrency; // before each result, with five workers
    std::string stopLine;                 // empty: the run is not stopped
};

// Each case drives a fresh gate through concurrency, started and finished, in that order, for one
// entry at a time. With canary 2 of 6 entries the gate allows 1 worker before each canary and all
// 5 once both have passed. With maxFail 2 the pass between the two failures does not reset the
// count, so the second failure stops the run.
TEST(RunGate, StopsAndThrottlesAsTheLimitsSay)
{
    const GateCase cases[] = {
        {"no limits", {}, 3, {{false, 2}, {false, 1}, {false, 0}}, {5, 5, 5}, ""},
        {"canaries pass, then all workers",
         {.canary = 2},
         6,
         {{true, 5}, {true, 4}, {true, 3}},
         {1, 1, 5},
         ""},
        {"second canary fails",
         {.canary = 3},
         5,
         {{true, 4}, {false, 3}},
         {1, 1},
         "Canary 127.0.0.1 failed: the other 3 PDUs are not started"},
        {"a canary count above the list", {.canary = 9}, 2, {{true, 1}, {false, 0}}, {1, 1}, ""},
        {"the last canary fails with nothing left", {.canary = 1}, 1, {{false, 0}}, {1}, ""},
        {"failure limit",
         {.maxFail = 2},
         8,
         {{false, 3}, {true, 3}, {false, 2}},
         {5, 5, 5},
         "Stopped after 2 failed PDUs (--max-fail 2)"},
        {"failure limit reached by the last entry",
         {.maxFail = 1},
         2,
         {{true, 0}, {false, 0}},
         {5, 5},
         ""},
        {"a failed canary counts toward the limit only once it is past",
         {.canary = 1, .maxFail = 1},
         4,
         {{false, 3}},
         {1},
         "Canary 127.0.0.1 failed: the other 3 PDUs are not started"},
    };
    for (const GateCase& c : cases) {
        RunGate gate(c.limits, c.entries);
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(gate.concurrency(5), c.concurrency[i]) << c.name << ", result " << i;
            gate.started();
            (void)gate.finished(c.results[i].passed, "127.0.0.1", c.results[i].waiting);
        }
        // An absent stop line is compared as empty text, which is how a case says that the run
        // went on.
        EXPECT_EQ(gate.stopLine().value_or(""), c.stopLine) << c.name;
    }
}

} // namespace
} // namespace ostrel::bulk
