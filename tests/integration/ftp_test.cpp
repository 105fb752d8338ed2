// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// FTPS upload and listing against real servers in the test's network namespace: the
// simulator's PDU FTPS server with its faults and renewable certificate, and vsftpd
// with explicit TLS required.

#include "ostrel/clients/ftpInterface.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using namespace std::chrono_literals;
using test::SimFleet;
using test::SimJson;

// The 60 s limits checked below end after 1.2 s at this scale.
constexpr double kTimeScale = 0.02;
constexpr const char* kUser = "admin";
// Distinctive text, so that a search of the console output for it cannot match anything else by
// chance.
constexpr const char* kPassword = "Ftp-Secret-93";

// Lowercase digits, high half of the byte first: 0xAF gives "af". The tests compare this text
// directly with the checksum the simulator reports, so the form matters as much as the value.
std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// The fixed seed gives the same bytes on every run, which makes a failure repeatable. Large
// results contain zero bytes and line ends too, so a transfer that treated the file as text would
// change the checksum.
std::string randomBytes(std::size_t size)
{
    std::mt19937 gen(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

// A fresh working directory (the trust store files land there), a small time scale and
// the bulk console collected.
class Workplace
{
public:
    // The working directory, the time scale and the print hook belong to the whole process, so two
    // Workplaces must not be alive at once.
    Workplace() : m_old(fs::current_path())
    {
        fs::current_path(m_dir.path());
        timing::setScale(kTimeScale);
        // Uploads may print from several threads, as in the test with five workers, hence the
        // lock. The hook holds a pointer to this object and must be gone before the object is.
        utils::set_print_Override([this](const std::string& t) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(t);
        });
    }
    // The hook goes first because it points here. The old directory is restored in the body,
    // before m_dir is destroyed, so the process does not stand in a folder that is going away.
    ~Workplace()
    {
        utils::set_print_Override(nullptr);
        timing::setScale(1.0);
        fs::current_path(m_old);
    }
    fs::path write(const std::string& name, const std::string& bytes) const
    {
        const fs::path path = m_dir.path() / name;
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before its path is handed to an upload.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Returns a copy taken under the lock, which lets callers walk through it while other threads
    // print. The mutex is not recursive: do not call this with m_lock held.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    // The progress texts printed for the address, in order.
    std::vector<std::string> progress(const std::string& address) const
    {
        std::vector<std::string> texts;
        const std::string field = ": " + address + ": ";
        for (const auto& l : lines())
            if (auto at = l.find(field); at != std::string::npos)
                texts.push_back(l.substr(at + field.size()));
        return texts;
    }
    // Looks for the part anywhere in a line, dialogue and progress alike, so a negative check
    // covers everything collected since the last clear().
    bool printed(const std::string& part) const
    {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& l) { return l.find(part) != std::string::npos; });
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_lines.clear();
    }

private:
    test::TempDir m_dir;
    fs::path m_old;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

test::SimFleetOptions fleetOptions(int count = 1)
{
    test::SimFleetOptions options;
    options.count = count;
    options.user = kUser;
    options.password = kPassword;
    return options;
}

class FtpAgainstSimulator : public ::testing::Test
{
protected:
    std::string address() const { return sim.address(); }
    SimJson storedFiles() { return sim.state(address())["files"]; }
    // A failing call prints its report as its last progress text. With nothing printed this is
    // empty, and the callers' prefix checks fail instead of reading past an empty vector.
    std::string failureLine() const
    {
        const auto texts = place.progress(address());
        return texts.empty() ? std::string() : texts.back();
    }

    // Declared before sim: the working directory and the time scale are set when the simulator
    // starts, and they are put back only after it is gone.
    Workplace place;
    SimFleet sim{fleetOptions()};
};

TEST_F(FtpAgainstSimulator, UploadIntoTheLoginDirectoryStepByStep)
{
    // 3145745 bytes: the odd 17 at the end leave a partial last block, so losing or padding it
    // would show in the size and the checksum.
    const std::string image = randomBytes(3 * 1024 * 1024 + 17);
    const fs::path local = place.write("image.fw", image);
    ASSERT_EQ(ftpFile(address(), kUser, kPassword, "", local.string()), 0);

    // The call names no remote file, so this also checks the default name. Size and checksum come
    // from the PDU's side, not from the uploader's return value.
    const SimJson stored = storedFiles()["Quorvex.FW"];
    EXPECT_EQ(stored["size"], image.size());
    EXPECT_EQ(stored["sha256"], sha256Hex(image));
    // The comparison is of the whole list: a step that is missing, repeated or out of order fails
    // it.
    const std::vector<std::string> expected = {
        "Setting up connection", "Logging into the PDU", "Securing the connection",
        "Opening file " + local.string() + " locally", "Transfer the file"};
    EXPECT_EQ(place.progress(address()), expected);

    // The dialogue: TLS first, then the login, protected binary passive upload, QUIT.
    for (const char* part : {"> AUTH TLS", "> USER admin", "> PASS ********", "> PBSZ 0",
                             "> PROT P", "> TYPE I", "> PASV", "> STOR Quorvex.FW", "> QUIT"})
        EXPECT_TRUE(place.printed(part)) << part;
    // The directory argument was empty, so the upload has to stay in the login directory without
    // any change of folder.
    EXPECT_FALSE(place.printed("CWD"));
    EXPECT_FALSE(place.printed(kPassword));
}

// Commands are small writes: the control connection must not wait for delayed ACKs.
TEST_F(FtpAgainstSimulator, ControlConnectionHasNagleOff)
{
    // The observer below captures nothing and can reach only static data. As the vector outlives
    // the test, it is emptied for a repeated run in the same process.
    static std::vector<int> noDelay; // what each transfer's socket said
    noDelay.clear();
    ftp::setSocketObserver([](int socket) {
        // -1 stands for a socket that gave no answer, which keeps it apart from 0, the option
        // being off.
        int on = -1;
        socklen_t length = sizeof on;
        if (socket < 0 || getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0)
            on = -1;
        noDelay.push_back(on);
    });
    const fs::path local = place.write("image.fw", randomBytes(4096));
    const int status = ftpFile(address(), kUser, kPassword, "", local.string());
    // Removed before the assertion, because a failing ASSERT leaves the test at once and the
    // observer would stay for the tests after it.
    ftp::setSocketObserver(nullptr);
    ASSERT_EQ(status, 0);
    // The last transfer of a call may have ended the connection (-1); every socket still
    // open says TCP_NODELAY.
    EXPECT_NE(std::count(noDelay.begin(), noDelay.end(), 1), 0);
    EXPECT_EQ(std::count(noDelay.begin(), noDelay.end(), 0), 0);
}

TEST_F(FtpAgainstSimulator, MissingDirectoryIsMadeOnceThenUsed)
{
    const fs::path conf = place.write("conf.ini", "[net]\nhttps=on\n");
    ASSERT_EQ(ftpFile(address(), kUser, kPassword, "conf", conf.string(), "conf.ini"), 0);
    EXPECT_EQ(storedFiles()["conf/conf.ini"]["text"], "[net]\nhttps=on\n");
    // Changing to the folder is tried first and making it follows only on failure, after which the
    // change is tried again. That is why the same text stands on both sides of "Trying to make
    // directory".
    const std::vector<std::string> expected = {"Setting up connection",
                                               "Logging into the PDU",
                                               "Securing the connection",
                                               "Changing to directory: conf",
                                               "Trying to make directory: conf",
                                               "Changing to directory: conf",
                                               "Opening file " + conf.string() + " locally",
                                               "Transfer the file"};
    EXPECT_EQ(place.progress(address()), expected);

    // Drops the first upload's output, in which the folder was made, so that the next check sees
    // the second upload alone.
    place.clear();
    ASSERT_EQ(ftpFile(address(), kUser, kPassword, "conf", conf.string(), "conf.ini"), 0);
    EXPECT_FALSE(place.printed("Trying to make directory"));
    // clear() empties the console only; the PDU's journal still covers both uploads, so exactly
    // one mkdir event means the second made none. Entries without an "event" key count as empty
    // text instead of throwing.
    const SimJson journal = sim.journal(address(), "ftps");
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const SimJson& e) { return e.value("event", "") == "mkdir"; }),
              1);
}

TEST_F(FtpAgainstSimulator, ListingOfADirectory)
{
    const fs::path conf = place.write("conf.ini", "x=1\n");
    ASSERT_EQ(ftpFile(address(), kUser, kPassword, "conf", conf.string(), "conf.ini"), 0);
    // The login directory now holds a folder and a file, so the first listing has to return both
    // kinds, as bare names.
    ASSERT_EQ(ftpFile(address(), kUser, kPassword, "", conf.string(), "b.txt"), 0);
    place.clear();

    const auto top = ftpQuery(address(), kUser, kPassword, "");
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.value, (std::vector<std::string>{"b.txt", "conf"}));
    const auto inConf = ftpQuery(address(), kUser, kPassword, "conf");
    EXPECT_EQ(inConf.status, 0);
    EXPECT_EQ(inConf.value, std::vector<std::string>{"conf.ini"});
    const std::vector<std::string> expected = {
        "Setting up connection", "Logging into the PDU", "Securing the connection",
        "Changing to directory: conf", "Getting the file listing"};
    const auto texts = place.progress(address());
    // Both listings have printed since clear(). The last five texts belong to the second one, the
    // listing of "conf"; the first, without a folder, has no "Changing to directory" step.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 5, texts.end()), expected);
    EXPECT_FALSE(place.printed("> USER")) << "the listing prints no dialogue";

    // Unlike an upload, a listing does not make a missing folder: it fails at the step of changing
    // to it and returns no names.
    const auto missing = ftpQuery(address(), kUser, kPassword, "nothere");
    EXPECT_EQ(missing.status, -1);
    EXPECT_TRUE(missing.value.empty());
    EXPECT_TRUE(failureLine().starts_with(
        "ftpQuery(nothere): exception during Changing to directory: nothere\n"))
        << failureLine();
}

TEST_F(FtpAgainstSimulator, EachFailureNamesTheStepUnderWay)
{
    const fs::path local = place.write("small.bin", "abc");
    // Only the FTPS login is refused, so the connection and TLS steps still succeed and the report
    // must name the login.
    sim.patch(address(), {{"faults", {{"refuseLogin", {"ftps"}}}}});
    EXPECT_EQ(ftpFile(address(), kUser, kPassword, "", local.string()), -1);
    EXPECT_TRUE(
        failureLine().starts_with("ftpFile(Quorvex.FW): exception during: Logging into the PDU\n"))
        << failureLine();
    EXPECT_EQ(ftpQuery(address(), kUser, kPassword, "").status, -1);
    // The two functions word their reports differently: ftpFile writes "during:" with a colon,
    // ftpQuery "during" without one. The checks hold both to the letter.
    EXPECT_TRUE(failureLine().starts_with("ftpQuery(): exception during Logging into the PDU\n"))
        << failureLine();
    // The following cases need a login that works; with the fault still set they would all stop at
    // the login step.
    sim.patch(address(), {{"faults", nullptr}});

    const std::string missing = (fs::current_path() / "no-such-image.fw").string();
    EXPECT_EQ(ftpFile(address(), kUser, kPassword, "", missing), -1);
    EXPECT_TRUE(failureLine().starts_with("ftpFile(Quorvex.FW): exception during: Opening file " +
                                          missing + " locally\n"))
        << failureLine();
    EXPECT_NE(failureLine().find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(place.printed("> PASS ********")) << "the file is looked at after the login";

    // The PDU makes no folder but "conf".
    EXPECT_EQ(ftpFile(address(), kUser, kPassword, "other", local.string(), "x.bin"), -1);
    EXPECT_TRUE(failureLine().starts_with(
        "ftpFile(x.bin): exception during: Trying to make directory: other\n"))
        << failureLine();
    // The failed calls above that used the default name must have left no file behind, not even an
    // empty one.
    EXPECT_FALSE(storedFiles().contains("Quorvex.FW"));
    EXPECT_FALSE(storedFiles().contains("other/x.bin"));

    // A line break in a name never becomes a second command.
    EXPECT_EQ(ftpFile(address(), kUser, kPassword, "", local.string(), "x\r\nDELE a.ini"), -1);
    // Sent as it stands, the name would end the STOR line after "x" and put "DELE a.ini" on a line
    // of its own, which the dialogue would show with this prefix.
    EXPECT_FALSE(place.printed("> DELE"));
}

TEST_F(FtpAgainstSimulator, UnreachableAddressFailsWhileSettingUp)
{
    const fs::path local = place.write("small.bin", "abc");
    EXPECT_EQ(ftpFile("127.0.0.99", kUser, kPassword, "", local.string()), -1);
    const auto texts = place.progress("127.0.0.99");
    // back() on an empty vector is undefined, so the test must stop here if nothing was printed.
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(
        texts.back().starts_with("ftpFile(Quorvex.FW): exception during: Setting up connection\n"))
        << texts.back();
    EXPECT_EQ(ftpQuery("127.0.0.99", kUser, kPassword, "conf").status, -1);
    EXPECT_TRUE(place.progress("127.0.0.99")
                    .back()
                    .starts_with("ftpQuery(conf): exception during Setting up connection\n"));
}

TEST(FtpWithoutServer, PeerThatNeverGreetsEndsAtTheLimit)
{
    Workplace place;
    // A listener that never accepts: the connection is made, no greeting ever comes.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // ftpFile takes no port, so the listener has to hold the standard FTP port, which normally
    // needs privileges to bind.
    sa.sin_port = htons(21);
    inet_pton(AF_INET, "127.0.0.98", &sa.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The kernel completes the handshake for queued connections without an accept(). The client
    // therefore gets past connecting and waits for a greeting.
    ASSERT_EQ(listen(fd, 4), 0);
    const fs::path local = place.write("small.bin", "abc");

    const auto start = timing::Clock::now();
    EXPECT_EQ(ftpFile("127.0.0.98", kUser, kPassword, "", local.string()), -1);
    const auto elapsed = timing::Clock::now() - start;
    // The listener stays open until the call has returned; closing it earlier would end the queued
    // connection and turn the wait into a connection error.
    close(fd);
    // 60 s at scale 0.02 is 1.2 s, so the accepted time runs from 1.14 s to 4.2 s. The lower bound
    // rules out an early error, the upper one a limit that is not kept.
    EXPECT_GE(elapsed, timing::scaled(60s) * 95 / 100); // libcurl keeps its own clock
    EXPECT_LT(elapsed, timing::scaled(60s) + 3s);
    const auto texts = place.progress("127.0.0.98");
    ASSERT_FALSE(texts.empty());
    // The second line of the report tells a time-out from a refused connection, which fails in the
    // same step.
    EXPECT_TRUE(texts.back().starts_with(
        "ftpFile(Quorvex.FW): exception during: Setting up connection\nTimeoutError"))
        << texts.back();
}

TEST_F(FtpAgainstSimulator, StalledTransferEndsAtTheLimit)
{
    sim.patch(address(), {{"faults", {{"ftpsStall", true}}}});
    const fs::path local = place.write("image.fw", randomBytes(8 * 1024 * 1024));
    const auto start = timing::Clock::now();
    // The limit is given unscaled and the call applies the time scale itself, so 60s here ends
    // after about 1.2 s. The transfer step has to be the one reported, since connection and login
    // still work.
    EXPECT_EQ(ftpFile(address(), kUser, kPassword, "", local.string(), "Quorvex.FW", 60s), -1);
    const auto elapsed = timing::Clock::now() - start;
    EXPECT_TRUE(failureLine().starts_with(
        "ftpFile(Quorvex.FW): exception during: Transfer the file\nTimeoutError"))
        << failureLine();
    EXPECT_GE(elapsed, timing::scaled(60s) * 95 / 100); // libcurl keeps its own clock
    EXPECT_LT(elapsed, timing::scaled(60s) + 3s);
}

TEST_F(FtpAgainstSimulator, CertificateTrustedOnFirstUseRefusedWhenChangedAcceptedOnce)
{
    const fs::path local = place.write("conf.ini", "a=1\n");
    ASSERT_EQ(ftpFile(address(), kUser, kPassword, "", local.string(), "a.ini"), 0);
    // The trust file is named by a relative path and lies in the Workplace's folder. Its text is
    // kept to show later whether a refused or an accepted change touched it.
    const std::string recorded = readFile(trust::KNOWN_CERTS_FILE);
    ASSERT_NE(recorded.find(address() + " SHA256:"), std::string::npos) << recorded;

    // The same certificate again: it matches the record and needs no acceptance.
    ASSERT_EQ(ftpFile(address(), kUser, kPassword, "", local.string(), "b.ini"), 0);

    sim.patch(address(), {{"keys", {{"generation", 1}}}});
    // The two uploads above printed their logins, which would spoil the check that no USER command
    // is sent after the change.
    place.clear();
    EXPECT_EQ(ftpFile(address(), kUser, kPassword, "", local.string(), "c.ini"), -1);
    EXPECT_NE(failureLine().find("has changed"), std::string::npos) << failureLine();
    EXPECT_NE(failureLine().find(trust::KNOWN_CERTS_FILE), std::string::npos);
    EXPECT_FALSE(place.printed("> USER")) << "no login goes to a refused peer";
    EXPECT_EQ(ftpQuery(address(), kUser, kPassword, "").status, -1);
    // A refusal must not write the new fingerprint; otherwise the next attempt would accept the
    // changed certificate without anyone having agreed to it.
    EXPECT_EQ(readFile(trust::KNOWN_CERTS_FILE), recorded);
    EXPECT_FALSE(storedFiles().contains("c.ini"));

    // A named object, so the scope lasts to the end of the test. The refusal of d.ini at the end
    // is therefore not caused by the job being over, but by the acceptance being used up.
    const trust::JobTrustScope job(address());
    trust::acceptNextChange(address(), "firmware installed");
    ASSERT_EQ(ftpFile(address(), kUser, kPassword, "", local.string(), "c.ini"), 0);
    // The accepted certificate has taken the place of the old record, which is why the listing
    // that follows succeeds without another acceptance.
    EXPECT_NE(readFile(trust::KNOWN_CERTS_FILE), recorded);
    EXPECT_EQ(ftpQuery(address(), kUser, kPassword, "").status, 0);

    // A second renewal inside the same job: the one acceptance was spent on generation 1.
    sim.patch(address(), {{"keys", {{"generation", 2}}}});
    EXPECT_EQ(ftpFile(address(), kUser, kPassword, "", local.string(), "d.ini"), -1)
        << "the acceptance holds for one change only";
}

// The workers share one process, and with it the working directory, the trust file and the print
// hook. All five PDUs are met for the first time, so their certificates are recorded while other
// uploads run.
TEST(FtpConcurrency, FiveWorkersUploadTheSameImageToTheirOwnPdus)
{
    Workplace place;
    SimFleet sim(fleetOptions(5));
    const std::string image = randomBytes(1024 * 1024);
    const fs::path local = place.write("image.fw", image);
    std::vector<std::thread> workers;
    // 1 is neither success (0) nor failure (-1), so a worker that stored nothing would show. The
    // vector has its full size before the threads start; each writes its own element, and no lock
    // is needed.
    std::vector<int> results(5, 1);
    // n is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and stays alive until the joins below.
    for (int n = 0; n < 5; ++n)
        workers.emplace_back(
            [&, n] { results[n] = ftpFile(sim.address(n), kUser, kPassword, "", local.string()); });
    for (auto& w : workers)
        w.join();
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(results[n], 0) << n;
        EXPECT_EQ(sim.state(sim.address(n))["files"]["Quorvex.FW"]["sha256"], sha256Hex(image));
    }
}

// vsftpd on 127.0.0.3 with explicit TLS required for the login and the data, anonymous
// uploads into incoming/ (local accounts are off, so any other user is refused).
class Vsftpd
{
public:
    static constexpr const char* kAddress = "127.0.0.3";

    // Throws unless the server accepts connections at the end, so a test that holds a Vsftpd can
    // connect right away. Exceptions are used because a fatal gtest assertion cannot be used in a
    // constructor.
    Vsftpd()
    {
        const fs::path d = m_dir.path();
        // Uploads go into a subfolder because vsftpd refuses an anonymous root that its user can
        // write to. Only "incoming" is given to the ftp user below.
        fs::create_directories(d / "root" / "incoming");
        fs::create_directories(d / "empty");
        test::runProcess({"/usr/bin/chown", "ftp:ftp", (d / "root" / "incoming").string()});
        // The server works as the ftp user, which has to pass through this folder to reach the
        // root inside it.
        fs::permissions(d, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        // -nodes leaves the key without a passphrase, which nobody could type when the server
        // starts.
        const auto made =
            test::runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                              "-keyout", (d / "key.pem").string(), "-out",
                              (d / "cert.pem").string(), "-days", "2", "-subj", "/CN=127.0.0.3"});
        if (made.status != 0)
            throw std::runtime_error("openssl req failed: " + made.err);
        // background=NO keeps the server in the process that is started below, so that m_process
        // holds the server itself. require_ssl_reuse=YES makes the client resume the control
        // connection's TLS session for the data connection; a client that does not is refused the
        // transfer.
        std::ofstream(d / "vsftpd.conf")
            << "listen=YES\nlisten_address=" << kAddress
            << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
               "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_umask=022\nanon_root="
            << (d / "root").string()
            << "\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
               "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nrsa_cert_file="
            << (d / "cert.pem").string() << "\nrsa_private_key_file=" << (d / "key.pem").string()
            << "\npasv_enable=YES\nseccomp_sandbox=NO\nsecure_chroot_dir=" << (d / "empty").string()
            << "\nxferlog_enable=NO\n";
        // vsftpd 3.0.3 over TLS 1.3 now and then answers a finished upload with "426
        // Failure reading network stream" (the curl tool meets it too), so it speaks
        // TLS 1.2 here; the simulator covers TLS 1.3.
        std::ofstream(d / "openssl.cnf")
            << "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n"
               "[ssl_sect]\nsystem_default = system_default_sect\n"
               "[system_default_sect]\nMaxProtocol = TLSv1.2\n";
        test::ProcessOptions options;
        // Set for the server's process alone; the client under test runs in this process and keeps
        // its own TLS settings.
        options.env["OPENSSL_CONF"] = (d / "openssl.cnf").string();
        m_process = std::make_unique<test::BackgroundProcess>(
            std::vector<std::string>{"/usr/sbin/vsftpd", (d / "vsftpd.conf").string()}, options);
        // Up to 200 pauses of 25 ms, about 5 s of real time: the time scale does not apply here.
        // The loop ends at the first connection made.
        for (int i = 0; i < 200 && !listening(); ++i)
            std::this_thread::sleep_for(25ms);
        if (!listening())
            throw std::runtime_error("vsftpd did not start: " + m_process->output());
    }
    fs::path root() const { return m_dir.path() / "root"; }

private:
    // Tries a real connection, with a new socket each time because a socket whose connect failed
    // should not be used again.
    static bool listening()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(21);
        inet_pton(AF_INET, kAddress, &sa.sin_addr);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(fd);
        return ok;
    }
    // Members are destroyed in reverse order: the process object goes before the folder with its
    // configuration, certificate and root.
    test::TempDir m_dir;
    std::unique_ptr<test::BackgroundProcess> m_process;
};

TEST(FtpInteroperability, VsftpdWithExplicitTlsRequired)
{
    // Both checks come before the server is built, since its constructor throws where it cannot
    // start, and that would count as a failure instead of a skip.
    if (!fs::exists("/usr/sbin/vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed (scripts/install-deps installs it)";
    if (geteuid() != 0)
        GTEST_SKIP() << "vsftpd needs root for its chroot and the ftp user";
    Workplace place;
    Vsftpd server;
    const std::string image = randomBytes(2 * 1024 * 1024 + 5);
    const fs::path local = place.write("image.fw", image);

    // "incoming" exists already and only its last level "conf" is missing, so a single command to
    // make the folder is enough for the two-level path.
    ASSERT_EQ(ftpFile(Vsftpd::kAddress, "anonymous", "ops@example", "incoming/conf", local.string(),
                      "Quorvex.FW"),
              0);
    // Compares the bytes in the server's own folder on disk, so the result does not depend on what
    // either side reports.
    EXPECT_EQ(readFile(server.root() / "incoming" / "conf" / "Quorvex.FW"), image);
    EXPECT_TRUE(place.printed("Trying to make directory: incoming/conf"));
    EXPECT_TRUE(place.printed("> PASS ********"));
    EXPECT_FALSE(place.printed("ops@example"));
    EXPECT_NE(readFile(trust::KNOWN_CERTS_FILE).find("127.0.0.3 SHA256:"), std::string::npos);

    // The certificate was recorded by the upload, so this second contact also checks that the
    // record matches.
    const auto listing = ftpQuery(Vsftpd::kAddress, "anonymous", "ops@example", "incoming/conf");
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.value, std::vector<std::string>{"Quorvex.FW"});

    EXPECT_EQ(ftpFile(Vsftpd::kAddress, "admin", "wrong", "", local.string()), -1);
    EXPECT_TRUE(place.progress(Vsftpd::kAddress)
                    .back()
                    .starts_with("ftpFile(Quorvex.FW): exception during: Logging into the PDU\n"));
}

} // namespace
} // namespace ostrel
