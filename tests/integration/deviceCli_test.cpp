// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU command-line commands against the simulated PDU: what each operation answers
// and what it leaves on the device, in both variants, and the guarded form whose
// attempts run as child processes of the built tool.

#include "cli/externalSshLib.h"
#include "ostrel/clients/sshBackend.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "ostrel/interface/ostrelSshInterface.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using namespace std::chrono_literals;
using test::SimFleet;
using test::SimFleetOptions;
using test::SimJson;

// Calls the operations of ostrelSshInterface from the test process and compares three views of
// each: the returned status and value, the console lines, and the state and journal kept by the
// simulated PDU. Methods ending in _direct make a single attempt in this process, while the
// guarded form starts a worker process per attempt and forwards its lines. The fixture changes
// settings of the whole process, such as the current folder, the time scale and the print hooks,
// and puts most of them back at its end. Tests in one process must therefore run one after the
// other.
constexpr double kTimeScale = 0.05;
constexpr const char* kPassword = "pw-Zq8#kept-secret";

// Processes whose parent is this test process, but for `except`.
std::vector<int> childProcesses(int except)
{
    std::vector<int> children;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Folders of processes have purely numeric names in /proc; others such as "self" are
        // passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            name == std::to_string(except))
            continue;
        std::istringstream status(readFile(entry.path() / "status"));
        // The wanted line looks like "PPid:", a tab and a number. Position 5 is just past the
        // colon; from there blanks are skipped and the rest must equal this process's id.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0 &&
                line.substr(line.find_first_not_of(" \t", 5)) == self)
                children.push_back(std::stoi(name));
    }
    return children;
}

// The simulator gets the password that cli() uses by default, so logins succeed unless a test
// passes another one.
SimFleetOptions fleetOptions()
{
    SimFleetOptions o;
    o.password = kPassword;
    return o;
}

// A fresh working folder (trust store, ssh-debug.log), the small time scale, the built
// tool as the workers' program, and every console line collected.
class DeviceCli : public ::testing::Test
{
protected:
    DeviceCli() : m_old(fs::current_path()), m_sim(fleetOptions())
    {
        fs::current_path(m_dir.path());
        // Every scaled wait shrinks to a twentieth: 20 s become 1 s.
        timing::setScale(kTimeScale);
        worker::setWorkerExecutable(OSTREL_TOOL_PATH);
        utils::debugEnable(true);
        // The lock is needed because lines can come from another thread while the test counts
        // them, as in the test that watches running workers.
        auto collect = [this](const std::string& t) {
            std::lock_guard lock(m_linesLock);
            m_lines.push_back(t);
        };
        utils::set_print_Override(collect);
        lbt::set_print_Override(collect);
    }
    ~DeviceCli() override
    {
        // The hooks point to this object, so they are removed while its members still exist. The
        // old folder is restored here too, before m_dir is destroyed, so that the process does not
        // stand in a folder that is going away.
        utils::set_print_Override(nullptr);
        lbt::set_print_Override(nullptr);
        utils::debugEnable(false);
        timing::setScale(1.0);
        fs::current_path(m_old);
    }

    const std::string& address() const { return m_address; }
    // Building the interface does not log in yet; the login comes with the first operation, so a
    // test may still set faults after this call.
    ostrelSshInterface cli(Variant variant, const std::string& password = kPassword) const
    {
        return ostrelSshInterface(variant, m_address, "admin", password, false);
    }
    SimJson state() { return m_sim.state(m_address); }
    void faults(const SimJson& faults) { m_sim.patch(m_address, {{"faults", faults}}); }

    // Counts collected entries, not occurrences: a text found twice in one entry counts once, and
    // one entry may itself contain line ends.
    std::size_t linesWith(const std::string& part)
    {
        std::lock_guard lock(m_linesLock);
        std::size_t n = 0;
        for (const auto& l : m_lines)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // Without a key the event name alone decides. An entry that lacks the key is compared as an
    // empty string, so it does not match a given value.
    std::size_t sshEvents(const std::string& event, const std::string& key = "",
                          const std::string& value = "")
    {
        std::size_t n = 0;
        for (const auto& e : m_sim.journal(m_address, "ssh"))
            n += e.value("event", "") == event && (key.empty() || e.value(key, "") == value);
        return n;
    }
    // Child processes other than the simulator.
    std::vector<int> workers() { return childProcesses(m_sim.process().pid()); }
    // Waits until the device has come back from its n-th reboot.
    bool waitForUps(std::size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The count covers the whole journal since the simulator started, so callers pass a
        // running total: 1 after the first reboot, 2 after the second. The 10 seconds are real
        // time, not scaled.
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t ups = 0;
            for (const auto& e : m_sim.journal(m_address, "device"))
                ups += e.value("event", "") == "up";
            if (ups >= n)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Matches the full text of a command, so asking for "y" counts the confirmations and nothing
    // that merely contains the letter.
    std::size_t commandsSent(const std::string& command)
    {
        return sshEvents("command", "command", command);
    }

    fs::path m_old;
    test::TempDir m_dir;
    SimFleet m_sim;
    // Initialised from m_sim and therefore declared after it, since members are built in the order
    // of declaration.
    std::string m_address = m_sim.address();
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};

// Each test of this suite runs once per variant, with a simulator of its own each time, so the
// counts of one variant do not mix with those of the other.
class DeviceCliBoth : public DeviceCli, public ::testing::WithParamInterface<Variant>
{};

TEST_P(DeviceCliBoth, QuestionsAndSwitchesFollowTheDevice)
{
    auto ssh = cli(GetParam());
    EXPECT_EQ(ssh.isHttpsMode().status, 0);
    EXPECT_FALSE(ssh.isHttpsMode().value);
    // The mode is changed on the device behind the interface's back. The same object must now
    // answer true, which it could not do from a remembered answer.
    m_sim.patch(address(), {{"https", true}});
    const Result<bool> https = ssh.isHttpsMode();
    EXPECT_EQ(https.status, 0);
    EXPECT_TRUE(https.value);

    EXPECT_EQ(ssh.enableRestfulApi(), 0);
    EXPECT_TRUE(state()["restApi"].get<bool>());
    const Result<bool> on = ssh.isRestfulEnabled();
    EXPECT_EQ(on.status, 0);
    EXPECT_TRUE(on.value);

    EXPECT_EQ(ssh.disableRestfulApi(), 0);
    EXPECT_FALSE(state()["restApi"].get<bool>());
    EXPECT_FALSE(ssh.isRestfulEnabled().value);
    // Exactly one command per switch, although the state was also asked for in between: a question
    // must not send a switch again.
    EXPECT_EQ(commandsSent("net redfish on"), 1u);
    EXPECT_EQ(commandsSent("net redfish off"), 1u);
    EXPECT_EQ(linesWith(kPassword), 0u);
}

TEST_P(DeviceCliBoth, WrongPasswordIsNeverRetried)
{
    auto ssh = cli(GetParam(), "not-the-password");
    const Result<bool> answer = ssh.isRestfulEnabled();
    EXPECT_EQ(answer.status, -2);
    EXPECT_FALSE(answer.value);
    // One login shows that the refusal was final. In the bulk variant the worker itself ended
    // well, as the 0 in "success: 0 [-2, false]" tells, and the -2 inside is the operation's own
    // answer; the guard repeats lost connections, not answers.
    EXPECT_EQ(sshEvents("login"), 1u);
    EXPECT_EQ(linesWith("isRestfulEnabled: initConnection failed"), 1u);
    if (GetParam() == Variant::Bulk) {
        EXPECT_EQ(linesWith("ThreadedSSH: Run. Try"), 1u);
        EXPECT_EQ(linesWith("ThreadedSSH: success: 0 [-2, false]"), 1u);
    }
}

// Also when the PDU drops the connection the moment it has the "y", before any echo:
// that is how a rebooting PDU may end the session.
TEST_P(DeviceCliBoth, RebootIsConfirmedAndHappens)
{
    auto ssh = cli(GetParam());
    EXPECT_EQ(ssh.rebootPDU(), 0);
    EXPECT_EQ(commandsSent("sys rst"), 1u);
    EXPECT_EQ(commandsSent("y"), 1u);
    // The call can return before the device reports its reboot, so the state is waited for rather
    // than read once.
    EXPECT_TRUE(m_sim.waitForState(address(), [](const SimJson& s) {
        return s.value("rebooting", false);
    })) << "the device was told to reboot";
    // The second half needs a device that is up again; without this wait the next login could hit
    // the reboot of the first half.
    ASSERT_TRUE(waitForUps(1));

    faults({{"abruptReboot", true}});
    EXPECT_EQ(ssh.rebootPDU(), 0);
    // Proves that the fault really struck, so the status 0 above was given for a lost connection
    // and not for an ordinary echo.
    EXPECT_EQ(sshEvents("dropped abruptly"), 1u);
    EXPECT_TRUE(waitForUps(2)) << "the device rebooted again";
}

INSTANTIATE_TEST_SUITE_P(Variants, DeviceCliBoth,
                         ::testing::Values(Variant::Bulk, Variant::LogicalBuild),
                         [](const auto& info) {
                             // The text becomes the end of the test's name, where GoogleTest
                             // accepts letters and digits, so the variants are spelled out instead
                             // of being numbered.
                             return info.param == Variant::Bulk ? "Bulk" : "LogicalBuild";
                         });

TEST_F(DeviceCli, BulkHttpsQuestionShowsItsStepsAndTheRawResponse)
{
    auto ssh = cli(Variant::Bulk);
    // Runs in this process without a guard, so there is no second attempt and each step must be
    // printed exactly once.
    ASSERT_EQ(ssh.isHttpsMode_direct().status, 0);
    for (const char* step : {"Setup SSH", "Start SSH", "Wait for Prompt", "Send command: net https",
                             "Verify response", "Check HTTP status"})
        EXPECT_EQ(linesWith(std::string("isHttpsMode: : ") + step), 1u) << step;
    EXPECT_EQ(linesWith("isHttpsMode_direct success FALSE"), 1u);
    // The response is logged as it came from the wire, with its echo and its "\r\n" line ends.
    EXPECT_EQ(linesWith("parseOstrelData: \"\"\"net https\r\nSUCCESS\r\n"), 1u);
    // The breadcrumb keeps the last step reached; after a complete run that is the final check.
    EXPECT_EQ(ssh.breadcrumb(), "Check HTTP status");
}

TEST_F(DeviceCli, UpgradeInstallsTheUploadedImage)
{
    // The image is placed on the device beforehand, because the upgrade command works on a file
    // already there and transfers nothing itself.
    m_sim.patch(address(),
                {{"files", {{"Quorvex.FW", {{"size", 100}, {"imageVersion", "3.0.4"}}}}}});
    auto ssh = cli(Variant::Bulk);
    EXPECT_EQ(ssh.upgradePDU_direct(), 0);
    EXPECT_EQ(commandsSent("sys upd all"), 1u);
    EXPECT_TRUE(m_sim.waitForState(address(), [](const SimJson& s) {
        // A missing "rebooting" entry counts as true, so the wait ends only on a device that says
        // it is up and shows the new version.
        return !s.value("rebooting", true) && s["chain"][0]["firmware"] == "3.0.4";
    }));
}

TEST_F(DeviceCli, ConfigurationLoadIsConfirmedAndApplied)
{
    // Without a file the PDU refuses after the answer and stays up: the echo comes, and
    // the refusal is not the command's business.
    auto ssh = cli(Variant::Bulk);
    EXPECT_EQ(ssh.putconfPDU_direct(), 0);
    EXPECT_EQ(sshEvents("conf refused"), 1u);

    const std::string conf = "[system]\nname=rack 7\n";
    m_sim.patch(address(),
                {{"files", {{"conf/conf.ini", {{"size", conf.size()}, {"text", conf}}}}}});
    // The PDU closes the session after the echo, before it reboots: the echo is read.
    EXPECT_EQ(ssh.putconfPDU_direct(), 0);
    // The count includes the refused load at the start of this test, hence two.
    EXPECT_EQ(commandsSent("sys upd conf"), 2u);
    EXPECT_TRUE(m_sim.waitForState(address(), [&](const SimJson& s) {
        // The type is checked first because the entry need not be a string before a configuration
        // has been applied.
        return s["appliedConf"].is_string() && s["appliedConf"] == conf;
    }));
}

// How far the configuration load got, as the job learns it: every way a PDU can answer
// "sys upd conf" and its "y". The file is in place, so what differs is the PDU alone.
TEST_F(DeviceCli, ConfigurationLoadTellsHowFarItGot)
{
    const std::string conf = "[system]\nname=rack 7\n";
    m_sim.patch(address(),
                {{"files", {{"conf/conf.ini", {{"size", conf.size()}, {"text", conf}}}}}});
    struct Case
    {
        SimJson faults;
        int status;
        ConfirmStage stage;
        bool applied;
    };
    // The status alone does not tell what happened. A refused "y" gives 0 although nothing is
    // applied, and a connection dropped right after the "y" gives -1 although the configuration is
    // applied. The stage separates these cases, and in this table the load is applied exactly
    // where it is Confirmed or Accepted.
    const std::vector<Case> cases = {
        {{{"errorAnswer", {"sys upd conf"}}}, -1, ConfirmStage::NotAsked, false},
        {{{"dropAfterCommand", true}}, -1, ConfirmStage::NotAsked, false},
        {{{"errorAnswer", {"Y"}}}, 0, ConfirmStage::Refused, false},
        {{{"abruptReboot", true}}, -1, ConfirmStage::Confirmed, true},
        {SimJson::object(), 0, ConfirmStage::Accepted, true},
    };
    for (const Case& c : cases) {
        // Null clears the faults and the applied text of the row before. A text left over would
        // make the next row look applied at once.
        m_sim.patch(address(), {{"faults", nullptr}, {"appliedConf", nullptr}});
        faults(c.faults);
        // Measures the call alone; the limit of 60 s is scaled to 3 s, far below the scaled 75 s
        // that a full wait of 1500 s would take.
        const auto start = timing::Clock::now();
        const ConfirmOutcome outcome = cli(Variant::Bulk).putconfPDU_outcome();
        EXPECT_EQ(outcome.status, c.status) << c.faults.dump();
        EXPECT_EQ(outcome.stage, c.stage) << c.faults.dump();
        // An answer without the question ends the wait at the prompt, not after 1500 s.
        EXPECT_LT(timing::Clock::now() - start, timing::scaled(60s)) << c.faults.dump();
        // For a row that must apply nothing the wait is meant to run out, so it gets 500 ms; the
        // others may take up to 10 s and return as soon as the device is up with its text.
        EXPECT_EQ(m_sim.waitForState(
                      address(),
                      [](const SimJson& s) {
                          return s.value("appliedConf", SimJson()).is_string() &&
                                 !s.value("rebooting", true);
                      },
                      c.applied ? 10000ms : 500ms),
                  c.applied)
            << c.faults.dump();
    }
    // Two rows ask for an error answer, one to the command and one to the "y", and one row drops
    // the connection after the "y".
    EXPECT_EQ(sshEvents("error answer"), 2u);
    EXPECT_EQ(sshEvents("dropped abruptly"), 1u);
    // Stage names must survive the way to text and back; an unknown name gives no stage instead of
    // some default.
    EXPECT_EQ(confirmStageFromName(confirmStageName(ConfirmStage::Refused)), ConfirmStage::Refused);
    EXPECT_FALSE(confirmStageFromName("maybe"));
}

TEST_F(DeviceCli, ReformatIsConfirmedInOneGuardedAttempt)
{
    m_sim.patch(address(), {{"needsMkfs", true}});
    auto ssh = cli(Variant::Bulk);
    EXPECT_EQ(ssh.fixfilesys(), 0);
    EXPECT_EQ(sshEvents("mkfs"), 1u);
    // Reformatting is guarded like the questions but needed a single try, and the "mkfs" count
    // above shows that the device was formatted once.
    EXPECT_EQ(linesWith("ThreadedSSH: Run. Try"), 1u);
    for (const char* step : {"Setup SSH", "Start SSH", "Wait for prompt 1",
                             "Send command: sys mkfs", "Confirm reboot after sys mkfs"})
        EXPECT_EQ(linesWith(std::string("fixfilesys: ") + step), 1u) << "forwarded: " << step;
    EXPECT_TRUE(m_sim.waitForState(address(), [](const SimJson& s) {
        return !s.value("needsMkfs", true) && !s.value("rebooting", true);
    }));
}

TEST_F(DeviceCli, RegionChoosesNaOnlyForNa)
{
    auto lbt = cli(Variant::LogicalBuild);
    // The PDU starts in "na": only the change to "emea" is confirmed and reboots it; a
    // region already in effect is answered SUCCESS without a question.
    for (const char* region : {"NA", "EMEA", "na"}) {
        EXPECT_EQ(lbt.setRegion(region), 0) << region;
        if (std::string(region) == "EMEA") {
            ASSERT_TRUE(waitForUps(1)) << region;
        }
    }
    EXPECT_EQ(commandsSent("sys dualinput set na"), 1u);
    EXPECT_EQ(commandsSent("sys dualinput set emea"), 2u);
    EXPECT_EQ(sshEvents("dualinput", "region", "emea"), 1u) << "confirmed once";
    EXPECT_EQ(sshEvents("dualinput unchanged", "region", "na"), 1u);
    EXPECT_EQ(sshEvents("dualinput unchanged", "region", "emea"), 1u);
    EXPECT_EQ(state()["dualInput"], "emea");
    auto bulk = cli(Variant::Bulk);
    EXPECT_THROW((void)bulk.setRegion("NA"), std::logic_error);
}

TEST_F(DeviceCli, NoPromptTimesOutAfterFiveAttemptsAndLeavesNoChild)
{
    faults({{"noPrompt", true}});
    auto ssh = cli(Variant::Bulk);
    const Result<bool> answer = ssh.isHttpsMode();
    EXPECT_EQ(answer.status, ETIMEDOUT);
    EXPECT_FALSE(answer.value);
    // The login itself works and the prompt is what never comes, so each of the five attempts,
    // numbered 0 to 4, leaves a login in the journal.
    EXPECT_EQ(sshEvents("login", "user", "admin"), 5u);
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(linesWith("ThreadedSSH: Run. Try " + std::to_string(attempt)), 1u);
    EXPECT_EQ(linesWith("ThreadedSSH: connection error or at least one part of a command failed"),
              5u);
    EXPECT_EQ(linesWith("isHttpsMode: clear_buffer status: -1"), 5u) << "child lines forwarded";
    EXPECT_EQ(linesWith("ThreadedSSH: timed out. No more retries."), 1u);
    // A child that has ended but was not waited for is still listed in /proc, so an empty list
    // also shows that every worker was collected.
    EXPECT_TRUE(workers().empty());
}

TEST_F(DeviceCli, OverrunAttemptsAreKilledAndCountAsUsed)
{
    // Without a prompt the first wait alone takes 20 s (scaled), far past these limits.
    faults({{"noPrompt", true}});
    auto ssh = cli(Variant::Bulk);
    // The limit of 10 is scaled as well, to 0.5 s, while the first wait takes 1 s, so the worker
    // is killed in the middle of it. The last argument is the number of retries: 0 means one
    // attempt.
    const Result<bool> mkfs = ssh.runCommandInThread("fixfilesys_direct", 1, 10, 0);
    EXPECT_EQ(mkfs.status, ETIMEDOUT);
    EXPECT_EQ(linesWith("ThreadedSSH: timeout... try again."), 1u);
    EXPECT_EQ(linesWith("ThreadedSSH: Run. Try 1"), 0u);
    EXPECT_EQ(commandsSent("sys mkfs"), 0u) << "the child was stopped before it could send";
    EXPECT_TRUE(workers().empty());

    // One retry makes two attempts, which together with the one above gives the three timeout
    // lines counted below.
    const Result<bool> question = ssh.runCommandInThread("isHttpsMode_direct", 2, 10, 1);
    EXPECT_EQ(question.status, ETIMEDOUT);
    EXPECT_FALSE(question.value);
    EXPECT_EQ(linesWith("ThreadedSSH: timeout... try again."), 3u);
    EXPECT_EQ(linesWith("clear_buffer status"), 0u) << "no stopped child's result was read";
    EXPECT_TRUE(workers().empty());
}

TEST_F(DeviceCli, GuardedRunnerRejectsProgrammingErrors)
{
    auto ssh = cli(Variant::Bulk);
    // This operation yields two results, a status and a value, so a count of 3 or 1 is rejected.
    // setRegion is not an operation the guard knows, and the logical build variant has no guard at
    // all, not even with the right count.
    EXPECT_THROW((void)ssh.runCommandInThread("isHttpsMode_direct", 3), std::invalid_argument);
    EXPECT_THROW((void)ssh.runCommandInThread("isHttpsMode_direct", 1), std::invalid_argument);
    EXPECT_THROW((void)ssh.runCommandInThread("setRegion", 1), std::invalid_argument);
    auto lbt = cli(Variant::LogicalBuild);
    EXPECT_THROW((void)lbt.runCommandInThread("isHttpsMode_direct", 2), std::logic_error);
    // All of these calls must fail before a connection is opened.
    EXPECT_EQ(sshEvents("login"), 0u);
}

TEST_F(DeviceCli, PasswordNeverInAChildsArgumentsOrEnvironment)
{
    faults({{"noPrompt", true}});
    std::atomic<bool> done{false};
    // The guarded call blocks its caller, so it runs on a second thread while this one looks at
    // the workers. The missing prompt keeps them alive long enough to be seen.
    std::thread caller([&] {
        auto ssh = cli(Variant::Bulk);
        (void)ssh.runCommandInThread("isRestfulEnabled_direct", 2, 30, 1);
        done = true;
    });
    std::vector<std::string> seen;
    while (!done) {
        for (int pid : workers()) {
            const fs::path proc = fs::path("/proc") / std::to_string(pid);
            const std::string argv = readFile(proc / "cmdline");
            // A child that has not yet become the tool does not carry the marker and is passed
            // over until the next round.
            if (argv.find(worker::kWorkerMarker) == std::string::npos)
                continue;
            seen.push_back(argv);
            EXPECT_EQ(argv.find(kPassword), std::string::npos);
            EXPECT_EQ(readFile(proc / "environ").find(kPassword), std::string::npos);
        }
        std::this_thread::sleep_for(20ms);
    }
    caller.join();
    EXPECT_FALSE(seen.empty()) << "a running worker was looked at";
    EXPECT_EQ(linesWith(kPassword), 0u);
}

TEST_F(DeviceCli, WorkerWithoutResultIsReportedAsSuch)
{
    // A worker that does not know the operation ends with status 1 and sends no result. Its
    // complaint still reaches the parent's console, which is how an operator learns the cause.
    const worker::Outcome unknown =
        worker::runWorker({"noSuchOperation_direct", {{"password", kPassword}}}, 5s);
    EXPECT_EQ(unknown.ending, worker::Ending::NoResult);
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_EQ(linesWith("worker: unknown operation noSuchOperation_direct"), 1u);

    // A program that cannot be started gives the same ending as a worker without a result. The
    // path is not put back here: the next fixture sets it again in its constructor.
    worker::setWorkerExecutable("/nonexistent/ostrel-upgrade-tool");
    EXPECT_EQ(worker::runWorker({"isHttpsMode_direct", {}}, 5s).ending, worker::Ending::NoResult);
}

TEST_F(DeviceCli, WorkersUseTheExternalSshLibraryOnlyWhenTheParentDoes)
{
    // A copy of the tool with its own "lib" folder beside it.
    const test::TempDir install;
    const fs::path tool = install.path() / "ostrel-upgrade-tool";
    fs::copy_file(OSTREL_TOOL_PATH, tool);
    fs::create_directory(install.path() / "lib");
    const fs::path lib = install.path() / "lib" / kExternalSshFileName;
    // Swaps the library beside the copied tool. The old file is removed first because copy_file
    // refuses to overwrite one by default.
    auto provide = [&](const char* folder) {
        fs::remove(lib);
        fs::copy_file(fs::path(folder) / kExternalSshFileName, lib);
    };
    worker::setWorkerExecutable(tool);
    auto ssh = cli(Variant::Bulk);

    // An unusable library lies beside the tool, yet the workers succeed: they must not try it
    // while the parent uses the built-in one.
    provide(OSTREL_EXTSSH_BADABI_DIR);
    EXPECT_EQ(ssh.isRestfulEnabled().status, 0) << "the parent uses the built-in library";

    (void)loadExternalSshLibrary(OSTREL_EXTSSH_FORWARD_DIR);
    provide(OSTREL_EXTSSH_FORWARD_DIR);
    EXPECT_EQ(ssh.isRestfulEnabled().status, 0) << "the workers load the same library";
    EXPECT_EQ(linesWith("EXTERNAL APP PATH"), 1u) << "only the parent's own load shows its notes";

    provide(OSTREL_EXTSSH_BADABI_DIR);
    // The parent still has its library loaded, but a worker can no longer load the one beside the
    // tool. That ends the attempt, and with no retries left the guard reports ETIMEDOUT although
    // no time limit was reached.
    EXPECT_EQ(ssh.runCommandInThread("isRestfulEnabled_direct", 2, 30, 0).status, ETIMEDOUT);
    EXPECT_EQ(linesWith("worker: the external SSH library could not be loaded"), 1u);
    // The choice of library holds for the whole process, so it is reset or later tests would go on
    // using the external one.
    setExternalSshLibrary(nullptr);
}

} // namespace
} // namespace ostrel
