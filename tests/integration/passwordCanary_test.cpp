// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Where the operator's password may turn up while the real program works on a simulated
// PDU and after it: a distinctive password is given on the command line or typed at the
// prompt, and while the job runs the program and every process it starts are looked at
// as another process of the same user could (arguments, environment, status, whether
// their memory is open); afterwards every file the run left in its working folder, its
// standard output and its standard error are searched. The password must turn up
// nowhere.

#include "support/processPeek.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kAddress = "127.0.0.10";
constexpr const char* kCanary = "Canary-Pw-7Qxz93";

// How the password reaches the program.
enum class Way {
    CommandLine, // the dashed options with --pass
    Prompt,      // the batch command without its password word, answered on standard input
    File,        // the dashed options with --pass-file, an owner-only file outside the folder
};

struct Job
{
    const char* name;
    Args dashed;         // the job's dashed options, before --user and --pass
    Args batch;          // the batch command up to its user word
    std::string answers; // standard input of the prompt form after the password line
    std::map<std::string, std::string> files;
    bool needsRelease = false;
    std::function<bool(const SimJson&)> done; // the PDU holds the job's effect
};

const std::string kConf = "[system]\nname=canary\n";

const std::vector<Job>& jobs()
{
    static const std::vector<Job> kJobs = {
        {"Upgrade",
         {"--fwversion", "3.2.0"},
         {"upgrade", "3.2.0", "admin"},
         "",
         {},
         true,
         [](const SimJson& s) { return s["chain"][0]["firmware"] == "3.2.0"; }},
        {"PutConf",
         {"--conffile", "conf.ini"},
         {"putconf", "conf.ini", "admin"},
         "",
         {{"conf.ini", kConf}},
         false,
         [](const SimJson& s) { return s["appliedConf"] == kConf; }},
        {"NameCfg",
         {"--nameconfig", "names.csv", "All_Off"},
         {"namecfg", "names.csv", "admin"},
         "All_Off\n",
         {{"names.csv", "NAME,rack-a\n3,web server\n"}},
         false,
         [](const SimJson& s) { return s["chain"][0]["name"] == "rack-a"; }},
    };
    return kJobs;
}

struct CanaryCase
{
    const Job* job;
    Way way;
};

std::string caseName(const CanaryCase& c)
{
    const char* way = c.way == Way::CommandLine ? "_CommandLine"
                      : c.way == Way::Prompt    ? "_Prompt"
                                                : "_File";
    return std::string(c.job->name) + way;
}

void PrintTo(const CanaryCase& c, std::ostream* os)
{
    *os << caseName(c);
}

std::vector<CanaryCase> cases()
{
    std::vector<CanaryCase> all;
    for (const Job& job : jobs())
        for (Way way : {Way::CommandLine, Way::Prompt, Way::File})
            all.push_back({&job, way});
    return all;
}

// The program started with its standard streams on files, so that nothing it writes is
// held up and all of it can be searched afterwards.
class RunningProgram
{
public:
    RunningProgram(const Args& argv, const fs::path& workDir, const fs::path& streams,
                   const std::string& input, std::map<std::string, std::string> env)
    {
        writeFile(streams / "stdin", input);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('='))))
                environment.push_back(entry);
        }
        for (const auto& [name, value] : env)
            environment.push_back(name + "=" + value);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, (streams / "stdin").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (streams / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (streams / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        std::vector<char*> args = pointers(argv);
        std::vector<char*> envp = pointers(environment);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProgram()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    int pid() const { return m_pid; }
    // The exit status once the program has ended (and been reaped).
    std::optional<int> ended()
    {
        int raw = 0;
        if (!m_status && m_pid > 0 && waitpid(m_pid, &raw, WNOHANG) == m_pid)
            m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return m_status;
    }

private:
    static std::vector<char*> pointers(const std::vector<std::string>& texts)
    {
        std::vector<char*> p;
        for (const std::string& t : texts)
            p.push_back(const_cast<char*>(t.c_str()));
        p.push_back(nullptr);
        return p;
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// What the looks at the running processes found.
struct Looks
{
    std::size_t rounds = 0;
    // The program's own arguments showing the password before it first showed them
    // masked: the time from its start to its parsing of them, which no program can close.
    std::size_t beforeMasking = 0;
    bool masked = false;
    std::chrono::steady_clock::duration untilMasked{}; // from the start to the first masked look
    std::vector<std::string> hits; // "<pid> <file>" for each look that showed the password
    // Per process (its pid and start time, since a pid is used again once its process has
    // ended), each look.
    std::map<std::pair<int, std::string>, std::vector<bool>> memoryOpen;
    std::set<int> workers;
};

bool holdsCanary(const std::optional<std::string>& text)
{
    return text && text->find(kCanary) != std::string::npos;
}

// The process's start time (field 22 of /proc/PID/stat, after the parenthesised name);
// empty when it cannot be read.
std::string startTime(int pid)
{
    const std::optional<std::string> stat = procFile(pid, "stat");
    const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos)
        return "";
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number)
        if (number == 22)
            return field;
    return "";
}

void lookAt(int pid, bool isProgram, Way way, std::chrono::steady_clock::time_point started,
            Looks& looks)
{
    const std::optional<std::string> cmdline = procFile(pid, "cmdline");
    if (!cmdline)
        return;
    const bool worker = cmdline->find("--ostrel-worker") != std::string::npos;
    if (worker)
        looks.workers.insert(pid);
    if (holdsCanary(cmdline)) {
        if (isProgram && way == Way::CommandLine && !looks.masked)
            ++looks.beforeMasking;
        else
            looks.hits.push_back(std::to_string(pid) + " cmdline");
    } else if (isProgram && !looks.masked && cmdline->find("********") != std::string::npos) {
        looks.masked = true;
        looks.untilMasked = std::chrono::steady_clock::now() - started;
    }
    for (const char* file : {"environ", "status"})
        if (holdsCanary(procFile(pid, file)))
            looks.hits.push_back(std::to_string(pid) + " " + file);
    // Before its exec a child is still a copy of this test; after it, this program. A
    // process that is ending has given up its memory and is closed to anyone: only a look
    // after which it still has its memory (its arguments still read) counts.
    if (!isProgram && !worker)
        return;
    const bool open = memoryReadableBySameUser(pid);
    const std::optional<std::string> after = procFile(pid, "cmdline");
    const std::string since = startTime(pid);
    if (!isZombie(pid) && after && !after->empty() && !since.empty())
        looks.memoryOpen[{pid, since}].push_back(open);
}

// Every file below the folder whose bytes hold the password.
std::vector<std::string> filesHolding(const fs::path& folder, std::size_t& searched)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        ++searched;
        if (readFile(entry.path()).find(kCanary) != std::string::npos)
            found.push_back(fs::relative(entry.path(), folder).string());
    }
    return found;
}

class PasswordCanary : public ::testing::TestWithParam<CanaryCase>
{
protected:
    void SetUp() override
    {
        // Everything there is to switch on and put back, and a reboot for each job.
        SimJson device = {{"address", kAddress},
                          {"user", "admin"},
                          {"password", kCanary},
                          {"https", true},
                          {"restApi", false},
                          {"outletControl", false},
                          {"snmp", {{"v1v2c", false}}},
                          {"reboot", {{"seconds", 40}}},
                          {"chain", {{{"firmware", "3.1.1"}}}}};
        SimFleetOptions options;
        options.fleet = SimJson::array({device});
        options.timeScale = "0.05";
        m_sim = std::make_unique<SimFleet>(options);
        const Job& job = *GetParam().job;
        for (const auto& [name, text] : job.files)
            writeFile(m_work.path() / name, text);
        if (job.needsRelease) {
            ASSERT_EQ(writeReleaseImage(m_work.path(), "3.2.0"), "");
        }
        ProcessOptions o;
        o.workDir = m_work.path();
        const ProcessResult added = runProcess({OSTREL_TOOL_PATH, "--nogui", "add", kAddress}, o);
        ASSERT_EQ(added.status, 0) << added.out;
    }

    // The program's arguments and standard input for the case.
    std::pair<Args, std::string> invocation() const
    {
        const Job& job = *GetParam().job;
        Args argv{OSTREL_TOOL_PATH, "--nogui"};
        if (GetParam().way == Way::CommandLine) {
            argv.insert(argv.end(), job.dashed.begin(), job.dashed.end());
            argv.insert(argv.end(), {"--user", "admin", "--pass", kCanary, "--debug"});
            return {argv, ""};
        }
        if (GetParam().way == Way::File) {
            const fs::path file = m_streams.path() / "password";
            std::ofstream(file) << kCanary << "\n";
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            argv.insert(argv.end(), job.dashed.begin(), job.dashed.end());
            argv.insert(argv.end(), {"--user", "admin", "--pass-file", file.string(), "--debug"});
            return {argv, ""};
        }
        argv.insert(argv.end(), job.batch.begin(), job.batch.end());
        return {argv, std::string(kCanary) + "\n" + job.answers};
    }

    TempDir m_work;    // the run's working folder
    TempDir m_streams; // its standard streams, kept apart so the folder holds only its own files
    std::unique_ptr<SimFleet> m_sim;
};

TEST_P(PasswordCanary, TurnsUpNowhere)
{
    const auto [argv, input] = invocation();
    // A sanitizer build's leak check makes the process dumpable again at its exit, so that
    // its tracer may attach; this test is about the running program.
    const std::map<std::string, std::string> env{{"OSTREL_TIME_SCALE", "0.05"},
                                                 {"ASAN_OPTIONS", "detect_leaks=0"}};
    std::unique_ptr<RunningProgram> program;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(runWithoutPtrace([&, &argv = argv, &input = input] {
        program =
            std::make_unique<RunningProgram>(argv, m_work.path(), m_streams.path(), input, env);
    })) << "cannot drop CAP_SYS_PTRACE";
    ASSERT_GT(program->pid(), 0);

    Looks looks;
    const auto limit = std::chrono::steady_clock::now() + 240s;
    while (!program->ended() && std::chrono::steady_clock::now() < limit) {
        ++looks.rounds;
        lookAt(program->pid(), true, GetParam().way, started, looks);
        for (int child : descendantsOf(program->pid()))
            lookAt(child, false, GetParam().way, started, looks);
        std::this_thread::sleep_for(1ms);
    }
    const std::string out = readFile(m_streams.path() / "stdout");
    const std::string err = readFile(m_streams.path() / "stderr");
    ASSERT_EQ(program->ended(), std::optional<int>(0)) << out << err;
    EXPECT_TRUE(GetParam().job->done(m_sim->state(kAddress))) << out;

    EXPECT_TRUE(looks.hits.empty()) << ::testing::PrintToString(looks.hits);
    EXPECT_GT(looks.workers.size(), 0u) << "no worker was looked at in " << looks.rounds;
    if (GetParam().way == Way::CommandLine)
        EXPECT_TRUE(looks.masked) << "the arguments were never seen masked";
    else
        EXPECT_EQ(looks.beforeMasking, 0u);
    // Dumpable at most from the exec to the first step of main, before any password is
    // read (the command line's is the exception above); never again after that.
    std::size_t closedWorkers = 0;
    std::vector<bool> programOpen;
    for (const auto& [process, open] : looks.memoryOpen) {
        const auto closed = std::find(open.begin(), open.end(), false);
        EXPECT_EQ(std::find(closed, open.end(), true), open.end()) << "process " << process.first;
        if (process.first == program->pid())
            programOpen = open;
        else
            closedWorkers += closed != open.end() ? 1 : 0;
    }
    EXPECT_NE(std::find(programOpen.begin(), programOpen.end(), false), programOpen.end())
        << "the program's memory was open at every look";
    EXPECT_GT(closedWorkers, 0u) << "no worker was seen with its memory closed";

    std::size_t searched = 0;
    EXPECT_TRUE(filesHolding(m_work.path(), searched).empty())
        << ::testing::PrintToString(filesHolding(m_work.path(), searched));
    EXPECT_TRUE(fs::exists(m_work.path() / "ostrel-upgrade-tool-log.txt"));
    EXPECT_EQ(out.find(kCanary), std::string::npos) << out;
    EXPECT_EQ(err.find(kCanary), std::string::npos) << err;
    std::cout << caseName(GetParam()) << ": " << looks.rounds << " rounds of looks, "
              << looks.workers.size() << " workers, " << searched << " files searched, "
              << looks.beforeMasking << " looks before the arguments were masked ("
              << std::chrono::duration_cast<std::chrono::milliseconds>(looks.untilMasked).count()
              << " ms after the start)\n";
}

INSTANTIATE_TEST_SUITE_P(Ways, PasswordCanary, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return caseName(info.param); });

} // namespace
} // namespace ostrel::test
