// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Where the dashed operations' password may come from, through the real program and a
// simulated PDU: an owner-only file, the environment (which no worker process inherits)
// or a prompt at a terminal; one source only, and never shown.

#include "support/processPeek.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kPassword = "Pw-9zq";
constexpr const char* kAddress = "127.0.0.10";

class PasswordSources : public ::testing::Test
{
protected:
    void start(const std::string& firmware, const SimJson& faults = SimJson::object())
    {
        SimFleetOptions options;
        options.fleet = SimJson::array({{{"address", kAddress},
                                         {"user", "admin"},
                                         {"password", kPassword},
                                         {"faults", faults},
                                         {"chain", {{{"firmware", firmware}}}}}});
        options.timeScale = "0.02";
        m_sim = std::make_unique<SimFleet>(options);
    }

    // An upgrade to 3.2.0 of the PDU with these extra arguments.
    Args upgrade(const Args& extra) const
    {
        Args argv{OSTREL_TOOL_PATH, "--nogui", "--addr", kAddress,
                  "--fwversion",    "3.2.0",   "--user", "admin"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    ProcessOptions options(std::map<std::string, std::string> env = {}) const
    {
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.env = std::move(env);
        o.env["OSTREL_TIME_SCALE"] = "0.02";
        o.unsetEnv.push_back("OSTREL_PASSWORD");
        o.timeout = 120s;
        return o;
    }

    fs::path secretFile(const std::string& text, fs::perms mode)
    {
        const fs::path path = m_dir.path() / "secret";
        fs::remove(path);
        writeFile(path, text);
        fs::permissions(path, mode);
        return path;
    }

    TempDir m_dir;
    std::unique_ptr<SimFleet> m_sim;
};

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(PasswordSources, AFileOnlyItsOwnerMayReadHoldsThePassword)
{
    start("3.2.0"); // the upgrade is not necessary, but logs in all the same
    const fs::path file = secretFile(std::string(kPassword) + "\r\nsecond line\n", kOwnerOnly);
    const ProcessResult r =
        runProcess(upgrade({"--pass-file", file.string(), "--debug"}), options());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Upgrade is not necessary."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pass='********'"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
    EXPECT_EQ(readFile(m_dir.path() / "ostrel-upgrade-tool-log.txt").find(kPassword),
              std::string::npos);
}

// Each refusal is one line, the status 1, and the PDU never hears of the run.
TEST_F(PasswordSources, RefusesUnsafeFilesAndSecondSources)
{
    start("3.2.0");
    const fs::path link = m_dir.path() / "link";
    fs::create_symlink(secretFile(kPassword, kOwnerOnly), link);
    fs::create_directory(m_dir.path() / "folder");
    struct Case
    {
        const char* name;
        Args args;
        std::map<std::string, std::string> env;
        std::string line;
    };
    const std::string file = (m_dir.path() / "secret").string();
    const std::string secretError = "Error: the password file " + file;
    const Case cases[] = {
        {"readable by others",
         {"--pass-file", file},
         {},
         secretError + " may be read or written by others than its owner (mode 0644); make it "
                       "0600"},
        {"writable by the group",
         {"--pass-file", file},
         {},
         secretError + " may be read or written by others than its owner (mode 0620); make it "
                       "0600"},
        {"empty", {"--pass-file", file}, {}, secretError + " is empty"},
        {"empty first line", {"--pass-file", file}, {}, secretError + " has an empty first line"},
        {"missing",
         {"--pass-file", file + ".missing"},
         {},
         "Error: the password file " + file +
             ".missing cannot be opened: No such file or "
             "directory"},
        {"a symbolic link",
         {"--pass-file", link.string()},
         {},
         "Error: the password file " + link.string() + " is a symbolic link"},
        {"a folder",
         {"--pass-file", (m_dir.path() / "folder").string()},
         {},
         "Error: the password file " + (m_dir.path() / "folder").string() +
             " is not a regular file"},
        {"--pass and a file",
         {"--pass", kPassword, "--pass-file", file},
         {},
         "Error: the password is given by both --pass and --pass-file; give it one way only"},
        {"--pass and the environment",
         {"--pass", kPassword},
         {{"OSTREL_PASSWORD", kPassword}},
         "Error: the password is given by both --pass and OSTREL_PASSWORD; give it one way "
         "only"},
        {"a file and the environment",
         {"--pass-file", file},
         {{"OSTREL_PASSWORD", kPassword}},
         "Error: the password is given by both --pass-file and OSTREL_PASSWORD; give it one way "
         "only"},
    };
    const std::map<std::string, std::pair<std::string, fs::perms>> files = {
        {"readable by others",
         {kPassword, kOwnerOnly | fs::perms::group_read | fs::perms::others_read}},
        {"writable by the group", {kPassword, kOwnerOnly | fs::perms::group_write}},
        {"empty", {"", kOwnerOnly}},
        {"empty first line", {"\n" + std::string(kPassword), kOwnerOnly}},
    };
    for (const Case& c : cases) {
        const auto made = files.find(c.name);
        secretFile(made == files.end() ? kPassword : made->second.first,
                   made == files.end() ? kOwnerOnly : made->second.second);
        const ProcessResult r = runProcess(upgrade(c.args), options(c.env));
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("RUNONE"), std::string::npos) << c.name << "\n" << r.out;
    }
    EXPECT_TRUE(m_sim->journal(kAddress).empty()) << m_sim->journal(kAddress).dump();
}

// A job scheduler's way: the password in the environment. The program takes it out of its
// environment at once, so that the stoppable workers it starts (the installation command,
// the readiness probes) never carry it, and /proc shows it nowhere.
TEST_F(PasswordSources, TheEnvironmentsPasswordReachesNoWorker)
{
    // The installation's confirmation question comes late, so that its worker runs long
    // enough to be seen.
    start("3.1.1", {{"questionDelaySeconds", 25}});
    ASSERT_EQ(writeReleaseImage(m_dir.path(), "3.2.0"), "");
    BackgroundProcess tool(upgrade({}), options({{"OSTREL_PASSWORD", kPassword}}));
    std::set<int> sampled;
    std::vector<std::string> leaks;
    // Read as a whole, never throwing: a worker may end while its file is read.
    const auto environOf = [](int pid) { return procFile(pid, "environ").value_or(""); };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!isZombie(tool.pid()) && std::chrono::steady_clock::now() < deadline) {
        (void)tool.waitForLine("\x01", 1ms); // keeps the output pipe drained
        for (int child : childrenOf(tool.pid())) {
            const std::string environ = environOf(child);

            if (environ.empty())
                continue; // gone, or not yet executed
            sampled.insert(child);
            if (environ.find(kPassword) != std::string::npos)
                leaks.push_back("worker " + std::to_string(child));
        }
        // Once a worker runs, the program is well past its start, where it wiped the value.
        if (!sampled.empty() && environOf(tool.pid()).find(kPassword) != std::string::npos)
            leaks.push_back("the program itself");
    }
    EXPECT_EQ(tool.stop(), 0) << tool.output();
    EXPECT_EQ(m_sim->state(kAddress)["chain"][0]["firmware"], "3.2.0");
    EXPECT_FALSE(sampled.empty()) << "no worker was seen running";
    EXPECT_TRUE(leaks.empty()) << leaks.front() << " of " << leaks.size();
    EXPECT_EQ(tool.output().find(kPassword), std::string::npos) << tool.output();
}

// At a terminal a missing password is asked for, without echo; through a pipe it stays the
// error it always was.
TEST_F(PasswordSources, ATerminalIsAskedForAMissingPassword)
{
    const std::string script = "/usr/bin/script";
    if (access(script.c_str(), X_OK) != 0)
        GTEST_SKIP() << "script is not installed (util-linux, scripts/install-deps)";
    start("3.2.0");
    std::string command;
    for (const std::string& word : upgrade({}))
        command += word + " ";
    // The answer is typed once the prompt shows: the prompt discards what was typed ahead.
    const std::string typist = "( while ! grep -q 'Password: ' typescript 2>/dev/null; do "
                               "sleep 0.05; done; printf '%s\\n' \"$TYPED\" ) | " +
                               script + " -qfec \"$COMMAND\" typescript";
    ProcessOptions o = options({{"TYPED", kPassword}, {"COMMAND", command}});
    const ProcessResult asked = runProcess({"/bin/sh", "-c", typist}, o);
    EXPECT_EQ(asked.status, 0) << asked.out;
    EXPECT_NE(asked.out.find("Password: "), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find("Upgrade is not necessary."), std::string::npos) << asked.out;
    EXPECT_EQ(asked.out.find(kPassword), std::string::npos) << asked.out; // not echoed

    o.input = std::string(kPassword) + "\n";
    const ProcessResult piped = runProcess(upgrade({}), o);
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.out.find("Error: Missing required params --user or --pass\n"),
              std::string::npos)
        << piped.out;
    EXPECT_EQ(piped.out.find("Password: "), std::string::npos) << piped.out;
}

} // namespace
} // namespace ostrel::test
