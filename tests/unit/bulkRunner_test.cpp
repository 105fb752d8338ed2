// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/bulkRunner.h"

#include "ostrel/bulk/runReport.h"

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::bulk {
namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Collects the bulk-style messages of a run, time stamps removed, one entry per line,
// with the debug switch on.
class RunnerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        utils::debugEnable(true);
        utils::set_print_Override([this](const std::string& text) {
            static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?: )");
            std::lock_guard lock(m_mutex);
            std::string line;
            std::string plain = std::regex_replace(text, stamp, "");
            for (char c : plain + "\n") {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                m_lines.push_back(line);
                line.clear();
            }
        });
    }
    void TearDown() override
    {
        utils::set_print_Override({});
        utils::debugEnable(false);
        setStopDispatching(false);
    }

    // The run with standard output captured, so that the console copy stays quiet.
    int quietRun(const bulk::Run& r)
    {
        // GoogleTest allows one capture of standard output at a time, so quietRun must not be
        // called from inside a job. The tests read the messages through the print override
        // instead.
        CaptureStdout();
        int status = runBulk(r);
        (void)GetCapturedStdout();
        return status;
    }
    void forget()
    {
        // Tests that loop over cases call this before each run, so that counts and searches cover
        // that run alone.
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    std::vector<std::string> lines()
    {
        // Hands out a copy made under the lock, so callers can walk through it without holding the
        // mutex.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::size_t countStarting(const std::string& prefix)
    {
        auto all = lines();
        // rfind with position 0 tests for a prefix. Spaces count: "Upgrading PDU " is a first
        // dispatch, while "Upgrading  PDU " with two spaces is a refill.
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
    }
    bool has(const std::string& line)
    {
        auto all = lines();
        // Compares whole lines, so the padding after an address must be written out in the
        // expected text.
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

DeviceList addresses(int n)
{
    DeviceList list;
    for (int i = 0; i < n; ++i)
        list.push_back("10.0.0." + std::to_string(i + 1));
    return list;
}

// Counts the jobs running at the same time. Jobs wait until `target` jobs have run at
// once (or a while has passed), so a pool of the right size always reaches its limit.
class Concurrency
{
public:
    explicit Concurrency(int target) : m_target(target) {}
    int enter()
    {
        std::unique_lock lock(m_mutex);
        // The peak is updated under the lock together with the active count and can only rise.
        m_peak = std::max(m_peak, ++m_active);
        m_changed.notify_all();
        // Waiting releases the mutex, so other jobs can enter. The test is on the peak, not the
        // active count: once the target was reached, later jobs pass straight through. With fewer
        // devices than the target, each job waits out its 300 ms and goes on.
        m_changed.wait_for(lock, 300ms, [this] { return m_peak >= m_target; });
        --m_active;
        // Zero is a passing verdict, so a job can return the result of enter directly.
        return 0;
    }
    // Reads without the lock, so call it after the run has returned and no job is inside enter.
    int peak() const { return m_peak; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_target;
    int m_active = 0;
    int m_peak = 0;
};

TEST_F(RunnerTest, DispatchRefillAndStopCountsFollowTheDeviceCount)
{
    struct Case
    {
        // For each row, firstDispatch plus refill equals the number of devices, and stop and peak
        // equal the number of workers started: the smaller of the device count and the driver's
        // limit.
        Operation operation;
        int devices;
        std::size_t firstDispatch, refill, stop;
        int peak;
    };
    // With 7 upgrades and 5 workers, 5 devices go out at once, 2 follow as workers come free, and
    // 5 workers stop. The workbook push has one worker, so 3 devices give 1 first dispatch and 2
    // refills.
    const Case cases[] = {
        {Operation::Upgrade, 0, 0, 0, 0, 0}, {Operation::Upgrade, 3, 3, 0, 3, 3},
        {Operation::Upgrade, 7, 5, 2, 5, 5}, {Operation::PutConf, 12, 5, 7, 5, 5},
        {Operation::NameCfg, 5, 5, 0, 5, 5}, {Operation::LbtConf, 3, 1, 2, 1, 1},
    };
    // This array and the two after it are indexed by the numeric value of Operation, so their
    // order has to match the enumeration.
    const char* firstPrefix[] = {"Upgrading PDU ", "PutConf conf.ini to PDU ",
                                 "NameCfg conf.ini to PDU ", "LBTConf conf.ini to PDU "};
    const char* refillPrefix[] = {"Upgrading  PDU ", "PutConf PDU ", "NameCfg PDU ",
                                  "LBTConf PDU "};
    const char* stopLine[] = {"DEBUG: Stopping Thread", "DEBUG: Stopping PutConf Thread",
                              "DEBUG: Stopping NameCfg Thread", "DEBUG: Stopping LBTConf Thread"};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << driver(c.operation).count << " " << c.devices);
        forget();
        auto op = static_cast<int>(c.operation);
        DeviceList devices = addresses(c.devices);
        // The target is the driver's limit even when there are fewer devices, so a pool that
        // started more workers than the row expects would show in the peak.
        Concurrency concurrency(driver(c.operation).workers);
        std::atomic<int> calls{0};
        std::string file = c.operation == Operation::Upgrade ? "" : "conf.ini";
        int status = quietRun({c.operation, devices,
                               [&](const std::string&) {
                                   ++calls;
                                   return concurrency.enter();
                               },
                               file});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(calls, c.devices);
        EXPECT_EQ(concurrency.peak(), c.peak);
        EXPECT_EQ(countStarting(firstPrefix[op]), c.firstDispatch);
        EXPECT_EQ(countStarting(refillPrefix[op]), c.refill);
        auto all = lines();
        // Compared by its end, because each stop line begins with the number of its thread, which
        // differs between workers.
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [&](auto& l) { return l.ends_with(stopLine[op]); }),
                  static_cast<long>(c.stop));
    }
}

TEST_F(RunnerTest, EmptyListStartsNoWorkerAndPasses)
{
    DeviceList devices;
    bool called = false;
    int status = quietRun({Operation::Upgrade, devices, [&](const std::string&) {
                               called = true;
                               return 0;
                           }});
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(called);
    // The exact list also shows that no dispatch, start or stop line is printed although debugging
    // is on. Zero passed out of zero devices counts as a passed run.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "============================", "Summary",
                           "============================", "Number of PDUs to Upgrade 0",
                           "Passed 0", "Failed 0", "Failed PDUs:"}));
}

// One worker makes the whole transcript deterministic: dispatch, worker lines, results,
// stop and summary, with the caller's earlier failed entry in the summary.
TEST_F(RunnerTest, TranscriptOfOneWorkerRunIsExact)
{
    // The jobs return 1 and -4: a positive result still passes and a negative one fails, so the
    // verdict is not simply a test for nonzero.
    DeviceList devices{"10.0.0.1", "10.0.0.22"};
    DeviceList failed{"10.9.9.9"};
    DeviceList passed;
    int status = quietRun({Operation::LbtConf, devices,
                           [](const std::string& ip) { return ip == "10.0.0.22" ? -4 : 1; },
                           "config.csv", &failed, &passed});
    EXPECT_EQ(status, 1);
    // The run appends to the caller's lists and leaves the earlier entry in front.
    EXPECT_EQ(failed, (DeviceList{"10.9.9.9", "10.0.0.22"}));
    EXPECT_EQ(passed, (DeviceList{"10.0.0.1"}));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "LBTConf config.csv to PDU 10.0.0.1       ",
                           "THREAD 0: DEBUG: Starting LBTConf 10.0.0.1",
                           "THREAD 0: DEBUG: LBTConf Status for IP 10.0.0.1 = 1",
                           "LBTConf of PDU 10.0.0.1        : Passed",
                           "LBTConf PDU 10.0.0.22      ",
                           "THREAD 0: DEBUG: Starting LBTConf 10.0.0.22",
                           "THREAD 0: DEBUG: LBTConf Status for IP 10.0.0.22 = -4",
                           "LBTConf of PDU 10.0.0.22       : Failed",
                           "THREAD 0: DEBUG: Stopping LBTConf Thread",
                           "============================",
                           "Summary",
                           "============================",
                           "Number of PDUs to LBTConf 2",
                           "Passed 1",
                           "Failed 1",
                           "Failed PDUs:",
                           "\t10.9.9.9",
                           "\t10.0.0.22",
                       }));
}

TEST_F(RunnerTest, ReturnValueComparesPassedCountWithDeviceCountOnly)
{
    struct Case
    {
        std::set<std::string> failing;
        int status;
    };
    // The status is 1 for one failure and for three, so it is a flag and not a count.
    const Case cases[] = {
        {{}, 0}, // the caller's earlier failed entry does not fail this run
        {{"10.0.0.2"}, 1},
        {{"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 1},
    };
    for (const auto& c : cases) {
        forget();
        DeviceList devices = addresses(3);
        DeviceList failed{"10.9.9.9"};
        DeviceList passed{"10.8.8.8"};
        // The workers read c.failing at the same time without a lock, which works because nothing
        // changes it during the run.
        int status = quietRun({Operation::PutConf, devices,
                               [&](const std::string& ip) { return c.failing.count(ip) ? -1 : 0; },
                               "x", &failed, &passed});
        EXPECT_EQ(status, c.status);
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed.front(), "10.9.9.9");
        // Compared as a set, since workers finish in no fixed order. The first element is skipped
        // because it is the caller's own entry.
        EXPECT_EQ(std::set<std::string>(failed.begin() + 1, failed.end()), c.failing);
        // With one failing device of three this is 1 + 3 - 1 = 3: the caller's earlier entry and
        // the two devices that passed.
        EXPECT_EQ(passed.size(), 1 + devices.size() - c.failing.size());
        // The caller's entry is listed even in the first case, where the count line says "Failed
        // 0".
        EXPECT_TRUE(has("\t10.9.9.9"));
        EXPECT_TRUE(has("Failed " + std::to_string(c.failing.size())));
    }
}

TEST_F(RunnerTest, NameCfgKeepsNoPassedList)
{
    DeviceList devices = addresses(2);
    DeviceList failed;
    DeviceList passed;
    int status = quietRun({Operation::NameCfg, devices,
                           [](const std::string& ip) { return ip == "10.0.0.1" ? -1 : 0; },
                           "names.csv", &failed, &passed});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(failed, DeviceList{"10.0.0.1"});
    EXPECT_TRUE(passed.empty());
    EXPECT_TRUE(has("NameCfg of PDU 10.0.0.2        : Passed"));
    EXPECT_TRUE(has("\t10.0.0.1"));
}

// Every entry is one job, duplicates included, and an address that reads like a stop
// message is just another device.
TEST_F(RunnerTest, EveryEntryGetsExactlyOneJob)
{
    DeviceList devices{"10.0.0.1", "STOP",     "10.0.0.1", "10.0.0.3",
                       "10.0.0.1", "10.0.0.4", "10.0.0.5"};
    std::mutex mutex;
    std::multiset<std::string> seen;
    DeviceList passed;
    // The failed list may be null, as here; the verdicts are then checked through the passed list
    // and the status.
    int status = quietRun({Operation::Upgrade, devices,
                           [&](const std::string& ip) {
                               std::lock_guard lock(mutex);
                               seen.insert(ip);
                               return 0;
                           },
                           "", nullptr, &passed});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, std::multiset<std::string>(devices.begin(), devices.end()));
    EXPECT_EQ(passed.size(), devices.size());
}

// Equal entries never run at the same time: the second waits for the first, the entries
// after it go ahead meanwhile, and each entry still gets its own verdict.
TEST_F(RunnerTest, EqualEntriesRunOneAfterTheOther)
{
    DeviceList devices{"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.3"};
    std::mutex mutex;
    std::map<std::string, int> running;
    bool overlapped = false;
    std::vector<std::string> order;
    DeviceList failed;
    DeviceList passed;
    int status = quietRun({Operation::PutConf, devices,
                           [&](const std::string& ip) {
                               bool first = false;
                               {
                                   std::lock_guard lock(mutex);
                                   // A count above zero before the increment means another job is
                                   // at work on this address. Once set, the flag stays set for the
                                   // rest of the run.
                                   overlapped = overlapped || running[ip]++ > 0;
                                   // Worked out before this job is added to order, so it is true
                                   // for just the first job of 10.0.0.1. That one fails and the
                                   // later two pass, which shows whether verdicts get mixed up
                                   // between equal entries.
                                   first = ip == "10.0.0.1" &&
                                           std::count(order.begin(), order.end(), ip) == 0;
                                   order.push_back(ip);
                               }
                               // The sleep is outside the lock. Holding the mutex here would line
                               // the jobs up one by one and hide the very overlap the test looks
                               // for.
                               std::this_thread::sleep_for(20ms);
                               std::lock_guard lock(mutex);
                               --running[ip];
                               return first ? -1 : 0;
                           },
                           "x", &failed, &passed});
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), devices.size());
    EXPECT_EQ(std::multiset<std::string>(order.begin(), order.end()),
              std::multiset<std::string>(devices.begin(), devices.end()));
    // The two other addresses did not wait behind the repeated one.
    EXPECT_LT(std::find(order.begin(), order.end(), "10.0.0.3") - order.begin(), 3);
    // One failure and two passes for the same address: each entry keeps its own verdict, and 5
    // entries less 1 failure leave 4 passed.
    EXPECT_EQ(failed, DeviceList{"10.0.0.1"});
    EXPECT_EQ(std::count(passed.begin(), passed.end(), "10.0.0.1"), 2);
    EXPECT_EQ(passed.size(), 4u);
    EXPECT_TRUE(has("Number of PDUs to PutConf 5"));
    EXPECT_TRUE(has("Passed 4"));
    // First dispatches and refills are added up, because this test fixes how many jobs go out, not
    // how they divide between the two messages.
    EXPECT_EQ(countStarting("PutConf x to PDU ") + countStarting("PutConf PDU "), 5u);
    EXPECT_EQ(countStarting("PutConf of PDU 10.0.0.1 "), 3u);
    auto all = lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](auto& l) { return l.ends_with("Stopping PutConf Thread"); }),
              5);
}

// A stop asked for while the first jobs run: those finish with their verdicts, no later
// entry starts, and the run does not count as passed.
TEST_F(RunnerTest, StopDispatchingLetsTheJobsInFlightFinishAndStartsNoOther)
{
    DeviceList devices = addresses(8);
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
    std::vector<std::string> worked;
    DeviceList failed;
    DeviceList passed;
    // Plays the operator. It waits until MAX_THREADS_USEAGE jobs are inside, so each worker holds
    // a device when the stop is asked for and the set of started entries does not depend on
    // timing.
    std::thread operatorQuits([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started == MAX_THREADS_USEAGE; });
        setStopDispatching(true);
        // Released after the stop is set, so no job can finish and free its worker for another
        // entry before the runner has been told.
        released = true;
        changed.notify_all();
    });
    int status = quietRun({Operation::Upgrade, devices,
                           [&](const std::string& ip) {
                               std::unique_lock lock(mutex);
                               worked.push_back(ip);
                               ++started;
                               changed.notify_all();
                               // Waiting gives up the mutex so the other jobs can count themselves
                               // in. Workers and operator share one condition variable, hence
                               // notify_all and a condition on each wait.
                               changed.wait(lock, [&] { return released; });
                               return ip == "10.0.0.2" ? -1 : 0;
                           },
                           "", &failed, &passed});
    // The thread uses locals of this test by reference, so it has to end before they go out of
    // scope.
    operatorQuits.join();
    EXPECT_EQ(status, 1);
    ASSERT_EQ(worked.size(), static_cast<std::size_t>(MAX_THREADS_USEAGE));
    EXPECT_EQ(failed, DeviceList{"10.0.0.2"});
    EXPECT_EQ(passed.size(), worked.size() - 1);
    // Entries from index MAX_THREADS_USEAGE to 7 got no worker, and each is named in a message
    // instead of a verdict.
    for (int i = MAX_THREADS_USEAGE; i < 8; ++i)
        EXPECT_TRUE(has("Not started, the run is stopping: " + devices[static_cast<size_t>(i)]))
            << devices[static_cast<size_t>(i)];
    // The summary still gives the full list of 8, while "Failed 1" covers jobs that ran; entries
    // that were not started are not counted as failures.
    EXPECT_TRUE(has("Number of PDUs to Upgrade 8"));
    EXPECT_TRUE(has("Failed 1"));
}

// A slow device holds only its own worker: the rest of the list goes through the others.
TEST_F(RunnerTest, NextAddressGoesToTheWorkerThatFinishedFirst)
{
    DeviceList devices = addresses(9);
    std::mutex mutex;
    std::condition_variable done;
    int finished = 0;
    bool slowSawAllOthers = false;
    int status = quietRun({Operation::Upgrade, devices, [&](const std::string& ip) {
                               std::unique_lock lock(mutex);
                               if (ip == "10.0.0.1") {
                                   // The wait releases the mutex, without which the other jobs
                                   // could not finish. If some device were queued behind this slow
                                   // one, the count would stay below 8 and the wait would end
                                   // false after 5 s, so the test fails instead of hanging.
                                   slowSawAllOthers =
                                       done.wait_for(lock, 5s, [&] { return finished == 8; });
                                   return 0;
                               }
                               ++finished;
                               done.notify_all();
                               return 0;
                           }});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(slowSawAllOthers);
    // Nine devices less the 5 first dispatches leave 4 refills, which went to the other workers
    // while the first one was held.
    EXPECT_EQ(countStarting("Upgrading  PDU "), 4u);
}

TEST_F(RunnerTest, EscapedErrorsFailTheDeviceWithTheDriversLines)
{
    struct Case
    {
        Operation operation;
        // Entries of present must equal a whole line; those of absent must not occur anywhere
        // within any line.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The expected trace is the type name of the exception followed by its message.
    const std::string trace = "std::runtime_error: disk on fire";
    // The drivers report the same error differently: PutConf prints the EXCEPTION line without the
    // trace, NameCfg the trace without that line, and the other two print both. The device fails
    // in each case.
    const Case cases[] = {
        {Operation::Upgrade,
         {"THREAD 0: DEBUG: THREAD 0 EXCEPTION", trace,
          "THREAD 0: DEBUG: Upgrade Status for IP 10.0.0.1 = -1",
          "Upgrade of PDU 10.0.0.1        : Failed"},
         {}},
        {Operation::PutConf,
         {"THREAD 0: DEBUG: EXCEPTION", "PutConf of PDU 10.0.0.1        : Failed"},
         {trace}},
        {Operation::NameCfg, {trace, "NameCfg of PDU 10.0.0.1        : Failed"}, {"EXCEPTION"}},
        {Operation::LbtConf,
         {"THREAD 0: DEBUG: EXCEPTION", trace, "LBTConf of PDU 10.0.0.1        : Failed"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(driver(c.operation).count);
        forget();
        DeviceList devices{"10.0.0.1"};
        DeviceList failed;
        // The job throws on a worker thread, where an exception nobody catches would end the whole
        // test program. Its return type is spelled out because a body that only throws would be
        // taken as returning void.
        int status =
            quietRun({c.operation, devices,
                      [](const std::string&) -> int { throw std::runtime_error("disk on fire"); },
                      "f", &failed});
        EXPECT_EQ(status, 1);
        EXPECT_EQ(failed, devices);
        for (const auto& line : c.present)
            EXPECT_TRUE(has(line)) << line;
        auto all = lines();
        for (const auto& text : c.absent)
            for (const auto& line : all)
                EXPECT_EQ(line.find(text), std::string::npos) << line;
    }
}

TEST_F(RunnerTest, ErrorsThatAreNotStandardExceptionsFailTheDeviceToo)
{
    DeviceList devices = addresses(2);
    DeviceList failed;
    int status = quietRun({Operation::NameCfg, devices,
                           [](const std::string& ip) -> int {
                               // An int is not derived from std::exception, so a handler for that
                               // type alone would miss it. The other device still passes, and the
                               // status is 1 because one of two failed.
                               if (ip == "10.0.0.2")
                                   throw 42;
                               return 0;
                           },
                           "names.csv", &failed});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(failed, DeviceList{"10.0.0.2"});
}

// The number the last simulated result printed.
long long lastSimulationCount(const std::vector<std::string>& lines)
{
    const std::string prefix = "RANDOM SIMULATION MODE. 50% PASS RATE ";
    // Searches from the newest line back, so after several runs it finds the latest number; -1
    // means no simulated result was printed.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind(prefix, 0) == 0)
            return std::stoll(it->substr(prefix.size()));
    return -1;
}

// The counter belongs to the process and goes on from run to run: the results alternate
// whichever run a device is in, and no device is touched.
TEST_F(RunnerTest, SimulationAlternatesAcrossRunsAndTouchesNoDevice)
{
    bool called = false;
    auto job = [&](const std::string&) {
        called = true;
        return 0;
    };
    const auto simulated = [&](bulk::Run run) {
        run.settings.simulation = true;
        return quietRun(run);
    };
    DeviceList one{"127.0.0.1"};
    int first = simulated({Operation::Upgrade, one, job});
    long long counter = lastSimulationCount(lines());
    ASSERT_GE(counter, 0);
    EXPECT_EQ(first, counter % 2 == 0 ? 1 : 0); // the counter is odd after the print: fail
    EXPECT_EQ(simulated({Operation::Upgrade, one, job}), 1 - first);
    EXPECT_EQ(lastSimulationCount(lines()), counter + 1);
    // Without the setting the job runs.
    EXPECT_EQ(quietRun({Operation::Upgrade, one, job}), 0);
    EXPECT_TRUE(called);
    called = false;

    DeviceList four = addresses(4);
    DeviceList failed;
    DeviceList passed;
    EXPECT_EQ(simulated({Operation::Upgrade, four, job, "", &failed, &passed}), 1);
    EXPECT_EQ(failed.size(), 2u);
    EXPECT_EQ(passed.size(), 2u);
    EXPECT_EQ(lastSimulationCount(lines()), counter + 5);
    EXPECT_FALSE(called);

    // Only the upgrade stands in; the other drivers still do their job.
    EXPECT_EQ(simulated({Operation::PutConf, one, job, "conf.ini"}), 0);
    EXPECT_TRUE(called);
    EXPECT_EQ(lastSimulationCount(lines()), counter + 5);
}

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// A fleet of 1,000 entries (ten addresses twice, the second time among the entries the
// first dispatch of 256 workers would take) with the worker count asked for: every
// entry runs once, never two at once on one address, as many at once as asked (one for
// the workbook push), the summary and the report rows cover every entry, and the run
// leaves no descriptor open.
TEST_F(RunnerTest, WorkerOverrideSetsHowManyRunAtOnceOverALargeFleet)
{
    DeviceList devices;
    for (int i = 0; i < 990; ++i)
        devices.push_back(fmt::format("127.0.{}.{}", 1 + i / 200, 1 + i % 200));
    const DeviceList again(devices.begin(), devices.begin() + 10);
    devices.insert(devices.begin() + 100, again.begin(), again.end());
    struct Case
    {
        Operation operation;
        int asked;
        int peak;
    };
    const Case cases[] = {{Operation::Upgrade, 1, 1},
                          {Operation::PutConf, 0, MAX_THREADS_USEAGE},
                          {Operation::NameCfg, 64, 64},
                          {Operation::PutConf, 16, 16},
                          {Operation::Upgrade, kMostWorkers, kMostWorkers},
                          {Operation::NameCfg, kMostWorkers, kMostWorkers},
                          {Operation::LbtConf, kMostWorkers, 1}};
    ASSERT_EQ(kMostWorkers, 256);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << driver(c.operation).name << " asked " << c.asked);
        forget();
        (void)takeOutcomes();
        bulk::Run run{c.operation, devices, {}, "conf.ini"};
        run.settings.workers = c.asked;
        EXPECT_EQ(workerCount(c.operation, run.settings), c.peak);
        Concurrency concurrency(c.peak);
        std::mutex mutex;
        std::map<std::string, int> running;
        std::multiset<std::string> seen;
        bool overlapped = false;
        const auto job = [&](const std::string& ip) {
            {
                std::lock_guard lock(mutex);
                overlapped = overlapped || running[ip]++ > 0;
                seen.insert(ip);
            }
            concurrency.enter();
            std::lock_guard lock(mutex);
            --running[ip];
            return 0;
        };
        run.job = job;
        const std::size_t descriptors = openDescriptors();
        EXPECT_EQ(quietRun(run), 0);
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_FALSE(overlapped);
        EXPECT_EQ(concurrency.peak(), c.peak);
        EXPECT_EQ(seen, std::multiset<std::string>(devices.begin(), devices.end()));
        EXPECT_TRUE(has(fmt::format(fmt::runtime(driver(c.operation).count), devices.size())));
        EXPECT_TRUE(has("Passed 1000"));
        EXPECT_TRUE(has("Failed 0"));
        std::multiset<std::string> reported;
        for (const JobOutcome& row : takeOutcomes()) {
            EXPECT_EQ(row.verdict, "passed") << row.address;
            reported.insert(row.address);
        }
        EXPECT_EQ(reported, seen);
    }
}

// In a fresh process the first simulated device fails and the second passes.
TEST(RunnerSimulationDeathTest, FirstSimulatedDeviceAfterStartFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto firstTwo = [] {
        DeviceList one{"127.0.0.1"};
        bulk::Run run{Operation::Upgrade, one, [](const std::string&) { return 0; }};
        run.settings.simulation = true;
        int a = runBulk(run);
        int b = runBulk(run);
        std::fprintf(stderr, "statuses %d %d\n", a, b);
        std::exit(0);
    };
    EXPECT_EXIT(firstTwo(), testing::ExitedWithCode(0), "statuses 1 0");
}

} // namespace
} // namespace ostrel::bulk
