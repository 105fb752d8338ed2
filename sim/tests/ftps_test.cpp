// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The FTPS server through curl (explicit TLS, protected passive data connections), its
// login and folder rules, and the stalled-transfer fault.

#include "support/simFleet.h"
#include "tlsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace ostrel::test {
namespace {

// Drives a simulated PDU's FTPS server from outside and compares what the client saw with what the
// control interface reports. The tests start a fleet and send uploads and listings through curl
// with the options that ftps() adds, then read the device's files and journal. Faults are switched
// on and off by patches between transfers. One test speaks to the control port over a raw
// connection instead, because it needs commands in an order that curl would not send.
const std::string kAddress = "127.0.0.10";
// The scheme is ftp, not ftps: with explicit TLS the connection starts in the clear on the usual
// port and is upgraded by a command. The closing slash lets tests append a path directly.
const std::string kRoot = "ftp://127.0.0.10/";

std::vector<std::string> ftps(std::vector<std::string> args)
{
    // --ssl-reqd makes curl fail rather than go on without TLS, and -k accepts a certificate that
    // no known authority signed. They go in front, so the caller's arguments follow unchanged.
    args.insert(args.begin(), {"--ssl-reqd", "-k", "-u", "admin:admin"});
    return args;
}

std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before the path is handed to curl.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string sha256Of(const std::filesystem::path& path)
{
    auto result = runProcess({"/usr/bin/sha256sum", path.string()});
    // sha256sum prints 64 hex digits followed by the file name; only the digits are kept.
    return result.out.substr(0, 64);
}

TEST(SimFtps, StoresIntoTheRootAndIntoConfAndListsBoth)
{
    SimFleet fleet;
    const auto image = fleet.dir() / "image.fw";
    ASSERT_EQ(runProcess({OSTREL_SIM_PATH, "make-image", "3.2.0", "300000", image.string()}).status,
              0);
    auto upload = curl(ftps({"-T", image.string(), kRoot + "Quorvex.FW"}));
    ASSERT_EQ(upload.status, 0) << upload.err;

    const auto conf = writeFile(fleet.dir() / "conf.ini", "[network]\nhostname=pdu\n");
    // Without --ftp-create-dirs curl does not make the folder, so this failure shows that conf is
    // not there from the start.
    auto missingFolder = curl(ftps({"-T", conf.string(), kRoot + "conf/conf.ini"}));
    EXPECT_NE(missingFolder.status, 0);
    for (int i = 0; i < 2; ++i) { // makes the folder, then finds it
        auto put = curl(ftps({"--ftp-create-dirs", "-T", conf.string(), kRoot + "conf/conf.ini"}));
        ASSERT_EQ(put.status, 0) << put.err;
    }

    const SimJson files = fleet.state(kAddress)["files"];
    EXPECT_EQ(files["Quorvex.FW"]["size"], 300000);
    EXPECT_EQ(files["Quorvex.FW"]["sha256"], sha256Of(image));
    EXPECT_EQ(files["Quorvex.FW"]["imageVersion"], "3.2.0");
    EXPECT_EQ(files["conf/conf.ini"]["text"], "[network]\nhostname=pdu\n");
    // The folder is no entry of its own, and the second upload of conf.ini replaced the first,
    // which leaves two.
    EXPECT_EQ(files.size(), 2u);

    EXPECT_EQ(curl(ftps({"-l", kRoot})).out, "Quorvex.FW\nconf\n"); // curl turns CRLF to LF
    EXPECT_EQ(curl(ftps({"-l", kRoot + "conf/"})).out, "conf.ini\n");
    const SimJson stored = fleet.journal(kAddress, "ftps");
    // Neither the refused upload nor the listings add an entry, and finding the folder the second
    // time makes no second mkdir.
    ASSERT_EQ(stored.size(), 4u); // the image, the folder, conf.ini twice
    EXPECT_EQ(stored[0]["path"], "Quorvex.FW");
    EXPECT_EQ(stored[1]["event"], "mkdir");
}

TEST(SimFtps, LoginNeedsTlsAndTheRightCredentialsAndFoldersAreFixed)
{
    SimFleet fleet;
    const auto file = writeFile(fleet.dir() / "x.bin", "data");
    // Faults left as null mean that the case needs none. curl's status 67 stands for a login that
    // was refused, 9 for a folder it could not enter or make.
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        SimJson faults;
        int curlStatus;
    };
    // The first two cases spell out their options because ftps() would add the TLS or the right
    // password they are meant to lack.
    const std::vector<Case> cases = {
        {"USER in the clear", {"-u", "admin:admin", "-T", file.string(), kRoot + "x.bin"}, {}, 67},
        {"wrong password",
         {"--ssl-reqd", "-k", "-u", "admin:bad", "-T", file.string(), kRoot + "x"},
         {},
         67},
        {"refused channel",
         ftps({"-T", file.string(), kRoot + "x.bin"}),
         {{"refuseLogin", {"ftps"}}},
         67},
        {"other folder",
         ftps({"--ftp-create-dirs", "-T", file.string(), kRoot + "other/x.bin"}),
         {},
         9},
        {"nested folder",
         ftps({"--ftp-create-dirs", "-T", file.string(), kRoot + "conf/sub/x.bin"}),
         {},
         9},
    };
    for (const auto& c : cases) {
        // A merge patch: null removes the fault of the case before.
        fleet.patch(kAddress, {{"faults", c.faults.is_null() ? SimJson{{"refuseLogin", nullptr}}
                                                             : c.faults}});
        EXPECT_EQ(curl(c.args).status, c.curlStatus) << c.name;
    }
    // Checked once after the loop: not one of the five cases may have left a file behind.
    EXPECT_TRUE(fleet.state(kAddress)["files"].empty());
}

TEST(SimFtps, RefusesCommandsOutOfOrderAndOverlongLines)
{
    SimFleet fleet;
    RawConnection connection(kAddress, 21);
    ASSERT_GE(connection.fd(), 0);
    // The greeting has to be read first, or it would be taken for the answer to the first command.
    EXPECT_EQ(connection.receive(std::chrono::seconds(5), "\r\n").substr(0, 4), "220 ");
    // All commands go over one connection, so their order counts. USER is refused before TLS
    // (530), which leaves PASS without a user (503); PBSZ and PROT come before any AUTH (503). An
    // unknown mechanism gets 504 and an unknown command 502.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"USER admin", "530 "}, {"PASS admin", "503 "},    {"PBSZ 0", "503 "}, {"PROT P", "503 "},
        {"NLST", "530 "},       {"AUTH KERBEROS", "504 "}, {"XYZZY", "502 "},
    };
    for (const auto& [command, answer] : cases) {
        ASSERT_TRUE(connection.send(command + "\r\n"));
        EXPECT_EQ(connection.receive(std::chrono::seconds(5), "\r\n").substr(0, 4), answer)
            << command;
    }
    // No line end is sent, so the server has to give up on the line by its length instead of
    // waiting for the rest.
    ASSERT_TRUE(connection.send(std::string(5000, 'A')));
    EXPECT_EQ(connection.receive(std::chrono::seconds(5)).substr(0, 4), "500 ");
}

TEST(SimFtps, AStalledTransferTimesOutAndStoresNothing)
{
    SimFleet fleet;
    fleet.patch(kAddress, {{"faults", {{"ftpsStall", true}}}});
    const auto file = writeFile(fleet.dir() / "big.bin", std::string(8 * 1024 * 1024, 'x'));
    // The stall has no end of its own within the test; --max-time ends it after three seconds,
    // which curl reports as status 28.
    auto stalled = curl(ftps({"--max-time", "3", "-T", file.string(), kRoot + "Quorvex.FW"}));
    EXPECT_EQ(stalled.status, 28) << stalled.err;
    // What had arrived before the client gave up must not appear as a file.
    EXPECT_TRUE(fleet.state(kAddress)["files"].empty());

    fleet.patch(kAddress, {{"faults", {{"ftpsStall", false}}}});
    // The same server, without a restart, takes the same file once the fault is off.
    auto upload = curl(ftps({"-T", file.string(), kRoot + "Quorvex.FW"}));
    EXPECT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(fleet.state(kAddress)["files"]["Quorvex.FW"]["size"], 8 * 1024 * 1024);
    // The file is nothing but the letter x, so no version can be read from it and the member is
    // absent rather than empty.
    EXPECT_FALSE(fleet.state(kAddress)["files"]["Quorvex.FW"].contains("imageVersion"));
}

// The connections the fault lets through are counted down; every later one gets 421 before
// any greeting and is closed.
TEST(SimFtps, ConnectionsPastTheFaultsAllowanceAreTurnedAway)
{
    SimFleet fleet;
    fleet.patch(kAddress, {{"faults", {{"ftpsSessionsBeforeRefusal", 1}}}});
    auto greeting = [] {
        RawConnection connection(kAddress, 21);
        EXPECT_GE(connection.fd(), 0);
        return connection.receive(std::chrono::seconds(5), "\r\n").substr(0, 4);
    };
    EXPECT_EQ(greeting(), "220 ");
    EXPECT_EQ(fleet.state(kAddress)["faults"]["ftpsSessionsBeforeRefusal"], 0);
    EXPECT_EQ(greeting(), "421 ");
    EXPECT_EQ(greeting(), "421 ");
    const SimJson journal = fleet.journal(kAddress, "ftps");
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const SimJson& e) { return e.value("event", "") == "refused"; }),
              2);
}

} // namespace
} // namespace ostrel::test
