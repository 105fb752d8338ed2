// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SSH shell session against real servers in the test's network namespace: the
// simulator's PDU command line, and OpenSSH's sshd with a forced command that plays a
// PDU prompt.

#include "cli/externalSshLib.h"
#include "ostrel/clients/sshBackend.h"
#include "ostrel/clients/sshBackendDebugLog.h"
#include "ostrel/clients/sshClient.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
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
using test::BackgroundProcess;
using test::runProcess;
using test::TempDir;

// Twenty times faster than real time: a 20 s timeout lasts 1 s. fleetOptions() gives the simulator
// the same figure as text by default, so both sides run at one pace unless a test asks for
// another.
constexpr double kTimeScale = 0.05;

// Runs the test in a fresh working directory (trust store files, ssh-debug.log) at a
// small time scale, and collects what both console styles print.
class SessionWorkplace
{
public:
    // The old directory is stored while members are initialised, before the body changes it, so
    // the destructor can go back there.
    SessionWorkplace() : m_old(fs::current_path())
    {
        fs::current_path(m_dir.path());
        timing::setScale(kTimeScale);
        // Both console styles feed one list, so count() cannot tell which of them printed a line.
        utils::set_print_Override([this](const std::string& t) { keep(t); });
        lbt::set_print_Override([this](const std::string& t) { keep(t); });
    }
    ~SessionWorkplace()
    {
        // The hooks capture this object, so they are removed before its members go. The working
        // directory is also left before m_dir is destroyed, because the body runs ahead of the
        // member destructors.
        utils::set_print_Override(nullptr);
        lbt::set_print_Override(nullptr);
        timing::setScale(1.0);
        fs::current_path(m_old);
    }
    const fs::path& dir() const { return m_dir.path(); }
    // Counts lines that contain the text, not occurrences: a line holding it twice still adds one.
    int count(const std::string& part) const
    {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (const auto& l : lines)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // keep() and count() hold m_lock around it. A test that touches it directly takes no lock, so
    // that belongs at a point where no other thread prints.
    std::vector<std::string> lines;

private:
    void keep(const std::string& line) // workers print at once
    {
        std::lock_guard lock(m_lock);
        lines.push_back(line);
    }
    TempDir m_dir;
    fs::path m_old;
    // Mutable so that the const count() can lock it.
    mutable std::mutex m_lock;
};

// Completes a TCP handshake and hangs up without speaking SSH. That is enough to tell whether
// something listens, and the descriptor is closed whether or not the connect worked.
bool canConnect(const std::string& address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// The initial namespace maps the whole uid range onto itself, which reads "0 0 4294967295". Root
// inside a user namespace typically sees something like "0 100000 65536", which fails the check on
// the second number although geteuid() is 0. An empty map leaves the values at -1 and fails too.
bool isInitialUserNamespace()
{
    std::istringstream map(readFile("/proc/self/uid_map"));
    long inside = -1, outside = -1, count = 0;
    map >> inside >> outside >> count;
    return geteuid() == 0 && inside == 0 && outside == 0 && count == 4294967295L;
}

// OpenSSH's sshd on 127.0.0.20:22 with one password user whose forced command plays a
// PDU: a banner, the prompt "QUORVEX> ", "sys ver" answers 3.2.0. The user lives in
// private copies of /etc/passwd and /etc/shadow mounted for sshd alone.
class OpenSshServer
{
public:
    static constexpr const char* kAddress = "127.0.0.20";
    static constexpr const char* kUser = "pdutest";
    static constexpr const char* kPassword = "Pdu-Test-Pass-7";

    OpenSshServer() { writeSetup(); }

    // Starts sshd with host key number `key` (a new key for every number).
    void start(int key = 0)
    {
        // The previous server is let go first, since both would listen on the same address and
        // port.
        m_process.reset();
        const fs::path keyFile = m_dir.path() / ("host_key_" + std::to_string(key));
        // A number seen before keeps its key file, so a restart with the same number presents the
        // same host key. Only a new number runs ssh-keygen.
        if (!fs::exists(keyFile))
            run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keyFile.string()});
        writeFile(m_dir.path() / "sshd_config", config(keyFile));
        fs::create_directories("/run/sshd");
        // In "sh -c script sh a b c" the word after the script becomes $0, so the three paths
        // arrive as $1 to $3. The bind mounts happen inside the mount namespace made by unshare,
        // and private propagation keeps them from reaching the host's /etc. exec and -D leave sshd
        // in the foreground as the process that is being held, instead of a shell in front of it.
        const std::string script = "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" "
                                   "/etc/shadow && exec /usr/sbin/sshd -D -e -f \"$3\"";
        m_process = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            "/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
            (m_dir.path() / "passwd").string(), (m_dir.path() / "shadow").string(),
            (m_dir.path() / "sshd_config").string()});
        // Up to 200 waits of 25 ms, about 5 s of real time: this sleep does not go through the
        // timing scale. The check after the loop tells a late start from none.
        for (int i = 0; i < 200 && !canConnect(kAddress, 22); ++i)
            std::this_thread::sleep_for(25ms);
        if (!canConnect(kAddress, 22))
            throw std::runtime_error("sshd did not start");
    }
    // The host key's fingerprint as OpenSSH shows it.
    std::string fingerprint(int key = 0) const
    {
        const auto r = runProcess({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f",
                                   (m_dir.path() / ("host_key_" + std::to_string(key))).string()});
        // ssh-keygen -l prints the key size, then the fingerprint, then the comment and type, so
        // the second word is the one wanted.
        std::istringstream words(r.out);
        std::string bits, fp;
        words >> bits >> fp;
        return fp;
    }

private:
    // Turns a failing helper program into an exception with its error text, so that setup stops
    // there rather than at a later, less telling step.
    static void run(const std::vector<std::string>& argv)
    {
        const auto r = runProcess(argv);
        if (r.status != 0)
            throw std::runtime_error(argv[0] + " failed: " + r.err);
    }
    void writeSetup()
    {
        test::ProcessOptions feed;
        // The password goes in through standard input, which keeps it off the openssl command
        // line.
        feed.input = kPassword;
        const auto hash = runProcess({"/usr/bin/openssl", "passwd", "-6", "-stdin"}, feed);
        std::string crypted = hash.out.substr(0, hash.out.find('\n'));
        // Appends a second account with uid 0 and gid 0 to a copy of the real file. The "x" sends
        // the password lookup to the shadow copy written next.
        writeFile(m_dir.path() / "passwd", readFile("/etc/passwd") + kUser + ":x:0:0:PDU test:" +
                                               m_dir.path().string() + ":/bin/sh\n");
        writeFile(m_dir.path() / "shadow",
                  readFile("/etc/shadow") + kUser + ":" + crypted + ":19000:0:99999:7:::\n");
        const fs::path pdu = m_dir.path() / "pdu.sh";
        // The script prints a prompt at the start and after each line it reads, known command or
        // not, which is what a prompt-driven reader waits for. It does not echo its input: the
        // echo and the \r\n line ends seen by the tests come from the terminal sshd allocates.
        writeFile(pdu, "#!/bin/sh\n"
                       "printf 'Welcome to the test PDU\\nQUORVEX> '\n"
                       "while IFS= read -r line; do\n"
                       "  case \"$line\" in\n"
                       "    'sys ver') printf '3.2.0\\nSUCCESS\\n' ;;\n"
                       "    *) printf 'Unknown command\\n' ;;\n"
                       "  esac\n"
                       "  printf 'QUORVEX> '\n"
                       "done\n");
        fs::permissions(pdu, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(m_dir.path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    std::string config(const fs::path& keyFile) const
    {
        // UsePAM no makes sshd check the password against the mounted shadow copy itself.
        // PermitRootLogin is needed because the test user has uid 0, and password is the one login
        // method left on. ForceCommand runs the PDU script whatever the client asks for.
        return "ListenAddress " + std::string(kAddress) + "\nPort 22\nHostKey " + keyFile.string() +
               "\nPidFile " + (m_dir.path() / "sshd.pid").string() +
               "\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
               "PubkeyAuthentication no\nPermitRootLogin yes\nStrictModes no\n"
               "ForceCommand " +
               (m_dir.path() / "pdu.sh").string() + "\n";
    }

    // Declared before m_process, so it is destroyed after it and the configuration and key files
    // outlast the server that uses them.
    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_process;
};

class OpenSshInterop : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no test reaches a server that was
        // never started. The members, and with them writeSetup(), are already built by then.
        if (!isInitialUserNamespace())
            GTEST_SKIP() << "sshd needs real root (privilege separation, private mounts)";
        m_server.start();
    }
    SessionWorkplace m_work;
    OpenSshServer m_server;
};

TEST_P(OpenSshInterop, CommandExchangeAndFirstUseOfTheHostKey)
{
    mySshClient s(GetParam(), OpenSshServer::kAddress, OpenSshServer::kUser,
                  OpenSshServer::kPassword);
    ASSERT_EQ(s.initConnection(), 0) << s.getLastError();
    ASSERT_EQ(s.clear_buffer(SshPrompt::command()), 0) << s.getLastError();
    const SshReply reply = s.sendCmd("sys ver", SshPrompt::command());
    ASSERT_EQ(reply.status, 0) << s.getLastError();
    // Bulk hands back the text as received. The logical build hands back its escaped form, b'...'
    // with a visible backslash before each r and n, hence the raw string literal. The leading "sys
    // ver" is the terminal's echo of the command.
    if (GetParam() == Variant::Bulk)
        EXPECT_EQ(*reply.value, "sys ver\r\n3.2.0\r\nSUCCESS\r\nQUORVEX> ");
    else
        EXPECT_EQ(*reply.value, R"(b'sys ver\r\n3.2.0\r\nSUCCESS\r\nQUORVEX> ')");
    EXPECT_EQ(s.closeChan(), 0);
    // The first close ended the session, so a second one finds no open channel and reports -1.
    EXPECT_EQ(s.closeChan(), -1);

    const std::string known = readFile(trust::KNOWN_HOSTS_FILE);
    // The recorded fingerprint is compared with the one ssh-keygen computes from the key file, so
    // the client's own hashing and format are checked against an independent source.
    EXPECT_NE(known.find(std::string(OpenSshServer::kAddress) + " " + m_server.fingerprint()),
              std::string::npos)
        << known;
    if (GetParam() == Variant::Bulk) {
        EXPECT_EQ(m_work.count("Server IDstring: SSH-2.0-OpenSSH"), 1);
        EXPECT_EQ(m_work.count("Set initial keep alive"), 1);
    }
    const std::string log = readFile(SSH_DEBUG_LOG);
    // Without this check an empty or unwritten log would pass the search for the password below.
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(OpenSshServer::kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, OpenSshInterop,
                         ::testing::Values(Variant::Bulk, Variant::LogicalBuild));

// ---- against the simulated PDU ----

using test::SimFleet;
using test::SimJson;

constexpr const char* kAdmin = "admin";
constexpr const char* kAdminPassword = "Pdu-Admin-Secret-9";

test::SimFleetOptions fleetOptions(const std::string& timeScale = "0.05")
{
    test::SimFleetOptions o;
    o.password = kAdminPassword;
    o.timeScale = timeScale;
    return o;
}

// Turns a nominal duration into the real one the tests measure, for example 20 s into 1.0 s.
double scaledSeconds(double seconds)
{
    return seconds * kTimeScale;
}

double secondsSince(timing::Clock::time_point start)
{
    return std::chrono::duration<double>(timing::Clock::now() - start).count();
}

// Searches the compact JSON text of each entry for a piece such as "event":"login". The closing
// quote is part of the search, so a longer event name with the same beginning does not count.
int countEvents(const SimJson& journal, const std::string& event)
{
    int n = 0;
    for (const auto& entry : journal)
        n += entry.dump().find("\"event\":\"" + event + "\"") != std::string::npos ? 1 : 0;
    return n;
}

// A session that is open and has read the banner up to the first prompt.
void openAndClear(mySshClient& s)
{
    // ASSERT_ macros return from the enclosing function and so need it to be void. A failure here
    // is recorded and leaves this helper, not the calling test.
    ASSERT_EQ(s.initConnection(), 0) << s.getLastError();
    ASSERT_EQ(s.clear_buffer(SshPrompt::command()), 0) << s.getLastError();
}

class SimSession : public ::testing::TestWithParam<Variant>
{
protected:
    bool bulk() const { return GetParam() == Variant::Bulk; }
    mySshClient session(const std::string& password = kAdminPassword,
                        std::optional<bool> verbose = std::nullopt)
    {
        return mySshClient(GetParam(), sim().address(), kAdmin, password, verbose);
    }
    SimFleet& sim() { return *m_fleet; }
    SessionWorkplace m_work;
    // Held by pointer so that a test can replace the fleet with one on another clock. It is
    // declared after m_work, so the time scale and working directory are set before the simulator
    // starts and stay in place until it is gone.
    std::unique_ptr<SimFleet> m_fleet = std::make_unique<SimFleet>(fleetOptions());
};

INSTANTIATE_TEST_SUITE_P(BothVariants, SimSession,
                         ::testing::Values(Variant::Bulk, Variant::LogicalBuild));

TEST_P(SimSession, RefusedLoginGivesMinusTwoAfterOneAttempt)
{
    for (const bool verbose : {false, true}) {
        mySshClient s(GetParam(), sim().address(), kAdmin, "Wrong-Secret-123", verbose);
        EXPECT_EQ(s.initConnection(), -2);
        const std::string message = s.getLastError();
        const std::string first =
            "initConnection: AuthenticationException ipAddr:" + sim().address() +
            " user:admin. Try different credentials.";
        // The first line of the message is the same for both settings. A verbose session adds
        // further lines after it, which the next check uses to tell the two apart.
        EXPECT_EQ(message.substr(0, message.find('\n')), first);
        EXPECT_EQ(message.find('\n') != std::string::npos, verbose) << message;
        EXPECT_FALSE(s.isOpen());
        EXPECT_EQ(s.closeChan(), -1);
        EXPECT_EQ(s.getLastError(), "closeChan: ChanInit = False");
    }
    // Two sessions, one per verbose setting, and two login events: a refused password is not tried
    // again within a session.
    EXPECT_EQ(countEvents(sim().journal(sim().address(), "ssh"), "login"), 2);
    EXPECT_EQ(m_work.count(sim().address() + ": initConnection: AuthenticationException"), 2);

    // A successful login is added so that the log has had the chance to contain the right password
    // as well as the wrong one when both are searched for below.
    mySshClient good = session();
    openAndClear(good);
    EXPECT_EQ(good.closeChan(), 0);
    const std::string log = readFile(SSH_DEBUG_LOG);
    EXPECT_NE(log.find("Access denied for 'password'"), std::string::npos) << log.substr(0, 3000);
    EXPECT_EQ(log.find("Wrong-Secret-123"), std::string::npos);
    EXPECT_EQ(log.find(kAdminPassword), std::string::npos);
}

TEST_P(SimSession, UnreachableAddressGivesMinusOne)
{
    mySshClient s(GetParam(), "127.0.0.99", kAdmin, kAdminPassword);
    EXPECT_EQ(s.initConnection(), -1);
    EXPECT_EQ(s.getLastError(), "ssh initConnection: EXCEPTION ipAddr:127.0.0.99 user:admin");
    // The bulk session prints the failure once, the logical-build session twice.
    EXPECT_EQ(m_work.count("127.0.0.99: ssh initConnection: EXCEPTION"), bulk() ? 1 : 2);
    EXPECT_EQ(m_work.count("Server IDstring"), 0);
}

// Nagle's algorithm would hold each keystroke until the PDU acknowledged the one before.
TEST(SimSocketOptions, BuiltInBackendTurnsNagleOff)
{
    SessionWorkplace work;
    SimFleet fleet(fleetOptions());
    const std::unique_ptr<SshBackend> backend = makeLibsshBackend();
    SshConnectParams params;
    params.host = fleet.address();
    params.user = kAdmin;
    params.password = kAdminPassword;
    params.connectTimeout = params.bannerTimeout = params.authTimeout = 10s;
    ASSERT_EQ(backend->connect(params), SshStatus::Ok) << backend->lastError();
    ASSERT_GE(backend->socketFd(), 0);
    // Starts at 0, so the non-zero check below can pass only on what getsockopt reports.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(backend->socketFd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    EXPECT_TRUE(backend->close());
    EXPECT_EQ(backend->socketFd(), -1);
}

// The sockets this process holds, by their /proc names.
std::vector<std::string> openSockets()
{
    std::vector<std::string> names;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        // With the error_code overload a descriptor that vanishes between listing and reading
        // gives an empty target, which is not counted, instead of an exception. Socket links read
        // "socket:[inode]", so two equal lists mean the very same sockets and not just as many.
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (target.rfind("socket:", 0) == 0)
            names.push_back(target);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(SimSession, CommandReplyAndClosingTwice)
{
    // Taken before the session connects, so sockets already held by the fixture appear in both
    // lists and do not disturb the comparison.
    const std::vector<std::string> sockets = openSockets();
    mySshClient s = session();
    openAndClear(s);
    const SshReply reply = s.sendCmd("sys ver", SshPrompt::command());
    ASSERT_EQ(reply.status, 0) << s.getLastError();
    const std::string raw = "sys ver\r\nSUCCESS\r\nPDU 1: 2.3.27\r\nQUORVEX>";
    ASSERT_TRUE(reply.value.has_value());
    // Only the part up to the prompt's ">" is compared. raw has 39 characters. Its escaped form
    // adds two for the opening b' and one for each of the six \r and \n, which makes 47, so
    // raw.size() + 8 stops just before the closing quote.
    EXPECT_EQ(reply.value->substr(0, bulk() ? raw.size() : raw.size() + 8),
              bulk() ? raw : escapedBytes(raw).substr(0, raw.size() + 8));
    EXPECT_EQ(s.closeChan(), 0);
    EXPECT_EQ(openSockets(), sockets) << "the socket outlived the session";
    EXPECT_EQ(s.closeChan(), -1);
    EXPECT_EQ(m_work.count(sim().address() + ": closeChan: ChanInit = False"), 1);
    EXPECT_EQ(countEvents(sim().journal(sim().address(), "ssh"), "command"), 1);
}

TEST_P(SimSession, SilentPduEndsTheReadAtTheReceiveTimeout)
{
    mySshClient s = session();
    openAndClear(s);
    // The fault is switched on after openAndClear(), which itself needs a prompt to finish.
    sim().patch(sim().address(), {{"faults", {{"noPrompt", true}}}});
    const auto start = timing::Clock::now();
    const SshReply reply = s.sendCmd("sys ver", SshPrompt::command());
    const double took = secondsSince(start);
    EXPECT_EQ(reply.status, -1);
    EXPECT_FALSE(reply.value.has_value());
    // At the test's scale this is 1.0 s for bulk and 0.5 s for the logical build. The lower bound
    // shows that the read really waited; the upper one allows one more scaled second plus 2 s of
    // real time for a busy machine.
    const double timeout = scaledSeconds(bulk() ? 20 : 10);
    EXPECT_GE(took, timeout * 0.9);
    EXPECT_LT(took, timeout + scaledSeconds(1) + 2.0);
    if (bulk()) {
        EXPECT_EQ(s.getLastError(), "readResp: Read response failed. data=sys ver");
    }
    EXPECT_EQ(s.closeChan(), 0);
}

TEST_P(SimSession, SplitPromptIsFoundAndReadsAsOneReply)
{
    // A slower simulator clock keeps the pieces apart on the wire.
    m_fleet.reset();
    m_fleet = std::make_unique<SimFleet>(fleetOptions("1"));
    mySshClient s = session();
    openAndClear(s);
    // The reply from before the fault serves as the reference, so the split one must match it byte
    // for byte.
    const SshReply whole = s.sendCmd("sys ver", SshPrompt::command());
    ASSERT_EQ(whole.status, 0) << s.getLastError();
    sim().patch(sim().address(), {{"faults", {{"splitPrompt", true}}}});
    // Waiting messages may already have been printed by earlier reads, so only the increase
    // counts. More than three new ones show that the prompt came in pieces and the test did not
    // pass on an unsplit reply.
    const int progressBefore = m_work.count("Waiting for prompt:");
    const SshReply split = s.sendCmd("sys ver", SshPrompt::command());
    ASSERT_EQ(split.status, 0) << s.getLastError();
    EXPECT_EQ(*split.value, *whole.value);
    if (bulk()) {
        EXPECT_GT(m_work.count("Waiting for prompt:") - progressBefore, 3) << "not split";
    }
    EXPECT_EQ(s.closeChan(), 0);
}

TEST_P(SimSession, MultibyteTextSplitAcrossReceivesIsKept)
{
    m_fleet.reset();
    m_fleet = std::make_unique<SimFleet>(fleetOptions("1"));
    // Sent in three-byte pieces: "e \xc3" "\xa0 l" ... cut the characters apart.
    const std::string banner = "Welcome \xc3\xa0 l'\xc3\xa9t\xc3\xa9 \xe2\x9c\x93";
    // Patched before the session is opened, because the banner arrives right after login. The test
    // then calls readResp() rather than clear_buffer(), as it needs the greeting's text.
    sim().patch(sim().address(), {{"banner", banner}, {"faults", {{"splitPrompt", true}}}});
    mySshClient s = session();
    ASSERT_EQ(s.initConnection(), 0) << s.getLastError();
    const SshReply greeting = s.readResp(SshPrompt::command());
    ASSERT_EQ(greeting.status, 0) << s.getLastError();
    const std::string whole = banner + "\r\nQUORVEX>";
    EXPECT_EQ(*greeting.value, bulk() ? whole : escapedBytes(whole));
    EXPECT_EQ(s.closeChan(), 0);
}

TEST_P(SimSession, BytesThatAreNotUtf8)
{
    mySshClient s = session();
    openAndClear(s);
    sim().patch(sim().address(), {{"faults", {{"invalidUtf8", true}}}});
    const SshReply reply = s.sendCmd("sys ver", SshPrompt::command());
    // The bulk session must turn the bytes into text and fails the read when it cannot. The
    // logical-build session escapes them, so \xff, \xfe and \xc3 show up as visible characters in
    // a successful reply.
    if (bulk()) {
        EXPECT_EQ(reply.status, -1);
        EXPECT_EQ(s.getLastError().rfind("readResp: Read response failed. data=", 0), 0u);
    } else {
        ASSERT_EQ(reply.status, 0);
        EXPECT_NE(reply.value->find(R"(PDU 1: 2.3.27\xff\xfe\xc3\r\n)"), std::string::npos);
    }
    EXPECT_EQ(s.closeChan(), 0);
}

TEST_P(SimSession, DroppedConnectionDuringARead)
{
    mySshClient s = session();
    openAndClear(s);
    sim().patch(sim().address(), {{"faults", {{"dropAfterCommand", true}}}});
    // The same lost connection surfaces in two ways: bulk reports it as status -1 with a message,
    // while the logical build lets a TransportError out of sendCmd(). Callers of the latter need
    // to be ready for an exception.
    if (bulk()) {
        const SshReply reply = s.sendCmd("sys ver", SshPrompt::command());
        EXPECT_EQ(reply.status, -1);
        EXPECT_EQ(s.getLastError().rfind("readResp: ", 0), 0u);
    } else {
        EXPECT_THROW((void)s.sendCmd("sys ver", SshPrompt::command()), TransportError);
    }
    EXPECT_EQ(s.closeChan(), 0); // nothing left to close, and that is no failure
}

// A 1 MB answer: the read gives up at its cap, with the start of the text in the
// message, and the console sees at most the echo budget of the read.
TEST_P(SimSession, HugeAnswerEndsTheReadAtItsCap)
{
    mySshClient s = session(kAdminPassword, true);
    openAndClear(s);
    sim().patch(sim().address(), {{"faults", {{"hugeAnswerBytes", 1 << 20}}}});
    // Drops what login and banner printed, so the sum below covers this one read.
    m_work.lines.clear();
    // A limit of 60 s is 3 s at this scale, meant to leave room for the byte cap to end the read
    // first. The answer of 1048576 bytes is sixteen times the cap of 65536.
    const SshReply reply = s.sendCmd("sys ver", SshPrompt::command(), 60);
    EXPECT_EQ(reply.status, -1);
    const std::string error = s.getLastError();
    // The logical-build session quotes its escaped form of the text.
    const std::string data = bulk() ? "data=sys ver\r\n" : "data=b'sys ver\\r\\n";
    EXPECT_EQ(
        error.rfind("readResp: the PDU sent more than 65536 bytes without the prompt " + data, 0),
        0u)
        << error.substr(0, 200);
    // The message quotes a bounded piece of the data; the extra 200 leaves room for the words
    // around it.
    EXPECT_LT(error.size(), kMaxQuotedBytes + 200);
    std::size_t echoed = 0;
    for (const std::string& line : m_work.lines)
        echoed += line.size();
    EXPECT_LT(echoed, kMaxEchoBytesPerRead + 2 * kMaxQuotedBytes);
    EXPECT_EQ(s.closeChan(), 0);
}

// Both variants: a PDU that never stops printing ends the read at its time limit.
TEST_P(SimSession, EndlessTalkerEndsAtTimeoutPlusOneSecond)
{
    mySshClient s = session(kAdminPassword, true);
    openAndClear(s);
    sim().patch(sim().address(), {{"faults", {{"endlessOutput", true}}}});
    const auto start = timing::Clock::now();
    const SshReply reply = s.sendCmd("sys ver", SshPrompt::command(), 4);
    const double took = secondsSince(start);
    EXPECT_EQ(reply.status, -1);
    // A limit of 4 s plus the one extra second is 0.25 s at this scale. Output that keeps coming
    // must not push that end further away.
    EXPECT_GE(took, scaledSeconds(4 + 1));
    EXPECT_LT(took, scaledSeconds(4 + 1) + 2.0);
    EXPECT_EQ(s.getLastError().rfind("readResp: timed out waiting for the prompt data=", 0), 0u);
    EXPECT_EQ(s.closeChan(), 0);
}

TEST(SimSessionBulk, SendWithoutReadingReturnsAtOnce)
{
    SessionWorkplace work;
    SimFleet sim(fleetOptions());
    mySshClient s(Variant::Bulk, sim.address(), kAdmin, kAdminPassword);
    openAndClear(s);
    sim.patch(sim.address(), {{"faults", {{"noPrompt", true}}}});
    const auto start = timing::Clock::now();
    // The last argument turns off reading the reply. With prompts suppressed, a read would have to
    // run into its timeout, so a quick return shows that none took place.
    const SshReply reply = s.sendCmd("sys ver", SshPrompt::command(), std::nullopt, false);
    EXPECT_LT(secondsSince(start), 1.0); // a read would take the 20 s time-out (scaled)
    EXPECT_EQ(reply.status, 0);
    EXPECT_FALSE(reply.value.has_value());
    EXPECT_EQ(work.count("ssh: switch to non-blocking, expect the connection to stop abruptly."),
              1);
    // sendCmd() came back without waiting for the PDU, so the command may not be in the journal
    // yet. The predicate ignores the state it is given and looks at the journal each time.
    EXPECT_TRUE(sim.waitForState(sim.address(), [&](const SimJson&) {
        return countEvents(sim.journal(sim.address(), "ssh"), "command") == 1;
    }));
    EXPECT_EQ(s.closeChan(), 0);
}

TEST(SimSessionLogicalBuild, ScopeAnnouncesCleanupAndCloses)
{
    SessionWorkplace work;
    SimFleet sim(fleetOptions());
    mySshClient s(Variant::LogicalBuild, sim.address(), kAdmin, kAdminPassword);
    try {
        // The scope lives inside the try block, so the exception destroys it during unwinding and
        // the session is closed before the checks after the handler.
        SshSessionScope scope(s);
        openAndClear(*scope);
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(work.count("sshClient cleanup"), 1);
    EXPECT_EQ(work.count("ChanInit = False"), 0); // the scope's closeChan found it open
}

TEST(SimSessionBulk, FiveWorkersAtOnce)
{
    SessionWorkplace work;
    test::SimFleetOptions options = fleetOptions();
    options.count = 5;
    SimFleet sim(options);
    // Each worker writes its own element, so the vector needs no lock, and it is read after all
    // threads are joined. The -99 would show a worker that stored no result.
    std::vector<int> results(5, -99);
    std::vector<std::thread> workers;
    for (int i = 0; i < 5; ++i)
        workers.emplace_back([&, i] {
            mySshClient s(Variant::Bulk, sim.address(i), kAdmin, kAdminPassword);
            int status = s.initConnection();
            // The first non-zero status is carried through the remaining steps, so results[i]
            // holds the code of the step that failed and later steps are not run.
            status = status != 0 ? status : s.clear_buffer(SshPrompt::command());
            status = status != 0 ? status : s.sendCmd("sys ver", SshPrompt::command()).status;
            results[i] = status != 0 ? status : s.closeChan();
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(results, std::vector<int>(5, 0));
    const std::string known = readFile(trust::KNOWN_HOSTS_FILE);
    // All five sessions record their host keys in the same file at about the same time, so a line
    // lost to a concurrent write would show here.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(known.find(sim.address(i) + " SHA256:"), std::string::npos) << known;
}

// ---- trust on first use of the host key ----

class SimHostKey : public ::testing::Test
{
protected:
    int connect()
    {
        mySshClient s(Variant::Bulk, m_sim.address(), kAdmin, kAdminPassword);
        const int status = s.initConnection();
        // Copied out because the session ends with this function while the tests still examine its
        // message.
        m_error = s.getLastError();
        if (status == 0) {
            EXPECT_EQ(s.closeChan(), 0);
        }
        return status;
    }
    void renewKeys(int generation)
    {
        m_sim.patch(m_sim.address(), {{"keys", {{"generation", generation}}}});
    }
    // Counts login attempts that reached the PDU, refused ones included, so an unchanged number
    // means no password was sent.
    int logins() { return countEvents(m_sim.journal(m_sim.address(), "ssh"), "login"); }

    SessionWorkplace m_work;
    SimFleet m_sim{fleetOptions()};
    std::string m_error;
};

TEST_F(SimHostKey, ChangedKeyIsRefusedBeforeLoginUntilAcceptedOnce)
{
    ASSERT_EQ(connect(), 0) << m_error;
    const std::string recorded = readFile(trust::KNOWN_HOSTS_FILE);
    EXPECT_NE(recorded.find(m_sim.address() + " SHA256:"), std::string::npos) << recorded;
    ASSERT_EQ(connect(), 0) << m_error; // same key again
    ASSERT_EQ(logins(), 2);

    renewKeys(1);
    EXPECT_EQ(connect(), -1);
    EXPECT_NE(m_error.find(m_sim.address()), std::string::npos) << m_error;
    EXPECT_NE(m_error.find("SHA256:"), std::string::npos) << m_error;
    EXPECT_EQ(m_work.count(m_sim.address() + ": " + m_error), 1);
    // Still 2 after the changed key: the key check ends the connection before authentication.
    EXPECT_EQ(logins(), 2) << "the password went to an unverified server";

    // Stays alive to the end of the test. The refusal after the second key change therefore comes
    // from the acceptance being used up, not from the job scope having ended.
    const trust::JobTrustScope job(m_sim.address());
    trust::acceptNextChange(m_sim.address(), "test: new firmware");
    EXPECT_EQ(connect(), 0) << m_error;
    // The first of these two connections uses the acceptance and records the new key; the second
    // succeeds because the key now matches the record.
    EXPECT_EQ(connect(), 0) << m_error;
    EXPECT_NE(readFile(trust::KNOWN_HOSTS_FILE), recorded);

    renewKeys(2); // the acceptance was for one change only
    EXPECT_EQ(connect(), -1);
    // Two logins before the change and two after the acceptance. Neither refused connection added
    // one.
    EXPECT_EQ(logins(), 4);
}

// ---- the operator-supplied SSH library ----

TEST(ExternalSshLibrary, SessionsRunThroughItWithTheHostKeyChecked)
{
    SessionWorkplace work;
    SimFleet sim(fleetOptions());
    const OstrelExternalSsh& api = loadExternalSshLibrary(OSTREL_EXTSSH_FORWARD_DIR);
    ASSERT_EQ(externalSshLibraryInUse(), &api);
    // RTLD_NOLOAD gives a handle only if the library is already in the process. This proves that
    // the loader brought it in, and the counter looked up next belongs to the same copy the
    // sessions use.
    void* handle = dlopen((fs::path(OSTREL_EXTSSH_FORWARD_DIR) / kExternalSshFileName).c_str(),
                          RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const auto connects = reinterpret_cast<int (*)()>(dlsym(handle, "forwardSshConnects"));
    ASSERT_NE(connects, nullptr);

    for (const Variant v : {Variant::Bulk, Variant::LogicalBuild}) {
        mySshClient s(v, sim.address(), kAdmin, kAdminPassword);
        openAndClear(s);
        const SshReply reply = s.sendCmd("sys ver", SshPrompt::command());
        ASSERT_EQ(reply.status, 0) << s.getLastError();
        EXPECT_NE(reply.value->find("2.3.27"), std::string::npos);
        EXPECT_EQ(s.closeChan(), 0);
    }
    // One connection for each variant, which shows that the sessions went through the loaded
    // library and not the built-in backend.
    EXPECT_EQ(connects(), 2);

    sim.patch(sim.address(), {{"keys", {{"generation", 1}}}});
    mySshClient s(Variant::Bulk, sim.address(), kAdmin, kAdminPassword);
    EXPECT_EQ(s.initConnection(), -1);
    EXPECT_NE(s.getLastError().find("SHA256:"), std::string::npos);
    // Still the two logins from the loop, so a changed key stops the session before the password
    // with this library as well.
    EXPECT_EQ(countEvents(sim.journal(sim.address(), "ssh"), "login"), 2);
    dlclose(handle);
    // The library in use is process-wide state, so it is cleared for tests that run later in the
    // same process. dlclose() gives back just the extra reference taken by dlopen() above.
    setExternalSshLibrary(nullptr);
}

} // namespace
} // namespace ostrel
