// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The run's record through the real executable: the journal a bulk run leaves, the report
// of --report, and --resume continuing a journal, judged against what the simulated PDUs
// ended up with.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real tool in a temporary directory and checks the files it leaves there against the
// simulated PDUs. The first test follows a complete upgrade, the second kills a run and resumes it
// from its journal, and the third feeds the tool a handwritten journal and expects refusals. All
// of them start the tool with the same working directory they later read, so relative names such
// as run.json mean the same file to both sides. The third test needs no fleet, since it judges
// only the console output, the exit status and ip.txt.
const std::string kPassword = "Pw-rec-5q";

// The fixed keys are written into the caller's extra object, so additions such as faults or
// restApi survive, while an address, password or chain given there would be overwritten.
SimJson device(const std::string& address, const std::string& firmware,
               SimJson extra = SimJson::object())
{
    extra["address"] = address;
    extra["password"] = kPassword;
    extra["chain"] = SimJson::array({{{"firmware", firmware}}});
    return extra;
}

// Puts the program and --nogui in front, so callers pass only the options. Relative paths among
// them resolve against dir.
ProcessResult runTool(const fs::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {OSTREL_TOOL_PATH, "--nogui"});
    ProcessOptions o;
    o.workDir = dir;
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 180s;
    return runProcess(args, o);
}

// Gives an empty list when no run has created the folder, where the iterator alone would throw.
// The order of the entries is unspecified, so callers assert that there is exactly one before they
// use the first.
std::vector<fs::path> journalsIn(const fs::path& dir)
{
    std::vector<fs::path> found;
    if (fs::is_directory(dir / "ostrel-runs"))
        for (const auto& entry : fs::directory_iterator(dir / "ostrel-runs"))
            found.push_back(entry.path());
    return found;
}

// Meant for the journal of a run that ended normally: a line that is not valid JSON throws and
// fails the test. The kill test reads its journal itself because its last line may be incomplete.
std::vector<SimJson> journalLines(const fs::path& path)
{
    std::vector<SimJson> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(SimJson::parse(line));
    return lines;
}

// The pointer leads into the report passed in, so that report must outlive it and stay unchanged.
// An address without a row gives nullptr, which callers check before they dereference.
const SimJson* rowOf(const SimJson& report, const std::string& address)
{
    for (const SimJson& row : report["pdus"])
        if (row["address"] == address)
            return &row;
    return nullptr;
}

// Three PDUs: one to upgrade, one already current, one that refuses every login.
TEST(RunRecord, JournalAndReportOfAnUpgrade)
{
    SimFleetOptions options;
    options.fleet = SimJson{
        {"devices",
         {device("127.0.0.10", "3.1.1"), device("127.0.0.11", "3.2.0"),
          device("127.0.0.12", "3.1.1",
                 {{"faults", {{"refuseLogin", SimJson::array({"ssh", "ftps", "web"})}}}})}}};
    SimFleet sim(options);
    EndStateAudit audit(sim, {"127.0.0.10", "127.0.0.11", "127.0.0.12"});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");

    const ProcessResult r = runTool(
        dir.path(), {"--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword, "--report",
                     "run.json", "--addr", "127.0.0.10", "127.0.0.11", "127.0.0.12"});
    // One failed PDU is enough for status 1, although the other two pass.
    EXPECT_EQ(r.status, 1) << r.out;

    const SimJson report = SimJson::parse(readFile(dir.path() / "run.json"));
    ASSERT_EQ(report["pdus"].size(), 3u) << report.dump(2);
    const SimJson* upgraded = rowOf(report, "127.0.0.10");
    const SimJson* current = rowOf(report, "127.0.0.11");
    const SimJson* refused = rowOf(report, "127.0.0.12");
    ASSERT_TRUE(upgraded && current && refused) << report.dump(2);
    EXPECT_EQ((*upgraded)["verdict"], "passed");
    EXPECT_EQ((*upgraded)["versionsBefore"], SimJson::array({"3.1.1"}));
    EXPECT_EQ((*upgraded)["versionsAfter"], SimJson::array({"3.2.0"}));
    EXPECT_EQ((*upgraded)["restored"], true);
    // A PDU that already has the requested version counts as passed, which is why the journal's
    // last line must say 2 passed and 1 failed.
    EXPECT_EQ((*current)["verdict"], "passed");
    EXPECT_EQ((*refused)["verdict"], "failed");
    EXPECT_EQ((*refused)["failureClass"], "login_refused") << refused->dump(2);
    EXPECT_FALSE((*refused)["failure"].get<std::string>().empty());
    JobEffect effect;
    effect.firmware = "3.2.0";
    for (const char* address : {"127.0.0.10", "127.0.0.11"})
        for (const std::string& fault : audit.check(address, true, effect))
            ADD_FAILURE() << fault;

    const std::vector<fs::path> journals = journalsIn(dir.path());
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ((*upgraded)["journal"], fs::relative(journals[0], dir.path()).string());
    // The keyword struct is required here, because the function stat hides the type of the same
    // name.
    struct stat file
    {};
    struct stat folder
    {};
    ASSERT_EQ(stat(journals[0].c_str(), &file), 0);
    ASSERT_EQ(stat((dir.path() / "ostrel-runs").c_str(), &folder), 0);
    // The mask drops the file type bits and leaves the permissions. Only the owner may have
    // access, and the folder needs the execute bit as well so that the owner can enter it.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const std::string journalText = readFile(journals[0]);
    // The password was on the tool's command line, so this catches a journal that copies its
    // arguments word for word.
    EXPECT_EQ(journalText.find(kPassword), std::string::npos);
    const std::vector<SimJson> lines = journalLines(journals[0]);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines.front()["event"], "run-start");
    EXPECT_EQ(lines.front()["operation"], "upgrade");
    EXPECT_EQ(lines.front()["parameters"]["version"], "3.2.0");
    EXPECT_EQ(lines.back()["event"], "run-end");
    EXPECT_EQ(lines.back()["passed"], 2);
    EXPECT_EQ(lines.back()["failed"], 1);
    // Reduces the journal to one PDU's events, since lines of the other PDUs may stand in between.
    // A line with event step and step upload becomes "step:upload"; lines without an address, such
    // as run-start, fall out through the empty default.
    std::vector<std::string> ofUpgraded;
    for (const SimJson& line : lines)
        if (line.value("address", "") == "127.0.0.10")
            ofUpgraded.push_back(
                line["event"].get<std::string>() +
                (line.contains("step") ? ":" + line["step"].get<std::string>() : ""));
    ASSERT_GE(ofUpgraded.size(), 3u);
    // Only the first and last events have a fixed place. Those in between are checked for
    // presence, not for order.
    EXPECT_EQ(ofUpgraded.front(), "job-start");
    EXPECT_EQ(ofUpgraded.back(), "verdict");
    for (const char* expected : {"found", "plan", "step:upload", "step:install", "step:restore"})
        EXPECT_NE(std::find(ofUpgraded.begin(), ofUpgraded.end(), expected), ofUpgraded.end())
            << expected;
}

// A run killed between the installation before the reformat and the reformat: its
// journal reads back line by line, and resuming from it alone (the pending-reformat file
// is gone, as on another machine) does the reformat and puts the web API back off.
TEST(RunRecord, ResumeAfterAKillFinishesThePendingReformat)
{
    SimFleetOptions options;
    options.fleet = SimJson{{"devices",
                             {device("127.0.0.10", "3.0.5", {{"restApi", false}}),
                              device("127.0.0.11", "3.1.1", {{"restApi", false}})}}};
    SimFleet sim(options);
    EndStateAudit audit(sim, {"127.0.0.10", "127.0.0.11"});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    const std::string script =
        "setsid " + std::string(OSTREL_TOOL_PATH) +
        " --nogui --fwversion 3.2.0 --user admin --pass " + kPassword +
        " --addr 127.0.0.10 127.0.0.11 > out.txt 2>&1 & tool=$!\n"
        "for i in $(seq 1 3000); do grep -qs '\"address\":\"127.0.0.10\".*\"step\":"
        "\"install\"' ostrel-runs/*.jsonl && break; sleep 0.02; done\n"
        "kill -KILL -- -$tool\nwait $tool\necho \"exit=$?\"\n";
    ProcessOptions o;
    o.workDir = dir.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 120s;
    const ProcessResult killed = runProcess({"/bin/bash", "-c", script}, o);
    // 137 is 128 plus signal 9, which shows that the tool was killed and had not ended by itself
    // before.
    ASSERT_NE(killed.out.find("exit=137"), std::string::npos) << killed.out;
    // The simulated PDU can still be installing when the tool dies, so the resume waits until the
    // new firmware is in place.
    ASSERT_TRUE(sim.waitForState("127.0.0.10", [](const SimJson& state) {
        return state["chain"][0]["firmware"] == "3.2.0";
    }));
    const std::vector<fs::path> journals = journalsIn(dir.path());
    ASSERT_EQ(journals.size(), 1u);
    const std::string text = readFile(journals[0]);
    std::istringstream lines(text);
    std::size_t whole = 0;
    for (std::string line; std::getline(lines, line);) {
        // End of file together with a missing final line break means that this last line is
        // incomplete. It is left out of both the parsing check and the count.
        if (lines.eof() && text.back() != '\n')
            break; // the write the kill cut short
        // With exceptions turned off, a bad line comes back as a discarded value, so the failure
        // can show the line itself.
        EXPECT_FALSE(SimJson::parse(line, nullptr, false).is_discarded()) << line;
        ++whole;
    }
    EXPECT_GE(whole, 4u) << text;
    fs::remove(dir.path() / "ostrel_pending_reformat");

    // Gives no --addr, because a resume takes its addresses from the journal.
    const ProcessResult resumed =
        runTool(dir.path(), {"--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword,
                             "--resume", fs::relative(journals[0], dir.path()).string()});
    EXPECT_EQ(resumed.status, 0) << resumed.out;
    EXPECT_NE(resumed.out.find("Upgrade of PDU 127.0.0.10      : Passed"), std::string::npos)
        << resumed.out;
    // The fleet lives through both runs, so this counts the reformats of the killed and the
    // resumed run together. Exactly one means it was neither left out nor repeated.
    std::size_t mkfs = 0;
    for (const SimJson& e : sim.journal("127.0.0.10", "ssh"))
        mkfs += e.value("event", "") == "mkfs" ? 1 : 0;
    EXPECT_EQ(mkfs, 1u);
    JobEffect effect;
    effect.firmware = "3.2.0";
    for (const std::string& fault : audit.check("127.0.0.10", true, effect))
        ADD_FAILURE() << fault;
    for (const char* address : {"127.0.0.10", "127.0.0.11"})
        EXPECT_EQ(sim.state(address)["restApi"], false) << address;
}

// A resume that does not fit the journal is refused before any PDU is touched.
TEST(RunRecord, ResumeRefusesAJournalOfAnotherRequest)
{
    TempDir dir;
    const std::string journal =
        R"({"time":"t","event":"run-start","operation":"upgrade","parameters":{"version":)"
        R"("3.2.0"},"workers":5,"addresses":["127.0.0.10"]})"
        "\n"
        R"({"event":"job-start","address":"127.0.0.10"})"
        "\n";
    std::ofstream(dir.path() / "j.jsonl") << journal;
    std::ofstream(dir.path() / "ip.txt") << "127.0.0.99\n";
    std::ofstream(dir.path() / "conf.ini") << "[system]\n";
    const std::vector<std::string> login = {"--user", "admin", "--pass", kPassword};
    struct Case
    {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--fwversion", "3.1.9", "--resume", "j.jsonl"},
         "Error: the journal j.jsonl is of upgrade version=3.2.0, not of upgrade "
         "version=3.1.9"},
        {{"--conffile", "conf.ini", "--resume", "j.jsonl"},
         "Error: the journal j.jsonl is of upgrade version=3.2.0, not of putconf "
         "file=conf.ini"},
        {{"--resume", "j.jsonl"},
         "Error: --resume needs exactly one of --fwversion, --conffile, --nameconfig, "
         "--lbtconfig, the operation of the journal"},
        {{"--fwversion", "3.2.0", "--resume", "j.jsonl", "--addr", "127.0.0.10"},
         "Error: --resume takes its addresses from the journal; leave out --addr"},
        {{"--fwversion", "3.2.0", "--resume", "missing.jsonl"},
         "Error: the journal missing.jsonl cannot be resumed: it cannot be read"},
        {{"--fwversion", "3.2.0", "--report", "run.txt"},
         "Error: the report run.txt must be named *.json or *.csv"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), login.begin(), login.end());
        const ProcessResult r = runTool(dir.path(), args);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Upgrading PDU"), std::string::npos) << r.out;
        EXPECT_EQ(readFile(dir.path() / "ip.txt"), "127.0.0.99\n");
    }
}

} // namespace
} // namespace ostrel::test
