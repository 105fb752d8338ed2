// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The history of one PDU through the real executable: three bulk runs against simulated
// PDUs, then the command history and --history --json, checked against what the runs did
// and what the PDU ended up with.

#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/toolProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

const std::string kPassword = "Pw-history-3";

// The lines after the start banner and the command's echo.
Lines historyLines(const ProcessResult& r)
{
    Lines lines = splitLines(r.out);
    const auto echo = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("RUNONE:", 0) == 0;
    });
    return echo == lines.end() ? Lines{} : Lines(echo + 1, lines.end());
}

// The JSON document on standard output, after the start banner.
SimJson jsonOf(const ProcessResult& r)
{
    const std::size_t start = r.out.find("\n{");
    return start == std::string::npos ? SimJson()
                                      : SimJson::parse(r.out.substr(start + 1), nullptr, false);
}

class History : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimFleetOptions options;
        options.count = 2;
        options.base = "127.0.0.10";
        options.password = kPassword;
        options.firmware = "3.1.1";
        m_sim = std::make_unique<SimFleet>(options);
        ASSERT_EQ(writeReleaseImage(m_dir.path(), "3.2.0"), "");
        writeFile(m_dir.path() / "conf.ini", "[system]\nname=x\n");
    }

    ProcessResult run(const Args& args) { return runTool(m_dir.path(), args); }
    ProcessResult operation(const Args& job, const Args& addresses)
    {
        Args args = job;
        args.insert(args.end(), {"--user", "admin", "--pass", kPassword, "--addr"});
        args.insert(args.end(), addresses.begin(), addresses.end());
        return run(args);
    }

    TempDir m_dir;
    std::unique_ptr<SimFleet> m_sim;
};

// An upgrade of two PDUs, a conf.ini push that 127.0.0.10 refuses at login, and the upgrade
// again (already current): newest first, each with its operation, result and firmware.
TEST_F(History, OfOnePduOverThreeRuns)
{
    ASSERT_EQ(operation({"--fwversion", "3.2.0"}, {"127.0.0.10", "127.0.0.11"}).status, 0);
    m_sim->patch("127.0.0.10",
                 {{"faults", {{"refuseLogin", SimJson::array({"ssh", "ftps", "web"})}}}});
    EXPECT_EQ(operation({"--conffile", "conf.ini"}, {"127.0.0.10"}).status, 1);
    m_sim->patch("127.0.0.10", {{"faults", {{"refuseLogin", SimJson::array()}}}});
    ASSERT_EQ(operation({"--fwversion", "3.2.0"}, {"127.0.0.10"}).status, 0);
    ASSERT_EQ(m_sim->state("127.0.0.10")["chain"][0]["firmware"], "3.2.0");
    writeFile(m_dir.path() / "ostrel-runs" / "copy.jsonl", "not a journal\n");

    const ProcessResult text = run({"history", "127.0.0.10"});
    EXPECT_EQ(text.status, 0) << text.out;
    const Lines lines = historyLines(text);
    ASSERT_EQ(lines.size(), 4u) << text.out;
    EXPECT_EQ(lines[0], "History of PDU 127.0.0.10, newest first (3 from the 3 run journals in "
                        "ostrel-runs):");
    const std::vector<std::string> expected = {
        "  upgrade to 3.2.0: passed; firmware 3.2.0 -> 3.2.0; ",
        "  putconf of conf.ini: failed (login_refused: ",
        "  upgrade to 3.2.0: passed; firmware 3.1.1 -> 3.2.0; ",
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(lines[i + 1].find(expected[i]), std::string::npos) << lines[i + 1];
    EXPECT_NE(text.err.find("Note: ostrel-runs/copy.jsonl passed over, it is not a run journal: "
                            "line 1 is not a journal entry"),
              std::string::npos)
        << text.err;

    const ProcessResult json = run({"--history", "127.0.0.10", "--json"});
    EXPECT_EQ(json.status, 0) << json.out;
    const SimJson document = jsonOf(json);
    ASSERT_TRUE(document.is_object()) << json.out;
    EXPECT_EQ(document["address"], "127.0.0.10");
    EXPECT_EQ(document["journals"], 3);
    ASSERT_EQ(document["history"].size(), 3u) << document.dump(2);
    const SimJson& latest = document["history"][0];
    const SimJson& refused = document["history"][1];
    const SimJson& first = document["history"][2];
    EXPECT_GT(latest["time"].get<std::string>(), refused["time"].get<std::string>());
    EXPECT_GT(refused["time"].get<std::string>(), first["time"].get<std::string>());
    EXPECT_EQ(latest["operation"], "upgrade");
    EXPECT_EQ(latest["verdict"], "passed");
    EXPECT_EQ(latest["versionsAfter"], SimJson::array({"3.2.0"}));
    EXPECT_EQ(refused["operation"], "putconf");
    EXPECT_EQ(refused["parameters"]["file"], "conf.ini");
    EXPECT_EQ(refused["verdict"], "failed");
    EXPECT_EQ(refused["failureClass"], "login_refused");
    EXPECT_EQ(first["parameters"]["version"], "3.2.0");
    EXPECT_EQ(first["versionsBefore"], SimJson::array({"3.1.1"}));
    EXPECT_EQ(first["versionsAfter"], SimJson::array({"3.2.0"}));
    for (const SimJson& entry : document["history"])
        EXPECT_TRUE(fs::exists(m_dir.path() / entry["journal"].get<std::string>())) << entry;
    EXPECT_EQ(json.out.find(kPassword), std::string::npos);

    const SimJson other = jsonOf(run({"--history", "127.0.0.11", "--json"}));
    ASSERT_EQ(other["history"].size(), 1u) << other.dump(2);
    EXPECT_EQ(other["history"][0]["versionsAfter"], SimJson::array({"3.2.0"}));
    const ProcessResult none = run({"--history", "127.0.0.12"});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("No record of PDU 127.0.0.12 in the 3 run journals in ostrel-runs"),
              std::string::npos)
        << none.out;
}

// history names one PDU: a block, a range or an address written another way is refused.
TEST_F(History, TakesOnePdusAddress)
{
    const ProcessResult block = run({"--history", "127.0.0.0/28"});
    EXPECT_EQ(block.status, 1);
    EXPECT_NE(block.out.find("Error: history takes one PDU's address, not a block or a range: "
                             "\"127.0.0.0/28\""),
              std::string::npos)
        << block.out;
    const ProcessResult octal = run({"history", "127.0.0.010"});
    EXPECT_EQ(octal.status, 1);
    EXPECT_NE(octal.out.find("Error: \"127.0.0.010\" is not an IPv4 address in dotted-decimal"),
              std::string::npos)
        << octal.out;
}

} // namespace
} // namespace ostrel::test
