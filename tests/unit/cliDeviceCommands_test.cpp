// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliDeviceCommands.h"
#include "cli/cliScan.h"

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::cmdline {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Ipv4, ParsesOnlyDottedQuads)
{
    struct Case
    {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"0.0.0.0", 0u},
        {"10.0.0.5", 0x0a000005u},
        {"255.255.255.255", 0xffffffffu},
        {"192.168.1.200", 0xc0a801c8u},
        {"256.0.0.1", std::nullopt},
        {"10.0.0", std::nullopt},
        {"10.0.0.1.2", std::nullopt},
        {"10.0.0.01", std::nullopt}, // a leading zero reads as octal elsewhere
        {"10..0.1", std::nullopt},
        {"10.0.0.1 ", std::nullopt},
        {"-1.0.0.1", std::nullopt},
        {"pdu-7", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDottedIpv4(c.text), c.value) << c.text;
        if (c.value) {
            EXPECT_EQ(formatIpv4(*c.value), c.text);
        }
    }
}

// Runs discovery over a range with fakes for ping and the PDU test, recording the calls.
struct Probe
{
    // Both lists grow with every call to run and are not cleared, so use a new Probe for each
    // range whose calls are to be compared.
    std::vector<std::string> pinged;
    std::vector<std::string> asked;
    std::string out;

    utils::DeviceList run(const char* first, const char* last,
                          const std::vector<std::string>& silent,
                          const std::vector<std::string>& pdus)
    {
        auto contains = [](const std::vector<std::string>& list, const std::string& a) {
            return std::find(list.begin(), list.end(), a) != list.end();
        };
        CaptureStdout();
        auto found = discover(
            *parseDottedIpv4(first), *parseDottedIpv4(last),
            [&](const std::string& a) {
                pinged.push_back(a);
                return !contains(silent, a);
            },
            [&](const std::string& a) {
                asked.push_back(a);
                if (contains(pdus, a))
                    addingDevice(a);
                return contains(pdus, a);
            });
        out = GetCapturedStdout();
        return found;
    }
};

TEST(Discover, PingsEveryAddressInOrderAndAsksOnlyThoseThatAnswer)
{
    Probe p;
    auto found = p.run("10.0.0.254", "10.0.1.2", {"10.0.0.255"}, {"10.0.0.254", "10.0.1.1"});
    EXPECT_EQ(p.pinged, (std::vector<std::string>{"10.0.0.254", "10.0.0.255", "10.0.1.0",
                                                  "10.0.1.1", "10.0.1.2"}));
    EXPECT_EQ(p.asked,
              (std::vector<std::string>{"10.0.0.254", "10.0.1.0", "10.0.1.1", "10.0.1.2"}));
    EXPECT_EQ(found, (utils::DeviceList{"10.0.0.254", "10.0.1.1"}));
    EXPECT_EQ(p.out, "Adding device 10.0.0.254\nAdding device 10.0.1.1\n");
}

TEST(Discover, RangeEdges)
{
    // A reversed range is empty rather than an error or a swapped range, so not even a ping goes
    // out.
    Probe reversed;
    EXPECT_TRUE(reversed.run("10.0.0.5", "10.0.0.1", {}, {"10.0.0.3"}).empty());
    EXPECT_TRUE(reversed.pinged.empty());

    Probe single;
    EXPECT_EQ(single.run("10.0.0.5", "10.0.0.5", {}, {"10.0.0.5"}), utils::DeviceList{"10.0.0.5"});

    Probe top; // the last address of the space ends the range instead of wrapping
    top.run("255.255.255.254", "255.255.255.255", {}, {});
    EXPECT_EQ(top.pinged, (std::vector<std::string>{"255.255.255.254", "255.255.255.255"}));
}

// Concurrent discovery with fakes that print as ping and the PDU test would, and that
// finish the later addresses first: the output and the list are the sequential ones.
utils::DeviceList discoverWithFakes(std::uint32_t first, std::uint32_t last, bool concurrently,
                                    std::size_t inFlight, std::string& out)
{
    auto reachable = [](const std::string& a) {
        addingDevice("ping " + a); // any line of the address's own
        return a.back() != '3';
    };
    auto isPdu = [last](const std::string& a) {
        const auto n = *parseDottedIpv4(a);
        std::this_thread::sleep_for(std::chrono::microseconds(20 * ((last - n) % 50)));
        const bool found = n % 7 == 0;
        if (found)
            addingDevice(a);
        return found;
    };
    CaptureStdout();
    auto found = concurrently ? discoverConcurrently(first, last, reachable, isPdu, inFlight)
                              : discover(first, last, reachable, isPdu);
    out = GetCapturedStdout();
    return found;
}

TEST(Discover, ConcurrentlyPrintsAndFindsWhatTheSequentialScanDoes)
{
    struct Case
    {
        const char* first;
        const char* last;
        std::size_t inFlight;
    };
    // a window far smaller than the range, one address, and the end of the address space
    for (const Case& c : {Case{"127.0.0.1", "127.0.2.88", 8}, Case{"127.0.0.9", "127.0.0.9", 256},
                          Case{"255.255.255.200", "255.255.255.255", 16}}) {
        std::string sequentialOut;
        std::string concurrentOut;
        const auto first = *parseDottedIpv4(c.first);
        const auto last = *parseDottedIpv4(c.last);
        auto sequential = discoverWithFakes(first, last, false, 0, sequentialOut);
        auto concurrent = discoverWithFakes(first, last, true, c.inFlight, concurrentOut);
        EXPECT_EQ(concurrent, sequential) << c.first;
        EXPECT_EQ(concurrentOut, sequentialOut) << c.first;
        EXPECT_NE(sequentialOut.find("ping " + std::string(c.last)), std::string::npos);
    }
    std::string out;
    EXPECT_TRUE(discoverWithFakes(10, 9, true, 4, out).empty()); // an end below the start
    EXPECT_TRUE(out.empty());
}

// With the Linux ping, -c 1 sends one request, -w 1 limits the whole run to a second and -W 1
// limits the wait for a reply. The address is an element of its own, last in the list.
TEST(PingCommand, OneEchoRequestWithADeadline)
{
    EXPECT_EQ(pingCommand("10.0.0.7"),
              (std::vector<std::string>{"ping", "-c", "1", "-w", "1", "-W", "1", "10.0.0.7"}));
}

// What the fake drivers saw.
struct Seen
{
    int calls = 0;
    DeviceList list;
    std::vector<std::string> params;
    bool allowDowngrade = false;
    DeviceList* failed = nullptr;
    DeviceList* passed = nullptr;
    const bulk::RunSettings* settings = nullptr;
};

// The commands run in a folder of their own that holds the files they are given and the
// image of 3.2.0.
class BulkCommands : public testing::Test
{
protected:
    void SetUp() override
    {
        useTable(0, {"127.0.0.1", "127.0.0.2"});
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        for (const char* file : {"conf.ini", "names.csv", "n.csv"})
            test::writeFile(file, "");
        std::filesystem::create_directories("pduReleases/3.2.0");
        test::writeFile("pduReleases/3.2.0/QUORVEX.FW", "image");
    }
    void TearDown() override
    {
        std::filesystem::current_path(m_old);
        utils::set_loadDeviceTable_Override({});
        utils::debugEnable(false);
    }
    void useTable(int status, DeviceList list)
    {
        utils::set_loadDeviceTable_Override([=] { return std::make_pair(status, list); });
    }

    int upgrade(const CommandWords& words)
    {
        CaptureStdout();
        int status = upgradeCommand(
            {words, m_context, &m_failed, &m_passed},
            [this](const DeviceList& list, const std::string& version, const std::string& user,
                   const std::string& password, bool allow, DeviceList* failed, DeviceList* passed,
                   const bulk::RunSettings& settings) {
                m_seen = {m_seen.calls + 1, list,     {version, user, password}, allow, failed,
                          passed,           &settings};
                return 7;
            });
        m_out = GetCapturedStdout();
        return status;
    }
    int putconf(const CommandWords& words)
    {
        CaptureStdout();
        int status = putconfCommand(
            {words, m_context, &m_failed, &m_passed},
            [this](const DeviceList& list, const std::string& file, const std::string& user,
                   const std::string& password, DeviceList* failed, DeviceList* passed,
                   const bulk::RunSettings& settings) {
                m_seen = {m_seen.calls + 1, list,     {file, user, password}, false, failed,
                          passed,           &settings};
                return 0;
            });
        m_out = GetCapturedStdout();
        return status;
    }
    int namecfg(const CommandWords& words)
    {
        CaptureStdout();
        int status = namecfgCommand(
            {words, m_context},
            [this](const DeviceList& list, const std::string& user, const std::string& password,
                   const std::string& file, const std::string& state,
                   const bulk::RunSettings& settings) {
                m_seen = {m_seen.calls + 1, list,     {user, password, file, state}, false, nullptr,
                          nullptr,          &settings};
                return 1;
            });
        m_out = GetCapturedStdout();
        return status;
    }

    test::TempDir m_dir;
    std::filesystem::path m_old;
    CliContext m_context;
    DeviceList m_failed;
    DeviceList m_passed;
    Seen m_seen;
    std::string m_out;
};

TEST_F(BulkCommands, HandTheTableWordsAndListsToTheDriver)
{
    EXPECT_EQ(upgrade({{"upgrade", "3.2.0", "admin", "pw"}}), 7); // the driver's status
    EXPECT_EQ(m_seen.list, (DeviceList{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(m_seen.params, (std::vector<std::string>{"3.2.0", "admin", "pw"}));
    EXPECT_EQ(m_seen.failed, &m_failed);
    EXPECT_EQ(m_seen.passed, &m_passed);
    EXPECT_EQ(m_seen.settings, &m_context.run); // the run settings of the call's context

    EXPECT_EQ(putconf({{"putconf", "conf.ini", "admin", "pw", "extra"}}), 0);
    EXPECT_EQ(m_seen.params, (std::vector<std::string>{"conf.ini", "admin", "pw"}));
    EXPECT_EQ(m_seen.failed, &m_failed);
    EXPECT_EQ(m_seen.settings, &m_context.run);

    EXPECT_EQ(namecfg({{"namecfg", "names.csv", "admin", "pw", "All_Off"}}), 1);
    EXPECT_EQ(m_seen.params, (std::vector<std::string>{"admin", "pw", "names.csv", "All_Off"}));
    EXPECT_EQ(m_seen.settings, &m_context.run);
    EXPECT_EQ(m_seen.calls, 3);
}

TEST_F(BulkCommands, TableThatCannotBeLoadedOrIsEmptyStartsNoDriver)
{
    struct Case
    {
        int loadStatus;
        DeviceList list;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {-1, {"127.0.0.1"}, 1, "Load Table Failed\n"},
        {0, {}, 2, "Error: no IP addresses were specified\n"},
    };
    for (const auto& c : cases) {
        useTable(c.loadStatus, c.list);
        EXPECT_EQ(upgrade({{"upgrade", "3.2.0", "admin", "pw"}}), c.status);
        EXPECT_EQ(m_out, c.line);
        EXPECT_EQ(putconf({{"putconf", "conf.ini", "admin", "pw"}}), c.status);
        EXPECT_EQ(m_out, c.line);
        EXPECT_EQ(namecfg({{"namecfg", "n.csv", "admin", "pw", "None"}}), c.status);
        EXPECT_EQ(m_out, c.line);
    }
    EXPECT_EQ(m_seen.calls, 0);
}

// A fifth upgrade item allows downgrades whatever it says, unless it is the yes/no flag
// of dashed mode and the window; more than four items switch debug messages on.
TEST_F(BulkCommands, FifthUpgradeItemAllowsDowngradesAndSwitchesDebugOn)
{
    struct Case
    {
        CommandWords words;
        bool allow;
        bool debug;
    };
    // The word "False" still allows downgrades because only its presence counts, whereas a real
    // false flag does not. That flag still counts as a fifth item, so debug goes on in the fourth
    // case although downgrades stay off.
    const Case cases[] = {
        {{{"upgrade", "3.2.0", "admin", "pw"}}, false, false},
        {{{"upgrade", "3.2.0", "admin", "pw", "False"}}, true, true},
        {{{"upgrade", "3.2.0", "admin", "pw", "no", "more"}}, true, true},
        {{{"upgrade", "3.2.0", "admin", "pw"}, false}, false, true},
        {{{"upgrade", "3.2.0", "admin", "pw"}, true}, true, true},
    };
    for (const auto& c : cases) {
        // A previous case may have left debug on, which would hide a case that fails to switch it
        // on itself.
        utils::debugEnable(false);
        // Stops at once on another status, since m_seen would then still hold the previous case's
        // arguments.
        ASSERT_EQ(upgrade(c.words), 7);
        EXPECT_EQ(m_seen.allowDowngrade, c.allow) << c.words.itemCount();
        EXPECT_EQ(utils::getDebugEnable(), c.debug) << c.words.itemCount();
    }
}

// The limit differs by command: putconf switches debug on at five words, while namecfg, which has
// one more regular word, stays quiet at six and switches at seven.
TEST_F(BulkCommands, DebugByWordCount)
{
    putconf({{"putconf", "conf.ini", "admin", "pw"}});
    EXPECT_FALSE(utils::getDebugEnable());
    putconf({{"putconf", "conf.ini", "admin", "pw", "x"}});
    EXPECT_TRUE(utils::getDebugEnable());

    // The putconf call above left debug on, so it must be cleared before the six-word namecfg can
    // be seen to leave it off.
    utils::debugEnable(false);
    namecfg({{"namecfg", "n.csv", "admin", "pw", "None", "x"}});
    EXPECT_FALSE(utils::getDebugEnable());
    namecfg({{"namecfg", "n.csv", "admin", "pw", "None", "x", "y"}});
    EXPECT_TRUE(utils::getDebugEnable());
}

// The match is on the whole text and is case-sensitive: a trailing blank, a mere prefix such as
// "Specified" and the empty string are all refused.
TEST(OutletState, OnlyTheFourStatesExactly)
{
    for (const char* state : {"None", "All_On", "All_Off", "Specified_On_Others_Off"})
        EXPECT_TRUE(isOutletState(state)) << state;
    for (const char* state : {"none", "All_on", "", "All_On ", "Specified"})
        EXPECT_FALSE(isOutletState(state)) << state;
}

} // namespace
} // namespace ostrel::cmdline
