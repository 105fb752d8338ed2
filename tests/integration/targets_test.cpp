// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Targets as operators write them, through the real executable: blocks, ranges and list
// files in --addr and add, --exclude, --list-targets (which contacts nothing), the
// confirmation of a very large set, and what ip.txt and the simulated PDUs end up with.

#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

const std::string kPassword = "Pw-targets-7";

// The lines of standard output after the start banner's two.
Lines outputLines(const ProcessResult& r)
{
    Lines lines = splitLines(r.out);
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
    return lines;
}

bool hasLine(const std::string& text, const std::string& line)
{
    const Lines lines = splitLines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Targets : public ::testing::Test
{
protected:
    ProcessResult run(Args args, const std::string& input = "")
    {
        args.insert(args.begin(), {OSTREL_TOOL_PATH, "--nogui"});
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.input = input;
        o.env["OSTREL_TIME_SCALE"] = "0.05";
        o.timeout = 120s;
        return runProcess(args, o);
    }

    // The tool under a terminal of its own (script), the answer typed at it.
    ProcessResult atTerminal(const std::string& words, const std::string& answer)
    {
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.input = answer;
        o.timeout = 120s;
        return runProcess(
            {m_script, "-qec", std::string(OSTREL_TOOL_PATH) + " --nogui " + words, "/dev/null"},
            o);
    }

    bool haveScript()
    {
        for (const char* path : {"/usr/bin/script", "/bin/script"})
            if (access(path, X_OK) == 0)
                m_script = path;
        return !m_script.empty();
    }

    void setIpTxt(const std::string& text) { writeFile(m_dir.path() / "ip.txt", text); }
    Lines ipTxt() { return splitLines(readFile(m_dir.path() / "ip.txt")); }
    fs::path path(const std::string& name) { return m_dir.path() / name; }

    TempDir m_dir;
    std::string m_script;
};

// The PDU was not reached on any channel.
::testing::AssertionResult untouched(SimFleet& sim, const std::string& address)
{
    for (const char* channel : {"ssh", "ftps", "snmp", "web"})
        if (const SimJson journal = sim.journal(address, channel); !journal.empty())
            return ::testing::AssertionFailure() << address << " " << channel << ": " << journal;
    return ::testing::AssertionSuccess();
}

// Blocks, ranges, a list file and commas, less exclusions that overlap the targets and each
// other: the set once, ascending, host names last. Even with an operation and credentials
// given, nothing is contacted, nothing is written and no journal is made.
TEST_F(Targets, ListTargetsPrintsTheExpandedSetAndContactsNothing)
{
    SimFleetOptions options;
    options.count = 4;
    options.base = "127.0.0.10";
    SimFleet sim(options);
    setIpTxt("127.0.0.99\n");
    writeFile(path("more.txt"), "# the rack's spare\n\n127.0.0.13   # spare\n127.0.0.20-21\r\n");
    const ProcessResult r =
        run({"--list-targets", "--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword,
             "--addr", "127.0.0.8/29", "127.0.0.10-127.0.0.12,pdu-7", "@more.txt", "--exclude",
             "127.0.0.8-9", "127.0.0.14/31", "--exclude", "127.0.0.21", "127.0.5.5"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(outputLines(r), (Lines{"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13",
                                     "127.0.0.20", "pdu-7"}))
        << r.out;
    EXPECT_TRUE(hasLine(r.err, "Note: --exclude \"127.0.5.5\" takes out none of the targets"))
        << r.err;
    EXPECT_TRUE(hasLine(r.err, "Note: 6 targets; nothing was contacted")) << r.err;
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.99"});
    EXPECT_FALSE(fs::exists(path("ostrel-runs")));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(untouched(sim, sim.address(i)));
}

// Each form that is plainly a slip is refused by name before anything runs, all of them in
// one go; ip.txt stays as it was.
TEST_F(Targets, SlipsAreRefusedByNameAndNothingRuns)
{
    setIpTxt("127.0.0.99\n");
    writeFile(path("nested.txt"), "127.0.0.1\n@other.txt\n127.0.0.2/31 127.0.0.4\n");
    const ProcessResult r = run({"--user", "admin", "--pass", kPassword, "--addr", "127.1.2.20-10",
                                 "127.1.2.5/28", "127.1.2.0/33", "pdu-7/28", "@missing.txt",
                                 "@nested.txt", "--exclude", "127.1.2.1-x"});
    EXPECT_EQ(r.status, 1);
    for (const std::string& line : {
             std::string("Error: --addr: \"127.1.2.20-10\" is not a range: its end 127.1.2.10 lies "
                         "below its start 127.1.2.20"),
             std::string("Error: --addr: \"127.1.2.5/28\" is not a block: 127.1.2.5 is not the "
                         "first address of a /28 (the block that holds it is 127.1.2.0/28)"),
             std::string("Error: --addr: \"127.1.2.0/33\" is not a block: its prefix length must "
                         "be a whole number from 0 to 32, without leading zeros"),
             std::string("Error: --addr: \"pdu-7/28\" is not a block: host names are not "
                         "expanded, only IPv4 addresses"),
             std::string("Error: --addr \"@missing.txt\": missing.txt cannot be opened: No such "
                         "file or directory"),
             std::string("Error: --addr \"@nested.txt\" line 2: \"@other.txt\" names another list "
                         "file; a list file holds addresses only"),
             std::string("Error: --addr \"@nested.txt\" line 3: \"127.0.0.2/31 127.0.0.4\" is not "
                         "a block: its prefix length must be a whole number from 0 to 32, "
                         "without leading zeros"),
             std::string("Error: --exclude: \"127.1.2.1-x\" is not a range: its end must be a last "
                         "part from 0 to 255 or a whole IPv4 address in dotted-decimal form"),
         })
        EXPECT_TRUE(hasLine(r.out, line)) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("RUNONE"), std::string::npos) << r.out;
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.99"});

    const ProcessResult empty = run({"--user", "admin", "--pass", kPassword, "--addr",
                                     "127.1.2.0/30", "--exclude", "127.1.2.0-3"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(hasLine(empty.out, "Error: --addr: no address is left once --exclude is taken out"))
        << empty.out;
    const ProcessResult alone =
        run({"--user", "admin", "--pass", kPassword, "--exclude", "127.0.0.99"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_TRUE(hasLine(alone.out, "Error: --exclude takes addresses out of those of --addr; give "
                                   "--addr as well"))
        << alone.out;
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.99"});
}

// add takes a range as it takes an address: each one announced, the table sorted as text.
TEST_F(Targets, AddTakesARangeAndAListFile)
{
    setIpTxt("127.0.0.5\n");
    const ProcessResult r = run({"add", "127.0.0.8-10"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(outputLines(r), (Lines{"RUNONE:  ['add', '127.0.0.8-10']", "Appending addr 127.0.0.5",
                                     "Adding IP address 127.0.0.8", "Adding IP address 127.0.0.9",
                                     "Adding IP address 127.0.0.10"}));
    EXPECT_EQ(ipTxt(), (Lines{"127.0.0.10", "127.0.0.5", "127.0.0.8", "127.0.0.9"}));

    writeFile(path("rack.txt"), "127.0.0.20/31\n");
    EXPECT_EQ(run({"add", "@rack.txt"}).status, 0);
    EXPECT_EQ(ipTxt(), (Lines{"127.0.0.10", "127.0.0.20", "127.0.0.21", "127.0.0.5", "127.0.0.8",
                              "127.0.0.9"}));
    const ProcessResult reversed = run({"add", "127.0.0.30-29"});
    EXPECT_EQ(reversed.status, 1);
    EXPECT_TRUE(hasLine(reversed.out, "Error: \"127.0.0.30-29\" is not a range: its end "
                                      "127.0.0.29 lies below its start 127.0.0.30"))
        << reversed.out;
    writeFile(path("passed.txt"), "#127.0.0.5,upgrade,PASS\n\n");
    const ProcessResult none = run({"add", "@passed.txt"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(hasLine(none.out, "Error: no address is left: the list files name none"))
        << none.out;
    EXPECT_EQ(ipTxt().size(), 6u);
}

// A run over a range less an exclusion: the excluded PDU is never reached, the others are
// upgraded, and ip.txt holds the set.
TEST_F(Targets, ExcludedPduOfARangeIsNeverReached)
{
    SimFleetOptions options;
    options.count = 3;
    options.base = "127.0.0.10";
    options.password = kPassword;
    options.firmware = "3.1.1";
    SimFleet sim(options);
    ASSERT_EQ(writeReleaseImage(m_dir.path(), "3.2.0"), "");
    const ProcessResult r =
        run({"--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword, "--addr",
             "127.0.0.10-12", "--exclude", "127.0.0.11", "--passedFilename", "passed.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ipTxt(), (Lines{"127.0.0.10", "127.0.0.12"}));
    for (const char* address : {"127.0.0.10", "127.0.0.12"})
        EXPECT_EQ(sim.state(address)["chain"][0]["firmware"], "3.2.0") << address;
    EXPECT_EQ(sim.state("127.0.0.11")["chain"][0]["firmware"], "3.1.1");
    EXPECT_TRUE(untouched(sim, "127.0.0.11"));
    const Lines passed = splitLines(readFile(path("passed.txt")));
    EXPECT_EQ(passed.size(), 2u);
    EXPECT_TRUE(hasLine(readFile(path("passed.txt")), "#127.0.0.10,upgrade,PASS"));
    EXPECT_TRUE(hasLine(readFile(path("passed.txt")), "#127.0.0.12,upgrade,PASS"));
}

// More than 65,536 targets are taken only when confirmed at a terminal; declined or off a
// terminal nothing changes and nothing runs. Confirmed, add stores all of them.
TEST_F(Targets, VeryLargeSetNeedsAConfirmationAtATerminal)
{
    setIpTxt("127.0.0.99\n");
    const ProcessResult piped = run({"add", "127.0.0.0-127.1.0.0"}, "y\n");
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(hasLine(piped.out, "Error: the targets hold 65537 addresses, more than 65536; "
                                   "targets that many are taken only when confirmed at a terminal"))
        << piped.out;
    const ProcessResult dashed =
        run({"--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword, "--addr",
             "127.0.0.0/15", "--exclude", "127.1.0.0/17"},
            "y\n");
    EXPECT_EQ(dashed.status, 1);
    EXPECT_TRUE(hasLine(dashed.out, "Error: the targets hold 98304 addresses, more than 65536; "
                                    "targets that many are taken only when confirmed at a "
                                    "terminal"))
        << "the exclusion counts before the limit\n"
        << dashed.out;
    const ProcessResult huge = run({"--list-targets", "--addr", "127.0.0.0/8"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_TRUE(hasLine(huge.out, "Error: --addr: the targets hold 16777216 addresses, more than "
                                  "1048576, the most that ip.txt can hold"))
        << huge.out;
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.99"});

    if (!haveScript())
        GTEST_SKIP() << "script is not installed (util-linux, scripts/install-deps)";
    const ProcessResult declined = atTerminal("--fwversion 3.2.0 --user admin --pass " + kPassword +
                                                  " --addr 127.0.0.0-127.1.0.0",
                                              "n\n");
    EXPECT_EQ(declined.status, 1) << declined.out;
    EXPECT_NE(declined.out.find("The targets hold 65537 addresses. Work on them all? (y/N): "),
              std::string::npos)
        << declined.out;
    EXPECT_NE(declined.out.find("Targets abandoned; nothing was run"), std::string::npos)
        << declined.out;
    EXPECT_EQ(declined.out.find("RUNONE"), std::string::npos) << declined.out;
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.99"});

    const ProcessResult confirmed = atTerminal("add 127.0.0.0-127.1.0.0", "y\n");
    EXPECT_EQ(confirmed.status, 0) << confirmed.out.substr(0, 2000);
    EXPECT_NE(confirmed.out.find("The targets hold 65537 addresses. Add them all? (y/N): "),
              std::string::npos);
    const Lines table = ipTxt();
    EXPECT_EQ(table.size(), 65538u);
    EXPECT_EQ(std::count(table.begin(), table.end(), "127.1.0.0"), 1);
    EXPECT_EQ(std::count(table.begin(), table.end(), "127.0.0.99"), 2);
}

} // namespace
} // namespace ostrel::test
