// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The interactive prompt at a terminal: the real executable on a pseudo-terminal of the
// test's own, typed to key by key. (Piped input is read as it always was; the command
// line's tests read it so.)

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kList = "Ostrel PDU IP list:";
const std::string kEmpty = "Error: no IP addresses were specified";

// The tool in interactive mode on a pseudo-terminal.
class TerminalTool
{
public:
    explicit TerminalTool(const fs::path& dir)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const std::string slave = ptsname(m_master);
        m_pid = fork();
        if (m_pid == 0)
            runTool(dir, slave);
    }
    ~TerminalTool()
    {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_master);
    }

    void type(const std::string& keys)
    {
        ASSERT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until `text` comes after what earlier waits found; false when the tool ended or
    // a minute passed without it.
    bool waitFor(const std::string& text)
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (m_output.find(text, m_seen) == std::string::npos) {
            if (std::chrono::steady_clock::now() > limit || !readSome())
                return false;
        }
        m_seen = m_output.find(text, m_seen) + text.size();
        return true;
    }

    // The output from the given place on.
    [[nodiscard]] std::string outputFrom(std::size_t from) const { return m_output.substr(from); }
    [[nodiscard]] std::size_t seen() const { return m_seen; }
    [[nodiscard]] const std::string& output() const { return m_output; }

    int exitStatus()
    {
        while (readSome()) {
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    [[noreturn]] static void runTool(const fs::path& dir, const std::string& slave)
    {
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("TERM", "xterm", 1);
        setenv("HOME", dir.c_str(), 1); // no ~/.editrc of the machine's user
        execl(OSTREL_TOOL_PATH, OSTREL_TOOL_PATH, "--nogui", static_cast<char*>(nullptr));
        _exit(127);
    }

    // False once the terminal has nothing more to give (the tool ended).
    bool readSome()
    {
        pollfd wait{m_master, POLLIN, 0};
        if (poll(&wait, 1, 1000) < 0)
            return false;
        if ((wait.revents & POLLIN) == 0)
            return (wait.revents & (POLLHUP | POLLERR)) == 0;
        char buffer[4096];
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    std::string m_output;
    std::size_t m_seen = 0;
};

const std::string kLeft = "\x1b[D";
const std::string kUp = "\x1b[A";

// Editing within the line, the history, the password kept out of both the echo and the
// history, and the interrupt at the prompt.
TEST(CommandPrompt, EditsRecallsAndKeepsPasswordsOut)
{
    TempDir dir;
    std::ofstream(dir.path() / "ip.txt").flush();
    TerminalTool tool(dir.path());
    ASSERT_TRUE(tool.waitFor("Command: ")) << tool.output();

    tool.type("lit" + kLeft + "s\r"); // the "s" goes in before the "t"
    ASSERT_TRUE(tool.waitFor(kList)) << tool.output();
    ASSERT_TRUE(tool.waitFor("Command: "));

    tool.type("upgrade 3.2.0 admin Secret-word-1\r"); // a password word: not remembered
    ASSERT_TRUE(tool.waitFor(kEmpty)) << tool.output();
    ASSERT_TRUE(tool.waitFor("Command: "));

    tool.type("upgrade 3.2.0 admin\r"); // the password asked for, without echo
    ASSERT_TRUE(tool.waitFor("Password: ")) << tool.output();
    const std::size_t asked = tool.seen();
    tool.type("Secret-word-2\r");
    ASSERT_TRUE(tool.waitFor(kEmpty)) << tool.output();
    EXPECT_EQ(tool.outputFrom(asked).find("Secret-word-2"), std::string::npos) << tool.output();
    ASSERT_TRUE(tool.waitFor("Command: "));

    // Back through the history: the line without the password, then "list"; the line
    // with the password word is not there.
    tool.type(kUp + kUp + "\r");
    ASSERT_TRUE(tool.waitFor(kList)) << tool.output();
    ASSERT_TRUE(tool.waitFor("Command: "));
    EXPECT_EQ(tool.output().find("Secret-word-1", tool.output().find("Secret-word-1") + 1),
              std::string::npos)
        << "the line with the password came back:\n"
        << tool.output();

    tool.type("\x03"); // Ctrl-C at the prompt ends the program, status 0
    EXPECT_EQ(tool.exitStatus(), 0) << tool.output();
}

} // namespace
} // namespace ostrel::test
