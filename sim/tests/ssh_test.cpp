// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The simulated PDU's SSH command line, through OpenSSH and through libssh.

#include "shellClient.h"

#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Drives the simulated shell as a terminal user would and compares its raw output, echo and line
// ends included. Most tests start a SimFleet, prepare the device with fleet.patch, log in with
// loggedIn(), exchange lines with command(), and then check the device state or its journal.
// Rebooting commands follow a fixed order: confirm, wait for the connection to close, wait until
// the device is no longer rebooting, and only then log in again. Times in the state are simulated
// seconds, run at a scale of 0.05.
const std::string kPrompt = "QUORVEX>";

// Sends a command and returns its response up to and including the next prompt.
std::string command(ShellClient& shell, const std::string& line,
                    const std::string& prompt = kPrompt)
{
    EXPECT_TRUE(shell.send(line));
    // Without a prompt in time a placeholder text is returned, so the caller's comparison fails
    // instead of the test stopping here.
    return shell.readUntil(prompt).value_or("<no prompt>");
}

// Reads past the first prompt, so the greeting is consumed and the next command() starts with its
// own echo. Uses EXPECT because ASSERT cannot leave a function that returns a value, so a shell
// comes back even after a failed login.
std::unique_ptr<ShellClient> loggedIn(const std::string& address,
                                      const std::string& prompt = kPrompt)
{
    auto shell = std::make_unique<ShellClient>();
    EXPECT_EQ(shell->open(address), 0);
    EXPECT_TRUE(shell->readUntil(prompt).has_value());
    return shell;
}

// 0 connected, ECONNREFUSED refused, or another errno.
int tcpConnect(const std::string& address, int port, int* fdOut = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    // errno is saved directly after connect, before close can overwrite it.
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    // On success the descriptor passes to a caller that asked for it, who then has to close it. In
    // all other cases it is closed here.
    if (fdOut != nullptr && rc == 0)
        *fdOut = fd;
    else
        close(fd);
    return rc;
}

TEST(SimSsh, OpenSshClientRunsCommandsAndSeesRefusedPassword)
{
    SimFleet fleet;
    // -tt forces a terminal although the input is a pipe, so the echo appears as for a person
    // typing. Host keys are neither checked nor remembered, and the log level keeps the notice
    // about a new key out of the output.
    const std::vector<std::string> sshArgs = {"/usr/bin/ssh",
                                              "-tt",
                                              "-o",
                                              "StrictHostKeyChecking=no",
                                              "-o",
                                              "UserKnownHostsFile=/dev/null",
                                              "-o",
                                              "LogLevel=ERROR",
                                              "admin@127.0.0.10"};
    std::vector<std::string> argv = {"/usr/bin/sshpass", "-p", "admin"};
    argv.insert(argv.end(), sshArgs.begin(), sshArgs.end());
    ProcessOptions po;
    // All lines are supplied at once, and the final exit ends the session with status 0.
    po.input = "net redfish on\nnet redfish\nexit\n";
    po.timeout = 20s;
    const ProcessResult ok = runProcess(argv, po);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("Welcome to the Ostrel PDU\r\nQUORVEX>"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("net redfish\r\nSUCCESS\r\nStatus: ON\r\nQUORVEX>"), std::string::npos)
        << ok.out;
    // The command has changed the device state itself, not only the text it prints.
    EXPECT_EQ(fleet.state("127.0.0.10")["restApi"], true);

    // Index 2 is the password, the argument after -p.
    argv[2] = "wrong";
    const ProcessResult refused = runProcess(argv, po);
    EXPECT_EQ(refused.status, 5) << "sshpass: incorrect password"; // not a dropped connection
}

struct AnswerCase
{
    std::string patch; // state patch before the command
    std::string line;
    std::string response; // everything between the echo and the prompt
};

TEST(SimSsh, CommandAnswers)
{
    // The cases share one session and one device, so changes carry over: "net redfish off" is what
    // makes the last case read OFF. Commands are matched without regard to letter case or extra
    // spaces, and an unknown argument and an unfinished command each get their own error.
    const std::vector<AnswerCase> cases = {
        {R"({})", "net https", "SUCCESS\r\nHTTPS web server\r\nStatus: OFF\r\n"},
        {R"({"https": true})", "net https", "SUCCESS\r\nHTTPS web server\r\nStatus: ON\r\n"},
        {R"({"restApi": false})", "net redfish", "SUCCESS\r\nStatus: OFF\r\n"},
        {R"({"restApi": true})", "net redfish", "SUCCESS\r\nStatus: ON\r\n"},
        {R"({})", "net redfish on", "SUCCESS\r\nRedfish REST API enabled\r\n"},
        {R"({})", "  NET   Redfish   OFF ", "SUCCESS\r\nRedfish REST API disabled\r\n"},
        {R"({})", "net https on", "SUCCESS\r\nHTTPS web server enabled\r\n"},
        {R"({})", "sys dualinput set apac", "ERROR\r\nRegion must be na or emea\r\n"},
        {R"({})", "net", "ERROR\r\nUnknown command. Type help for a list.\r\n"},
        {R"({"chain": [{"firmware": "3.1.1"}]})", "sys ver", "SUCCESS\r\nPDU 1: 3.1.1\r\n"},
        {R"({"faults": {"invalidUtf8": true}})", "net redfish",
         "SUCCESS\r\nStatus: OFF\xff\xfe\xc3\r\n"},
    };
    SimFleet fleet;
    const std::string pdu = fleet.address();
    auto shell = loggedIn(pdu);
    for (const auto& c : cases) {
        fleet.patch(pdu, SimJson::parse(c.patch));
        // The line is echoed as it was typed, spaces and capitals included, even where the command
        // is recognised in another form.
        EXPECT_EQ(command(*shell, c.line), c.line + "\r\n" + c.response + kPrompt) << c.line;
        // Patches merge, so an empty object alone would leave the previous fault in place. The
        // null removes the member and the next patch puts an empty one back.
        fleet.patch(pdu, {{"faults", nullptr}});
        fleet.patch(pdu, {{"faults", SimJson::object()}});
    }
    // Left by "net https on" above, while restApi was last set by the switch to off.
    EXPECT_EQ(fleet.state(pdu)["https"], true);
    EXPECT_EQ(fleet.state(pdu)["restApi"], false);
    // an empty line gives a bare prompt, an erased character is gone from the command
    EXPECT_EQ(command(*shell, ""), "\r\n" + kPrompt);
    EXPECT_EQ(command(*shell, "net redfisx\x7fh"),
              "net redfisx\b \bh\r\nSUCCESS\r\nStatus: OFF\r\n" + kPrompt);
}

TEST(SimSsh, NordaPromptFromState)
{
    SimFleet fleet;
    // Prompt and banner are read from the state, so they are patched before the client connects.
    fleet.patch(fleet.address(), {{"prompt", "NORDA-IX>"}, {"banner", "Hello"}});
    ShellClient shell;
    ASSERT_EQ(shell.open(fleet.address()), 0);
    EXPECT_EQ(shell.readUntil("NORDA-IX>").value_or(""), "Hello\r\nNORDA-IX>");
}

TEST(SimSsh, RefusedLoginsAreAuthenticationFailures)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    // open returns -2 when the login is refused and 0 when it succeeds, which keeps a refused
    // password apart from a failed connection.
    EXPECT_EQ(ShellClient().open(pdu, "admin", "wrong"), -2);
    EXPECT_EQ(ShellClient().open(pdu, "root", "admin"), -2);
    fleet.patch(pdu, {{"faults", {{"refuseLogin", {"web", "ssh"}}}}});
    EXPECT_EQ(ShellClient().open(pdu, "admin", "admin"), -2);
    // The list replaces the earlier one. A refusal that names only the web login must leave SSH
    // open.
    fleet.patch(pdu, {{"faults", {{"refuseLogin", {"web"}}}}});
    EXPECT_EQ(ShellClient().open(pdu, "admin", "admin"), 0);
    int accepted = 0, refused = 0;
    for (const auto& e : fleet.journal(pdu, "ssh"))
        if (e["event"] == "login")
            (e["accepted"] == true ? accepted : refused)++;
    EXPECT_EQ(accepted, 1);
    // The wrong password, the wrong user and the refusal by the fault, each journaled once.
    EXPECT_EQ(refused, 3);
}

TEST(SimSsh, ConfirmationCanBeDeclined)
{
    SimFleet fleet;
    auto shell = loggedIn(fleet.address());
    EXPECT_EQ(command(*shell, "sys rst", "(Y/N):"), "sys rst\r\nReboot the PDU now? (Y/N):");
    // After "n" the normal prompt comes back in the same session, so the shell has left the
    // confirmation and the connection is still open.
    EXPECT_EQ(command(*shell, "n"), "n\r\nERROR\r\nCancelled\r\n" + kPrompt);
    EXPECT_EQ(fleet.state(fleet.address())["rebooting"], false);
}

// After "y" the connection drops; while the PDU reboots SSH is refused (or, in the hang
// mode, accepted and never answered); then the shell answers again.
TEST(SimSsh, RebootWindowRefusesOrHangs)
{
    // A new fleet for each mode, so the second run starts without the reboot of the first.
    for (const std::string mode : {"refuse", "hang"}) {
        SimFleet fleet;
        const std::string pdu = fleet.address();
        fleet.patch(pdu, {{"reboot", {{"seconds", 20}, {"mode", mode}}}}); // 1 s at 0.05
        auto shell = loggedIn(pdu);
        EXPECT_EQ(command(*shell, "sys rst", "(Y/N):"), "sys rst\r\nReboot the PDU now? (Y/N):");
        ASSERT_TRUE(shell->send("y"));
        EXPECT_TRUE(shell->readUntil("Rebooting...\r\n").has_value());
        // The closed connection shows that the reboot has begun. Trying the port earlier could
        // still reach the running shell.
        EXPECT_TRUE(shell->waitForClose()) << mode;
        int fd = -1;
        if (mode == "refuse") {
            EXPECT_EQ(tcpConnect(pdu, 22), ECONNREFUSED);
        } else {
            // In this mode the TCP connection succeeds, so only the missing SSH greeting tells
            // that the device is down.
            ASSERT_EQ(tcpConnect(pdu, 22, &fd), 0);
            // 300 ms, short enough to end within the reboot of 1 s.
            timeval wait{0, 300000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char byte = 0;
            // A negative result means that the wait ran out. 0 would be a closed connection and 1
            // the first byte of a greeting.
            EXPECT_LT(recv(fd, &byte, 1, 0), 0) << "a hanging PDU sends no SSH banner";
        }
        ASSERT_TRUE(
            fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
        std::this_thread::sleep_for(100ms); // the listener reopens its sockets
        EXPECT_EQ(ShellClient().open(pdu), 0) << mode;
        // The hanging connection is kept open until after the new login. In refuse mode fd is
        // still -1 and there is nothing to close.
        if (fd >= 0)
            close(fd);
    }
}

// One row of the upgrade table: the firmware of both PDUs before, the version in the image, the
// version expected afterwards, whether the upgrade is refused, whether a reformat is needed
// afterwards, and whether the device is told to keep its old version.
struct UpgradeCase
{
    std::string from;
    std::string image;
    std::string firmwareAfter;
    bool refused;
    bool needsMkfs;
    bool keepsOld;
};

SimJson upgradeFleet(const std::vector<UpgradeCase>& cases)
{
    SimJson devices = SimJson::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SimJson files = {{"Quorvex.FW", {{"size", 1000}, {"imageVersion", cases[i].image}}}};
        SimJson faults = {{"upgradeKeepsOldVersion", cases[i].keepsOld}};
        devices.push_back(
            {{"address", "127.0.0." + std::to_string(10 + i)},
             {"chain", {{{"firmware", cases[i].from}}, {{"firmware", cases[i].from}}}},
             {"files", files},
             {"faults", faults}});
    }
    return {{"devices", devices}};
}

TEST(SimSsh, UpgradeRules)
{
    // From 2.3.20 the step to 3.2.0 is refused, because 2.3.27 has to come first. From 2.3.27 to
    // 3.2.0 and from 3.0.0 to 3.1.1 a reformat is needed, from 3.1.1 to 3.2.0 it is not. The last
    // row goes through the whole upgrade and still shows the old version.
    const std::vector<UpgradeCase> cases = {
        {"2.3.20", "2.3.27", "2.3.27", false, false, false},
        {"2.3.20", "3.2.0", "2.3.20", true, false, false},
        {"2.3.27", "3.2.0", "3.2.0", false, true, false},
        {"3.0.0", "3.1.1", "3.1.1", false, true, false},
        {"3.1.1", "3.2.0", "3.2.0", false, false, false},
        {"3.1.1", "3.2.0", "3.1.1", false, false, true},
    };
    SimFleetOptions options;
    options.fleet = upgradeFleet(cases);
    SimFleet fleet(options);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string pdu = "127.0.0." + std::to_string(10 + i);
        SCOPED_TRACE(c.from + " -> " + c.image);
        auto shell = loggedIn(pdu);
        command(*shell, "sys upd all", "(Y/N):");
        ASSERT_TRUE(shell->send("y"));
        // The refusal comes after the confirmation and brings the prompt back. An accepted upgrade
        // closes the connection and reboots instead.
        if (c.refused) {
            const std::string answer = shell->readUntil(kPrompt).value_or("");
            EXPECT_NE(answer.find("y\r\nERROR\r\nFirmware 3.2.0 needs 2.3.27"), std::string::npos)
                << answer;
        } else {
            EXPECT_TRUE(shell->waitForClose());
            EXPECT_TRUE(
                fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
        }
        const SimJson state = fleet.state(pdu);
        EXPECT_EQ(state["chain"][0]["firmware"], c.firmwareAfter);
        EXPECT_EQ(state["chain"][1]["firmware"], c.firmwareAfter);
        EXPECT_EQ(state["needsMkfs"], c.needsMkfs);
        bool journaled = false;
        for (const auto& e : fleet.journal(pdu, "ssh"))
            journaled |= e["event"] == (c.refused ? "upgrade refused" : "upgrade");
        EXPECT_TRUE(journaled);
    }
}

// Confirms a rebooting command and waits until the PDU is back.
void rebootWith(SimFleet& fleet, const std::string& pdu, const std::string& line)
{
    auto shell = loggedIn(pdu);
    command(*shell, line, "(Y/N):");
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(shell->send("y"));
    // Waiting for the close first matters: before the reboot starts, the state also says that the
    // device is not rebooting, and the next wait would end too early.
    EXPECT_TRUE(shell->waitForClose());
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
}

// A chain still settling links PDU 1 only; a reformat that completes a crossing leaves
// each PDU to be installed again; a countable keeps-old-version fault; one long reboot.
TEST(SimSsh, InstallsReachTheLinkedPdusAndCompleteAReformat)
{
    SimFleetOptions options;
    const SimJson image = {{"Quorvex.FW", {{"size", 1000}, {"imageVersion", "3.2.0"}}}};
    // The long settle time, 600 s scaled to 30 s, keeps the chain settling while the test looks at
    // it. The fault is the number 1 instead of true, so it applies to one upgrade only.
    options.fleet = SimJson::array({{{"address", "127.0.0.10"},
                                     {"chain", {{{"firmware", "3.1.5"}}, {{"firmware", "3.1.5"}}}},
                                     {"needsMkfs", true},
                                     {"reboot", {{"settleSeconds", 600}}},
                                     {"faults", {{"upgradeKeepsOldVersion", 1}}}}});
    SimFleet fleet(options);
    const std::string pdu = "127.0.0.10";
    rebootWith(fleet, pdu, "sys mkfs");
    SimJson state = fleet.state(pdu);
    EXPECT_TRUE(state["settling"].get<bool>());
    // Both PDUs are marked, although only PDU 1 is linked while the chain settles.
    for (const SimJson& unit : state["chain"])
        EXPECT_TRUE(unit.value("reinstallPending", false));

    // The image is supplied only now because the reformat empties the files. A settle time of 0
    // brings the whole chain back at the next reboot.
    fleet.patch(pdu, {{"files", image}, {"reboot", {{"settleSeconds", 0}}}});
    rebootWith(fleet, pdu, "sys upd all"); // kept the old version, as the fault said once
    state = fleet.state(pdu);
    EXPECT_EQ(state["chain"][0]["firmware"], "3.1.5");
    // Nothing new was installed, so the PDU still waits for its installation.
    EXPECT_TRUE(state["chain"][0].value("reinstallPending", false));

    fleet.patch(pdu, {{"reboot", {{"settleSeconds", 600}}}});
    // A plain reboot with the long settle time, so that the next upgrade finds only PDU 1 linked.
    rebootWith(fleet, pdu, "sys rst");
    ASSERT_TRUE(fleet.state(pdu)["settling"].get<bool>());
    rebootWith(fleet, pdu, "sys upd all");
    state = fleet.state(pdu);
    EXPECT_EQ(state["chain"][0]["firmware"], "3.2.0");
    // The default is the opposite of what is expected, so an absent member fails the check as
    // well.
    EXPECT_FALSE(state["chain"][0].value("reinstallPending", true));
    EXPECT_EQ(state["chain"][1]["firmware"], "3.1.5");
    // PDU 2 was out of reach: it keeps its version and its mark.
    EXPECT_TRUE(state["chain"][1].value("reinstallPending", false));
    std::vector<SimJson> upgrades;
    for (const SimJson& e : fleet.journal(pdu, "ssh"))
        if (e["event"] == "upgrade")
            upgrades.push_back(e);
    ASSERT_EQ(upgrades.size(), 2u);
    EXPECT_EQ(upgrades[0]["keepsOldVersion"], true);
    EXPECT_EQ(upgrades[1]["keepsOldVersion"], false);
    // Counts the PDUs the upgrade reached, here one of two.
    EXPECT_EQ(upgrades[1]["pdus"], 1);

    // The next reboot takes the listed time (40 s, scaled), the one after it the usual 5 s.
    fleet.patch(pdu, {{"reboot", {{"nextSeconds", {40}}, {"settleSeconds", 0}}}});
    rebootWith(fleet, pdu, "sys rst");
    rebootWith(fleet, pdu, "sys rst");
    std::vector<double> downFor;
    double rebootAt = 0;
    for (const SimJson& e : fleet.journal(pdu, "device")) {
        // Each "up" is paired with the latest "reboot" before it, which gives the down time of
        // each reboot in turn.
        if (e["event"] == "reboot")
            rebootAt = e["time"].get<double>();
        else if (e["event"] == "up")
            downFor.push_back(e["time"].get<double>() - rebootAt);
    }
    // The reformat, the two upgrades and the three plain reboots. Index 4 is the reboot with the
    // listed time and index 5 the one after it.
    ASSERT_EQ(downFor.size(), 6u);
    // Journal times are real seconds, so the listed 40 s appear as 2 s and the usual 5 s as about
    // a quarter of a second.
    EXPECT_GE(downFor[4], 40 * 0.05);
    EXPECT_LT(downFor[5], 40 * 0.05);
    // A listed time is used up by its reboot, so the list is empty and does not affect later ones.
    EXPECT_TRUE(fleet.state(pdu)["reboot"]["nextSeconds"].empty());
}

// A PDU that falls back to an older release: once for a text, entry by entry for a list,
// after an installation or a reformat; the crossing it did not make needs no reformat. An
// installation across the file-system release without one leaves it needed (the PDU is not
// usable until a reformat and a second installation).
TEST(SimSsh, ComesBackOnTheReleaseTheFaultNames)
{
    SimFleetOptions options;
    const SimJson image = {{"Quorvex.FW", {{"size", 1000}, {"imageVersion", "3.2.0"}}}};
    options.fleet = SimJson::array({{{"address", "127.0.0.10"},
                                     {"chain", {{{"firmware", "3.1.1"}}, {{"firmware", "3.1.1"}}}},
                                     {"files", image},
                                     {"reboot", {{"settleSeconds", 0}}},
                                     {"faults", {{"comesBackAs", "3.0.0"}}}}});
    SimFleet fleet(options);
    const std::string pdu = "127.0.0.10";
    const auto firmware = [&] {
        const SimJson state = fleet.state(pdu);
        return std::vector<std::string>{state["chain"][0]["firmware"],
                                        state["chain"][1]["firmware"]};
    };
    using Releases = std::vector<std::string>;

    rebootWith(fleet, pdu, "sys upd all");
    EXPECT_EQ(firmware(), (Releases{"3.0.0", "3.0.0"}));
    EXPECT_FALSE(fleet.state(pdu)["needsMkfs"].get<bool>());
    EXPECT_FALSE(fleet.state(pdu)["faults"].contains("comesBackAs"));

    fleet.patch(pdu, {{"faults", {{"comesBackAs", {nullptr, "2.3.27"}}}}});
    rebootWith(fleet, pdu, "sys rst");
    rebootWith(fleet, pdu, "sys mkfs");
    EXPECT_EQ(firmware(), (Releases{"3.0.0", "3.0.0"}));
    rebootWith(fleet, pdu, "sys mkfs");
    EXPECT_EQ(firmware(), (Releases{"2.3.27", "2.3.27"}));
    EXPECT_TRUE(fleet.state(pdu)["faults"]["comesBackAs"].empty());

    fleet.patch(pdu, {{"files", image}});
    rebootWith(fleet, pdu, "sys upd all");
    const SimJson state = fleet.state(pdu);
    EXPECT_EQ(firmware(), (Releases{"3.2.0", "3.2.0"}));
    EXPECT_TRUE(state["needsMkfs"].get<bool>());
    std::vector<SimJson> reboots;
    for (const SimJson& e : fleet.journal(pdu, "ssh"))
        if (e["event"] == "upgrade" || e["event"] == "mkfs")
            reboots.push_back(e);
    ASSERT_EQ(reboots.size(), 4u);
    EXPECT_EQ(reboots[0]["comesBackAs"], "3.0.0");
    EXPECT_EQ(reboots[0]["needsMkfs"], false);
    EXPECT_FALSE(reboots[1].contains("comesBackAs"));
    EXPECT_EQ(reboots[2]["comesBackAs"], "2.3.27");
    EXPECT_FALSE(reboots[3].contains("comesBackAs"));
    EXPECT_EQ(reboots[3]["needsMkfs"], true);
}

TEST(SimSsh, MkfsEmptiesFilesClearsNeedsMkfsAndRenewsKeysWhenAsked)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    // Fills everything that the reformat is expected to clear, and asks for new host keys, which
    // are otherwise kept.
    fleet.patch(pdu, {{"needsMkfs", true},
                      {"keys", {{"renewOnMkfs", true}}},
                      {"files", {{"Quorvex.FW", {{"size", 10}}}}},
                      {"ftps", {{"directories", {"conf"}}}}});
    auto shell = loggedIn(pdu);
    // Taken from the open session, since the connection is gone after the reformat.
    const std::string keyBefore = shell->hostKeyFingerprint();
    command(*shell, "sys mkfs", "(Y/N):");
    shell->send("y");
    EXPECT_TRUE(shell->waitForClose());
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
    const SimJson state = fleet.state(pdu);
    EXPECT_TRUE(state["files"].empty());
    EXPECT_TRUE(state["ftps"]["directories"].empty());
    EXPECT_EQ(state["needsMkfs"], false);
    EXPECT_EQ(state["keys"]["generation"], 1);
    // The state can say that the device is back slightly before its SSH listener accepts
    // connections again.
    std::this_thread::sleep_for(100ms);
    ShellClient again;
    ASSERT_EQ(again.open(pdu), 0);
    EXPECT_NE(again.hostKeyFingerprint(), keyBefore);

    // a plain reboot keeps the key
    fleet.reboot(pdu);
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
    std::this_thread::sleep_for(100ms);
    ShellClient third;
    ASSERT_EQ(third.open(pdu), 0);
    EXPECT_EQ(third.hostKeyFingerprint(), again.hostKeyFingerprint());
}

// installChangesKeysOnly: every "sys upd all" renews the keys at once, whether the line or
// its confirmation is refused or confirmed; nothing is installed and the address never goes
// down.
TEST(SimSsh, AnInstallationThatOnlyChangesTheKeys)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    fleet.patch(pdu, {{"files", {{"Quorvex.FW", {{"size", 10}, {"imageVersion", "3.2.0"}}}}},
                      {"faults", {{"installChangesKeysOnly", true}}}});
    const std::string firmware = fleet.state(pdu)["chain"][0]["firmware"];
    const auto keyNow = [&] {
        ShellClient probe;
        EXPECT_EQ(probe.open(pdu), 0);
        return probe.hostKeyFingerprint();
    };
    std::string key = keyNow();
    struct Row
    {
        const char* name;
        SimJson errorAnswer;
        const char* confirmation; // nullptr: the line itself is refused
        const char* answer;
    };
    const std::vector<Row> rows{
        {"install refused", {"sys upd all"}, nullptr, "ERROR\r\nCommand failed"},
        {"confirmation refused", {"y"}, "y", "ERROR\r\nCommand failed"},
        {"confirmed", SimJson::array(), "y", "SUCCESS\r\nRebooting..."},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        fleet.patch(pdu, {{"faults", {{"errorAnswer", rows[i].errorAnswer}}}});
        auto shell = loggedIn(pdu);
        const std::string asked =
            command(*shell, "sys upd all", rows[i].confirmation ? "(Y/N):" : kPrompt);
        const std::string answered =
            rows[i].confirmation ? command(*shell, rows[i].confirmation) : asked;
        EXPECT_NE(answered.find(rows[i].answer), std::string::npos) << answered;
        EXPECT_NE(answered.find(kPrompt), std::string::npos) << "the shell goes on";
        const SimJson state = fleet.state(pdu);
        EXPECT_EQ(state["keys"]["generation"], static_cast<int>(i) + 1);
        EXPECT_EQ(state["chain"][0]["firmware"], firmware);
        EXPECT_EQ(state["rebooting"], false);
        const std::string renewed = keyNow();
        EXPECT_NE(renewed, key);
        key = renewed;
    }
    std::size_t reboots = 0, skipped = 0;
    for (const SimJson& e : fleet.journal(pdu)) {
        reboots += e.value("event", "") == "reboot";
        skipped += e.value("event", "") == "upgrade skipped";
    }
    EXPECT_EQ(reboots, 0u);
    EXPECT_EQ(skipped, 1u);
}

TEST(SimSsh, ConfLoadAndRegionApplyAtReboot)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    auto shell = loggedIn(pdu);
    command(*shell, "sys upd conf", "(Y/N):");
    EXPECT_NE(command(*shell, "y").find("ERROR\r\nNo configuration file conf/conf.ini found"),
              std::string::npos);
    fleet.patch(pdu, {{"files", {{"conf/conf.ini", {{"size", 9}, {"text", "[a]\nb=1\n"}}}}}});
    command(*shell, "sys upd conf", "(Y/N):");
    shell->send("y");
    EXPECT_TRUE(shell->readUntil("y\r\n").has_value()); // the echo the tool waits for
    EXPECT_TRUE(shell->waitForClose());
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["rebooting"] == false; }));
    EXPECT_EQ(fleet.state(pdu)["appliedConf"], "[a]\nb=1\n");

    std::this_thread::sleep_for(100ms);
    shell = loggedIn(pdu);
    command(*shell, "sys dualinput set emea", "(Y/N):");
    shell->send("y");
    EXPECT_TRUE(shell->waitForClose());
    // The region reboot comes a moment after the answer; the region applies at its end.
    ASSERT_TRUE(fleet.waitForState(pdu, [](const SimJson& s) { return s["dualInput"] == "emea"; }));
    EXPECT_EQ(fleet.state(pdu)["rebooting"], false);
}

// A region already in effect is answered without a question and without a reboot; a new
// one is confirmed and the PDU goes on answering until its reboot, a moment later.
TEST(SimSsh, RegionRebootsOnlyOnAChangeAndAMomentAfterTheAnswer)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    fleet.patch(pdu, {{"reboot", {{"regionDelaySeconds", 6000}}}}); // far beyond the test
    auto shell = loggedIn(pdu);
    EXPECT_EQ(command(*shell, "sys dualinput set na"),
              "sys dualinput set na\r\nSUCCESS\r\nInput region is already na\r\n" + kPrompt);
    command(*shell, "sys dualinput set emea", "(Y/N):");
    ASSERT_TRUE(shell->send("y"));
    EXPECT_TRUE(shell->readUntil("Rebooting...\r\n").has_value());
    // The reboot is scheduled once the answer has gone out.
    EXPECT_TRUE(fleet.waitForEvent(pdu, "reboot scheduled"));
    std::vector<std::string> events;
    for (const SimJson& e : fleet.journal(pdu))
        events.push_back(e.value("event", ""));
    EXPECT_NE(std::find(events.begin(), events.end(), "dualinput unchanged"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "reboot scheduled"), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), "reboot"), events.end());
    EXPECT_EQ(ShellClient().open(pdu), 0) << "still answering before its reboot";
    const SimJson state = fleet.state(pdu);
    EXPECT_EQ(state["rebooting"], false);
    EXPECT_EQ(state["dualInput"], "na") << "taken at the reboot";
}

TEST(SimSsh, PromptFaults)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();

    fleet.patch(pdu, {{"faults", {{"noPrompt", true}}}});
    {
        // Opens the client directly, because loggedIn() expects the prompt that this fault holds
        // back.
        ShellClient shell;
        ASSERT_EQ(shell.open(pdu), 0);
        EXPECT_FALSE(shell.readUntil(kPrompt, 500ms).has_value());
        // The text read in vain is still there, which shows that the greeting arrived and only the
        // prompt is missing.
        EXPECT_NE(shell.pending().find("Welcome"), std::string::npos);
    }
    // The null removes the former fault from the merged state, so that one fault acts at a time.
    fleet.patch(pdu, {{"faults", {{"noPrompt", nullptr}, {"splitPrompt", true}}}});
    {
        auto shell = loggedIn(pdu);
        EXPECT_EQ(command(*shell, "net redfish"),
                  "net redfish\r\nSUCCESS\r\nStatus: OFF\r\n" + kPrompt);
    }
    fleet.patch(pdu, {{"faults", {{"splitPrompt", nullptr}, {"slowPromptSeconds", 10}}}});
    {
        const auto start = std::chrono::steady_clock::now();
        auto shell = loggedIn(pdu); // 10 s at 0.05: half a second
        // Slightly less than the scaled 500 ms, to leave room for timer tolerance.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
    }
}

TEST(SimSsh, ConnectionFaults)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    {
        fleet.patch(pdu, {{"faults", {{"dropAfterCommand", true}}}});
        auto shell = loggedIn(pdu);
        shell->send("net https");
        EXPECT_TRUE(shell->waitForClose());
        // The connection has to drop before the answer, so no part of a success may have arrived.
        EXPECT_EQ(shell->pending().find("SUCCESS"), std::string::npos);
    }
    {
        fleet.patch(pdu, {{"faults", {{"dropAfterCommand", nullptr}, {"endlessOutput", true}}}});
        auto shell = loggedIn(pdu);
        shell->send("net https");
        EXPECT_FALSE(shell->readUntil(kPrompt, 1s).has_value());
        EXPECT_NE(shell->pending().find("Output line 100\r\n"), std::string::npos);
    }
    fleet.patch(pdu, {{"faults", SimJson::object()}});
    EXPECT_EQ(ShellClient().open(pdu), 0); // the endless writer ended with its client
}

TEST(SimSsh, GarbageOnThePortNeverCrashes)
{
    SimFleet fleet;
    const std::string pdu = fleet.address();
    // The fixed seed makes each run send the same bytes.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        int fd = -1;
        ASSERT_EQ(tcpConnect(pdu, 22, &fd), 0);
        std::string junk(static_cast<std::size_t>(random() % 70000), '\0');
        for (char& c : junk)
            c = static_cast<char>(random());
        // Four kinds of rounds, by round % 4: 0 puts a valid greeting before the noise, 1 replaces
        // it with 100000 letters without a line end, and 2 and 3 send the noise as it is, up to
        // 69999 bytes.
        if (round % 4 == 0)
            junk = "SSH-2.0-x\r\n" + junk; // a valid greeting, then nonsense
        if (round % 4 == 1)
            junk = std::string(100000, 'A'); // one endless line
        // The server may have closed the connection already. MSG_NOSIGNAL keeps that from killing
        // the test with SIGPIPE, and the result does not matter.
        [[maybe_unused]] auto sent = send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        close(fd);
    }
    auto shell = loggedIn(pdu);
    // Only the first 512 of the 600 characters are echoed. The line is then refused as a whole,
    // and the prompt returns.
    EXPECT_EQ(command(*shell, std::string(600, 'x')),
              std::string(512, 'x') + "\r\nERROR\r\nCommand line too long\r\n" + kPrompt);
    // The simulator must also end with status 0, so a crash that the login above did not show
    // would be noticed here.
    EXPECT_EQ(fleet.process().stop(), 0);
}

} // namespace
} // namespace ostrel::test
