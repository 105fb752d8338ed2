// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/pduHistory.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::bulk {
namespace {

const std::string kRunStart =
    R"({"time":"2026-03-01T10:00:00.000Z","event":"run-start","operation":"upgrade",)"
    R"("parameters":{"version":"3.2.0"},"addresses":["127.0.0.10","127.0.0.11","127.0.0.10"]})"
    "\n";

// One address's jobs in one journal: a verdict replaces its job's start, a job without one
// is unfinished with its last step, a PDU left out is not run; other addresses are not
// mixed in, and a killed writer's partial last line is passed over.
TEST(PduHistory, EntriesOfOneJournal)
{
    const std::string text =
        kRunStart +
        R"({"time":"2026-03-01T10:00:01.000Z","event":"job-start","address":"127.0.0.10"})"
        "\n"
        R"({"time":"2026-03-01T10:00:02.000Z","event":"job-start","address":"127.0.0.11"})"
        "\n"
        R"({"time":"2026-03-01T10:00:03.000Z","event":"verdict","address":"127.0.0.11","verdict":"failed"})"
        "\n"
        R"({"time":"2026-03-01T10:00:04.000Z","event":"verdict","address":"127.0.0.10","verdict":"passed","versionsAfter":["3.2.0"]})"
        "\n"
        R"({"time":"2026-03-01T10:00:05.000Z","event":"job-start","address":"127.0.0.10"})"
        "\n"
        R"({"time":"2026-03-01T10:00:06.000Z","event":"step","address":"127.0.0.10","step":"upload"})"
        "\n"
        R"({"time":"2026-03-01T10:00:07.000Z","event":"not-run","address":"127.0.0.10","reason":"the canary failed"})"
        "\n"
        R"({"time":"2026-03-01T10:00:08.000Z","event":"job-st)";
    std::string error;
    const auto entries = journalHistory(text, "127.0.0.10", "ostrel-runs/a.jsonl", error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].time, "2026-03-01T10:00:01.000Z");
    EXPECT_EQ(entries[0].operation, "upgrade");
    EXPECT_EQ(entries[0].parameters["version"], "3.2.0");
    EXPECT_EQ(entries[0].outcome,
              (record::Event{{"verdict", "passed"}, {"versionsAfter", {"3.2.0"}}}));
    EXPECT_EQ(entries[0].journal, "ostrel-runs/a.jsonl");
    EXPECT_EQ(entries[1].outcome,
              (record::Event{{"verdict", "unfinished"}, {"lastStep", "upload"}}));
    EXPECT_EQ(entries[2].outcome,
              (record::Event{{"verdict", "not_run"}, {"reason", "the canary failed"}}));

    const std::string damaged = kRunStart + "not json\n";
    EXPECT_TRUE(journalHistory(damaged, "127.0.0.10", "b", error).empty());
    EXPECT_EQ(error, "line 2 is not a journal entry");
}

// Every journal of the folder, newest first; a file that is no journal is named, not read.
TEST(PduHistory, NewestFirstAcrossTheFolderWithForeignFilesPassedOver)
{
    test::TempDir dir;
    const auto job = [](const char* time, const char* verdict) {
        return std::string(R"({"time":")") + time +
               R"(","event":"job-start","address":"127.0.0.10"})"
               "\n" +
               R"({"time":")" + time + R"(","event":"verdict","address":"127.0.0.10","verdict":")" +
               verdict + "\"}\n";
    };
    test::writeFile(dir.path() / "1.jsonl", kRunStart + job("2026-03-01T10:00:01.000Z", "passed") +
                                                job("2026-03-03T10:00:00.000Z", "failed"));
    test::writeFile(dir.path() / "2.jsonl", kRunStart + job("2026-03-02T10:00:00.000Z", "passed"));
    test::writeFile(dir.path() / "3.jsonl", "{\"event\":\"verdict\"}\n");
    test::writeFile(dir.path() / "notes.txt", "not a journal, not read\n");
    const PduHistory history = readPduHistory(dir.path(), "127.0.0.10");
    EXPECT_EQ(history.journals, 2u);
    ASSERT_EQ(history.entries.size(), 3u);
    EXPECT_EQ(history.entries[0].time, "2026-03-03T10:00:00.000Z");
    EXPECT_EQ(history.entries[1].time, "2026-03-02T10:00:00.000Z");
    EXPECT_EQ(history.entries[2].time, "2026-03-01T10:00:01.000Z");
    ASSERT_EQ(history.passedOver.size(), 1u);
    EXPECT_EQ(history.passedOver[0].journal, (dir.path() / "3.jsonl").string());
    EXPECT_EQ(history.passedOver[0].why, "its first line does not describe a run");
    EXPECT_TRUE(readPduHistory(dir.path() / "none", "127.0.0.10").entries.empty());
}

} // namespace
} // namespace ostrel::bulk
