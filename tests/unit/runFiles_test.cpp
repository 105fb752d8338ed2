// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The run journal read back, and the run report's two forms.

#include "ostrel/bulk/foundStates.h"
#include "ostrel/bulk/journalReader.h"
#include "ostrel/bulk/runReport.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace ostrel::bulk {
namespace {

namespace fs = std::filesystem;

const std::string kStart = R"({"time":"t","event":"run-start","operation":"upgrade",)"
                           R"("parameters":{"version":"3.2.0"},"workers":5,)"
                           R"("addresses":["127.0.0.10","127.0.0.11","127.0.0.12","127.0.0.10"]})"
                           "\n";

std::string line(const std::string& address, const std::string& rest)
{
    return R"({"event":)" + rest + R"(,"address":")" + address + "\"}\n";
}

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

// A journal line of the address at a time ("12:00" stands for 2027-01-02T12:00:00.000Z).
std::string timed(const std::string& time, const std::string& address, const std::string& rest)
{
    return R"({"time":"2027-01-02T)" + time + R"(:00.000Z","event":)" + rest + R"(,"address":")" +
           address + "\"}\n";
}

// A journal's "reformat still due" gives way to a job on the PDU that a later journal of
// the folder recorded; a PDU that journal did not start, or an earlier journal, does not
// count.
TEST(RunJournalReader, FindsALaterJobOnThePduInTheFolder)
{
    test::TempDir dir;
    const std::string install = R"("step","step":"install","version":"3.2.0")";
    test::writeFile(
        dir.path() / "a-upgrade.jsonl",
        kStart + timed("12:00", "127.0.0.10", R"("job-start")") +
            timed("12:01", "127.0.0.10", install) + timed("12:01", "127.0.0.11", R"("job-start")") +
            timed("12:02", "127.0.0.11", install) + timed("12:02", "127.0.0.12", R"("job-start")"));
    test::writeFile(dir.path() / "b-upgrade.jsonl",
                    kStart + timed("13:00", "127.0.0.10", R"("job-start")") +
                        timed("13:05", "127.0.0.10", R"("verdict","verdict":"passed")") +
                        timed("13:05", "127.0.0.11", R"("not-run")"));
    test::writeFile(dir.path() / "0-upgrade.jsonl",
                    kStart + timed("11:00", "127.0.0.12", R"("job-start")"));
    test::writeFile(dir.path() / "c-upgrade.found", "{}");
    std::string error;
    const auto journal = readJournal(dir.path() / "a-upgrade.jsonl", error);
    ASSERT_TRUE(journal) << error;
    const JournalPdu killed = pduOf(*journal, "127.0.0.10");
    EXPECT_EQ(killed.lastTime, "2027-01-02T12:01:00.000Z");

    const fs::path a = dir.path() / "a-upgrade.jsonl";
    EXPECT_TRUE(laterJobInFolder(a, "127.0.0.10", killed.lastTime));
    EXPECT_FALSE(laterJobInFolder(a, "127.0.0.11", pduOf(*journal, "127.0.0.11").lastTime));
    EXPECT_FALSE(laterJobInFolder(a, "127.0.0.12", pduOf(*journal, "127.0.0.12").lastTime));
    EXPECT_FALSE(
        laterJobInFolder(dir.path() / "b-upgrade.jsonl", "127.0.0.10", "2027-01-02T13:05:00.000Z"));
}

// What the jobs found lives in a file of its own, owner-only, as long as an address is in
// it; a file others may read, a link or a foreign file is not used.
TEST(FoundStateFile, IsOwnerOnlyWhileItHoldsAnAddressAndRefusesWhatItDidNotWrite)
{
    test::TempDir dir;
    const fs::path path = foundStatesPath(dir.path() / "20270102T120000Z-namecfg.jsonl");
    EXPECT_EQ(path.filename(), "20270102T120000Z-namecfg.found");
    std::string error;
    EXPECT_EQ(readFoundStates(path, error), nlohmann::ordered_json::object());

    FoundStates found(path);
    found.note("127.0.0.10", "outletControl", {{"enable", 0}});
    found.noteAll("127.0.0.11", {{"snmpUser", {{"name", "nms"}}}});
    struct stat info
    {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto read = readFoundStates(path, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ((*read)["127.0.0.10"]["outletControl"]["enable"], 0);
    EXPECT_EQ((*read)["127.0.0.11"]["snmpUser"]["name"], "nms");
    found.forget("127.0.0.10");
    EXPECT_TRUE(fs::exists(path));
    found.forget("127.0.0.11");
    EXPECT_FALSE(fs::exists(path));

    const struct
    {
        const char* name;
        std::string text;
        mode_t mode;
        const char* error;
    } refused[] = {
        {"others may read it", "{}", 0644, "may be read or written by others than its owner"},
        {"not JSON", "{", 0600, "is not a found-state file of this tool"},
        {"not an object of objects", R"({"127.0.0.10": 1})", 0600,
         "is not a found-state file of this tool"},
    };
    for (const auto& c : refused) {
        test::writeFile(path, c.text);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        error.clear();
        EXPECT_FALSE(readFoundStates(path, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    fs::remove(path);
    test::writeFile(dir.path() / "elsewhere", "{}");
    fs::create_symlink(dir.path() / "elsewhere", path);
    EXPECT_FALSE(readFoundStates(path, error));
    EXPECT_EQ(error, "is a symbolic link");
    FoundStates through(path);
    through.note("127.0.0.10", "outletControl", {{"enable", 0}});
    EXPECT_EQ(test::readFile(dir.path() / "elsewhere"), "{}") << "written through the link";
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
            .left = {"temporary SNMP entry 4", "REST API"},
            .journal = "ostrel-runs/x.jsonl"};
}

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
    EXPECT_EQ(row["left"], nlohmann::json({"temporary SNMP entry 4", "REST API"}));
    EXPECT_EQ(report["pdus"][1]["left"], nlohmann::json::array());
    EXPECT_TRUE(report["pdus"][1]["restored"].is_null());
    EXPECT_EQ(report["pdus"][1]["verdict"], "not_run");
}

TEST(RunReport, CsvQuotesAndDefusesFormulas)
{
    const std::string csv = reportText({failedRow()}, ReportFormat::Csv);
    const std::string header = "address,operation,verdict,status,failure_class,failure,"
                               "first_error,versions_before,versions_after,seconds,restored,"
                               "journal,plan,left,transcript\r\n";
    ASSERT_EQ(csv.rfind(header, 0), 0u) << csv;
    EXPECT_EQ(csv.substr(header.size()),
              "127.0.0.10,upgrade,failed,-1,refused_by_pdu,\"'=HYPERLINK(\"\"x\"\"), said the "
              "PDU\",\"ERROR, \"\"Command failed\"\"\nsecond line\",3.1.1;3.1.0,3.2.0;3.1.0,"
              "12.500,no,ostrel-runs/x.jsonl,,temporary SNMP entry 4;REST API,\r\n");
}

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
