// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The pure parts of the operator's console: milestones from job record events, the progress
// line's text and estimate, the recap and the exit status that tells the outcome.

#include "cli/runConsole.h"
#include "ostrel/bulk/runProgress.h"
#include "ostrel/bulk/runRecap.h"

#include <gtest/gtest.h>

namespace ostrel::bulk {
namespace {

using record::Event;

TEST(Milestones, FromTheJobRecordsEvents)
{
    struct Case
    {
        Event event;
        std::optional<std::string> milestone;
    };
    const Case cases[] = {
        {{{"event", "job-start"}, {"thread", 0}}, "started"},
        {{{"event", "found"}, {"restApi", false}}, std::nullopt},
        {{{"event", "plan"}, {"decision", "upgrade"}, {"path", {"2.3.27", "reformat", "3.2.0"}}},
         "plan: 2.3.27, reformat, 3.2.0"},
        {{{"event", "plan"}, {"decision", "not_necessary"}, {"path", Event::array()}},
         "plan: nothing to do, already at the release"},
        {{{"event", "plan"}, {"decision", "refused_downgrade"}, {"path", Event::array()}},
         "plan: refused, the release is older"},
        {{{"event", "step"}, {"step", "upload"}, {"version", "3.2.0"}}, "upload done (3.2.0)"},
        {{{"event", "step"}, {"step", "upload"}, {"file", "conf/conf.ini"}}, "upload done"},
        {{{"event", "installing"}, {"version", "3.2.0"}}, "installing (3.2.0)"},
        {{{"event", "installing"}, {"file", "conf/conf.ini"}}, "installing (conf/conf.ini)"},
        {{{"event", "step"}, {"step", "install"}}, "rebooting"},
        {{{"event", "step"}, {"step", "reboot"}}, std::nullopt},
        {{{"event", "step"}, {"step", "version"}, {"pdu", 1}, {"version", "3.2.0"}},
         "back at release 3.2.0"},
        {{{"event", "step"}, {"step", "version"}, {"pdu", 2}, {"version", "3.2.0"}}, std::nullopt},
        {{{"event", "step"}, {"step", "restore"}, {"completed", true}}, "restored"},
        {{{"event", "step"}, {"step", "restore"}, {"completed", false}, {"left", {"REST API"}}},
         "restore FAILED, left on: REST API"},
        {{{"event", "verdict"}, {"verdict", "failed"}, {"failureClass", "login_refused"}},
         "verdict: failed (login_refused)"},
        {{{"event", "verdict"}, {"verdict", "passed"}, {"failureClass", ""}}, "verdict: passed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(milestoneOf(c.event), c.milestone) << c.event.dump();
}

TEST(ProgressLine, CountsStepsAndEstimate)
{
    ProgressSnapshot s{.total = 12,
                       .done = 3,
                       .failed = 1,
                       .inFlight = 2,
                       .waiting = 7,
                       .steps = {{"127.0.0.11", "rebooting"}, {"127.0.0.12", "upload done"}},
                       .etaSeconds = 95.4};
    EXPECT_EQ(progressText(s, 200, false),
              "12 PDUs: 3 done, 2 in flight, 7 waiting, 1 failed | 127.0.0.11 rebooting, "
              "127.0.0.12 upload done | ETA ~1m35s");
    EXPECT_EQ(progressText(s, 60, false),
              "12 PDUs: 3 done, 2 in flight, 7 waiting, 1 failed... | ETA ~1m35s");
    EXPECT_EQ(progressText(s, 200, true).find("\x1b[31m1 failed\x1b[0m"), 41u);
    s.etaSeconds.reset();
    s.failed = 0;
    EXPECT_EQ(progressText(s, 10, true), "12 PDUs: 3 done, 2 in flight, 7 waiting, 0 failed... | "
                                         "ETA --");
    // A stopping run's entries that will not start stay in the counts, also when cut.
    s.waiting = 5;
    s.notRun = 2;
    EXPECT_EQ(progressText(s, 10, false),
              "12 PDUs: 3 done, 2 in flight, 5 waiting, 0 failed, 2 not "
              "run... | ETA --");
}

TEST(ProgressLine, EstimateFromTheFinishedJobs)
{
    EXPECT_FALSE(etaSeconds({}, {1.0}, 4, 5));
    // Mean 10 s; four waiting and the rest of two in flight (7 s and 0 s) over two workers.
    EXPECT_DOUBLE_EQ(*etaSeconds({8.0, 12.0}, {3.0, 12.0}, 4, 2), (40.0 + 7.0) / 2);
    EXPECT_DOUBLE_EQ(*etaSeconds({10.0}, {}, 0, 5), 0.0);
}

TEST(Recap, SaysWhyAndHowToGoOn)
{
    const std::vector<JobOutcome> rows = {
        {.address = "127.0.0.10", .verdict = "passed"},
        {.address = "127.0.0.11", .verdict = "passed"},
        {.address = "127.0.0.12",
         .verdict = "failed",
         .failureClass = "login_refused",
         .failure = "cause",
         .firstError = "ERROR: The username or password is incorrect."},
        {.address = "127.0.0.13",
         .verdict = "failed",
         .failureClass = "unreachable",
         .failure = "Connection refused\nsecond line"},
        {.address = "127.0.0.14", .verdict = "not_run"},
        {.address = "127.0.0.15", .verdict = "not_run", .failure = "the canary 127.0.0.12 failed"},
    };
    const std::set<std::string> current{"127.0.0.11"};
    const std::vector<std::string> lines = recapLines({.rows = rows,
                                                       .alreadyCurrent = current,
                                                       .journal = "ostrel-runs/x y.jsonl",
                                                       .resumeCommand = "tool --fwversion 3.2.0",
                                                       .resumeNote = "(note)"});
    const std::vector<std::string> expected = {
        "Recap:",
        "  127.0.0.12      failed, login_refused: ERROR: The username or password is incorrect.",
        "  127.0.0.13      failed, unreachable: Connection refused second line",
        "  127.0.0.14      not run: the run was interrupted first",
        "  127.0.0.15      not run: the canary 127.0.0.12 failed",
        "  1 changed, 1 already current (not necessary), 1 unreachable, 1 failed for another "
        "cause, 2 not run",
        "  Journal: ostrel-runs/x y.jsonl",
        "  Resume with: tool --fwversion 3.2.0 --resume 'ostrel-runs/x y.jsonl'",
        "  (note)"};
    EXPECT_EQ(lines, expected);
    const std::vector<JobOutcome> passed(rows.begin(), rows.begin() + 2);
    EXPECT_EQ(recapLines({.rows = passed,
                          .alreadyCurrent = current,
                          .journal = "j.jsonl",
                          .resumeCommand = "tool"})
                  .back(),
              "  Journal: j.jsonl");
}

TEST(Recap, ShellWords)
{
    EXPECT_EQ(shellWord("ostrel-runs/20261218T231500Z-upgrade.jsonl"),
              "ostrel-runs/20261218T231500Z-upgrade.jsonl");
    EXPECT_EQ(shellWord("a b"), "'a b'");
    EXPECT_EQ(shellWord("it's;$(x)"), "'it'\\''s;$(x)'");
    EXPECT_EQ(shellWord(""), "''");
}

TEST(OutcomeExit, StatusTable)
{
    using cmdline::outcomeExitStatus;
    struct Case
    {
        int status;
        OutcomeCounts counts;
        int expected;
    };
    const Case cases[] = {
        {0, {.passed = 3}, 0},
        {0, {}, 0},                              // nothing to do
        {1, {.passed = 2, .failed = 1}, 1},      // a failure
        {1, {.passed = 2, .unreachable = 1}, 3}, // only unreachable ones
        {1, {.unreachable = 1, .failed = 1}, 1}, // unreachable and another failure
        {1, {.passed = 1, .notRun = 2}, 1},      // a limit stopped the run
        {1, {.passed = 1, .interrupted = 1}, 4}, // the operator's interrupt
        {1, {.failed = 1, .interrupted = 2}, 4}, // interrupted wins
        {1, {}, 5},                              // refused before any PDU
        {2, {}, 5},                              // an empty device list
        {255, {}, 5},                            // an unknown batch command
        {1, {.passed = 2}, 1},                   // passed, then the report failed
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcomeExitStatus(c.status, c.counts), c.expected) << c.status;
}

TEST(OutcomeExit, AskedAlsoWhenTheRestCannotBeParsed)
{
    EXPECT_TRUE(cmdline::outcomeExitAsked({"--canary", "--outcome-exit"}, false));
    EXPECT_TRUE(cmdline::outcomeExitAsked({"--outc"}, false));
    EXPECT_FALSE(cmdline::outcomeExitAsked({"--", "--outcome-exit"}, false));
    EXPECT_FALSE(cmdline::outcomeExitAsked({"upgrade", "3.2.0"}, false));
}

} // namespace
} // namespace ostrel::bulk
