// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SNMP agent against net-snmp's own command-line tools, and its datagram handler
// in-process under a stream of mutated requests.

#include "berCodec.h"
#include "pduState.h"
#include "simMib.h"
#include "snmpAgent.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

namespace ostrel::test {
namespace {

// Runs the agent over real UDP on port 161: a SimFleet starts the simulator, snmp() runs one
// net-snmp tool against it, and value() reduces a read to one string. Tests steer the device with
// fleet.patch and check the effect through the device state and its journal as well as through the
// tool's output. Silence is recognised by the tool's timeout, so delays and reboots are chosen to
// fit around it. The last test skips the network and hands datagrams straight to
// handleSnmpDatagram.
const std::string kRoot = "1.3.6.1.4.1.713705.10.1";
const std::string kPdu = "127.0.0.10";

// One net-snmp command against the simulated PDU, numeric OIDs, no retries.
ProcessResult snmp(const std::string& tool, const std::string& community,
                   std::vector<std::string> args, const std::string& version = "2c")
{
    std::vector<std::string> argv = {
        "/usr/bin/" + tool, "-v" + version, "-c", community, "-t", "0.4", "-r", "0", "-On"};
    argv.push_back(kPdu);
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    // Limits the whole run of the tool. The 0.4 s above applies to one request, and a walk sends
    // many.
    options.timeout = std::chrono::seconds(20);
    return runProcess(argv, options);
}

// Strips the trailing newline. A failed run gives the error text instead of a value, so a
// comparison fails with the reason in view. Strings keep the quotes net-snmp prints around them.
std::string value(const std::string& oid, const std::string& community = "public")
{
    ProcessResult result = snmp("snmpget", community, {"-Oqv", oid});
    return result.status == 0 ? result.out.substr(0, result.out.find_last_not_of('\n') + 1)
                              : "failed: " + result.err;
}

// Asks for the timeout message as well as a failed status, since a tool that received an SNMP
// error also fails but was answered.
bool timedOut(const ProcessResult& result)
{
    return result.status != 0 && result.err.find("Timeout") != std::string::npos;
}

SimFleetOptions chainOfTwo()
{
    SimFleetOptions options;
    options.chain = 2;
    options.outlets = 4;
    return options;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    // Two digits, a space and the terminating zero.
    char part[4];
    // The unsigned type matters: a negative char would be widened and 0xC3 would print as
    // FFFFFFC3.
    for (unsigned char c : bytes) {
        std::snprintf(part, sizeof part, "%02X ", c);
        out += part;
    }
    return out;
}

TEST(SimSnmp, ReadsIdentityAndWritesNamesWithNetSnmp)
{
    SimFleet fleet(chainOfTwo());
    EXPECT_EQ(value("1.3.6.1.2.1.1.2.0"), "." + kRoot);
    EXPECT_EQ(value(kRoot + ".1.1.0"), "2");
    EXPECT_EQ(value(kRoot + ".1.2.1.13.2"), "4");
    EXPECT_EQ(value(kRoot + ".1.2.1.5.1"), "\"2.3.27\"");
    std::string descr = value("1.3.6.1.2.1.1.1.0");
    // The closing quote in the pattern shows that the model is the last part of the description.
    // Its 4 is the outlet count from chainOfTwo().
    EXPECT_NE(descr.find("Model:OS-8000-4\""), std::string::npos) << descr;

    const std::string pduName = "Baie 7 \xc3\xa9tage \xe2\x82\xac";
    // Both names travel in one request, one for PDU 2 and one for an outlet of PDU 1, which is why
    // the journal holds a single entry later.
    ProcessResult set = snmp("snmpset", "private",
                             {kRoot + ".1.2.1.2.2", "s", pduName, kRoot + ".5.1.1.2.1.3", "s",
                              "Serveur d'\xc3\xa9t\xc3\xa9"});
    ASSERT_EQ(set.status, 0) << set.err;
    // net-snmp shows bytes above 0x7F in hex; the agent gives back exactly what it got.
    ProcessResult back = snmp("snmpget", "public", {"-Oqvx", kRoot + ".1.2.1.2.2"});
    std::erase(back.out, '\n'); // net-snmp breaks hex lines after 16 bytes
    EXPECT_EQ(back.out, "\"" + hex(pduName) + "\"");
    SimJson state = fleet.state(kPdu);
    EXPECT_EQ(state["chain"][1]["name"], pduName);
    EXPECT_EQ(state["chain"][0]["outlets"][2]["name"], "Serveur d'\xc3\xa9t\xc3\xa9");

    SimJson sets = fleet.journal(kPdu, "snmp");
    // The reads made above leave no entry in this journal; the one SET does.
    ASSERT_EQ(sets.size(), 1u) << sets.dump();
    EXPECT_EQ(sets[0]["event"], "set");
    EXPECT_EQ(sets[0]["from"], "127.0.0.1");
    EXPECT_EQ(sets[0]["errorStatus"], "noError");
    EXPECT_EQ(sets[0]["bindings"][0]["value"], pduName);
    EXPECT_EQ(sets[0].dump().find("private"), std::string::npos); // no community in the journal
}

TEST(SimSnmp, AnswersErrorsTheWayNetSnmpReportsThem)
{
    SimFleet fleet(chainOfTwo());
    const std::string name1 = kRoot + ".1.2.1.2.1";
    // In v2c a missing object is reported inside a normal answer, as the value of the binding, so
    // the text appears where a value would.
    EXPECT_NE(value(kRoot + ".1.2.1.2.3").find("No Such Instance"), std::string::npos);
    EXPECT_NE(value(kRoot + ".1.2.1.77.1").find("No Such Object"), std::string::npos);

    struct Case
    {
        std::vector<std::string> args;
        std::string reason;
        std::string failed;
    };
    // In the third case the first binding is good and the second is not. The failed object that
    // net-snmp names comes from the error index, so it has to be the second.
    const Case cases[] = {
        {{name1, "i", "5"}, "wrongType", name1},
        {{kRoot + ".1.2.1.5.1", "s", "9.9.9"}, "notWritable", kRoot + ".1.2.1.5.1"},
        {{name1, "s", "ok", kRoot + ".5.2.1.5.1.1", "i", "3"},
         "wrongValue",
         kRoot + ".5.2.1.5.1.1"},
        {{kRoot + ".5.1.1.2.1.9", "s", "x"}, "noCreation", kRoot + ".5.1.1.2.1.9"},
    };
    for (const Case& c : cases) {
        ProcessResult result = snmp("snmpset", "private", c.args);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find("Reason: " + c.reason), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Failed object: ." + c.failed), std::string::npos) << result.err;
    }
    // The failed request with a good first binding changed nothing.
    EXPECT_EQ(fleet.state(kPdu)["chain"][0]["name"], "PDU-127.0.0.10-1");
    // Refused SETs are journaled too, one entry for each of the four cases.
    EXPECT_EQ(fleet.journal(kPdu, "snmp").size(), 4u);

    // SNMP v1 has no such exception values, so the same missing instance has to come back as the
    // error noSuchName.
    ProcessResult v1 = snmp("snmpget", "public", {kRoot + ".1.2.1.2.3"}, "1");
    EXPECT_NE(v1.err.find("noSuchName"), std::string::npos) << v1.err;
}

TEST(SimSnmp, SwitchesOutletsAfterTheirDelay)
{
    SimFleet fleet(chainOfTwo()); // time scale 0.05: 20 s become 1 s
    const std::string state22 = kRoot + ".5.2.1.1.2.2";
    // Outlet 1.1: an off command, then at once an on command, which cancels it.
    ASSERT_EQ(snmp("snmpset", "private", {kRoot + ".5.2.1.2.1.1", "i", "20"}).status, 0);
    ASSERT_EQ(snmp("snmpset", "private", {kRoot + ".5.2.1.3.1.1", "i", "0"}).status, 0);
    // Outlet 2 of PDU 2 gets the same delay and keeps it, so its switching also marks the time by
    // which the cancelled command would have run.
    ASSERT_EQ(snmp("snmpset", "private", {kRoot + ".5.2.1.2.2.2", "i", "20"}).status, 0);
    EXPECT_EQ(value(state22), "2"); // still on: the delay runs
    EXPECT_TRUE(fleet.waitForState(
        kPdu, [](const SimJson& s) { return s["chain"][1]["outlets"][1]["state"] == "off"; }));
    EXPECT_EQ(value(state22), "1");
    EXPECT_EQ(value(kRoot + ".5.2.1.1.1.1"), "2"); // its off command was due before

    // A reboot: off after its delay, on again after the outlet's reboot time (5 s).
    ASSERT_EQ(snmp("snmpset", "private", {kRoot + ".5.2.1.4.2.2", "i", "0"}).status, 0);
    EXPECT_TRUE(fleet.waitForState(
        kPdu, [](const SimJson& s) { return s["chain"][1]["outlets"][1]["state"] == "on"; }));
    // The command column's immediate codes act before the answer.
    ASSERT_EQ(snmp("snmpset", "private", {kRoot + ".5.2.1.10.1.3", "i", "1"}).status, 0);
    // State 1 is off. It is read directly after the SET, without waiting, because code 1 is the
    // immediate off.
    EXPECT_EQ(value(kRoot + ".5.2.1.1.1.3"), "1");

    SimJson outletEvents = SimJson::array();
    for (const SimJson& entry : fleet.journal(kPdu, "snmp"))
        if (entry["event"] == "outlet")
            outletEvents.push_back(entry["state"]);
    // In order: outlet 1.1 on, 2.2 off after its delay, 2.2 off and on from the reboot, 1.3 off.
    // Steps are journaled even when the outlet already has that state, and the cancelled off of
    // 1.1 does not appear.
    EXPECT_EQ(outletEvents, SimJson::parse(R"(["on", "off", "off", "on", "off"])"));

    fleet.patch(kPdu, {{"outletControl", false}});
    ProcessResult refused = snmp("snmpset", "private", {kRoot + ".5.2.1.3.1.3", "i", "0"});
    EXPECT_NE(refused.err.find("Reason: noAccess"), std::string::npos) << refused.err;
    // Reading still works with outlet control off, and the refused on command has left the outlet
    // off.
    EXPECT_EQ(value(kRoot + ".5.2.1.1.1.3"), "1");
}

SimJson entry(const std::string& name, const SimJson& address, const std::string& read,
              const std::string& write, bool enable)
{
    return {
        {"name", name}, {"v4IP", address}, {"read", read}, {"write", write}, {"enable", enable}};
}

TEST(SimSnmp, GrantsAccessByTheV1UserTable)
{
    SimFleet fleet;
    // Taken before the first patch, so that each case can start again from the untouched settings.
    const SimJson defaults = fleet.state(kPdu)["snmp"];
    const std::string read = "READ-4dRq8s0vQkq2QJ7TnZ1b0xYw3aE";
    const std::string write = "WRITEz9vV2mPq7Lk0sYbN4cX1dR8tFgH";
    // A request without a valid community gets no answer at all. Only a community that may read
    // but not write is told noAccess.
    enum Expect { Answer, Silent, NoAccess };
    struct Case
    {
        const char* what;
        SimJson snmpPatch; // merged over the defaults (null: none)
        std::string community;
        bool isSet;
        Expect expect;
    };
    // A merge patch replaces arrays as a whole, so a case that changes one entry has to bring the
    // complete table.
    SimJson temp = defaults["v1Users"];
    temp[4] = entry("temp", "127.0.0.1", read, write, true);
    SimJson tempElsewhere = temp;
    tempElsewhere[4]["v4IP"] = "127.0.0.99";
    SimJson tempDisabled = temp;
    tempDisabled[4]["enable"] = false;
    SimJson tempNoHost = temp;
    // This null survives the merge because it sits inside an array. As a member of a patched
    // object it would delete that member.
    tempNoHost[4]["v4IP"] = nullptr;
    SimJson publicOff = defaults["v1Users"];
    publicOff[0]["enable"] = false;
    const Case cases[] = {
        {"read community reads", {}, "public", false, Answer},
        {"write community reads", {}, "private", false, Answer},
        {"write community writes", {}, "private", true, Answer},
        {"read community cannot write", {}, "public", true, NoAccess},
        {"wrong community", {}, "Public", false, Silent},
        {"empty community", {}, "", false, Silent},
        {"v1/v2c switched off", {{"v1v2c", false}}, "public", false, Silent},
        {"entry disabled", {{"v1Users", publicOff}}, "public", false, Silent},
        {"entry 4 from this host reads", {{"v1Users", temp}}, read, false, Answer},
        {"entry 4 from this host writes", {{"v1Users", temp}}, write, true, Answer},
        {"entry 4 for another host", {{"v1Users", tempElsewhere}}, read, false, Silent},
        {"entry 4 disabled", {{"v1Users", tempDisabled}}, write, true, Silent},
        {"entry 4 without a host", {{"v1Users", tempNoHost}}, read, false, Silent},
        {"entry 4 off with v1/v2c", {{"v1Users", temp}, {"v1v2c", false}}, read, false, Silent},
    };
    for (const Case& c : cases) {
        SimJson snmpState = defaults;
        // Merging a null patch would replace the whole settings object with null, so cases without
        // a patch skip the merge.
        if (!c.snmpPatch.is_null())
            snmpState.merge_patch(c.snmpPatch);
        fleet.patch(kPdu, {{"snmp", snmpState}});
        // A write stores the case's own description as the name of PDU 1, which leaves a trace of
        // the last accepted write.
        ProcessResult result =
            c.isSet ? snmp("snmpset", c.community, {kRoot + ".1.2.1.2.1", "s", c.what})
                    : snmp("snmpget", c.community, {kRoot + ".1.1.0"});
        switch (c.expect) {
        case Answer:
            EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
            break;
        case Silent:
            EXPECT_TRUE(timedOut(result)) << c.what << ": " << result.out << result.err;
            break;
        case NoAccess:
            EXPECT_NE(result.err.find("Reason: noAccess"), std::string::npos) << c.what;
            break;
        }
    }
    // The later write, with entry 4 disabled, was not carried out, or its description would stand
    // here.
    EXPECT_EQ(fleet.state(kPdu)["chain"][0]["name"], "entry 4 from this host writes");
}

TEST(SimSnmp, HonoursItsFaults)
{
    SimFleet fleet;
    const std::string count = kRoot + ".1.1.0";
    struct Case
    {
        SimJson faults;
        std::string expected; // part of the output, or "timeout"
    };
    const Case cases[] = {
        {{{"snmpSilent", true}}, "timeout"},
        {{{"snmpErrorStatus", 5}}, "genErr"},
        {{{"snmpNoSuchInstance", true}}, "No Such Instance"},
        {{{"snmpWrongType", true}}, "STRING"},
        {SimJson::object(), "INTEGER: 1"},
    };
    for (const Case& c : cases) {
        // Patches merge, so the faults of the previous case have to be removed before the next
        // ones are set.
        fleet.patch(kPdu, {{"faults", nullptr}});
        fleet.patch(kPdu, {{"faults", c.faults}});
        ProcessResult result = snmp("snmpget", "public", {count});
        // The other expectations look at both streams, because an SNMP error is printed to the
        // error stream and a value to standard output.
        if (c.expected == "timeout")
            EXPECT_TRUE(timedOut(result)) << c.faults.dump();
        else
            EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos)
                << c.faults.dump() << ": " << result.out << result.err;
    }
    // A forced error status on a SET must also keep the write from happening, which the unchanged
    // name shows.
    fleet.patch(kPdu, {{"faults", {{"snmpErrorStatus", 5}}}});
    EXPECT_NE(snmp("snmpset", "private", {kRoot + ".1.2.1.2.1", "s", "x"}).status, 0);
    EXPECT_EQ(fleet.state(kPdu)["chain"][0]["name"], "PDU-127.0.0.10-1");
}

TEST(SimSnmp, WalksTheWholePrivateTree)
{
    SimFleet fleet(chainOfTwo());
    // The first tool walks with GETNEXT and the second with GETBULK, so both request types cover
    // the tree.
    for (const char* tool : {"snmpwalk", "snmpbulkwalk"}) {
        ProcessResult walk = snmp(tool, "public", {kRoot});
        ASSERT_EQ(walk.status, 0) << walk.err;
        auto lines = std::count(walk.out.begin(), walk.out.end(), '\n');
        EXPECT_GT(lines, 400) << tool;
        // The command column of the last outlet of PDU 2. A command column is readable and gives
        // 0.
        EXPECT_NE(walk.out.find("." + kRoot + ".5.2.1.10.2.4 = INTEGER: 0"), std::string::npos);
        // net-snmp prints this when an agent returns a name that does not come after the one asked
        // for.
        EXPECT_EQ(walk.err.find("not increasing"), std::string::npos) << walk.err;
    }
}

// During a reboot the agent is silent; afterwards its uptime starts again and a daisy
// chain shows only PDU 1 until it settles.
TEST(SimSnmp, FollowsTheRebootOfItsAddress)
{
    SimFleet fleet(chainOfTwo());
    fleet.patch(kPdu, {{"reboot", {{"seconds", 20}, {"settleSeconds", 200}}}}); // 1 s, 10 s
    // Lets the uptime grow first, so that the value after the reboot can be clearly smaller.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string uptime = "1.3.6.1.2.1.1.3.0";
    // Prints only the value, as a raw number of ticks, which std::stol can read below.
    ProcessResult before = snmp("snmpget", "public", {"-Ovt", uptime});
    ASSERT_EQ(before.status, 0) << before.err;
    fleet.reboot(kPdu);
    // The tool gives up after 0.4 s, well within the reboot of 1 s.
    EXPECT_TRUE(timedOut(snmp("snmpget", "public", {kRoot + ".1.1.0"})));
    ASSERT_TRUE(fleet.waitForState(kPdu, [](const SimJson& s) { return !s["rebooting"]; }));
    // The agent is back, but the chain settles for another 10 s, so PDU 2 is not counted yet.
    EXPECT_EQ(value(kRoot + ".1.1.0"), "1");
    EXPECT_NE(value(kRoot + ".1.2.1.2.2").find("No Such Instance"), std::string::npos);
    ProcessResult after = snmp("snmpget", "public", {"-Ovt", uptime});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_LT(std::stol(after.out), std::stol(before.out)) << before.out << after.out;
}

// Garbage on UDP 161 (random bytes, truncated and mutated requests) gets no answer and
// leaves the agent answering.
TEST(SimSnmp, SurvivesGarbageDatagrams)
{
    SimFleet fleet;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(161);
    inet_pton(AF_INET, kPdu.c_str(), &to.sin_addr);
    sim::ber::Message get;
    get.community = "private";
    get.bindings = {{*sim::ber::parseOid(kRoot + ".1.2.1.2.1"), sim::ber::Value::null()}};
    const std::string valid = sim::ber::encodeMessage(get);
    // A fixed seed sends the same packets in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string packet = valid;
        // Each third packet is random throughout, up to 1999 bytes long. In the others about one
        // byte in eight is replaced, so much of the request's structure remains.
        if (i % 3 == 0)
            packet = std::string(random() % 2000, '\0');
        for (char& c : packet)
            if (i % 3 == 0 || random() % 8 == 0)
                c = static_cast<char>(random());
        // Cuts the packet at a random length from 0 to its full size, so empty datagrams can occur
        // as well.
        if (i % 5 == 0)
            packet.resize(random() % (packet.size() + 1));
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
    // Gives the agent time to work through datagrams still queued before it is asked a real
    // question.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(value(kRoot + ".1.1.0"), "1");
}

// The handler in-process: mutated Get, GetNext, GetBulk and Set requests with the write
// community reach every part of the MIB; none may crash it or put text into the state
// that is not JSON.
TEST(SimSnmpHandler, SurvivesMutatedRequestsWithAccess)
{
    using namespace sim;
    // Declared before the device so that it is destroyed after it, and the directory outlives its
    // user.
    TempDir keys;
    SimDevice device("127.0.0.10", defaultState("127.0.0.10", 2, "2.3.27", 4), keys.path());
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &from.sin_addr);

    std::vector<std::string> seeds;
    for (ber::PduType type :
         {ber::PduType::Get, ber::PduType::GetNext, ber::PduType::GetBulk, ber::PduType::Set}) {
        ber::Message m;
        m.community = "private";
        m.type = type;
        // In a GetBulk request this position of the PDU holds the maximum number of repetitions,
        // here 5, instead of an error index.
        m.errorIndex = type == ber::PduType::GetBulk ? 5 : 0;
        // The three bindings aim at different paths: a text, a delayed reboot of an outlet, and a
        // sensor name with the short index.
        m.bindings = {{*ber::parseOid(kRoot + ".1.2.1.2.1"), ber::Value::text("Name")},
                      {*ber::parseOid(kRoot + ".5.2.1.10.1.2"), ber::Value::integer(6)},
                      {*ber::parseOid(kRoot + ".4.2.1.2.1"), ber::Value::text("T")}};
        seeds.push_back(ber::encodeMessage(m));
    }
    std::mt19937 random(11);
    int answered = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string packet = seeds[static_cast<std::size_t>(i) % seeds.size()];
        // Changes one to three bytes. The few edits keep many requests decodable, so they get past
        // the parser into the MIB.
        for (int e = 0; e < 1 + i % 3; ++e)
            packet[random() % packet.size()] = static_cast<char>(random());
        if (handleSnmpDatagram(device, packet, from))
            ++answered;
    }
    // Guards the test itself: if nearly all packets were dropped by the parser, surviving them
    // would say little about the MIB.
    EXPECT_GT(answered, 1000);
    EXPECT_NO_THROW(device.snapshot().dump()); // throws on text that is not UTF-8
    EXPECT_NO_THROW(device.journal().dump());
    // Accepted reboot commands may still have steps planned for this device, so they are cancelled
    // before it goes out of scope.
    cancelOutletTimers(device);
}

} // namespace
} // namespace ostrel::test
