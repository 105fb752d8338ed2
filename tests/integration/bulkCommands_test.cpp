// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The bulk commands through the real executable against simulated PDUs: dashed mode with
// result files, a batch upgrade that asks for the missing password, the allow-downgrade
// word, and the name configuration's empty result files.

#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kPassword = "Pw-9zq";

SimJson pdu(const std::string& address, const std::string& firmware,
            const std::string& password = kPassword)
{
    return {{"address", address},
            {"user", "admin"},
            {"password", password},
            {"chain", SimJson::array({{{"firmware", firmware}}})}};
}

class BulkCommands : public ::testing::Test
{
protected:
    // Starts the fleet and puts a release image for 3.2.0 into pduReleases.
    void start(const SimJson& fleet)
    {
        SimFleetOptions options;
        options.fleet = fleet;
        options.timeScale = "0.01";
        m_sim = std::make_unique<SimFleet>(options);
        fs::create_directories(m_dir.path() / "pduReleases" / "3.2.0");
        ProcessResult image =
            runProcess({OSTREL_SIM_PATH, "make-image", "3.2.0", "4096",
                        (m_dir.path() / "pduReleases" / "3.2.0" / "QUORVEX.FW").string()});
        ASSERT_EQ(image.status, 0) << image.err;
    }

    ProcessResult run(const Args& args, const std::string& input = "")
    {
        Args argv{OSTREL_TOOL_PATH, "--nogui"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.input = input;
        // 1.5 s per guarded SSH attempt: enough for a worker process even under a
        // sanitizer, while the simulated reboots stay short.
        o.env["OSTREL_TIME_SCALE"] = "0.05";
        o.timeout = 120s;
        return runProcess(argv, o);
    }

    std::string firmware(const std::string& address)
    {
        return m_sim->state(address)["chain"][0]["firmware"].get<std::string>();
    }
    fs::path path(const std::string& name) const { return m_dir.path() / name; }

    TempDir m_dir;
    std::unique_ptr<SimFleet> m_sim;
};

TEST_F(BulkCommands, DashedUpgradeWritesResultFilesAndStopsTheNextOperation)
{
    start(SimJson::array({pdu("127.0.0.10", "2.3.27"), pdu("127.0.0.11", "2.3.27", "other")}));
    std::ofstream(path("conf.ini")) << "[system]\nname=x\n";
    ProcessResult r = run({"--addr", "127.0.0.11", "127.0.0.10", "--fwversion", "3.2.0",
                           "--conffile", "conf.ini", "--user", "admin", "--pass", kPassword,
                           "--passedFilename", "passed.txt", "--failedFilename", "failed.txt"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(readFile(path("passed.txt")), "#127.0.0.10,upgrade,PASS\n");
    EXPECT_EQ(readFile(path("failed.txt")), "127.0.0.11\n");
    EXPECT_EQ(firmware("127.0.0.10"), "3.2.0") << r.out;
    EXPECT_EQ(firmware("127.0.0.11"), "2.3.27");
    EXPECT_NE(r.out.find("Upgrade of PDU 127.0.0.10      : Passed"), std::string::npos);
    EXPECT_NE(r.out.find("Failed PDUs:\n\t127.0.0.11\n"), std::string::npos);
    // The conf.ini push did not run: nothing was stored below conf/.
    EXPECT_EQ(r.out.find("RUNONE:  ['putconf'"), std::string::npos);
    EXPECT_FALSE(m_sim->state("127.0.0.10")["files"].contains("conf/conf.ini"));
}

// Only the missing password is asked for, without showing it. Without a fifth word the
// downgrade is refused; a fifth word, even "False", allows it and switches debug on.
TEST_F(BulkCommands, BatchUpgradeAsksForThePasswordAndAFifthWordAllowsADowngrade)
{
    start(SimJson::array({pdu("127.0.0.10", "3.3.0")}));
    std::ofstream(path("ip.txt")) << "127.0.0.10\n";
    const std::string debugLine = "THREAD 0: DEBUG: Starting upgrade 127.0.0.10";

    ProcessResult refused = run({"upgrade", "3.2.0", "admin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("Password: "), std::string::npos);
    EXPECT_EQ(refused.out.find("Version to upgrade to: "), std::string::npos);
    EXPECT_EQ(refused.out.find("User name: "), std::string::npos);
    EXPECT_EQ(refused.out.find(kPassword), std::string::npos);
    EXPECT_EQ(refused.out.find(debugLine), std::string::npos);
    EXPECT_EQ(firmware("127.0.0.10"), "3.3.0");

    ProcessResult allowed = run({"upgrade", "3.2.0", "admin", kPassword, "False"});
    EXPECT_EQ(allowed.status, 0) << allowed.out;
    EXPECT_NE(allowed.out.find(debugLine), std::string::npos);
    EXPECT_EQ(firmware("127.0.0.10"), "3.2.0");
}

TEST_F(BulkCommands, DashedNameConfigurationCreatesEmptyResultFiles)
{
    start(SimJson::array({pdu("127.0.0.10", "3.2.0")}));
    std::ofstream(path("passed.txt")) << "#10.0.0.1,upgrade,PASS\n"; // from an earlier run
    ProcessResult r = run({"--addr", "127.0.0.10", "--nameconfig", "missing-names.csv", "None",
                           "--user", "admin", "--pass", kPassword, "--passedFilename", "passed.txt",
                           "--failedFilename", "failed.txt"});
    EXPECT_NE(r.out.find("RUNONE:  ['namecfg', 'missing-names.csv', 'admin', '********', "
                         "'None']"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Number of PDUs to NameCfg 1"), std::string::npos);
    EXPECT_EQ(readFile(path("passed.txt")), "");
    EXPECT_EQ(readFile(path("failed.txt")), "");
}

// A refused SSH login shows in the operator's log as the SSH library reported it, from the
// worker processes too, and the password appears in neither log.
TEST_F(BulkCommands, SshLibraryWarningsReachTheApplicationLogMasked)
{
    start(SimJson::array({pdu("127.0.0.10", "3.2.0", "other")}));
    writeFile(path("conf.ini"), "[system]\n");
    ProcessResult r = run(
        {"--addr", "127.0.0.10", "--conffile", "conf.ini", "--user", "admin", "--pass", kPassword});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string log = readFile(path("ostrel-upgrade-tool-log.txt"));
    EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
    EXPECT_NE(log.find("Access denied for 'password'"), std::string::npos) << log;
    EXPECT_EQ(log.find("known_hosts"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(readFile(path("ssh-debug.log")).find(kPassword), std::string::npos);
}

} // namespace
} // namespace ostrel::test
