// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SNMP client against real agents in the test's network namespace: the simulator's
// PDU agent with its faults, a socket that never answers, and net-snmp's snmpd.

#include "ostrel/clients/snmpClient.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "support/descriptors.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SimFleet;
using test::SimJson;

// Pins down what callers of snmpClient see: 0 for success, -1 for a refused or unanswered request,
// -2 for a missing instance, and exceptions where a variant lets an error through. Most tests run
// for both variants against the simulator, provoke a fault and compare the status, the fallback
// value, the collected console lines and the journaled sets. Tests with a mute socket count
// datagrams and time the waits, one runs parallel clients, and the last talks to snmpd. Each test
// holds a Console, which sets the time scale and must outlive whatever prints.
constexpr double kTimeScale = 0.02;

const std::string kSysObjectId = "1.3.6.1.2.1.1.2.0";
const std::string kSysUpTime = "1.3.6.1.2.1.1.3.0";
const std::string kRoot = "1.3.6.1.4.1.713705.10.1";
// Also serves as the read-only object whose set the device refuses.
const std::string kPduCount = kRoot + ".1.1.0";
const std::string kPduName = kRoot + ".1.2.1.2.1";
const std::string kMissingPduName = kRoot + ".1.2.1.2.9"; // the chain has one PDU
// Here the whole column is missing, not just a row as in kMissingPduName. The client tells the two
// apart: a missing row is -2, a missing column is -1 or a ProtocolError.
const std::string kNoSuchColumn = kRoot + ".99.1.0";
const std::string kRackUserFlag = kRoot + ".4.10.2.1.3.1"; // a writable INTEGER

// Both console styles collected, the time scale small.
class Console
{
public:
    Console()
    {
        timing::setScale(kTimeScale);
        // Clients may print from several threads at once, hence the lock around the shared list.
        auto keep = [this](const std::string& t) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(t);
        };
        utils::set_print_Override(keep);
        lbt::set_print_Override(keep);
    }
    // The print overrides hold a pointer to this object, so they must go before it does. Debug
    // output and the time scale return to their defaults for the next test.
    ~Console()
    {
        utils::set_print_Override(nullptr);
        lbt::set_print_Override(nullptr);
        lbt::debugEnable(false);
        timing::setScale(1.0);
    }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    int count(const std::string& part) const
    {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (const auto& l : m_lines)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// How often a failing call is tried: LogicalBuild makes four attempts where Bulk makes one, so one
// failed call leaves four error lines or four journaled sets.
int attemptsOf(Variant v)
{
    return v == Variant::Bulk ? 1 : 4;
}

class SnmpAgainstSimulator : public ::testing::TestWithParam<Variant>
{
protected:
    // Verbose by default, because the tests count the error lines, which a client that is not
    // verbose does not print.
    snmpClient client(bool verbose = true)
    {
        return snmpClient(GetParam(), sim.address(), "public", "private", verbose);
    }
    // Passing nullptr clears the faults.
    void fault(const SimJson& faults) { sim.patch(sim.address(), {{"faults", faults}}); }
    // Takes the length of the whole SNMP journal. This works as a count of sets because reads
    // leave no entry, as the error status test relies on: it reads twice before its set.
    std::size_t setsJournaled() { return sim.journal(sim.address(), "snmp").size(); }

    Console console;
    SimFleet sim;
};

TEST_P(SnmpAgainstSimulator, ReadsAndWritesTheValueForms)
{
    auto c = client();
    const auto oid = c.getCmdString(kSysObjectId);
    EXPECT_EQ(oid.status, 0);
    EXPECT_EQ(oid.value, kRoot);
    const auto count = c.getCmdInteger(kPduCount);
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.value, 1);
    const auto uptime = c.getCmdString(kSysUpTime);
    EXPECT_EQ(uptime.status, 0);
    // At least one digit and nothing but digits: the time ticks come as a plain number, not as
    // text in days and hours.
    EXPECT_NE(uptime.value.find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(uptime.value.find_first_not_of("0123456789"), std::string::npos) << uptime.value;

    // A name with "=" and non-ASCII letters comes back as it was written.
    const std::string name = "Rack \xc3\xbc = 7";
    ASSERT_EQ(c.setCmdString(kPduName, name), 0);
    EXPECT_EQ(sim.state(sim.address())["chain"][0]["name"], name);
    const auto back = c.getCmdString(kPduName);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.value, name);

    ASSERT_EQ(c.setCmdInteger(kRackUserFlag, 1), 0);
    EXPECT_EQ(c.getCmdInteger(kRackUserFlag).value, 1);
}

TEST_P(SnmpAgainstSimulator, NoSuchInstanceIsMinusTwoAfterTheVariantsAttempts)
{
    lbt::debugEnable(true); // the logical-build client takes it as its verbosity
    snmpClient c(GetParam(), sim.address(), "public", "private");
    // Bulk stays quiet even with debugging on. Its count of 0 further down therefore says nothing
    // about its attempts, while LogicalBuild prints one line for each of its four.
    EXPECT_EQ(c.verbose(), GetParam() == Variant::LogicalBuild);

    const auto number = c.getCmdInteger(kMissingPduName);
    EXPECT_EQ(number.status, -2);
    EXPECT_EQ(number.value, 0);
    const auto text = c.getCmdString(kMissingPduName);
    EXPECT_EQ(text.status, -2);
    EXPECT_EQ(text.value, " ");
    EXPECT_EQ(console.count(kMissingPduName + " not found in getCmdInteger"),
              GetParam() == Variant::Bulk ? 0 : 4);

    // With this fault even an object that exists answers as a missing instance.
    fault({{"snmpNoSuchInstance", true}});
    EXPECT_EQ(c.getCmdString(kSysObjectId).status, -2);
}

TEST_P(SnmpAgainstSimulator, ErrorStatusIsMinusOneWithItsNameAndObject)
{
    auto c = client();
    // 5 is SNMP's genErr and 17, used below, its notWritable; the client prints the name and the
    // object.
    fault({{"snmpErrorStatus", 5}});
    const auto number = c.getCmdInteger(kPduCount);
    EXPECT_EQ(number.status, -1);
    EXPECT_EQ(number.value, 0);
    EXPECT_EQ(console.count("genErr at " + kPduCount), attemptsOf(GetParam()));
    const auto text = c.getCmdString(kPduName);
    EXPECT_EQ(text.status, -1);
    EXPECT_EQ(text.value, " ");

    fault({{"snmpErrorStatus", 17}});
    EXPECT_EQ(c.setCmdString(kPduName, "refused"), -1);
    EXPECT_EQ(console.count("notWritable at " + kPduName), attemptsOf(GetParam()));
    // Each refused attempt is journaled, though the name on the device does not change.
    EXPECT_EQ(setsJournaled(), static_cast<std::size_t>(attemptsOf(GetParam())));
    EXPECT_NE(sim.state(sim.address())["chain"][0]["name"], "refused");
}

TEST_P(SnmpAgainstSimulator, RefusedSetOfAReadOnlyObject)
{
    auto c = client(false);
    // No fault is set here: the agent itself refuses the write.
    EXPECT_EQ(c.setCmdInteger(kPduCount, 3), -1);
    EXPECT_EQ(setsJournaled(), static_cast<std::size_t>(attemptsOf(GetParam())));
    EXPECT_EQ(console.count("at " + kPduCount), 0); // not verbose: silent
}

TEST_P(SnmpAgainstSimulator, ValuesThatAreNoIntegerFailOrThrowByVariant)
{
    auto c = client();
    fault({{"snmpWrongType", true}});
    // Bulk turns the wrong type into -1 and the value 0, while LogicalBuild lets the ProtocolError
    // reach the caller.
    if (GetParam() == Variant::Bulk) {
        const auto r = c.getCmdInteger(kPduCount);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.value, 0);
    } else {
        EXPECT_THROW((void)c.getCmdInteger(kPduCount), ProtocolError);
    }
    // The text read of a wrong type simply shows what came.
    EXPECT_EQ(c.getCmdString(kSysObjectId).status, 0);

    // Without the fault, what fails below is the missing column and no longer the wrong type. The
    // text read of it throws in both variants.
    fault(nullptr);
    if (GetParam() == Variant::Bulk)
        EXPECT_EQ(c.getCmdInteger(kNoSuchColumn).status, -1);
    else
        EXPECT_THROW((void)c.getCmdInteger(kNoSuchColumn), ProtocolError);
    EXPECT_THROW((void)c.getCmdString(kNoSuchColumn), ProtocolError);
}

TEST_P(SnmpAgainstSimulator, MalformedObjectIdentifiersReachTheCallerExceptForBulkIntegers)
{
    auto c = client();
    if (GetParam() == Variant::Bulk)
        EXPECT_EQ(c.getCmdInteger("sysName.0").status, -1);
    else
        EXPECT_THROW((void)c.getCmdInteger("sysName.0"), TransportError);
    EXPECT_THROW((void)c.getCmdString("1.3..6"), TransportError);
    EXPECT_THROW((void)c.setCmdString("", "x"), TransportError);
    // 1LL << 40 is 1099511627776, far above the 2147483647 an SNMP INTEGER can hold. It must throw
    // rather than be cut to 32 bits and sent.
    EXPECT_THROW((void)c.setCmdInteger(kRackUserFlag, 1LL << 40), TransportError);
}

TEST_P(SnmpAgainstSimulator, SilentAgentTimesOut)
{
    auto c = client();
    fault({{"snmpSilent", true}});
    EXPECT_EQ(c.getCmdInteger(kPduCount).status, -1);
    EXPECT_EQ(c.getCmdString(kPduName).value, " ");
    EXPECT_EQ(c.setCmdString(kPduName, "x"), -1);
    // Three calls time out, so there are at least 3 lines for Bulk and 12 for LogicalBuild.
    EXPECT_GE(console.count("Timeout"), 3 * attemptsOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Variants, SnmpAgainstSimulator,
                         ::testing::Values(Variant::Bulk, Variant::LogicalBuild),
                         [](const auto& info) {
                             return info.param == Variant::Bulk ? "Bulk" : "LogicalBuild";
                         });

// A UDP socket bound to address:port.
int boundSocket(const std::string& address, int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port));
    return fd;
}

// A UDP socket on port 161 that counts the datagrams sent to it and never answers.
class MuteAgent
{
public:
    explicit MuteAgent(const std::string& address) : m_fd(boundSocket(address, 161))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~MuteAgent()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int received() const { return m_count; }

private:
    void run()
    {
        char buffer[2048];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 20 ms limit on the poll lets the loop look at m_stop regularly; without it the
            // destructor could wait forever on a quiet socket.
            if (poll(&p, 1, 20) > 0 && recv(m_fd, buffer, sizeof buffer, 0) > 0)
                ++m_count;
        }
    }
    int m_fd = -1;
    // The flag and the counter are shared between the test's thread and the receiving one, hence
    // atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

TEST(SnmpWithoutAgent, BulkSendsOncePlusItsResendsWaitingEachTime)
{
    Console console;
    MuteAgent agent("127.0.0.30");
    const auto start = timing::Clock::now();
    snmpClient c(Variant::Bulk, "127.0.0.30", "public", "private");
    EXPECT_EQ(c.getCmdInteger(kPduCount).status, -1);
    const auto elapsed = timing::Clock::now() - start;
    // One request and five resends make 6 datagrams, and 30 s for them is 5 s each. Scaled by 0.02
    // that is 0.6 s, of which the check asks for nine tenths, 0.54 s. As the client waits after
    // its last datagram too, the agent has had time to count it.
    EXPECT_EQ(agent.received(), 6);
    EXPECT_GE(elapsed, timing::scaled(30s) * 9 / 10);

    // The last argument is the number of resends: 2 of them and the first request add 3 datagrams
    // to the 6 already counted.
    snmpClient tight(Variant::Bulk, "127.0.0.30", "public", "private", false, 1, 2);
    EXPECT_EQ(tight.setCmdInteger(kPduCount, 1), -1);
    EXPECT_EQ(agent.received(), 6 + 3);
}

TEST(SnmpWithoutAgent, LogicalBuildSendsFourRequestsWithoutResends)
{
    Console console;
    MuteAgent agent("127.0.0.31");
    const auto start = timing::Clock::now();
    // LogicalBuild does not follow the 30 and 9 given here: it still sends four datagrams, one for
    // each attempt, and the time checked is 12 s before scaling, 3 s each.
    snmpClient c(Variant::LogicalBuild, "127.0.0.31", "public", "private", false, 30, 9);
    const auto r = c.getCmdString(kPduName);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value, " ");
    EXPECT_EQ(agent.received(), 4);
    EXPECT_GE(timing::Clock::now() - start, timing::scaled(12s) * 9 / 10);
}

// An unusable host is an ordinary failure with status -1, unlike a malformed object identifier,
// which can throw.
TEST(SnmpWithoutAgent, AnAddressThatIsNoAddressFails)
{
    Console console;
    snmpClient c(Variant::Bulk, "no such host", "public", "private", true);
    EXPECT_EQ(c.getCmdInteger(kPduCount).status, -1);
    EXPECT_EQ(c.setCmdString(kPduName, "x"), -1);
}

// A process working on hundreds of PDUs at once holds descriptors numbered past
// FD_SETSIZE (1024), which a select() over a plain fd_set cannot wait on. With every
// number up to 1100 taken, the session's socket is above it: the agent's answer is still
// read, and the wait for a silent agent still ends at its time limit with its resends.
TEST(SnmpHighDescriptors, SessionSocketsPastFdSetSizeAreAnsweredAndTimeOut)
{
    Console console;
    SimFleet sim;
    MuteAgent mute("127.0.0.32");
    const test::OccupiedDescriptors occupied(1100);
    ASSERT_TRUE(occupied.ok());
    ASSERT_GE(test::nextDescriptor(), 1100);

    snmpClient c(Variant::Bulk, sim.address(), "public", "private");
    const auto oid = c.getCmdString(kSysObjectId);
    EXPECT_EQ(oid.status, 0);
    EXPECT_EQ(oid.value, kRoot);
    ASSERT_EQ(c.setCmdString(kPduName, "past 1024"), 0);
    EXPECT_EQ(sim.state(sim.address())["chain"][0]["name"], "past 1024");

    snmpClient silent(Variant::Bulk, "127.0.0.32", "public", "private", false, 1, 2);
    EXPECT_EQ(silent.getCmdInteger(kPduCount).status, -1);
    EXPECT_EQ(mute.received(), 3);
}

// One answer of the relay below: the answer of the simulated agent at `agent` to the
// request, sent to the requester from `fromAddress`:`fromPort`.
struct RelayedAnswer
{
    std::string agent;
    std::string fromAddress;
    int fromPort = 161;
};

// The PDU's address as the client sees it: a socket on port 161 that takes each request
// and has every answer of the list sent for it, in order. A genuine answer (same request
// id and community) of another agent, sent from elsewhere, is what a stranger on the
// network can send in the PDU's place.
class RelayAgent
{
public:
    RelayAgent(const std::string& address, std::vector<RelayedAnswer> answers)
        : m_answers(std::move(answers)), m_fd(boundSocket(address, 161))
    {
        for (const RelayedAnswer& a : m_answers)
            m_senders.push_back(a.fromAddress == address && a.fromPort == 161
                                    ? m_fd
                                    : boundSocket(a.fromAddress, a.fromPort));
        m_thread = std::thread([this] { run(); });
    }
    ~RelayAgent()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_senders)
            if (fd != m_fd)
                close(fd);
        close(m_fd);
    }
    int requests() const { return m_requests; }

private:
    static std::string askAgent(const std::string& agent, const std::string& request)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(161);
        inet_pton(AF_INET, agent.c_str(), &sa.sin_addr);
        std::string answer(2048, '\0');
        pollfd p{fd, POLLIN, 0};
        ssize_t got = -1;
        if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                   sizeof sa) >= 0 &&
            poll(&p, 1, 2000) > 0)
            got = recv(fd, answer.data(), answer.size(), 0);
        close(fd);
        answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return answer;
    }
    void run()
    {
        std::string request(2048, '\0');
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_in client{};
            socklen_t length = sizeof client;
            const ssize_t got = recvfrom(m_fd, request.data(), request.size(), 0,
                                         reinterpret_cast<sockaddr*>(&client), &length);
            if (got <= 0)
                continue;
            ++m_requests;
            for (std::size_t i = 0; i < m_answers.size(); ++i) {
                const std::string answer =
                    askAgent(m_answers[i].agent, request.substr(0, static_cast<std::size_t>(got)));
                (void)sendto(m_senders[i], answer.data(), answer.size(), 0,
                             reinterpret_cast<sockaddr*>(&client), length);
            }
        }
    }
    std::vector<RelayedAnswer> m_answers;
    int m_fd;
    std::vector<int> m_senders;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// Two simulated agents with PDUs of different names: the PDU's own (127.0.0.10) and
// another (127.0.0.11), whose answers a stranger sends. The client asks 127.0.0.40.
class SnmpAnswerSource : public ::testing::Test
{
protected:
    SnmpAnswerSource() : sim(fleetOfTwo()) {}
    static test::SimFleetOptions fleetOfTwo()
    {
        test::SimFleetOptions options;
        options.count = 2;
        return options;
    }
    // 0.5 s per send at the test's scale, one resend.
    static snmpClient client()
    {
        return snmpClient(Variant::Bulk, kFront, "public", "private", true, 25, 1);
    }

    static constexpr const char* kFront = "127.0.0.40";
    const std::string ownName = "PDU-127.0.0.10-1";
    Console console;
    SimFleet sim;
};

TEST_F(SnmpAnswerSource, AnAnswerFromAnotherAddressOrPortIsIgnored)
{
    ASSERT_EQ(sim.state("127.0.0.11")["chain"][0]["name"], "PDU-127.0.0.11-1");
    RelayAgent front(kFront, {{"127.0.0.11", "127.0.0.41", 161}, {"127.0.0.11", kFront, 1161}});
    auto c = client();
    const auto read = c.getCmdString(kPduName);
    EXPECT_EQ(read.status, -1) << read.value;
    EXPECT_EQ(read.value, " ");
    EXPECT_EQ(front.requests(), 2) << "the client waited out each send";
    EXPECT_EQ(c.setCmdString(kPduName, "stranger"), -1);
}

TEST_F(SnmpAnswerSource, ThePdusOwnAnswerIsTakenAfterAStrangersOne)
{
    RelayAgent front(kFront, {{"127.0.0.11", "127.0.0.41", 161}, {"127.0.0.10", kFront, 161}});
    auto c = client();
    const auto read = c.getCmdString(kPduName);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.value, ownName);
    EXPECT_EQ(front.requests(), 1);
}

TEST(SnmpConcurrency, ClientsOfParallelWorkersKeepTheirOwnTargets)
{
    Console console;
    test::SimFleetOptions options;
    options.count = 5;
    SimFleet sim(options);
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int n = 0; n < 5; ++n) {
        // n is captured by value because the loop goes on changing it. The references stay valid
        // since the threads are joined before the locals go.
        workers.emplace_back([&, n] {
            const Variant v = n % 2 == 0 ? Variant::Bulk : Variant::LogicalBuild;
            for (int round = 0; round < 10; ++round) {
                // The name is unique to worker and round, so a request that went to another
                // worker's PDU, or a stale answer, shows up as a mismatch.
                const std::string name = "pdu-" + std::to_string(n) + "-" + std::to_string(round);
                snmpClient writer(v, sim.address(n), "public", "private");
                snmpClient reader(v, sim.address(n), "public", "private");
                // A failed set counts once and skips the read. Workers only count; the check is
                // made after the join.
                if (writer.setCmdString(kPduName, name) != 0 ||
                    reader.getCmdString(kPduName).value != name)
                    ++failures;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures, 0);
    // The last round is 9, so PDU 3, for example, must end up as "pdu-3-9".
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(sim.state(sim.address(n))["chain"][0]["name"], "pdu-" + std::to_string(n) + "-9");
}

// net-snmp's own agent on 127.0.0.2, configured from a file of the test's.
TEST(SnmpInteroperability, NetSnmpAgent)
{
    if (!fs::exists("/usr/sbin/snmpd"))
        GTEST_SKIP() << "snmpd is not installed (scripts/install-deps installs it)";
    Console console;
    test::TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // snmpd starts and reads it.
    std::ofstream(dir.path() / "snmpd.conf") << "agentaddress udp:127.0.0.2:161\n"
                                                "rocommunity public 127.0.0.0/8\n"
                                                "rwcommunity private 127.0.0.0/8\n"
                                                "sysLocation rack 7 = row 2\n";
    test::ProcessOptions env;
    // Keeps snmpd's saved state in the temporary folder, so the contact set below does not survive
    // into another run.
    env.env["SNMP_PERSISTENT_DIR"] = (dir.path() / "state").string();
    // -f keeps snmpd in the foreground as a child of the test, -Lo sends its log to the output
    // searched below, and -C with -c makes it read this configuration file alone.
    test::BackgroundProcess snmpd({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c",
                                   (dir.path() / "snmpd.conf").string(), "-M", "/nonexistent", "-m",
                                   ""},
                                  env);
    // Waits for the start banner, at most 100 rounds of 100 ms, about 10 s.
    for (int i = 0; i < 100 && snmpd.output().find("NET-SNMP version") == std::string::npos; ++i)
        (void)snmpd.waitForLine("-", 100ms); // reads what snmpd printed meanwhile
    ASSERT_NE(snmpd.output().find("NET-SNMP version"), std::string::npos) << snmpd.output();

    snmpClient c(Variant::Bulk, "127.0.0.2", "public", "private", true);
    const auto location = c.getCmdString("1.3.6.1.2.1.1.6.0");
    EXPECT_EQ(location.status, 0);
    EXPECT_EQ(location.value, "rack 7 = row 2");
    EXPECT_EQ(c.getCmdString(kSysObjectId).value, "1.3.6.1.4.1.8072.3.2.10");
    // The uptime is of type TimeTicks, which the integer read accepts as well.
    EXPECT_EQ(c.getCmdInteger(kSysUpTime).status, 0);

    ASSERT_EQ(c.setCmdString("1.3.6.1.2.1.1.4.0", "ops \xc3\xbc"), 0);
    EXPECT_EQ(c.getCmdString("1.3.6.1.2.1.1.4.0").value, "ops \xc3\xbc");
    // A sysLocation given in the configuration makes the object read-only in snmpd, even for the
    // read-write community. The contact is not configured and can be set. Bulk tries once, hence
    // one line.
    EXPECT_EQ(c.setCmdString("1.3.6.1.2.1.1.6.0", "moved"), -1);
    EXPECT_EQ(console.count("notWritable at 1.3.6.1.2.1.1.6.0"), 1);
    // The contact is a scalar, whose one instance is .0, so .1 is a missing instance and gives -2.
    // Object 99 in the next check does not exist at all and throws.
    EXPECT_EQ(c.getCmdInteger("1.3.6.1.2.1.1.4.1").status, -2);
    EXPECT_THROW((void)c.getCmdString("1.3.6.1.2.1.1.99.0"), ProtocolError);
}

} // namespace
} // namespace ostrel
