// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Addresses that are not what they look like, through the real executable against
// simulated PDUs: "127.0.0.011", "0x7f.0.0.9", "127.0.0.9." and "2130706441" all reach
// the PDU at 127.0.0.9 through the system's resolver, so each is refused by name wherever
// the operator can give an address (--addr, add, ip.txt, the workbook's Cabinet Number
// row) before any PDU is contacted. A comma in --addr separates addresses; a host name is
// still an address. Below all of them, each channel refuses such an address itself rather
// than let its library resolve it.

#include "ostrel/clients/curlLibrary.h"
#include "ostrel/clients/ftpInterface.h"
#include "ostrel/clients/jsonTransport.h"
#include "ostrel/clients/snmpClient.h"
#include "ostrel/clients/sshClient.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "support/processRunner.h"
#include "support/simFleet.h"
#include "support/standardJobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kPassword = "Pw-9zq";

// Each of these is read as 127.0.0.9 by getaddrinfo or by libcurl.
const char* const kLookalikes[] = {"127.0.0.011", "0x7f.0.0.9", "127.0.0.9.", "2130706441"};

const std::string kDottedDecimal =
    "\" is not an IPv4 address in dotted-decimal form (a.b.c.d, each 0 to 255, no leading zeros)";

SimJson pdu(const std::string& address)
{
    return simPdu(address, "3.1.0", kPassword);
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class DeviceAddress : public ::testing::Test
{
protected:
    void start(const std::vector<std::string>& addresses)
    {
        SimJson devices = SimJson::array();
        for (const auto& address : addresses)
            devices.push_back(pdu(address));
        SimFleetOptions options;
        options.fleet = SimJson{{"devices", devices}};
        options.timeScale = "0.01";
        m_sim = std::make_unique<SimFleet>(options);
        ASSERT_EQ(writeReleaseImage(m_dir.path(), "3.2.0"), "");
        writeFile(path("conf.ini"), "[system]\nname=x\n");
    }

    ProcessResult run(const Args& args, const std::string& input = "")
    {
        Args argv{OSTREL_TOOL_PATH, "--nogui"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.input = input;
        o.env["OSTREL_TIME_SCALE"] = "0.05";
        o.timeout = 120s;
        return runProcess(argv, o);
    }

    ProcessResult dashed(Args args)
    {
        for (const char* word : {"--user", "admin", "--pass", kPassword})
            args.emplace_back(word);
        return run(args);
    }

    // Nothing at all reached the PDU: no connection, no request, no command. The
    // simulator's own entries (its keys, its control interface) are not contacts.
    ::testing::AssertionResult untouched(const std::string& address)
    {
        SimJson contacts = SimJson::array();
        for (const auto& entry : m_sim->journal(address))
            if (entry["channel"] != "device" && entry["channel"] != "control")
                contacts.push_back(entry);
        if (contacts.empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << address << " was contacted: " << contacts.dump();
    }

    fs::path path(const std::string& name) const { return m_dir.path() / name; }
    std::string ipTxt() const { return readFile(path("ip.txt")); }

    TempDir m_dir;
    std::unique_ptr<SimFleet> m_sim;
};

TEST_F(DeviceAddress, DashedAddrThatLooksLikeAnotherAddressIsRefusedBeforeAnything)
{
    start({"127.0.0.9"});
    for (const char* word : kLookalikes) {
        writeFile(path("ip.txt"), "127.0.0.5\n");
        ProcessResult r = dashed({"--addr", "127.0.0.8", word, "--fwversion", "3.2.0"});
        EXPECT_EQ(r.status, 1) << word << "\n" << r.out;
        EXPECT_EQ(count(r.out, "Error: --addr: \"" + std::string(word) + kDottedDecimal), 1u)
            << r.out;
        EXPECT_EQ(r.out.find(": Passed"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("RUNONE:"), std::string::npos) << r.out; // not even clear
        EXPECT_EQ(ipTxt(), "127.0.0.5\n");
        EXPECT_TRUE(untouched("127.0.0.9"));
    }
    EXPECT_EQ(m_sim->state("127.0.0.9")["chain"][0]["firmware"], "3.1.0");
}

// A comma separates addresses, said so on standard error; an empty item is refused.
TEST_F(DeviceAddress, CommaInAddrSeparatesAddressesAndAnEmptyItemIsRefused)
{
    start({"127.0.0.10", "127.0.0.11"});
    ProcessResult r = dashed({"--addr", "127.0.0.11,127.0.0.10", "--conffile", "conf.ini",
                              "--passedFilename", "passed.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ipTxt(), "127.0.0.10\n127.0.0.11\n");
    EXPECT_EQ(count(r.err, "--addr \"127.0.0.11,127.0.0.10\" is taken as 2 addresses"), 1u)
        << r.err;
    // In the order in which the two PDUs finished.
    const std::string passed = readFile(path("passed.txt"));
    EXPECT_EQ(passed.size(), 2 * std::string("#127.0.0.10,putconf,PASS\n").size()) << passed;
    for (const char* line : {"#127.0.0.10,putconf,PASS\n", "#127.0.0.11,putconf,PASS\n"})
        EXPECT_EQ(count(passed, line), 1u) << passed;
    for (const char* address : {"127.0.0.10", "127.0.0.11"})
        EXPECT_TRUE(m_sim->state(address)["files"].contains("conf/conf.ini")) << address;

    for (const char* word : {"127.0.0.10,,127.0.0.11", "127.0.0.10,", ",127.0.0.10"}) {
        ProcessResult empty = dashed({"--addr", word, "--conffile", "conf.ini"});
        EXPECT_EQ(empty.status, 1) << word;
        EXPECT_EQ(count(empty.out, "Error: --addr: \"" + std::string(word) +
                                       "\" has an empty item (two commas together, or a comma "
                                       "at its start or end)"),
                  1u)
            << empty.out;
        EXPECT_EQ(ipTxt(), "127.0.0.10\n127.0.0.11\n");
    }
}

// ip.txt as the operator may have edited it: the bulk command names every bad entry and
// the file and contacts no PDU; delete still takes the entry out.
TEST_F(DeviceAddress, BulkCommandRefusesAnIpTxtWithABadEntry)
{
    start({"127.0.0.9", "127.0.0.10"});
    writeFile(path("ip.txt"), "127.0.0.10\n127.0.0.011\n127.0.0.9.\n");
    ProcessResult r = run({"putconf", "conf.ini", "admin", kPassword});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(count(r.out, "Error: ip.txt: \"127.0.0.011" + kDottedDecimal), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Error: ip.txt: \"127.0.0.9." + kDottedDecimal), 1u) << r.out;
    EXPECT_EQ(r.out.find("Number of PDUs"), std::string::npos) << r.out;
    EXPECT_TRUE(untouched("127.0.0.9"));
    EXPECT_TRUE(untouched("127.0.0.10"));

    for (const char* entry : {"127.0.0.011", "127.0.0.9."})
        EXPECT_EQ(run({"delete", entry}).status, 0) << entry;
    EXPECT_EQ(ipTxt(), "127.0.0.10\n");
}

// The add command, as a word and at its prompt; host names stay addresses.
TEST_F(DeviceAddress, AddRefusesWhatIsNotAnAddressAndTakesHostNames)
{
    writeFile(path("ip.txt"), "127.0.0.5\n");
    struct Case
    {
        Args args;
        std::string input;
        std::string refusal;
    };
    const Case cases[] = {
        {{"add", "127.0.0.011"}, "", "\"127.0.0.011" + kDottedDecimal},
        {{"add"}, "0x7f.1\n", "\"0x7f.1" + kDottedDecimal},
        {{"add", "127.0.0.2,127.0.0.3"},
         "",
         "\"127.0.0.2,127.0.0.3\" is not a host name or an IPv4 address: it holds ','"},
        {{"add", "pdu 7"}, "", "\"pdu 7\" is not a host name or an IPv4 address: it holds a blank"},
    };
    for (const auto& c : cases) {
        ProcessResult r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.refusal;
        EXPECT_EQ(count(r.out, "Error: " + c.refusal), 1u) << r.out;
        EXPECT_EQ(r.out.find("Adding IP address"), std::string::npos) << r.out;
        EXPECT_EQ(ipTxt(), "127.0.0.5\n");
    }
    ProcessResult named = run({"add", "pdu-7.rack"});
    EXPECT_EQ(named.status, 0) << named.out;
    EXPECT_EQ(ipTxt(), "127.0.0.5\npdu-7.rack\n");
}

// The workbook names its PDUs in the Cabinet Number row: a cell written like an IPv4
// address but not in dotted-decimal form stops the push before any PDU is contacted; a
// placeholder such as n/a matches no PDU and is left alone.
TEST_F(DeviceAddress, WorkbookCabinetNumberThatIsNotDottedDecimalStopsThePush)
{
    start({"127.0.0.9", "127.0.0.10"});
    writeFile(path("ip.txt"), "127.0.0.10\n");
    writeFile(path("config.csv"),
              "Cabinet Number,,,,127.0.0.10,n/a,127.0.0.011\n"
              "CABINET TYPE,,,,A,B,C\n"
              "System Management,System Information,System Name,string,rack-10,,rack-9\n");
    ProcessResult r = run({"putlbtconf", "config.csv", "admin", kPassword});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(count(r.out, "lbtconf: Error: config.csv, Cabinet Number row, column 6: "
                           "\"127.0.0.011" +
                               kDottedDecimal),
              1u)
        << r.out;
    EXPECT_EQ(count(r.out, "n/a\""), 0u) << r.out;
    EXPECT_TRUE(untouched("127.0.0.9"));
    EXPECT_TRUE(untouched("127.0.0.10"));
}

// localhost reaches the PDU at 127.0.0.1 by name, over SSH and FTPS.
TEST_F(DeviceAddress, HostNameIsStillAnAddress)
{
    start({"127.0.0.1"});
    ProcessResult r = dashed({"--addr", "localhost", "--conffile", "conf.ini"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ipTxt(), "localhost\n");
    EXPECT_TRUE(m_sim->state("127.0.0.1")["files"].contains("conf/conf.ini"));
}

// The channels as the jobs use them, in this process, in a working folder of the test's
// own (the trust store would land there).
TEST_F(DeviceAddress, EachChannelRefusesALookalikeInsteadOfResolvingIt)
{
    start({"127.0.0.9"});
    const fs::path old = fs::current_path();
    fs::current_path(m_dir.path());
    timing::setScale(0.05);
    std::string console;
    utils::set_print_Override([&](const std::string& text) { console += text + "\n"; });
    initSnmpLibrary();
    initCurlLibrary();
    for (const std::string word : {"127.0.0.011", "0x7f.0.0.9"}) {
        const std::string refusal = "\"" + word + kDottedDecimal;
        mySshClient ssh(Variant::Bulk, word, "admin", kPassword);
        EXPECT_EQ(ssh.initConnection(), -1) << word;
        snmpClient snmp(Variant::Bulk, word, "public", "private", true);
        EXPECT_NE(snmp.getCmdString("1.3.6.1.2.1.1.2.0").status, 0) << word;
        EXPECT_EQ(ftpQuery(word, "admin", kPassword, "", 5s).status, -1) << word;
        JsonTransport web(word, false, 5s);
        try {
            (void)web.post("http://" + word + "/xhrlogin.jsp", "{}");
            ADD_FAILURE() << word << ": the web request was sent";
        } catch (const TransportError& error) {
            EXPECT_NE(std::string(error.what()).find(refusal), std::string::npos) << error.what();
        }
        EXPECT_GE(count(console, refusal), 3u) << console;
        EXPECT_TRUE(untouched("127.0.0.9"));
    }
    utils::set_print_Override(nullptr);
    timing::setScale(1.0);
    fs::current_path(old);
}

} // namespace
} // namespace ostrel::test
