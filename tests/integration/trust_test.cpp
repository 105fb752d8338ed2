// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Trust in the PDUs' keys across jobs and runs, and what other processes of the same user
// can learn from a running tool: an upgrade through the real program against a simulated
// PDU, judged by the trust files, the console and the simulator's access journal (every
// handshake and every password it received).

#include "ostrel/clients/ftpsGreeting.h"
#include "ostrel/clients/jsonTransport.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/timing.h"
#include "ostrel/upgrade/initAndUpgrade.h"
#include "support/deviceJobTest.h"
#include "support/endStateAudit.h"
#include "support/processPeek.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kAddress = "127.0.0.10";
constexpr const char* kPassword = "Trust-Pw-4471";

SimFleetOptions fleetAt(const std::string& firmware, SimJson extra = SimJson::object())
{
    SimJson device = {{"address", kAddress},
                      {"user", "admin"},
                      {"password", kPassword},
                      {"https", true},
                      {"chain", {{{"firmware", firmware}}}}};
    device.update(extra);
    SimFleetOptions options;
    options.fleet = SimJson{{"devices", {device}}};
    options.timeScale = "0.01";
    return options;
}

void makeRelease(const fs::path& workDir, const std::string& version)
{
    const fs::path folder = workDir / "pduReleases" / version;
    fs::create_directories(folder);
    const ProcessResult made = runProcess(
        {OSTREL_SIM_PATH, "make-image", version, "4096", (folder / "QUORVEX.FW").string()});
    ASSERT_EQ(made.status, 0) << made.err;
}

// The fingerprint a trust file records for the address; empty when none. Fails the test
// when the line carries anything more than address and key.
std::string recordedKey(const fs::path& file)
{
    std::istringstream lines(readFile(file));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address, key, more;
        if (!(words >> address >> key) || address != kAddress)
            continue;
        EXPECT_FALSE(words >> more) << "a mark beside the key: " << line;
        return key;
    }
    return "";
}

// The access journal from entry `from` on.
SimJson accessSince(SimFleet& sim, std::size_t from)
{
    const SimJson all = sim.journal(kAddress, "access");
    SimJson later = SimJson::array();
    for (std::size_t i = from; i < all.size(); ++i)
        later.push_back(all[i]);
    return later;
}

std::size_t count(const SimJson& events, const std::string& event, const std::string& service)
{
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const SimJson& e) {
            return e.value("event", "") == event && e.value("service", "") == service;
        }));
}

// Waits until the simulator has journaled a refusal of the kind: an SSH client that left
// after the key exchange (its connection closed), or a failed TLS handshake; then a little
// longer, so that a password sent after it would be journaled too.
SimJson accessAfterRefusal(SimFleet& sim, std::size_t from, const std::string& service)
{
    const auto refused = [&](const SimJson& events) {
        if (service == "ssh")
            return count(events, "handshake", "ssh") > 0 &&
                   count(events, "closed", "ssh") >= count(events, "handshake", "ssh");
        return std::any_of(events.begin(), events.end(), [&](const SimJson& e) {
            return e.value("event", "") == "handshake" && e.value("service", "") == service &&
                   !e.value("completed", true);
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!refused(accessSince(sim, from)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    SimJson events = accessSince(sim, from);
    EXPECT_TRUE(refused(events)) << events.dump();
    return events;
}

std::vector<std::string> passwordServices(const SimJson& events)
{
    std::vector<std::string> services;
    for (const SimJson& e : events)
        if (e.value("event", "") == "password")
            services.push_back(e.value("service", ""));
    return services;
}

// Which key the PDU renews between two runs, and the refusal the second run must meet.
struct LaterChange
{
    const char* name;
    bool operatorAcceptsNewSshKey; // the SSH line removed, as the remedy says
    const char* refusedService;    // "ssh" or "web"
    const char* keyName;
    const char* file;
};

void PrintTo(const LaterChange& c, std::ostream* os)
{
    *os << c.name;
}

class TrustAcrossRuns : public ::testing::TestWithParam<LaterChange>
{
protected:
    ProcessResult upgrade()
    {
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.env["OSTREL_TIME_SCALE"] = "0.05";
        o.timeout = 180s;
        return runProcess({OSTREL_TOOL_PATH, "--nogui", "--addr", kAddress, "--fwversion", "3.2.0",
                           "--user", "admin", "--pass", kPassword},
                          o);
    }
    fs::path file(const char* name) const { return m_dir.path() / name; }

    TempDir m_dir;
};

// An installation that kept the PDU's keys leaves no permission behind: a key that changes
// before a later run is refused, and no password reaches the PDU that shows it.
TEST_P(TrustAcrossRuns, AKeyChangedAfterAnUpgradeThatKeptItIsRefusedBeforeAnyPassword)
{
    const LaterChange& c = GetParam();
    SimFleet sim(fleetAt("3.1.1"));
    ASSERT_NO_FATAL_FAILURE(makeRelease(m_dir.path(), "3.2.0"));

    const ProcessResult first = upgrade();
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(sim.state(kAddress)["chain"][0]["firmware"], "3.2.0");
    const std::string sshKey = recordedKey(file(trust::KNOWN_HOSTS_FILE));
    const std::string tlsKey = recordedKey(file(trust::KNOWN_CERTS_FILE));
    ASSERT_FALSE(sshKey.empty());
    ASSERT_FALSE(tlsKey.empty());
    EXPECT_EQ(readFile(file(trust::KNOWN_HOSTS_FILE)).find("accept"), std::string::npos);
    EXPECT_EQ(readFile(file(trust::KNOWN_CERTS_FILE)).find("accept"), std::string::npos);

    sim.patch(kAddress, {{"keys", {{"generation", 1}}}});
    if (c.operatorAcceptsNewSshKey)
        writeFile(file(trust::KNOWN_HOSTS_FILE), "");
    const std::size_t mark = sim.journal(kAddress, "access").size();

    const ProcessResult second = upgrade();
    EXPECT_NE(second.status, 0) << second.out;
    const std::vector<Verdict> verdicts = verdictsOf(second.out);
    ASSERT_EQ(verdicts.size(), 1u) << second.out;
    EXPECT_FALSE(verdicts[0].passed);
    const SimJson events = accessAfterRefusal(sim, mark, c.refusedService);
    const std::vector<std::string> passwords = passwordServices(events);
    if (c.operatorAcceptsNewSshKey)
        EXPECT_TRUE(std::all_of(passwords.begin(), passwords.end(), [](const std::string& s) {
            return s == "ssh";
        })) << events.dump();
    else
        EXPECT_TRUE(passwords.empty()) << events.dump();

    const std::string recorded = std::string(c.refusedService) == "ssh" ? sshKey : tlsKey;
    const std::string line = std::string(kAddress) + ": The " + c.keyName + " of " + kAddress +
                             " has changed: recorded " + recorded + ", presented SHA256:";
    EXPECT_NE(second.out.find(line), std::string::npos) << second.out;
    EXPECT_NE(second.out.find(std::string("remove the line for ") + kAddress + " from " + c.file),
              std::string::npos)
        << second.out;
    EXPECT_EQ(recordedKey(file(c.file)), recorded) << "the refused key was recorded";
    EXPECT_EQ(second.out.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Keys, TrustAcrossRuns,
                         ::testing::Values(LaterChange{"SshHostKey", false, "ssh", "SSH host key",
                                                       trust::KNOWN_HOSTS_FILE},
                                           LaterChange{"TlsCertificate", true, "web",
                                                       "TLS certificate key",
                                                       trust::KNOWN_CERTS_FILE}),
                         [](const auto& info) { return std::string(info.param.name); });

// In one run: the job's permission ends with the job, used or not, in this process and
// in the workers it hands jobs to.
class TrustWithinARun : public DeviceJobTest
{};

TEST_F(TrustWithinARun, AKeyChangedAfterTheJobEndedIsRefusedBeforeAnyPassword)
{
    SimFleet sim(fleetAt("3.1.1"));
    ASSERT_NO_FATAL_FAILURE(makeRelease(fs::current_path(), "3.2.0"));
    ASSERT_EQ(initAndUpgrade(kAddress, "admin", kPassword, "3.2.0", false), 0);
    EXPECT_EQ(trust::exportPermission(kAddress), "");
    const std::string sshKey = recordedKey(trust::KNOWN_HOSTS_FILE);

    sim.patch(kAddress, {{"keys", {{"generation", 1}}}});
    const std::size_t mark = sim.journal(kAddress, "access").size();
    EXPECT_EQ(initAndUpgrade(kAddress, "admin", kPassword, "3.2.0", false), -1);
    const SimJson events = accessAfterRefusal(sim, mark, "ssh");
    EXPECT_TRUE(passwordServices(events).empty()) << events.dump();
    EXPECT_EQ(recordedKey(trust::KNOWN_HOSTS_FILE), sshKey);
    EXPECT_GE(linesWith("The SSH host key of 127.0.0.10 has changed"), 1u);
}

// The handshakes the upgrade makes after its reboot (FTPS, HTTPS): no password is sent, and
// the trust store judges the certificate as for a transfer: recorded on first use, a change
// refused unless the job allowed it.
TEST_F(TrustWithinARun, AHandshakeWithoutLoginRecordsOnlyAnAllowedCertificateChange)
{
    SimFleet sim(fleetAt("3.2.0"));
    const std::vector<std::pair<std::string, std::function<std::string()>>> handshakes{
        {"ftps",
         [] {
             const FtpsGreeting greeting = readFtpsGreeting(kAddress, 5s);
             return greeting.tlsCompleted ? std::string() : greeting.error;
         }},
        {"web", [] { return httpsHandshake(kAddress, 5s); }},
    };
    for (const auto& [service, handshake] : handshakes)
        EXPECT_EQ(handshake(), "") << service;
    const std::string first = recordedKey(trust::KNOWN_CERTS_FILE);
    ASSERT_FALSE(first.empty());

    sim.patch(kAddress, {{"keys", {{"generation", 1}}}});
    for (const auto& [service, handshake] : handshakes)
        EXPECT_NE(handshake().find("has changed: recorded " + first), std::string::npos) << service;
    EXPECT_EQ(recordedKey(trust::KNOWN_CERTS_FILE), first);
    {
        const trust::JobTrustScope job(kAddress);
        trust::acceptNextChange(kAddress, "firmware installation");
        for (auto it = handshakes.rbegin(); it != handshakes.rend(); ++it)
            EXPECT_EQ(it->second(), "") << it->first; // one change, then the same key
    }
    EXPECT_NE(recordedKey(trust::KNOWN_CERTS_FILE), first);
    // The simulator journals a handshake when its connection ends, which may be just after
    // the client has returned.
    SimJson access;
    const auto allJournaled = [&] {
        access = sim.journal(kAddress, "access");
        return count(access, "handshake", "ftps") >= 3 && count(access, "handshake", "web") >= 3;
    };
    for (const auto limit = std::chrono::steady_clock::now() + 10s;
         !allJournaled() && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(passwordServices(access).empty()) << access.dump();
    EXPECT_EQ(count(access, "handshake", "ftps"), 3u) << access.dump();
    EXPECT_EQ(count(access, "handshake", "web"), 3u) << access.dump();
}

// A moment of the job after the reconnects of its reboots: the keys change once the console
// shows the trigger line for the `occurrence`-th time.
struct LaterMoment
{
    const char* name;
    const char* firmware;
    const char* trigger;
    int occurrence;
};

// A key change at a moment that follows no reboot of the job (the next upload, the final
// restore) is refused before any password, though the job had allowed a change at its
// reboots.
TEST_F(TrustWithinARun, AKeyChangedAfterTheReconnectsOfTheRebootIsRefusedBeforeAnyPassword)
{
    timing::setScale(0.02); // the failed job's retries and restore attempts, in short
    const std::vector<LaterMoment> moments{
        // 3.2.0, the reformat, then 3.2.0 again: the second upload comes after two reboots.
        {"the next upload", "2.3.27", "Sending FTP file", 2},
        {"the final restore", "3.1.1", "Upgrading PDU Complete.", 1},
    };
    ASSERT_NO_FATAL_FAILURE(makeRelease(fs::current_path(), "3.2.0"));
    for (const LaterMoment& moment : moments) {
        SCOPED_TRACE(moment.name);
        fs::remove(trust::KNOWN_HOSTS_FILE);
        fs::remove(trust::KNOWN_CERTS_FILE);
        // Reboots long enough for the job to see the PDU go down however busy the machine.
        SimFleet sim(fleetAt(moment.firmware, {{"reboot", {{"seconds", 30}}}}));
        int seen = 0;
        std::optional<std::size_t> mark;
        std::string sshKey, tlsKey;
        onLine([&](const std::string& line) {
            if (line.find(moment.trigger) == std::string::npos || ++seen != moment.occurrence)
                return;
            sshKey = recordedKey(trust::KNOWN_HOSTS_FILE);
            tlsKey = recordedKey(trust::KNOWN_CERTS_FILE);
            mark = sim.journal(kAddress, "access").size();
            sim.patch(kAddress, {{"keys", {{"generation", 1}}}});
        });
        const std::string allowed = "A new SSH host key and TLS certificate will be accepted";
        const std::string refused = "127.0.0.10 has changed: recorded";
        const std::size_t allowedBefore = linesWith(allowed), refusedBefore = linesWith(refused);
        const int status = initAndUpgrade(kAddress, "admin", kPassword, "3.2.0", false);
        onLine({});
        EXPECT_GT(linesWith(allowed), allowedBefore) << "no reboot of the job allowed a change";
        EXPECT_EQ(status, -1);
        ASSERT_TRUE(mark.has_value());
        // Every SSH and FTPS connection is a new one. A web login may still go over the
        // connection made (and checked) before the change, but none made since may carry one.
        const SimJson after = accessSince(sim, *mark);
        const std::vector<std::string> passwords = passwordServices(after);
        EXPECT_EQ(std::count(passwords.begin(), passwords.end(), "ssh"), 0) << after.dump();
        EXPECT_EQ(std::count(passwords.begin(), passwords.end(), "ftps"), 0) << after.dump();
        EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const SimJson& e) {
            return e.value("event", "") == "handshake" && e.value("service", "") == "web" &&
                   e.value("completed", false);
        })) << after.dump();
        EXPECT_GE(count(after, "handshake", "ssh") + count(after, "handshake", "ftps"), 1u);
        EXPECT_FALSE(sshKey.empty());
        EXPECT_FALSE(tlsKey.empty());
        EXPECT_EQ(recordedKey(trust::KNOWN_HOSTS_FILE), sshKey);
        EXPECT_EQ(recordedKey(trust::KNOWN_CERTS_FILE), tlsKey);
        EXPECT_GT(linesWith(refused), refusedBefore);
    }
}

// ---- a PDU that renews its keys with each installation ----

// The key of the certificate the simulated PDU made for its key generation (served on FTPS
// and HTTPS alike), as the trust store writes it; empty when it has not made that one yet
// (it makes it at the first TLS connection of the generation).
std::string servedCertificateKey(const SimFleet& sim, int generation)
{
    const fs::path folder = sim.dir() / "keys" / kAddress;
    std::istringstream made(readFile(folder / "tls_key.pem.generation"));
    int madeFor = -1;
    if (!(made >> madeFor) || madeFor != generation)
        return "";
    const std::string pem = readFile(folder / "tls_cert.pem");
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    const Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                  X509_free);
    if (!certificate)
        return "";
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &der);
    std::string key(reinterpret_cast<const char*>(der),
                    static_cast<std::size_t>(std::max(0, length)));
    OPENSSL_free(der);
    return key.empty() ? "" : trust::sha256Fingerprint(key);
}

// The entries of the whole journal after the last one that matches.
SimJson journalAfterLast(SimFleet& sim, const std::function<bool(const SimJson&)>& match)
{
    const SimJson all = sim.journal(kAddress);
    std::size_t from = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (match(all[i]))
            from = i + 1;
    SimJson later = SimJson::array();
    for (std::size_t i = from; i < all.size(); ++i)
        later.push_back(all[i]);
    return later;
}

// Runs of the real program in one working folder (ip.txt names the PDU) against a PDU whose
// web pages are plain HTTP, so that only its FTPS service shows its certificate.
class TrustAfterOwnReflash : public ::testing::Test
{
protected:
    ProcessResult run(const Args& command)
    {
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.env["OSTREL_TIME_SCALE"] = m_timeScale;
        o.timeout = 180s;
        Args argv{OSTREL_TOOL_PATH, "--nogui"};
        argv.insert(argv.end(), command.begin(), command.end());
        return runProcess(argv, o);
    }
    ProcessResult upgrade() { return run({"upgrade", "3.2.0", "admin", kPassword}); }
    // The window's conf.ini push runs this same command.
    ProcessResult putconf() { return run({"putconf", "conf.ini", "admin", kPassword}); }
    void prepare()
    {
        ASSERT_NO_FATAL_FAILURE(makeRelease(m_dir.path(), "3.2.0"));
        writeFile(m_dir.path() / "ip.txt", std::string(kAddress) + "\n");
        writeFile(m_dir.path() / "conf.ini", kConf);
    }
    fs::path file(const char* name) const { return m_dir.path() / name; }

    static constexpr const char* kConf = "[system]\r\nname=rack-7\r\n";
    TempDir m_dir;
    std::string m_timeScale = "0.05";
};

SimFleetOptions renewingFleet(SimJson extra = SimJson::object())
{
    // A reboot long enough to be seen however busy the machine is.
    SimJson device = {
        {"https", false}, {"keys", {{"renewOnUpgrade", true}}}, {"reboot", {{"seconds", 30}}}};
    device.update(extra);
    return fleetAt("3.1.1", device);
}

// The upgrade reads the certificate the installation brought and records it, without a
// login: the conf.ini push that follows finds it known.
TEST_F(TrustAfterOwnReflash, TheNextJobFindsTheRenewedCertificateKnown)
{
    SimFleet sim(renewingFleet());
    ASSERT_NO_FATAL_FAILURE(prepare());

    const ProcessResult upgraded = upgrade();
    ASSERT_EQ(upgraded.status, 0) << upgraded.out;
    ASSERT_EQ(sim.state(kAddress)["chain"][0]["firmware"], "3.2.0");
    ASSERT_EQ(sim.state(kAddress)["keys"]["generation"], 1);
    // Since the installation's reboot: an FTPS handshake, and no FTPS password.
    const SimJson sinceReboot = journalAfterLast(sim, [](const SimJson& e) {
        return e.value("channel", "") == "device" && e.value("event", "") == "reboot";
    });
    EXPECT_GE(count(sinceReboot, "handshake", "ftps"), 1u) << sinceReboot.dump();
    EXPECT_EQ(count(sinceReboot, "password", "ftps"), 0u) << sinceReboot.dump();
    const std::string recorded = recordedKey(file(trust::KNOWN_CERTS_FILE));

    const ProcessResult pushed = putconf();
    EXPECT_EQ(pushed.status, 0) << pushed.out;
    EXPECT_EQ(pushed.out.find("has changed: recorded"), std::string::npos) << pushed.out;
    EXPECT_EQ(sim.state(kAddress)["appliedConf"], kConf);
    const std::string renewed = servedCertificateKey(sim, 1);
    EXPECT_FALSE(renewed.empty());
    EXPECT_EQ(recorded, renewed);
    EXPECT_EQ(recordedKey(file(trust::KNOWN_CERTS_FILE)), renewed);
    EXPECT_EQ(pushed.out.find(kPassword), std::string::npos);
}

// The FTPS service turned away after the reboot: the upgrade still passes, and the
// operator's output and the journal say that the certificate was not read.
TEST_F(TrustAfterOwnReflash, AFailedReadOfTheCertificateIsToldAndFailsNothing)
{
    // One connection for the upload, none after the reboot.
    SimFleet sim(renewingFleet({{"faults", {{"ftpsSessionsBeforeRefusal", 1}}}}));
    ASSERT_NO_FATAL_FAILURE(prepare());

    const ProcessResult upgraded = upgrade();
    EXPECT_EQ(upgraded.status, 0) << upgraded.out;
    EXPECT_EQ(sim.state(kAddress)["chain"][0]["firmware"], "3.2.0");
    EXPECT_NE(upgraded.out.find(std::string(kAddress) +
                                ": Could not read the TLS certificate of the FTPS service after "
                                "the reboot: no greeting."),
              std::string::npos)
        << upgraded.out;
    const SimJson ftps = sim.journal(kAddress, "ftps");
    EXPECT_TRUE(std::any_of(ftps.begin(), ftps.end(),
                            [](const SimJson& e) { return e.value("event", "") == "refused"; }));
    const std::vector<SimJson> steps = runJournalLines(m_dir.path(), "step");
    const auto certificate = std::find_if(steps.begin(), steps.end(), [](const SimJson& e) {
        return e.value("step", "") == "certificate";
    });
    ASSERT_NE(certificate, steps.end());
    EXPECT_EQ(certificate->value("service", ""), "FTPS");
    EXPECT_EQ(certificate->value("completed", true), false);
    EXPECT_EQ(certificate->value("error", ""), "no greeting");
    const std::vector<SimJson> verdicts = runJournalLines(m_dir.path(), "verdict");
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].value("verdict", ""), "passed");
}

// The upgrade's permission ends with it: a certificate that changes afterwards, with no
// installation by the tool, is refused before any FTPS password, as every changed key is.
TEST_F(TrustAfterOwnReflash, ACertificateChangedWithoutAnInstallationIsStillRefused)
{
    SimFleet sim(renewingFleet());
    ASSERT_NO_FATAL_FAILURE(prepare());
    const ProcessResult upgraded = upgrade();
    ASSERT_EQ(upgraded.status, 0) << upgraded.out;
    const std::string recorded = recordedKey(file(trust::KNOWN_CERTS_FILE));
    ASSERT_FALSE(recorded.empty());

    sim.patch(kAddress, {{"keys", {{"generation", 2}}}});
    writeFile(file(trust::KNOWN_HOSTS_FILE), ""); // the SSH key accepted, as its remedy says
    const std::size_t mark = sim.journal(kAddress, "access").size();
    const ProcessResult pushed = putconf();
    EXPECT_NE(pushed.status, 0) << pushed.out;
    const SimJson events = accessAfterRefusal(sim, mark, "ftps");
    EXPECT_EQ(count(events, "password", "ftps"), 0u) << events.dump();
    EXPECT_NE(pushed.out.find(std::string("The TLS certificate key of ") + kAddress +
                              " has changed: recorded " + recorded + ", presented SHA256:"),
              std::string::npos)
        << pushed.out;
    EXPECT_NE(pushed.out.find(std::string("remove the line for ") + kAddress + " from " +
                              trust::KNOWN_CERTS_FILE),
              std::string::npos)
        << pushed.out;
    EXPECT_EQ(recordedKey(file(trust::KNOWN_CERTS_FILE)), recorded);
    EXPECT_FALSE(sim.state(kAddress)["files"].contains("conf/conf.ini"));
    EXPECT_TRUE(sim.state(kAddress)["appliedConf"].is_null());
}

// The recorded keys that the output's refusals of a changed key of that kind name.
std::set<std::string> refusedRecordedKeys(const std::string& out, const std::string& keyName)
{
    const std::string lead =
        "The " + keyName + " of " + std::string(kAddress) + " has changed: recorded ";
    std::set<std::string> keys;
    for (auto at = out.find(lead); at != std::string::npos; at = out.find(lead, at + 1)) {
        std::string key;
        std::istringstream(out.substr(at + lead.size(), 128)) >> key;
        if (!key.empty() && key.back() == ',')
            key.pop_back();
        keys.insert(key);
    }
    return keys;
}

// A PDU that did not reflash and shows new keys all the same (as a device put in its place
// would): it refused the installation or its confirmation, or confirmed it and never went
// down.
struct NoReflash
{
    const char* name;
    SimJson refused; // the errorAnswer fault's lines
};

void PrintTo(const NoReflash& c, std::ostream* os)
{
    *os << c.name;
}

class TrustWithoutReflash : public TrustAfterOwnReflash,
                            public ::testing::WithParamInterface<NoReflash>
{};

// The job allows no change: every connection after the keys changed is refused, no login
// and no password reaches the address, and the trust files keep the keys it had.
TEST_P(TrustWithoutReflash, ChangedKeysAreRefusedBeforeAnyPassword)
{
    m_timeScale = "0.02"; // the failed job's version wait, retries and restore, in short
    SimFleet sim(fleetAt(
        "3.1.1",
        {{"faults", {{"installChangesKeysOnly", true}, {"errorAnswer", GetParam().refused}}}}));
    ASSERT_NO_FATAL_FAILURE(prepare());

    const ProcessResult upgraded = upgrade();
    EXPECT_NE(upgraded.status, 0) << upgraded.out;
    EXPECT_EQ(sim.state(kAddress)["chain"][0]["firmware"], "3.1.1");
    ASSERT_EQ(sim.state(kAddress)["keys"]["generation"], 1);
    const SimJson sinceChange = journalAfterLast(sim, [](const SimJson& e) {
        return e.value("channel", "") == "device" && e.value("event", "") == "keys renewed";
    });
    EXPECT_TRUE(passwordServices(sinceChange).empty()) << sinceChange.dump();
    EXPECT_EQ(std::count_if(sinceChange.begin(), sinceChange.end(),
                            [](const SimJson& e) { return e.value("event", "") == "login"; }),
              0)
        << sinceChange.dump();
    EXPECT_GE(count(sinceChange, "handshake", "ssh"), 1u) << sinceChange.dump();

    const std::string sshKey = recordedKey(file(trust::KNOWN_HOSTS_FILE));
    const std::string tlsKey = recordedKey(file(trust::KNOWN_CERTS_FILE));
    EXPECT_EQ(refusedRecordedKeys(upgraded.out, "SSH host key"), std::set<std::string>{sshKey})
        << upgraded.out;
    EXPECT_EQ(refusedRecordedKeys(upgraded.out, "TLS certificate key"),
              std::set<std::string>{tlsKey})
        << upgraded.out;
    EXPECT_NE(tlsKey, servedCertificateKey(sim, 1));
    EXPECT_EQ(upgraded.out.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pdu, TrustWithoutReflash,
                         ::testing::Values(NoReflash{"InstallRefused", {"sys upd all"}},
                                           NoReflash{"ConfirmationRefused", {"y"}},
                                           NoReflash{"ConfirmedButNeverWentDown",
                                                     SimJson::array()}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what a running tool shows other processes ----

std::unique_ptr<BackgroundProcess> startWithoutPtrace(const Args& argv, const ProcessOptions& o)
{
    std::unique_ptr<BackgroundProcess> process;
    (void)runWithoutPtrace([&] { process = std::make_unique<BackgroundProcess>(argv, o); });
    return process;
}

// One look at the running program: its arguments as ps shows them, and whether its
// memory is open to other processes of this user.
struct Sample
{
    std::string cmdline;
    bool memoryReadable = true;
    friend bool operator==(const Sample&, const Sample&) = default;
};

struct Observed
{
    std::vector<Sample> samples;                     // in order, repeats left out
    std::map<int, std::vector<bool>> workerReadable; // each look at each worker
};

void look(int pid, Observed& seen)
{
    if (auto cmdline = procFile(pid, "cmdline"); cmdline && !cmdline->empty()) {
        while (!cmdline->empty() && cmdline->back() == '\0')
            cmdline->pop_back();
        std::replace(cmdline->begin(), cmdline->end(), '\0', ' ');
        const Sample sample{*cmdline, memoryReadableBySameUser(pid)};
        if (seen.samples.empty() || !(seen.samples.back() == sample))
            seen.samples.push_back(sample);
    }
    for (int child : childrenOf(pid)) {
        const auto childCmdline = procFile(child, "cmdline");
        if (!childCmdline || childCmdline->find("--ostrel-worker") == std::string::npos)
            continue; // not yet the program, or gone
        const bool readable = memoryReadableBySameUser(child);
        if (!isZombie(child))
            seen.workerReadable[child].push_back(readable);
    }
}

struct PasswordForm
{
    const char* name;
    Args args;           // after the program name and --nogui
    std::string shownAs; // the cmdline expected while the upgrade runs, after the program
};

void PrintTo(const PasswordForm& f, std::ostream* os)
{
    *os << f.name;
}

class RunningTool : public ::testing::TestWithParam<PasswordForm>
{};

// While an upgrade runs (its reboot takes a while), the password shows as the mask and
// neither the program nor its workers let another process of this user read their memory.
TEST_P(RunningTool, ShowsNoPasswordAndKeepsItsMemoryToItself)
{
    const PasswordForm& form = GetParam();
    SimFleet sim(fleetAt("3.1.1", {{"reboot", {{"seconds", 150}}}}));
    TempDir work;
    ASSERT_NO_FATAL_FAILURE(makeRelease(work.path(), "3.2.0"));
    writeFile(work.path() / "ip.txt", std::string(kAddress) + "\n");
    Args argv{OSTREL_TOOL_PATH, "--nogui"};
    argv.insert(argv.end(), form.args.begin(), form.args.end());
    ProcessOptions o;
    o.workDir = work.path();
    o.env["OSTREL_TIME_SCALE"] = "0.05";
    // A sanitizer build's leak check makes the process dumpable again at its exit, so that
    // its tracer may attach; this test is about the running program.
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    const auto dumpable = startWithoutPtrace({"/bin/sleep", "30"}, {});
    ASSERT_TRUE(dumpable) << "cannot drop CAP_SYS_PTRACE";
    // Readable once it runs the program (a child not yet past its exec still has the
    // test's capabilities).
    bool readable = false;
    for (int i = 0; i < 200 && !readable; ++i, std::this_thread::sleep_for(10ms))
        readable = memoryReadableBySameUser(dumpable->pid());
    ASSERT_TRUE(readable) << "the look cannot tell";
    const auto started = startWithoutPtrace(argv, o);
    ASSERT_TRUE(started);
    BackgroundProcess& tool = *started;

    Observed seen;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!isZombie(tool.pid()) && std::chrono::steady_clock::now() < deadline) {
        look(tool.pid(), seen);
        (void)tool.waitForLine("\x01", 2ms); // keeps its output flowing
    }
    const int status = tool.stop();
    EXPECT_EQ(status, 0) << tool.output();
    EXPECT_EQ(sim.state(kAddress)["chain"][0]["firmware"], "3.2.0");

    // Until the arguments are parsed they are as given (or still the test's, before the
    // program starts); from the first masked look on, every look shows the mask and the
    // cleared flag.
    const Sample masked{OSTREL_TOOL_PATH + std::string(" --nogui ") + form.shownAs, false};
    const auto first = std::find_if(seen.samples.begin(), seen.samples.end(),
                                    [&](const Sample& s) { return s.cmdline == masked.cmdline; });
    ASSERT_NE(first, seen.samples.end()) << "never seen masked, seen: " << [&] {
        std::string all;
        for (const Sample& s : seen.samples)
            all += "[" + s.cmdline + "] readable " + std::to_string(s.memoryReadable) + "\n";
        return all;
    }() << tool.output();
    for (auto it = first; it != seen.samples.end(); ++it) {
        EXPECT_EQ(it->cmdline, masked.cmdline);
        EXPECT_FALSE(it->memoryReadable) << it->cmdline;
    }
    EXPECT_GT(std::distance(first, seen.samples.end()), 0);
    // A worker is dumpable from its exec until its first step, before it has read its
    // job; from then on it never is again.
    std::size_t closedWorkers = 0;
    for (const auto& [pid, looks] : seen.workerReadable) {
        const auto closed = std::find(looks.begin(), looks.end(), false);
        closedWorkers += closed != looks.end() ? 1 : 0;
        EXPECT_EQ(std::find(closed, looks.end(), true), looks.end()) << "worker " << pid;
    }
    EXPECT_GT(closedWorkers, 0u) << seen.workerReadable.size() << " workers seen";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RunningTool,
    ::testing::Values(PasswordForm{"DashedOption",
                                   {"--fwversion", "3.2.0", "--user", "admin", "--pass", kPassword},
                                   "--fwversion 3.2.0 --user admin --pass ********"},
                      PasswordForm{"InlineValue",
                                   {"--fwversion", "3.2.0", "--user", "admin",
                                    std::string("--pass=") + kPassword},
                                   "--fwversion 3.2.0 --user admin --pass=********"},
                      PasswordForm{"BatchCommand",
                                   {"upgrade", "3.2.0", "admin", kPassword},
                                   "upgrade 3.2.0 admin ********"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel::test
