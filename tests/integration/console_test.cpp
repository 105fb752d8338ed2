// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The operator's console through the real executable against simulated PDUs: the concise
// view and its file of the whole output, the progress line on and off a terminal, the
// recap and the command it offers to resume, the per-PDU transcripts and the exit statuses
// of --outcome-exit.

#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/standardJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPassword = "Pw-console-7k";

SimJson device(const std::string& address, const std::string& firmware,
               const SimJson& extra = SimJson::object())
{
    return simPdu(address, firmware, kPassword, extra);
}

SimJson refusingLogins(const std::string& address)
{
    return device(address, "3.1.1",
                  {{"faults", {{"refuseLogin", SimJson::array({"ssh", "ftps", "web"})}}}});
}

std::unique_ptr<SimFleet> fleetOf(std::vector<SimJson> devices)
{
    SimFleetOptions options;
    options.fleet = SimJson{{"devices", devices}};
    return std::make_unique<SimFleet>(options);
}

ProcessOptions toolOptions(const fs::path& dir)
{
    ProcessOptions o;
    o.workDir = dir;
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    o.timeout = 180s;
    return o;
}

std::vector<std::string> upgradeArgs(const std::vector<std::string>& addresses,
                                     const std::vector<std::string>& extra)
{
    std::vector<std::string> args{OSTREL_TOOL_PATH, "--nogui", "--fwversion",
                                  "3.2.0",          "--user",  "admin",
                                  "--pass",         kPassword, "--no-progress"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.emplace_back("--addr");
    args.insert(args.end(), addresses.begin(), addresses.end());
    return args;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The console's time stamps and the times that lines quote, as one mark; and the lengths of
// the web bodies, which carry random session numbers.
std::string maskedTimes(const std::string& text)
{
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)");
    static const std::regex took(R"(Total Time [0-9:.]+)");
    static const std::regex length(R"(Content-Length: \d+)");
    const std::string times =
        std::regex_replace(std::regex_replace(text, stamp, "<time>"), took, "Total Time <t>");
    return std::regex_replace(times, length, "Content-Length: <n>");
}

// The standard output without the start banner's two lines.
std::string withoutBanner(const std::string& out)
{
    std::size_t at = 0;
    for (int line = 0; line < 2 && at != std::string::npos; ++line)
        at = out.find('\n', at) + 1;
    return out.substr(at);
}

// The milestones the concise view showed for the address, in order.
std::vector<std::string> milestonesOf(const std::string& out, const std::string& address)
{
    static const std::regex line(R"(^(\S+) +\d+\.\d s  (.*)$)");
    std::vector<std::string> found;
    std::smatch m;
    for (const std::string& text : linesOf(out))
        if (std::regex_match(text, m, line) && m[1] == address)
            found.push_back(m[2]);
    return found;
}

const std::vector<std::string> kUpgraded = {"started",
                                            "plan: 3.2.0",
                                            "upload done (3.2.0)",
                                            "installing (3.2.0)",
                                            "rebooting",
                                            "back at release 3.2.0",
                                            "restored",
                                            "verdict: passed"};

fs::path fullFileNamedIn(const fs::path& dir, const std::string& out)
{
    static const std::regex named(R"(Full console output: (ostrel-runs/\S+-console\.log))");
    std::smatch m;
    return std::regex_search(out, m, named) ? dir / m[1].str() : fs::path();
}

// A standard output line that the concise view may show: its own lines, an error line of
// the address, the summary, the run's stop lines and the recap.
bool conciseLine(const std::string& line, const std::string& address)
{
    static const std::regex own(R"(^\S+ +\d+\.\d s  .*$|^Full console output: .*$)");
    static const std::regex outcome(
        R"(^(=+|Summary|Number of PDUs to Upgrade \d+|Passed \d+|Failed \d+|Failed PDUs:|)"
        R"(\t\S+|Interrupted: .*|Not started, the run is stopping: \S+|Recap:|  .*)$)");
    const bool errorOfPdu = line.rfind("<time>: " + address + ": ", 0) == 0;
    return std::regex_match(line, own) || std::regex_match(line, outcome) || errorOfPdu;
}

struct Scenario
{
    const char* name;
    std::vector<SimJson> fleet;
    std::vector<std::string> milestones; // of 127.0.0.10
    int outcomeExit;                     // with --outcome-exit
    int defaultExit;                     // without; -1: the scenario has no default run
    const char* recapLine;               // a line the recap holds
    bool errors;                         // error lines of the PDU reach the console
};

void PrintTo(const Scenario& c, std::ostream* os)
{
    *os << c.name;
}

class ConciseView : public ::testing::TestWithParam<Scenario>
{};

// The concise standard output holds exactly the expected milestones and only lines the view
// shows; the file it names is what a run without the view prints.
TEST_P(ConciseView, ShowsTheMilestonesAndKeepsTheWholeOutputInItsFile)
{
    const Scenario& c = GetParam();
    const auto sim = fleetOf(c.fleet);
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    const ProcessResult r = runProcess(upgradeArgs({"127.0.0.10"}, {"--concise", "--outcome-exit"}),
                                       toolOptions(dir.path()));
    EXPECT_EQ(r.status, c.outcomeExit) << r.out << r.err;
    const std::string shown = maskedTimes(withoutBanner(r.out));
    EXPECT_EQ(shown.rfind("Full console output: ostrel-runs/", 0), 0u) << shown;
    EXPECT_EQ(milestonesOf(shown, "127.0.0.10"), c.milestones) << shown;
    bool errorShown = false;
    for (const std::string& line : linesOf(shown)) {
        EXPECT_TRUE(conciseLine(line, "127.0.0.10")) << line;
        errorShown = errorShown || line.rfind("<time>: 127.0.0.10: ", 0) == 0;
    }
    EXPECT_EQ(errorShown, c.errors) << shown;
    EXPECT_NE(shown.find("\nSummary\n"), std::string::npos) << shown;
    EXPECT_LT(shown.find("\nSummary\n"), shown.find("\nRecap:\n")) << shown;
    EXPECT_NE(shown.find(c.recapLine), std::string::npos) << shown;

    const fs::path full = fullFileNamedIn(dir.path(), r.out);
    ASSERT_FALSE(full.empty()) << r.out;
    struct stat info
    {};
    ASSERT_EQ(stat(full.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    if (c.defaultExit < 0)
        return;
    TempDir plain;
    ASSERT_EQ(writeReleaseImage(plain.path(), "3.2.0"), "");
    const ProcessResult d = runProcess(upgradeArgs({"127.0.0.10"}, {}), toolOptions(plain.path()));
    EXPECT_EQ(d.status, c.defaultExit);
    EXPECT_EQ(maskedTimes(readFile(full)), maskedTimes(withoutBanner(d.out)));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ConciseView,
    ::testing::Values(
        Scenario{"Passed",
                 {device("127.0.0.10", "3.1.1")},
                 kUpgraded,
                 0,
                 -1,
                 "  1 changed, 0 already current (not necessary), 0 unreachable, 0 failed for "
                 "another cause, 0 not run",
                 false},
        Scenario{"FailedAtLogin",
                 {refusingLogins("127.0.0.10")},
                 {"started", "verdict: failed (login_refused)"},
                 1,
                 1,
                 "  127.0.0.10      failed, login_refused: ",
                 true},
        Scenario{"Unreachable",
                 {device("127.0.0.11", "3.1.1")},
                 {"started", "verdict: failed (unreachable)"},
                 3,
                 1,
                 "  127.0.0.10      failed, unreachable: ",
                 true},
        Scenario{"NotNecessary",
                 {device("127.0.0.10", "3.2.0")},
                 {"started", "plan: nothing to do, already at the release", "restored",
                  "verdict: passed"},
                 0,
                 0,
                 "  0 changed, 1 already current (not necessary), 0 unreachable",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// An interrupt once the first of two PDUs (one at a time) has started: the first finishes,
// the second is not started, and --outcome-exit says interrupted.
TEST(ConciseView, InterruptedRun)
{
    const auto sim = fleetOf({device("127.0.0.10", "3.1.1"), device("127.0.0.11", "3.1.1")});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    std::string command;
    for (const std::string& word : upgradeArgs({"127.0.0.10", "127.0.0.11"},
                                               {"--concise", "--outcome-exit", "--workers", "1"}))
        command += " '" + word + "'";
    const std::string script = command +
                               " > out.txt 2>err.txt & tool=$!\n"
                               "for i in $(seq 1 1200); do grep -q '^127.0.0.10 .* started' "
                               "out.txt && break; sleep 0.05; done\n"
                               "kill -INT $tool; wait $tool; echo \"exit=$?\"\n";
    const ProcessResult r = runProcess({"/bin/bash", "-c", script}, toolOptions(dir.path()));
    const std::string out = maskedTimes(withoutBanner(readFile(dir.path() / "out.txt")));
    EXPECT_NE(r.out.find("exit=4"), std::string::npos) << r.out << out;
    EXPECT_EQ(milestonesOf(out, "127.0.0.10"), kUpgraded) << out;
    EXPECT_TRUE(milestonesOf(out, "127.0.0.11").empty()) << out;
    for (const std::string& line : linesOf(out))
        EXPECT_TRUE(conciseLine(line, "127.0.0.10")) << line;
    for (const char* expected : {"\nInterrupted: no further PDU is started",
                                 "\nNot started, the run is stopping: 127.0.0.11\n",
                                 "\n  127.0.0.11      not run: the run was interrupted first\n",
                                 "not run\n  Journal: ostrel-runs/"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_EQ(sim->state("127.0.0.11")["chain"][0]["firmware"], "3.1.1");
}

// The recap of a run in which one PDU refused the login offers a command; run as printed
// once the PDU takes the login again, it works on that PDU alone and upgrades it.
TEST(Recap, ItsResumeCommandContinuesTheRun)
{
    const auto sim = fleetOf({device("127.0.0.10", "3.1.1"), refusingLogins("127.0.0.11")});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    const ProcessResult r =
        runProcess(upgradeArgs({"127.0.0.10", "127.0.0.11"}, {}), toolOptions(dir.path()));
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Recap:"), std::string::npos) << "the standard output stays as it was";
    const std::size_t recap = r.err.find("Recap:\n");
    ASSERT_NE(recap, std::string::npos) << r.err;
    const std::vector<std::string> lines = linesOf(r.err.substr(recap));
    ASSERT_GE(lines.size(), 6u) << r.err;
    EXPECT_EQ(lines[1].rfind("  127.0.0.11      failed, login_refused: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "  1 changed, 0 already current (not necessary), 0 unreachable, 1 failed "
                        "for another cause, 0 not run");
    EXPECT_EQ(lines[3].rfind("  Journal: ostrel-runs/", 0), 0u) << lines[3];
    const std::string prefix = "  Resume with: ";
    ASSERT_EQ(lines[4].rfind(prefix, 0), 0u) << lines[4];
    const std::string resume = lines[4].substr(prefix.size());
    EXPECT_EQ(resume.find(kPassword), std::string::npos) << resume;
    EXPECT_NE(resume.find(" --resume ostrel-runs/"), std::string::npos) << resume;
    EXPECT_NE(lines[5].find("OSTREL_PASSWORD"), std::string::npos) << lines[5];

    const std::size_t contactsOfThePassed = sim->journal("127.0.0.10").size();
    sim->patch("127.0.0.11", {{"faults", {{"refuseLogin", SimJson::array()}}}});
    ProcessOptions again = toolOptions(dir.path());
    again.env["OSTREL_PASSWORD"] = kPassword;
    const ProcessResult resumed = runProcess({"/bin/sh", "-c", resume}, again);
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("Number of PDUs to Upgrade 1\n"), std::string::npos) << resumed.out;
    EXPECT_EQ(sim->state("127.0.0.11")["chain"][0]["firmware"], "3.2.0");
    EXPECT_EQ(sim->journal("127.0.0.10").size(), contactsOfThePassed);
}

// Every PDU's lines in a file of its own in the run's folder, named in its report row,
// private, without the password, ending with its verdict.
TEST(Transcripts, OnePerPduWithoutASecret)
{
    const auto sim = fleetOf({device("127.0.0.10", "3.1.1"), refusingLogins("127.0.0.11")});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    const ProcessResult r =
        runProcess(upgradeArgs({"127.0.0.10", "127.0.0.11"}, {"--debug", "--report", "run.json"}),
                   toolOptions(dir.path()));
    ASSERT_EQ(r.status, 1) << r.out;
    const SimJson report = SimJson::parse(readFile(dir.path() / "run.json"));
    ASSERT_EQ(report["pdus"].size(), 2u);
    for (const SimJson& row : report["pdus"]) {
        const std::string address = row["address"];
        const fs::path file = dir.path() / row["transcript"].get<std::string>();
        EXPECT_EQ(file.filename(), address + ".log");
        EXPECT_EQ(fs::path(row["journal"].get<std::string>()).replace_extension(),
                  fs::relative(file.parent_path(), dir.path()));
        struct stat info
        {};
        ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        const std::string text = readFile(file);
        EXPECT_EQ(text.find(kPassword), std::string::npos) << file;
        const std::string other = address == "127.0.0.10" ? "127.0.0.11" : "127.0.0.10";
        EXPECT_EQ(text.find(other), std::string::npos) << file << " holds the other PDU's lines";
        const bool passed = row["verdict"] == "passed";
        const std::string verdict =
            "Upgrade of PDU " + address + "      : " + (passed ? "Passed" : "Failed") + "\n";
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), verdict.size())), verdict);
        if (passed) {
            EXPECT_NE(text.find("[http " + address + "] > POST"), std::string::npos) << text;
        }
        EXPECT_NE(text.find(address + ": DEBUG: "), std::string::npos) << text;
    }
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
}

// The progress line: redrawn on a terminal (coloured unless NO_COLOR), plain lines on a dumb
// terminal or off a terminal, nothing with --no-progress. One PDU upgrades, one fails at once.
struct ProgressCase
{
    const char* name;
    bool terminal;
    std::map<std::string, std::string> env;
    bool noProgress;
    const char* expected;  // a text the standard error holds
    const char* forbidden; // and one it never holds
};

void PrintTo(const ProgressCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgressLine : public ::testing::TestWithParam<ProgressCase>
{};

TEST_P(ProgressLine, IsDrawnAsTheTerminalAllows)
{
    const ProgressCase& c = GetParam();
    const auto sim = fleetOf({device("127.0.0.10", "3.1.1"), refusingLogins("127.0.0.11")});
    TempDir dir;
    ASSERT_EQ(writeReleaseImage(dir.path(), "3.2.0"), "");
    std::vector<std::string> args = upgradeArgs({"127.0.0.10", "127.0.0.11"}, {});
    args.erase(std::find(args.begin(), args.end(), "--no-progress"));
    if (c.noProgress)
        args.emplace_back("--no-progress");
    ProcessOptions o = toolOptions(dir.path());
    o.env.insert(c.env.begin(), c.env.end());
    o.unsetEnv.push_back("NO_COLOR");
    std::string err;
    if (c.terminal) {
        std::string command;
        for (const std::string& word : args)
            command += " '" + word + "'";
        // script puts standard error on a terminal of its own; standard output goes to a file.
        const ProcessResult r =
            runProcess({"/usr/bin/script", "-qec", command + " > out.txt", "/dev/null"}, o);
        err = r.out;
    } else {
        err = runProcess(args, o).err;
    }
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_EQ(err.find(c.forbidden), std::string::npos) << err;
    EXPECT_EQ(sim->state("127.0.0.10")["chain"][0]["firmware"], "3.2.0");
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ProgressLine,
    ::testing::Values(
        ProgressCase{"Terminal",
                     true,
                     {{"TERM", "xterm"}},
                     false,
                     "\r\x1b[K2 PDUs: 1 done, 1 in flight, 0 waiting, \x1b[31m1 failed\x1b[0m | "
                     "127.0.0.10 ",
                     "Progress: "},
        ProgressCase{"TerminalWithoutColour",
                     true,
                     {{"TERM", "xterm"}, {"NO_COLOR", "1"}},
                     false,
                     "\r\x1b[K2 PDUs: 1 done, 1 in flight, 0 waiting, 1 failed | 127.0.0.10 ",
                     "\x1b[31m"},
        ProgressCase{"DumbTerminal",
                     true,
                     {{"TERM", "dumb"}},
                     false,
                     "Progress: 2 PDUs: 1 done, 1 in flight, 0 waiting, 1 failed | 127.0.0.10 ",
                     "\x1b["},
        ProgressCase{"OffATerminal",
                     false,
                     {},
                     false,
                     "Progress: 2 PDUs: 1 done, 1 in flight, 0 waiting, 1 failed | 127.0.0.10 ",
                     "\x1b["},
        ProgressCase{"SwitchedOff", false, {}, true, "Recap:", "Progress: "}),
    [](const auto& info) { return std::string(info.param.name); });

// --outcome-exit before any PDU is worked on: refused. Without it the statuses stay.
TEST(OutcomeExit, RefusedBeforeRunning)
{
    struct Case
    {
        std::vector<std::string> extra;
        int status;
    };
    const Case cases[] = {
        {{"--outcome-exit", "--workers", "0"}, 5},
        {{"--workers", "0"}, 1},
        {{"--outcome-exit", "--canary"}, 5}, // a missing value: the parse itself fails
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ProcessResult r =
            runProcess(upgradeArgs({"127.0.0.10"}, c.extra), toolOptions(dir.path()));
        EXPECT_EQ(r.status, c.status) << c.extra.front() << "\n" << r.out;
    }
}

} // namespace
} // namespace ostrel::test
