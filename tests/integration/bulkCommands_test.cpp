// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The bulk commands through the real executable against simulated PDUs: dashed mode with
// result files, a batch upgrade that asks for the missing password, the allow-downgrade
// word, the name configuration's empty result files, the checks made before any PDU is
// contacted and the working folder's lock.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/standardJobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kPassword = "Pw-9zq";

SimJson pdu(const std::string& address, const std::string& firmware,
            const std::string& password = kPassword)
{
    return simPdu(address, firmware, password);
}

JobEffect firmwareEffect(const std::string& release)
{
    JobEffect effect;
    effect.firmware = release;
    return effect;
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

    static Args toolArgs(const Args& args)
    {
        Args argv{OSTREL_TOOL_PATH, "--nogui"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    ProcessOptions options(const std::string& input = "", const std::string& scale = "0.05") const
    {
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.input = input;
        // 1.5 s per guarded SSH attempt: enough for a worker process even under a
        // sanitizer, while the simulated reboots stay short.
        o.env["OSTREL_TIME_SCALE"] = scale;
        o.timeout = 120s;
        return o;
    }

    ProcessResult run(const Args& args, const std::string& input = "")
    {
        return runProcess(toolArgs(args), options(input));
    }

    // What the PDU was told over any of its channels.
    bool contacted(const std::string& address)
    {
        for (const char* channel : {"ssh", "ftps", "snmp", "web"})
            if (!m_sim->journal(address, channel).empty())
                return true;
        return false;
    }

    // The working folder's entries below it, with their contents, except the application
    // log, which every start writes.
    std::map<std::string, std::string> folderContents() const
    {
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
            const std::string name = fs::relative(entry.path(), m_dir.path()).string();
            if (name != "ostrel-upgrade-tool-log.txt")
                contents[name] = entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
        }
        return contents;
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
    writeFile(path("names.csv"), "NAME,rack-a\n");
    ProcessResult r = run({"--addr", "127.0.0.10", "--nameconfig", "names.csv", "None", "--user",
                           "admin", "--pass", kPassword, "--passedFilename", "passed.txt",
                           "--failedFilename", "failed.txt"});
    EXPECT_NE(r.out.find("RUNONE:  ['namecfg', 'names.csv', 'admin', '********', 'None']"),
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

// A slip in the name of an added option is refused before anything runs: the rehearsal,
// the canary or the manifest rail would otherwise be dropped without a word, and the real
// job run in their place. Words the parser has always passed over are only noted.
TEST_F(BulkCommands, NearMissesOfAddedOptionsRunNothing)
{
    start(SimJson::array({pdu("127.0.0.10", "3.1.1")}));
    const auto before = folderContents();
    struct Case
    {
        std::string word;
        std::string option;
    };
    const Case cases[] = {{"--preflihgt", "--preflight"},
                          {"--canray=1", "--canary"},
                          {"--require-manfest", "--require-manifest"},
                          {"-preflight", "--preflight"}};
    for (const Case& c : cases) {
        ProcessResult r = run({"--addr", "127.0.0.10", "--fwversion", "3.2.0", "--user", "admin",
                               "--pass", kPassword, c.word});
        EXPECT_EQ(r.status, 1) << c.word << "\n" << r.out;
        const std::string name = c.word.substr(0, c.word.find('='));
        EXPECT_NE(r.out.find("Error: unknown option " + name + " (did you mean " + c.option +
                             "?); nothing was run"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("RUNONE"), std::string::npos) << c.word;
    }
    EXPECT_FALSE(contacted("127.0.0.10"));
    EXPECT_EQ(firmware("127.0.0.10"), "3.1.1");
    EXPECT_EQ(folderContents(), before);

    // The parser's own quiet words still run, each noted once on standard error.
    writeFile(path("ip.txt"), "127.0.0.10\n");
    ProcessResult quiet = run({"--bogus", "--allow-downgrade", "list", "--other", "x"});
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_NE(quiet.out.find("\t127.0.0.10\n"), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.err.find("Note: unknown option passed over: --bogus\n"
                             "Note: unknown option passed over: --allow-downgrade\n"
                             "Note: unknown option passed over: --other\n"
                             "Note: word 6 of the command line passed over (it follows the "
                             "batch command)\n"),
              std::string::npos)
        << quiet.err;
}

// Everything a run needs from this computer is checked before the first PDU is touched:
// one line per problem, nothing contacted, nothing written.
TEST_F(BulkCommands, ChecksBeforeTheFirstPduRefuseTheWholeRequest)
{
    start(SimJson::array({pdu("127.0.0.10", "3.1.1")}));
    writeFile(path("ip.txt"), "127.0.0.10\n");
    writeFile(path("conf.ini"), "[system]\n");
    fs::create_directory(path("folder.csv"));
    const auto before = folderContents();
    struct Case
    {
        Args args;
        std::vector<std::string> lines;
    };
    const Args login{"--user", "admin", "--pass", kPassword};
    const Case cases[] = {
        {{"--addr", "127.0.0.10", "--fwversion", "../3.2.0"},
         {"Error: the requested firmware version \"../3.2.0\" is not a release number such as "
          "3.2.0"}},
        {{"--addr", "127.0.0.10", "--conffile", "missing.ini", "--nameconfig", "names.csv", "None",
          "--lbtconfig", "folder.csv"},
         {"Error: the conf.ini file missing.ini cannot be read: No such file or directory",
          "Error: the names.csv file names.csv cannot be read: No such file or directory",
          "Error: the config.csv file cannot be read: folder.csv is a folder, not a regular file"}},
        {{"--conffile", "conf.ini", "--failedFilename", "no-folder/failed.txt", "--report",
          "no-folder/report.json"},
         {"Error: the failed file no-folder/failed.txt cannot be written: No such file or "
          "directory",
          "Error: the report no-folder/report.json cannot be written: No such file or "
          "directory"}},
    };
    for (const Case& c : cases) {
        Args args = c.args;
        args.insert(args.end(), login.begin(), login.end());
        ProcessResult r = run(args);
        EXPECT_EQ(r.status, 1) << r.out;
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            at = r.out.find(line + "\n", at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << r.out;
        }
        EXPECT_EQ(r.out.find("RUNONE"), std::string::npos) << r.out;
    }
    // A batch command is checked once its words are complete.
    ProcessResult batch = run({"putconf", "missing.ini", "admin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(batch.status, 1) << batch.out;
    EXPECT_NE(batch.out.find("Error: the conf.ini file missing.ini cannot be read"),
              std::string::npos)
        << batch.out;
    EXPECT_FALSE(contacted("127.0.0.10"));
    EXPECT_EQ(folderContents(), before);
}

// A release whose image pduReleases lacks is said once, with the releases it holds; the PDU
// already there passes and the other fails without any upload, as before.
TEST_F(BulkCommands, AMissingImageIsSaidOnceWithTheReleasesHeld)
{
    start(SimJson::array({pdu("127.0.0.10", "3.3.0"), pdu("127.0.0.11", "3.2.0")}));
    ASSERT_EQ(writeReleaseImage(m_dir.path(), "2.3.27"), "");
    EndStateAudit audit(*m_sim, {"127.0.0.10", "127.0.0.11"});
    ProcessResult r = run({"--addr", "127.0.0.10", "127.0.0.11", "--fwversion", "3.3.0", "--user",
                           "admin", "--pass", kPassword});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string line =
        "Firmware image for 3.3.0 not found in pduReleases; it holds: 2.3.27, 3.2.0\n";
    EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << r.out;
    EXPECT_LT(r.out.find(line), r.out.find("Upgrade of PDU")) << r.out;
    EXPECT_NE(r.out.find("Upgrade is not necessary."), std::string::npos);
    EXPECT_EQ(verdictsOf(r.out).size(), 2u);
    EXPECT_TRUE(audit.check("127.0.0.10", true, firmwareEffect("3.3.0")).empty());
    EXPECT_TRUE(audit.check("127.0.0.11", false, {}).empty());
    EXPECT_TRUE(m_sim->journal("127.0.0.11", "ftps").empty());
}

// While a run holds the working folder, every command that works on PDUs or writes ip.txt
// refuses at once, naming the holder; the commands that only read still run.
TEST_F(BulkCommands, AHeldWorkingFolderRefusesEveryWritingCommand)
{
    start(SimJson::array({pdu("127.0.0.10", "3.1.1")}));
    writeFile(path("ip.txt"), "127.0.0.10\n");
    const int fd =
        ::open(path(".ostrel-upgrade-tool.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string holder = "99999\n";
    ASSERT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    const std::string refusal = "Error: another run of the tool is working in this folder "
                                "(process 99999); try again once it has ended";
    const Args refused[] = {
        {"--addr", "127.0.0.11", "--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword},
        {"--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword},
        {"upgrade", "3.2.0", "admin", kPassword},
        {"add", "127.0.0.11"},
        {"clear"},
        {"scan", "127.0.0.10", "127.0.0.10", "public"},
    };
    for (const Args& args : refused) {
        ProcessResult r = run(args);
        EXPECT_EQ(r.status, 1) << args.front() << "\n" << r.out;
        EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
    }
    EXPECT_EQ(readFile(path("ip.txt")), "127.0.0.10\n");
    EXPECT_FALSE(contacted("127.0.0.10"));
    EXPECT_EQ(firmware("127.0.0.10"), "3.1.1");

    EXPECT_EQ(run({"list"}).status, 0);
    EXPECT_EQ(run({"version"}).status, 0);
    ProcessResult preflight =
        run({"--preflight", "--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword});
    EXPECT_EQ(preflight.status, 0) << preflight.out;
    ::close(fd);
}

// Two runs started together on one folder: the second refuses at once, naming the first,
// and the first works on its own PDUs as if it were alone.
TEST_F(BulkCommands, TwoRunsInOneFolderTheSecondRefusesAtOnce)
{
    start(SimJson::array({pdu("127.0.0.10", "3.1.1"), pdu("127.0.0.11", "3.1.1")}));
    EndStateAudit audit(*m_sim, {"127.0.0.10", "127.0.0.11"});
    const Args login{"--user",           "admin",      "--pass",           kPassword,
                     "--passedFilename", "passed.txt", "--failedFilename", "failed.txt"};
    Args first{"--addr", "127.0.0.10", "--fwversion", "3.2.0"};
    first.insert(first.end(), login.begin(), login.end());
    // The first run's 60 s pause after the installation lasts 6 s here: time enough for
    // the second to start and refuse.
    BackgroundProcess a(toolArgs(first), options("", "0.1"));
    ASSERT_TRUE(a.waitForLine("RUNONE:  ['clear']", 60s)) << a.output();

    Args second{"--addr", "127.0.0.11", "--fwversion", "3.2.0"};
    second.insert(second.end(), login.begin(), login.end());
    ProcessResult b = run(second);
    EXPECT_EQ(b.status, 1) << b.out;
    EXPECT_NE(b.out.find("(process " + std::to_string(a.pid()) + ")"), std::string::npos) << b.out;
    EXPECT_EQ(b.out.find("RUNONE"), std::string::npos) << b.out;

    EXPECT_EQ(a.wait(120s), 0) << a.output();
    EXPECT_FALSE(contacted("127.0.0.11"));
    EXPECT_TRUE(audit.check("127.0.0.10", true, firmwareEffect("3.2.0")).empty());
    EXPECT_EQ(firmware("127.0.0.11"), "3.1.1");
    EXPECT_EQ(readFile(path("ip.txt")), "127.0.0.10\n");
    EXPECT_EQ(readFile(path("passed.txt")), "#127.0.0.10,upgrade,PASS\n");
    EXPECT_EQ(readFile(path("failed.txt")), "");
}

} // namespace
} // namespace ostrel::test
