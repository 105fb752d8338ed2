// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The results pane's record: which PDU a line belongs to, which lines are errors, what a
// filter shows, lines given in pieces; and the recap the window shows after a run.

#include "window/paneRecap.h"
#include "window/resultsRecord.h"

#include <gtest/gtest.h>

namespace ostrel::window {
namespace {

using Show = ResultsFilter::Show;

TEST(ResultsRecord, ALineBelongsToItsJobOrElseToTheOneAddressItNames)
{
    struct Case
    {
        const char* text;
        const char* job; // the printing thread's job, "" for none
        const char* pdu; // what the line is attributed to
    };
    const Case cases[] = {
        {"2026-01-02 10:00:00.5: 127.0.0.10: ftpUpgrade: upload done", "127.0.0.10", "127.0.0.10"},
        // A job's line without an address, or naming another PDU, is still the job's.
        {"Login: admin", "127.0.0.11", "127.0.0.11"},
        {"peer 127.0.0.99 answered", "127.0.0.11", "127.0.0.11"},
        // From no job: the one known PDU the line names, with the field's colon or a full stop.
        {"Upgrade of PDU 127.0.0.12      : Passed", "", "127.0.0.12"},
        {"\t127.0.0.13", "", "127.0.0.13"},
        {"Canary 127.0.0.13: failed.", "", "127.0.0.13"},
        // A PDU a job printed under is known afterwards.
        {"Upgrade of PDU pdu-a.example : Passed", "", "pdu-a.example"},
        // None, several, or nothing that is a known PDU (a release is not one).
        {"Summary", "", ""},
        {"Canary 127.0.0.12 failed: 127.0.0.13 not started", "", ""},
        {"Scan Network: 127.0.0.12...127.0.0.13", "", ""},
        {"at 12:00:00.123456 version 3.2.0.1", "", ""},
        {"Upgrade of PDU 127.0.0.99 : Passed", "", ""},
        {"127.0.0", "", ""},
    };
    ResultsRecord record;
    record.knowPdus({"127.0.0.12", "127.0.0.13"});
    record.append("prompt\n", "pdu-a.example", LineKind::Detail);
    for (const Case& c : cases) {
        ASSERT_EQ(record.append(std::string(c.text) + "\n", c.job, LineKind::Detail), 1u);
        const PaneLine line = record.line(record.lineCount() - 1);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.pdu, c.pdu) << c.text;
    }
}

TEST(ResultsRecord, ErrorLinesAreErrorsByKindOrAFailedVerdict)
{
    struct Case
    {
        LineKind kind;
        const char* line;
        bool error;
    };
    const Case cases[] = {
        {LineKind::Error, "2026-01-02 10:00:00: 127.0.0.10: ftpUpgrade: login refused", true},
        {LineKind::Detail, "Upgrade of PDU 127.0.0.10      : Failed", true},
        {LineKind::Detail, "PutConf of PDU 127.0.0.10      : Failed", true},
        {LineKind::Detail, "NameCfg of PDU 127.0.0.10      : Failed", true},
        {LineKind::Detail, "LBTConf of PDU 127.0.0.10      : Failed", true},
        {LineKind::Detail, "Error: the journal x cannot be read", true},
        {LineKind::Detail, "Upgrade of PDU 127.0.0.10      : Passed", false},
        {LineKind::Outcome, "Failed 1", false},
        {LineKind::Detail, "Failed PDUs:", false},
        {LineKind::Detail, "Upgrade results: 2 PASS, 1 FAIL, 0 previously passed", false},
        {LineKind::Detail, "a line that ends : Failed", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isErrorLine(c.kind, c.line), c.error) << c.line;
}

TEST(ResultsRecord, FiltersShowTheirLinesAndTheTextStaysAsGiven)
{
    ResultsRecord record;
    record.knowPdus({"127.0.0.10", "127.0.0.11"});
    record.append("Start upgrade...\n", "", LineKind::Detail);
    record.append("a: 127.0.0.10 line\n", "127.0.0.10", LineKind::Detail);
    record.append("b: refused\nc: second line\n", "127.0.0.11", LineKind::Error);
    record.append("Upgrade of PDU 127.0.0.11      : Failed\n", "", LineKind::Detail);
    // Pieces of one line: the first that names its job gives it; an error piece makes it one.
    record.append("dots", "", LineKind::Detail);
    EXPECT_EQ(record.append("...", "127.0.0.10", LineKind::Error), 0u);
    EXPECT_EQ(record.append(" done\nopen", "", LineKind::Detail), 1u);

    EXPECT_EQ(record.text(), "Start upgrade...\na: 127.0.0.10 line\nb: refused\nc: second line\n"
                             "Upgrade of PDU 127.0.0.11      : Failed\ndots... done\nopen");
    ASSERT_EQ(record.lineCount(), 6u);
    EXPECT_EQ(record.line(5).pdu, "127.0.0.10");
    EXPECT_TRUE(record.line(5).error);
    EXPECT_EQ(record.shownText({}), record.text());
    EXPECT_EQ(record.shownText({Show::Errors, {}}),
              "b: refused\nc: second line\nUpgrade of PDU 127.0.0.11      : Failed\n"
              "dots... done\n");
    EXPECT_EQ(record.shownText({Show::SelectedPdus, {"127.0.0.11"}}),
              "b: refused\nc: second line\nUpgrade of PDU 127.0.0.11      : Failed\n");
    EXPECT_EQ(record.shownText({Show::SelectedPdus, {"127.0.0.10", "127.0.0.11"}}),
              "a: 127.0.0.10 line\nb: refused\nc: second line\n"
              "Upgrade of PDU 127.0.0.11      : Failed\ndots... done\n");
    EXPECT_EQ(record.shownText({Show::SelectedPdus, {}}), "");
}

TEST(PaneRecap, NamesEachReasonAndTheWindowsWayToResume)
{
    const std::vector<bulk::JobOutcome> rows = {
        {.address = "127.0.0.10", .verdict = "passed", .journal = "ostrel-runs/r.jsonl"},
        {.address = "127.0.0.11",
         .verdict = "passed",
         .journal = "ostrel-runs/r.jsonl",
         .alreadyCurrent = true},
        {.address = "127.0.0.12",
         .verdict = "failed",
         .failureClass = "login_refused",
         .firstError = "ERROR: The username or password is incorrect.",
         .journal = "ostrel-runs/r.jsonl"},
    };
    const std::vector<PaneRecapLine> recap = paneRecap(rows);
    std::vector<std::string> texts;
    for (const PaneRecapLine& line : recap)
        texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Recap:",
                         "  127.0.0.12      failed, login_refused: ERROR: The username or "
                         "password is incorrect.",
                         "  1 changed, 1 already current (not necessary), 0 unreachable, 1 failed "
                         "for another cause, 0 not run",
                         "  Journal: ostrel-runs/r.jsonl",
                         "  To run the PDUs that did not pass again: Run > Resume from "
                         "Journal... and choose ostrel-runs/r.jsonl"}));
    EXPECT_EQ(recap[1].pdu, "127.0.0.12");
    EXPECT_TRUE(recap[1].error);
    EXPECT_FALSE(recap[2].error);
    EXPECT_EQ(recap[2].pdu, "");

    // All passed: the counts and the journal, as on the command line, and no way to resume.
    const std::vector<PaneRecapLine> passed = paneRecap({rows[0], rows[1]});
    ASSERT_EQ(passed.size(), 3u);
    EXPECT_EQ(passed.back().text, "  Journal: ostrel-runs/r.jsonl");
    EXPECT_TRUE(paneRecap({}).empty());
}

} // namespace
} // namespace ostrel::window
