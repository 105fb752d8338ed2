// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The run journal read back, and the run report's two forms.

#include "ostrel/bulk/journalReader.h"
#include "ostrel/bulk/runReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace ostrel::bulk {
namespace {

const std::string kStart = R"({"time":"t","event":"run-start","operation":"upgrade",)"
                           R"("parameters":{"version":"3.2.0"},"workers":5,)"
                           R"("addresses":["127.0.0.10","127.0.0.11","127.0.0.12","127.0.0.10"]})"
                           "\n";

std::string line(const std::string& address, const std::string& rest)
{
    return R"({"event":)" + rest + R"(,"address":")" + address + "\"}\n";
}

// Returns a copy. For an address that is not in the summary it records a test failure and hands
// back a default entry, so the caller's checks still run.
JournalPdu pduOf(const JournalSummary& summary, const std::string& address)
{
    for (const JournalPdu& pdu : summary.pdus)
        if (pdu.address == address)
            return pdu;
    ADD_FAILURE() << address << " missing";
    return {};
}

TEST(RunJournalReader, FollowsEachAddressToWhereItsJobGot)
{
    const std::string reformatPath = R"("plan","path":["3.2.0","reformat","3.2.0"])";
    const std::string text =
        kStart + line("127.0.0.10", R"("job-start")") +
        line("127.0.0.10", R"("found","restApi":false)") + line("127.0.0.10", reformatPath) +
        line("127.0.0.10", R"("step","step":"install","version":"3.2.0")") +
        line("127.0.0.10", R"("step","step":"install","version":"3.2.0")") + // a retry
        line("127.0.0.11", R"("job-start")") + line("127.0.0.11", reformatPath) +
        line("127.0.0.11", R"("step","step":"install","version":"3.2.0")") +
        line("127.0.0.11", R"("step","step":"reformat")") +
        line("127.0.0.11", R"("step","step":"install","version":"3.2.0")") +
        line("127.0.0.11", R"("step","step":"restore","completed":true)") +
        line("127.0.0.11", R"("verdict","verdict":"passed")") + line("127.0.0.12", R"("not-run")") +
        R"({"event":"verdict","addr)"; // torn by a kill
    std::string error;
    const auto summary = parseJournal(text, error);
    ASSERT_TRUE(summary) << error;
    EXPECT_EQ(summary->operation, "upgrade");
    EXPECT_EQ(summary->parameters["version"], "3.2.0");
    ASSERT_EQ(summary->pdus.size(), 3u); // the duplicate entry is one address

    const JournalPdu killed = pduOf(*summary, "127.0.0.10");
    EXPECT_EQ(killed.verdict, "unfinished");
    EXPECT_EQ(killed.foundRestApi, false);
    EXPECT_FALSE(killed.restoreCompleted);
    EXPECT_TRUE(killed.reformatPending);

    const JournalPdu done = pduOf(*summary, "127.0.0.11");
    EXPECT_EQ(done.verdict, "passed");
    EXPECT_FALSE(done.reformatPending);
    EXPECT_TRUE(done.restoreCompleted);

    EXPECT_EQ(pduOf(*summary, "127.0.0.12").verdict, "not_run");
}

TEST(RunJournalReader, ReformatDoneButNotCompletedStaysDue)
{
    const std::string text = kStart +
                             line("127.0.0.10", R"("plan","path":["3.2.0","reformat","3.2.0"])") +
                             line("127.0.0.10", R"("step","step":"install","version":"3.2.0")") +
                             line("127.0.0.10", R"("step","step":"reformat")") +
                             line("127.0.0.10", R"("verdict","verdict":"failed")") +
                             line("127.0.0.11", R"("plan","path":["reformat","3.2.0"])");
    std::string error;
    const auto summary = parseJournal(text, error);
    ASSERT_TRUE(summary) << error;
    EXPECT_TRUE(pduOf(*summary, "127.0.0.10").reformatPending);
    EXPECT_TRUE(pduOf(*summary, "127.0.0.11").reformatPending);
}

TEST(RunJournalReader, RefusesWhatIsNotAJournal)
{
    const struct
    {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "it is empty"},
        {line("127.0.0.10", R"("job-start")"), "its first line does not describe a run"},
        {R"({"event":"run-start","operation":"upgrade"})"
         "\n",
         "its first line does not describe a run"},
        {kStart + "not json\n" + line("127.0.0.10", R"("job-start")"),
         "line 2 is not a journal entry"},
        {kStart + "[1,2]\n", "line 2 is not a journal entry"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseJournal(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The texts hold what a CSV cell has to escape: a leading equals sign, quotes, commas and a line
// break. The plan is left unset, which gives the empty last cell in the CSV test.
JobOutcome failedRow()
{
    return {.address = "127.0.0.10",
            .operation = "upgrade",
            .verdict = "failed",
            .status = -1,
            .failureClass = "refused_by_pdu",
            .failure = "=HYPERLINK(\"x\"), said the PDU",
            .firstError = "ERROR, \"Command failed\"\nsecond line",
            .versionsBefore = {"3.1.1", "3.1.0"},
            .versionsAfter = {"3.2.0", "3.1.0"},
            .seconds = 12.5,
            .restored = false,
            .journal = "ostrel-runs/x.jsonl"};
}

// An unset restored becomes null, so a reader can tell a job where the question never arose from
// one with restored false.
TEST(RunReport, JsonRowsCarryEveryColumn)
{
    const JobOutcome notRun{.address = "127.0.0.11", .operation = "upgrade", .verdict = "not_run"};
    const auto report =
        nlohmann::json::parse(reportText({failedRow(), notRun}, ReportFormat::Json));
    EXPECT_EQ(report["report"], 1);
    ASSERT_EQ(report["pdus"].size(), 2u);
    const auto& row = report["pdus"][0];
    EXPECT_EQ(row["failureClass"], "refused_by_pdu");
    EXPECT_EQ(row["failure"], "=HYPERLINK(\"x\"), said the PDU"); // JSON keeps the text as is
    EXPECT_EQ(row["versionsAfter"], nlohmann::json({"3.2.0", "3.1.0"}));
    EXPECT_EQ(row["restored"], false);
    EXPECT_TRUE(report["pdus"][1]["restored"].is_null());
    EXPECT_EQ(report["pdus"][1]["verdict"], "not_run");
}

// The failure text gets an apostrophe in front so that a spreadsheet does not take it as a
// formula, and is then quoted with its inner quotes doubled. A line break stays inside its quoted
// cell. Version lists are joined with semicolons, 12.5 seconds become 12.500 and false becomes no.
TEST(RunReport, CsvQuotesAndDefusesFormulas)
{
    const std::string csv = reportText({failedRow()}, ReportFormat::Csv);
    const std::string header = "address,operation,verdict,status,failure_class,failure,"
                               "first_error,versions_before,versions_after,seconds,restored,"
                               "journal,plan\r\n";
    // Asserts that the text starts with the header, because the row below is cut off at the
    // header's length.
    ASSERT_EQ(csv.rfind(header, 0), 0u) << csv;
    EXPECT_EQ(csv.substr(header.size()),
              "127.0.0.10,upgrade,failed,-1,refused_by_pdu,\"'=HYPERLINK(\"\"x\"\"), said the "
              "PDU\",\"ERROR, \"\"Command failed\"\"\nsecond line\",3.1.1;3.1.0,3.2.0;3.1.0,"
              "12.500,no,ostrel-runs/x.jsonl,\r\n");
}

// The form follows from the extension, and a name that is nothing but ".json" has none.
// writeReport refuses an unknown extension even when there are no rows.
TEST(RunReport, NameChoosesTheForm)
{
    EXPECT_EQ(reportFormatOf("out/run.json"), ReportFormat::Json);
    EXPECT_EQ(reportFormatOf("run.csv"), ReportFormat::Csv);
    EXPECT_FALSE(reportFormatOf("run.txt"));
    EXPECT_FALSE(reportFormatOf(".json"));
    std::string error;
    EXPECT_FALSE(writeReport("run.txt", {}, error));
    EXPECT_EQ(error, "the report run.txt must end in .json or .csv");
}

} // namespace
} // namespace ostrel::bulk
