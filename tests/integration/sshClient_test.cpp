// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SSH shell session against real servers in the test's network namespace: the
// simulator's PDU command line, and OpenSSH's sshd with a forced command that plays a
// PDU prompt.

#include "externalSshLib.h"
#include "ostrel/clients/sshBackend.h"
#include "ostrel/clients/sshBackendDebugLog.h"
#include "ostrel/clients/sshClient.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BackgroundProcess;
using test::runProcess;
using test::TempDir;

constexpr double kTimeScale = 0.05;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Runs the test in a fresh working directory (trust store files, ssh-debug.log) at a
// small time scale, and collects what both console styles print.
class SessionWorkplace
{
public:
    SessionWorkplace() : m_old(fs::current_path())
    {
        fs::current_path(m_dir.path());
        timing::setScale(kTimeScale);
        utils::set_print_Override([this](const std::string& t) { lines.push_back(t); });
        lbt::set_print_Override([this](const std::string& t) { lines.push_back(t); });
    }
    ~SessionWorkplace()
    {
        utils::set_print_Override(nullptr);
        lbt::set_print_Override(nullptr);
        timing::setScale(1.0);
        fs::current_path(m_old);
    }
    const fs::path& dir() const { return m_dir.path(); }
    int count(const std::string& part) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::vector<std::string> lines;

private:
    TempDir m_dir;
    fs::path m_old;
};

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
        m_process.reset();
        const fs::path keyFile = m_dir.path() / ("host_key_" + std::to_string(key));
        if (!fs::exists(keyFile))
            run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keyFile.string()});
        writeFile(m_dir.path() / "sshd_config", config(keyFile));
        fs::create_directories("/run/sshd");
        const std::string script = "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" "
                                   "/etc/shadow && exec /usr/sbin/sshd -D -e -f \"$3\"";
        m_process = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            "/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
            (m_dir.path() / "passwd").string(), (m_dir.path() / "shadow").string(),
            (m_dir.path() / "sshd_config").string()});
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
        std::istringstream words(r.out);
        std::string bits, fp;
        words >> bits >> fp;
        return fp;
    }

private:
    static void run(const std::vector<std::string>& argv)
    {
        const auto r = runProcess(argv);
        if (r.status != 0)
            throw std::runtime_error(argv[0] + " failed: " + r.err);
    }
    void writeSetup()
    {
        test::ProcessOptions feed;
        feed.input = kPassword;
        const auto hash = runProcess({"/usr/bin/openssl", "passwd", "-6", "-stdin"}, feed);
        std::string crypted = hash.out.substr(0, hash.out.find('\n'));
        writeFile(m_dir.path() / "passwd", readFile("/etc/passwd") + kUser + ":x:0:0:PDU test:" +
                                               m_dir.path().string() + ":/bin/sh\n");
        writeFile(m_dir.path() / "shadow",
                  readFile("/etc/shadow") + kUser + ":" + crypted + ":19000:0:99999:7:::\n");
        const fs::path pdu = m_dir.path() / "pdu.sh";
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
        return "ListenAddress " + std::string(kAddress) + "\nPort 22\nHostKey " + keyFile.string() +
               "\nPidFile " + (m_dir.path() / "sshd.pid").string() +
               "\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
               "PubkeyAuthentication no\nPermitRootLogin yes\nStrictModes no\n"
               "ForceCommand " +
               (m_dir.path() / "pdu.sh").string() + "\n";
    }

    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_process;
};

class OpenSshInterop : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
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
    if (GetParam() == Variant::Bulk)
        EXPECT_EQ(*reply.value, "sys ver\r\n3.2.0\r\nSUCCESS\r\nQUORVEX> ");
    else
        EXPECT_EQ(*reply.value, R"(b'sys ver\r\n3.2.0\r\nSUCCESS\r\nQUORVEX> ')");
    EXPECT_EQ(s.closeChan(), 0);
    EXPECT_EQ(s.closeChan(), -1);

    const std::string known = readFile(trust::KNOWN_HOSTS_FILE);
    EXPECT_NE(known.find(std::string(OpenSshServer::kAddress) + " " + m_server.fingerprint()),
              std::string::npos)
        << known;
    if (GetParam() == Variant::Bulk) {
        EXPECT_EQ(m_work.count("Server IDstring: SSH-2.0-OpenSSH"), 1);
        EXPECT_EQ(m_work.count("Set initial keep alive"), 1);
    }
    const std::string log = readFile(SSH_DEBUG_LOG);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(OpenSshServer::kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, OpenSshInterop,
                         ::testing::Values(Variant::Bulk, Variant::LogicalBuild));

} // namespace
} // namespace ostrel
