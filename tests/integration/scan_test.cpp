// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Discovery through the real executable: an address range holding simulated PDUs, a PDU
// that ping cannot reach, net-snmp's own agent (not a PDU), PDUs that answer wrongly and
// silent addresses, and what ip.txt holds afterwards.

#include "support/netFaults.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <unistd.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string pingLine(const std::string& address)
{
    return "Linux PING: ['ping', '-c', '1', '-w', '1', '-W', '1', '" + address + "']";
}

// The console output without what differs from one run to the next: the round-trip
// times of ping's own lines, the number of echo requests ping got out to a silent
// address before its deadline (one or two), and, in the web API trace, the lengths of bodies that
// carry the session key (its length varies) or the event log (each run's logins add to it).
std::string withoutRunDependentParts(const std::string& out)
{
    static const std::regex kTimes(
        R"((time[= ]?)[0-9.]+( ?ms)|(rtt [a-z/]+ = )[0-9./]+|(Content-Length: )[0-9]+|)"
        R"([0-9]+( packets transmitted, 0 received))");
    return std::regex_replace(out, kTimes, "$1$3$4#$2$5");
}

SimJson pdu(const std::string& address, const SimJson& extra = SimJson::object())
{
    SimJson entry{{"address", address}, {"user", "admin"}, {"password", "Pw-9zq"}};
    entry.merge_patch(extra);
    return entry;
}

class Scan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (toolPath({"/usr/bin/ping", "/bin/ping"}).empty())
            GTEST_SKIP() << "ping is not installed (scripts/install-deps installs it)";
    }

    // The tool with the arguments, or the given command line instead when there is one.
    ProcessResult run(const Args& args, const std::string& input = "", const Args& command = {})
    {
        Args argv = command.empty() ? Args{OSTREL_TOOL_PATH} : command;
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.input = input;
        o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
        o.env = m_env;
        o.env.emplace("OSTREL_TIME_SCALE", "0.01"); // an SNMP time-out of 5 s takes 50 ms
        o.timeout = 60s;
        return runProcess(argv, o);
    }

    Lines ipTxt() const { return splitLines(readFile(m_dir.path() / "ip.txt")); }
    void setIpTxt(const std::string& text) const
    {
        std::ofstream(m_dir.path() / "ip.txt", std::ios::binary) << text;
    }

    TempDir m_dir;
    std::map<std::string, std::string> m_env;
};

// net-snmp's agent on one address: it answers sysObjectID with its own identity.
class NetSnmpAgent
{
public:
    explicit NetSnmpAgent(const std::string& address)
    {
        std::ofstream(m_dir.path() / "snmpd.conf") << "agentaddress udp:" << address << ":161\n"
                                                   << "rocommunity public 127.0.0.0/8\n";
        ProcessOptions env;
        env.env["SNMP_PERSISTENT_DIR"] = (m_dir.path() / "state").string();
        m_process = std::make_unique<BackgroundProcess>(
            Args{"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", (m_dir.path() / "snmpd.conf").string(),
                 "-M", "/nonexistent", "-m", ""},
            env);
        for (int i = 0; i < 100 && !ready(); ++i)
            (void)m_process->waitForLine("-", 100ms); // reads what snmpd printed meanwhile
    }
    bool ready() const { return m_process->output().find("NET-SNMP version") != std::string::npos; }

private:
    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_process;
};

TEST_F(Scan, KeepsOnlyReachablePdusThatAnswerWithTheOstrelIdentity)
{
    if (!fs::exists("/usr/sbin/snmpd"))
        GTEST_SKIP() << "snmpd is not installed (scripts/install-deps installs it)";
    SimFleetOptions options;
    options.fleet = SimJson::array({pdu("127.0.0.10"), pdu("127.0.0.11"), pdu("127.0.0.12"),
                                    pdu("127.0.0.14", {{"faults", {{"snmpWrongType", true}}}}),
                                    pdu("127.0.0.16")});
    SimFleet sim(options);
    NetSnmpAgent snmpd("127.0.0.13");
    ASSERT_TRUE(snmpd.ready());
    ASSERT_TRUE(makeUnreachable("127.0.0.12")); // a PDU that ping cannot reach
    setIpTxt("10.0.0.1\n");                     // replaced, not extended

    // 127.0.0.15 holds nothing: ping answers, SNMP stays silent.
    ProcessResult r = run({"scan", "127.0.0.10", "127.0.0.16", "public"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ipTxt(), (Lines{"127.0.0.10", "127.0.0.11", "127.0.0.16"}));
    for (int n = 10; n <= 16; ++n)
        EXPECT_EQ(count(r.out, pingLine("127.0.0." + std::to_string(n))), 1u) << n;
    EXPECT_EQ(count(r.out, "Adding device "), 3u) << r.out;
    EXPECT_LT(r.out.find("Adding device 127.0.0.11"), r.out.find(pingLine("127.0.0.12")));

    // The wrong community gets no answer from any PDU.
    ProcessResult wrong = run({"scan", "127.0.0.10", "127.0.0.11", "not-the-community"});
    EXPECT_EQ(wrong.status, 0);
    EXPECT_EQ(count(wrong.out, "Adding device "), 0u);
    EXPECT_TRUE(ipTxt().empty());
}

TEST_F(Scan, AsksForMissingWordsAndRejectsWhatIsNotAnAddress)
{
    SimFleet sim; // one PDU on 127.0.0.10
    ProcessResult asked = run({"scan", "127.0.0.10"}, "127.0.0.10\npublic\n");
    EXPECT_EQ(asked.status, 0) << asked.out;
    EXPECT_NE(asked.out.find("End IP address: Community String: "), std::string::npos);
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.10"});

    struct Case
    {
        Args args;
        std::string error;
    };
    const Case cases[] = {
        {{"scan", "127.0.0.256", "127.0.0.20", "public"}, "'127.0.0.256'"},
        {{"scan", "127.0.0.1", "pdu-7", "public"}, "'pdu-7'"},
        {{"scanhttps", "127.0.0.01", "127.0.0.9", "admin", "pw"}, "'127.0.0.01'"},
        {{"scan", "127.0.0", "127.0.0.9", "public"}, "'127.0.0'"},
        // Forms the system's resolver would read as some other address.
        {{"scan", "127.1", "127.0.0.9", "public"}, "'127.1'"},
        {{"scanhttps", "127.0.0.1", "0x7f.0.0.9", "admin", "pw"}, "'0x7f.0.0.9'"},
        {{"scan", "127.0.0.9.", "127.0.0.10", "public"}, "'127.0.0.9.'"},
    };
    for (const auto& c : cases) {
        ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(count(r.out, "Error: " + c.error + " is not a dotted IPv4 address"), 1u) << r.out;
        EXPECT_EQ(count(r.out, "PING"), 0u);
        EXPECT_EQ(ipTxt(), Lines{"127.0.0.10"}); // left alone
    }

    // An end below the start: no ping, and the table becomes empty.
    ProcessResult reversed = run({"scan", "127.0.0.15", "127.0.0.10", "public"});
    EXPECT_EQ(reversed.status, 0);
    EXPECT_EQ(count(reversed.out, "PING"), 0u);
    EXPECT_TRUE(ipTxt().empty());
}

// The community from an owner-only file: the same scan as with the word, nothing asked;
// a file others may read, or the community given twice, stops the scan before any ping.
TEST_F(Scan, TakesTheCommunityFromAFileOnlyItsOwnerMayRead)
{
    SimFleet sim; // one PDU on 127.0.0.10, community "public"
    const fs::path file = m_dir.path() / "community";
    writeFile(file, "public\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ProcessResult found =
        run({"--community-file", file.string(), "scan", "127.0.0.10"}, "127.0.0.10\n");
    EXPECT_EQ(found.status, 0) << found.out;
    EXPECT_EQ(count(found.out, "Community String: "), 0u) << found.out;
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.10"});

    writeFile(file, "not-the-community\n");
    ProcessResult wrong =
        run({"--community-file", file.string(), "scan", "127.0.0.10", "127.0.0.10"});
    EXPECT_EQ(wrong.status, 0) << wrong.out;
    EXPECT_TRUE(ipTxt().empty());

    setIpTxt("127.0.0.9\n");
    ProcessResult twice =
        run({"--community-file", file.string(), "scan", "127.0.0.10", "127.0.0.10", "public"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(count(twice.out, "Error: the community string is given both as a word of scan "
                               "and by --community-file"),
              1u)
        << twice.out;
    fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    ProcessResult open =
        run({"--community-file", file.string(), "scan", "127.0.0.10", "127.0.0.10"});
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(count(open.out, "Error: the community file " + file.string() +
                                  " may be read or written by others than its owner (mode 0644)"),
              1u)
        << open.out;
    for (const ProcessResult* r : {&twice, &open})
        EXPECT_EQ(count(r->out, "PING"), 0u) << r->out;
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.9"});
}

TEST_F(Scan, HttpsKeepsPdusThatAcceptTheLoginAndServeTheirData)
{
    const SimJson web{{"https", true}, {"restApi", true}};
    SimJson refusing = web;
    refusing["faults"] = {{"refuseLogin", {"web"}}};
    SimFleetOptions options;
    options.fleet = SimJson::array({pdu("127.0.0.10", web), pdu("127.0.0.11", refusing),
                                    pdu("127.0.0.13", {{"restApi", true}}), // HTTP only
                                    pdu("127.0.0.14", web)});
    SimFleet sim(options);

    // User and password at the prompts; the password is not shown.
    ProcessResult r = run({"scanhttps", "127.0.0.10", "127.0.0.14"}, "admin\nPw-9zq\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("User name: Password: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Pw-9zq"), std::string::npos);
    EXPECT_EQ(ipTxt(), (Lines{"127.0.0.10", "127.0.0.14"}));
    for (int n = 10; n <= 14; ++n)
        EXPECT_EQ(count(r.out, pingLine("127.0.0." + std::to_string(n))), 1u) << n;

    // A kept PDU is announced before its logout (the wire trace shows the logout page).
    const std::size_t logout = r.out.find("xhrlogout.jsp", r.out.find(pingLine("127.0.0.10")));
    ASSERT_NE(logout, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("Adding device 127.0.0.10"), logout) << r.out;
    // The kept PDUs were logged in to and out of again.
    for (const char* kept : {"127.0.0.10", "127.0.0.14"}) {
        std::string journal = sim.journal(kept, "web").dump();
        EXPECT_NE(journal.find("login"), std::string::npos) << journal;
        EXPECT_NE(journal.find("logout"), std::string::npos) << journal;
    }
    EXPECT_TRUE(sim.state("127.0.0.10")["web"]["sessions"].empty());

    ProcessResult wrong = run({"scanhttps", "127.0.0.10", "127.0.0.10", "admin", "nope"});
    EXPECT_EQ(wrong.status, 0);
    EXPECT_TRUE(ipTxt().empty());
}

// A range of more than 65,536 addresses (all on loopback) is scanned only when confirmed
// at a terminal; refused, it probes nothing and leaves ip.txt alone. The test never
// confirms one.
TEST_F(Scan, RangeOfMoreThan65536AddressesNeedsAConfirmationAtATerminal)
{
    setIpTxt("127.0.0.10\n");
    const Args huge{"scan", "127.0.0.0", "127.1.0.0", "public"};
    ProcessResult piped = run(huge, "y\n");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(count(piped.out, "Error: the range holds 65537 addresses, more than 65536; a "
                               "range that large is scanned only when confirmed at a terminal"),
              1u)
        << piped.out;
    EXPECT_EQ(count(piped.out, "Scan them all?"), 0u);

    std::string script = toolPath({"/usr/bin/script", "/bin/script"});
    if (script.empty())
        GTEST_SKIP() << "script is not installed (util-linux, scripts/install-deps)";
    // script gives the tool a terminal; the answer travels through it.
    ProcessResult declined =
        run({}, "n\n",
            {script, "-qec", std::string(OSTREL_TOOL_PATH) + " scan 127.0.0.0 127.1.0.0 public",
             "/dev/null"});
    EXPECT_EQ(declined.status, 1) << declined.out;
    EXPECT_NE(declined.out.find("The range holds 65537 addresses. Scan them all? (y/N): "),
              std::string::npos)
        << declined.out;
    EXPECT_EQ(count(declined.out, "Scan abandoned"), 1u) << declined.out;
    for (const ProcessResult* r : {&piped, &declined})
        EXPECT_EQ(count(r->out, "PING"), 0u) << r->out;
    EXPECT_EQ(ipTxt(), Lines{"127.0.0.10"});
}

// A range of PDUs, an address that answers ping but not SNMP (nothing simulated there), a
// silent address, one that ping cannot reach and a PDU whose SNMP answers come late:
// probed concurrently, the console output and ip.txt are those of one address after the
// other, and the late PDU keeps its place although the PDUs after it finished first.
class ConcurrentScan : public Scan
{
protected:
    void SetUp() override
    {
        Scan::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(makeSilent("127.0.0.13"));
        ASSERT_TRUE(makeUnreachable("127.0.0.15"));
    }

    // The output and table of a sequential and of a concurrent run of the same command.
    void expectSameAsSequential(const Args& args, const Lines& table)
    {
        m_env["OSTREL_TIME_SCALE"] = "0.05"; // an SNMP time-out of 5 s takes 250 ms
        m_env["OSTREL_SCAN_SEQUENTIAL"] = "1";
        ProcessResult sequential = run(args);
        const std::string sequentialTable = readFile(m_dir.path() / "ip.txt");
        m_env.erase("OSTREL_SCAN_SEQUENTIAL");
        ProcessResult concurrent = run(args);
        EXPECT_EQ(sequential.status, 0) << sequential.out << sequential.err;
        EXPECT_EQ(concurrent.status, 0) << concurrent.out << concurrent.err;
        EXPECT_EQ(withoutRunDependentParts(concurrent.out),
                  withoutRunDependentParts(sequential.out));
        EXPECT_EQ(readFile(m_dir.path() / "ip.txt"), sequentialTable);
        EXPECT_EQ(ipTxt(), table);
        for (int n = 10; n <= 16; ++n)
            EXPECT_EQ(count(concurrent.out, pingLine("127.0.0." + std::to_string(n))), 1u) << n;
        // Each address's block is whole: ping's own report follows its command line.
        EXPECT_LT(concurrent.out.find(pingLine("127.0.0.11")),
                  concurrent.out.find("PING 127.0.0.11 "));
        EXPECT_LT(concurrent.out.find("PING 127.0.0.11 "),
                  concurrent.out.find(pingLine("127.0.0.12")));
        m_output = concurrent.out;
    }

    std::string m_output;
};

TEST_F(ConcurrentScan, SnmpPrintsWhatTheSequentialScanPrints)
{
    const SimJson slow{{"faults", {{"snmpAnswerDelaySeconds", 3}}}}; // 150 ms, under the limit
    SimFleetOptions options;
    options.fleet = SimJson::array(
        {pdu("127.0.0.10"), pdu("127.0.0.12", slow), pdu("127.0.0.14"), pdu("127.0.0.16")});
    SimFleet sim(options);
    expectSameAsSequential({"scan", "127.0.0.10", "127.0.0.16", "public"},
                           {"127.0.0.10", "127.0.0.12", "127.0.0.14", "127.0.0.16"});
    EXPECT_LT(m_output.find("Adding device 127.0.0.12"), m_output.find(pingLine("127.0.0.13")));
    EXPECT_GT(m_output.find("Adding device 127.0.0.12"), m_output.find(pingLine("127.0.0.12")));
}

TEST_F(ConcurrentScan, HttpsPrintsWhatTheSequentialScanPrints)
{
    const SimJson web{{"https", true}, {"restApi", true}};
    SimJson refusing = web;
    refusing["faults"] = {{"refuseLogin", {"web"}}};
    SimFleetOptions options;
    options.fleet = SimJson::array({pdu("127.0.0.10", web), pdu("127.0.0.12", refusing),
                                    pdu("127.0.0.14", web), pdu("127.0.0.16", web)});
    SimFleet sim(options);
    expectSameAsSequential({"scanhttps", "127.0.0.10", "127.0.0.16", "admin", "Pw-9zq"},
                           {"127.0.0.10", "127.0.0.14", "127.0.0.16"});
}

} // namespace
} // namespace ostrel::test
