// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The operator's documentation shows what the program does: every example of
// files/documentation.md runs as written, with the built programs first on PATH, and
// ends as the text says. Addresses of the examples' 10.0.0.0/24 become 127.0.0.0/24, where
// simulated PDUs answer, so nothing leaves the test's network namespace.

#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Block = std::vector<std::string>;

// The indented code blocks of a Markdown text, each without its indentation.
std::vector<Block> codeBlocks(const std::string& markdown)
{
    std::vector<Block> blocks;
    std::istringstream in(markdown);
    bool inBlock = false;
    std::string line, previous;
    while (std::getline(in, line)) {
        // A block opens only after an empty line or at the start of the text, so an indented
        // continuation of a paragraph is not taken for code.
        const bool code = line.rfind("    ", 0) == 0 && (inBlock || previous.empty());
        if (code && !inBlock)
            blocks.emplace_back();
        if (code)
            blocks.back().push_back(line.substr(4));
        // An empty line keeps the block open without being stored: two indented stretches with
        // only empty lines between them become one block. Unindented text closes it.
        inBlock = code || (inBlock && line.empty());
        previous = line;
    }
    return blocks;
}

std::string loopback(std::string text)
{
    for (auto pos = text.find("10.0.0."); pos != std::string::npos; pos = text.find("10.0.0."))
        text.replace(pos, 7, "127.0.0.");
    return text;
}

// A block's shell text: continuation lines joined, the tool's prompts dropped.
std::string shellText(const Block& block)
{
    std::string text;
    // Line ends are kept, which leaves it to the shell to join lines at a trailing backslash.
    for (const std::string& line : block)
        text += (line.rfind("$ ", 0) == 0 ? line.substr(2) : line) + "\n";
    return loopback(text);
}

class Documentation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::ifstream in(fs::path(OSTREL_SOURCE_DIR) / "files" / "documentation.md");
        std::stringstream text;
        text << in.rdbuf();
        m_blocks = codeBlocks(text.str());
        // Examples name scripts by relative path, and they run in m_dir instead of the source
        // folder.
        fs::create_directory_symlink(fs::path(OSTREL_SOURCE_DIR) / "scripts",
                                     m_dir.path() / "scripts");
    }

    // The block whose first line starts with `start`.
    const Block& block(const std::string& start)
    {
        // codeBlocks() opens a block only together with its first line, so front() has something
        // to return. The first match wins.
        for (const Block& b : m_blocks)
            if (b.front().rfind(start, 0) == 0)
                return b;
        ADD_FAILURE() << "no example starting with " << start;
        // ADD_FAILURE lets the test go on, so the caller still needs a block it can run. It is
        // static because a reference to it is returned.
        static const Block none{"true"};
        return none;
    }

    ProcessResult shell(const std::string& script, const std::string& input = "")
    {
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.input = input;
        o.env["PATH"] =
            fs::path(OSTREL_TOOL_PATH).parent_path().string() + ":" + std::getenv("PATH");
        // At this scale a pause of 60 s takes 1.2 s.
        o.env["OSTREL_TIME_SCALE"] = "0.02";
        o.unsetEnv.push_back("DISPLAY");
        o.timeout = 120s;
        // With -e the script stops at the first simple command that fails, so an early failure is
        // not hidden by a later success.
        return runProcess({"/bin/sh", "-ec", script}, o);
    }

    TempDir m_dir;
    std::vector<Block> m_blocks;
};

TEST_F(Documentation, TheInteractiveAndBatchExamplesRunAsShown)
{
    const Block& session = block("$ ostrel-upgrade-tool --nogui");
    std::string typed;
    for (std::size_t i = 1; i < session.size(); ++i)
        typed += loopback(session[i].substr(std::string("Command: ").size())) + "\n";
    ProcessResult r = shell(shellText({session.front()}), typed);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("RUNONE:  ['add', '127.0.0.7']"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("namecfg <names.csv> <user>"), std::string::npos) << r.out; // ?

    ProcessResult batch = shell(shellText(block("$ ostrel-upgrade-tool list")));
    EXPECT_EQ(batch.status, 0) << batch.out << batch.err;
    EXPECT_EQ(readFile(m_dir.path() / "ip.txt"), "127.0.0.7\n127.0.0.7\n");
}

TEST_F(Documentation, TheDashedUpgradeExampleUpgradesBothPdus)
{
    SimFleetOptions options;
    options.count = 2;
    options.base = "127.0.0.5";
    options.password = "...";
    options.firmware = "3.1.1";
    // Half the tool's scale: the PDUs' 60 s pass in 0.6 s while the tool's take 1.2 s.
    options.timeScale = "0.01";
    SimFleet sim(options);
    fs::create_directories(m_dir.path() / "pduReleases" / "3.2.0");
    ASSERT_EQ(runProcess({OSTREL_SIM_PATH, "make-image", "3.2.0", "4096",
                          (m_dir.path() / "pduReleases/3.2.0/QUORVEX.FW").string()})
                  .status,
              0);
    ProcessResult r = shell(shellText(block("$ ostrel-upgrade-tool --addr")));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string passed = readFile(m_dir.path() / "passed.txt"); // in the order they finished
    // Both lines have 24 characters, so a size of 48 together with the two searches below proves
    // one line for each PDU and nothing else, in either order.
    EXPECT_EQ(passed.size(), 2 * std::string("#127.0.0.5,upgrade,PASS\n").size()) << passed;
    EXPECT_NE(passed.find("#127.0.0.5,upgrade,PASS\n"), std::string::npos) << passed;
    EXPECT_NE(passed.find("#127.0.0.6,upgrade,PASS\n"), std::string::npos) << passed;
    for (const char* address : {"127.0.0.5", "127.0.0.6"})
        EXPECT_EQ(sim.state(address)["chain"][0]["firmware"], "3.2.0") << address;
}

TEST_F(Documentation, TheRehearsalRunsOnASimulatedFleet)
{
    // No SimFleet is started here: the example's own commands have to bring up the PDUs.
    ProcessResult r = shell(shellText(block("mkdir -p pduReleases")));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Passed 2\nFailed 0\n"), std::string::npos) << r.out << r.err;
}

} // namespace
} // namespace ostrel::test
