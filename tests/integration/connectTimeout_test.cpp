// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// --connect-timeout through the real executable: a PDU that ignores or refuses its first
// connections fails as unreachable once the bound has passed, its job goes no further
// (the run journal shows nothing of it after the failed connects), and a PDU that answers
// is worked on as without the option.

#include "support/netFaults.h"
#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/toolProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPassword = "Pw-ct-7r";
const std::string kLive = "127.0.0.10";
const std::string kSilent = "127.0.0.30";  // every packet dropped
const std::string kRefused = "127.0.0.31"; // nothing listens

ProcessResult runPutconf(const fs::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--conffile", "conf.ini", "--user", "admin", "--pass", kPassword,
                               "--report", "run.json"});
    return runTool(dir, std::move(args));
}

// The run journal's events of one address, in order.
std::vector<SimJson> eventsOf(const fs::path& dir, const std::string& address)
{
    std::vector<SimJson> events;
    for (const fs::path& journal : runJournals(dir)) {
        std::ifstream in(journal);
        for (std::string line; std::getline(in, line);) {
            SimJson event = SimJson::parse(line);
            if (event.value("address", "") == address)
                events.push_back(std::move(event));
        }
    }
    return events;
}

SimJson rowOf(const fs::path& dir, const std::string& address)
{
    const SimJson report = SimJson::parse(readFile(dir / "run.json"));
    for (const SimJson& row : report["pdus"])
        if (row["address"] == address)
            return row;
    return nullptr;
}

class ConnectTimeout : public ::testing::Test
{
protected:
    ConnectTimeout() : m_sim(fleet())
    {
        std::ofstream(m_dir.path() / "conf.ini") << "[system]\nname=rack-7\n";
    }

    static SimFleetOptions fleet()
    {
        SimFleetOptions options;
        options.fleet = SimJson{{"devices",
                                 {{{"address", kLive},
                                   {"password", kPassword},
                                   {"chain", SimJson::array({{{"firmware", "3.2.0"}}})}}}}};
        return options;
    }

    TempDir m_dir;
    SimFleet m_sim;
};

TEST_F(ConnectTimeout, SilentAndRefusingPdusFailAsUnreachableAfterTheBound)
{
    ASSERT_TRUE(makeSilent(kSilent));
    const ProcessResult r =
        runPutconf(m_dir.path(), {"--connect-timeout", "2", "--addr", kLive, kSilent, kRefused});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(rowOf(m_dir.path(), kLive)["verdict"], "passed") << r.out;
    bool stored = false;
    for (const SimJson& e : m_sim.journal(kLive, "ftps"))
        stored = stored || e.value("event", "") == "stored";
    EXPECT_TRUE(stored) << m_sim.journal(kLive).dump(1);

    struct Case
    {
        const std::string& address;
        bool onlyOneConnect; // a connect that is ignored waits out the whole bound
    };
    for (const Case& c : {Case{kSilent, true}, Case{kRefused, false}}) {
        const SimJson row = rowOf(m_dir.path(), c.address);
        EXPECT_EQ(row["verdict"], "failed") << c.address;
        EXPECT_EQ(row["failureClass"], "unreachable") << row.dump(1);
        const std::vector<SimJson> events = eventsOf(m_dir.path(), c.address);
        std::size_t at = 0;
        while (at < events.size() && events[at]["event"] != "unreachable")
            ++at;
        ASSERT_LT(at, events.size()) << c.address << ": no unreachable event";
        const int attempts = events[at]["attempts"].get<int>();
        if (c.onlyOneConnect)
            EXPECT_EQ(attempts, 1) << events[at].dump();
        else
            EXPECT_GE(attempts, 2) << events[at].dump();
        // Nothing of the job after the failed connects: the verdict comes next.
        ASSERT_EQ(at + 2, events.size()) << c.address;
        EXPECT_EQ(events[at + 1]["event"], "verdict");
    }
    EXPECT_NE(r.out.find("the PDU accepted no connection to its SSH port (TCP 22) within 2 s "
                         "(--connect-timeout)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(kRefused + ": DEBUG: ThreadedSSH"), std::string::npos) << r.out;
}

// Without the option the job makes the attempts it always made.
TEST_F(ConnectTimeout, WithoutTheOptionTheJobKeepsItsRetries)
{
    const ProcessResult r = runPutconf(m_dir.path(), {"--addr", kRefused});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(rowOf(m_dir.path(), kRefused)["verdict"], "failed");
    for (const SimJson& event : eventsOf(m_dir.path(), kRefused))
        EXPECT_NE(event["event"], "unreachable") << event.dump();
    EXPECT_NE(r.out.find("ThreadedSSH: timed out. No more retries."), std::string::npos) << r.out;
}

} // namespace
} // namespace ostrel::test
