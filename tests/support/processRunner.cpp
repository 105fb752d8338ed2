// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "support/processRunner.h"

#include "support/descriptors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Turns the raw status from waitpid into one number the way a shell does: exit(3) gives 3, death
// by SIGKILL (signal 9) gives 128 + 9 = 137. A state that is neither gives -1.
int decodeStatus(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// In the child: the descriptors and limits asked for; false when they cannot be had.
bool setUpDescriptors(const ProcessOptions& options)
{
    if (options.occupyDescriptorsBelow > 0 &&
        !occupyDescriptorsForExec(options.occupyDescriptorsBelow))
        return false;
    if (options.openFileSoftLimit == 0 && options.openFileHardLimit == 0)
        return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (options.openFileHardLimit != 0)
        limit.rlim_max = options.openFileHardLimit;
    if (options.openFileSoftLimit != 0)
        limit.rlim_cur = options.openFileSoftLimit;
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// In the child: set up the environment and folder, then exec. Never returns.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    if (!setUpDescriptors(options))
        _exit(125);
    for (const auto& name : options.unsetEnv)
        unsetenv(name.c_str());
    for (const auto& [name, value] : options.env)
        setenv(name.c_str(), value.c_str(), 1);
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0)
        _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

struct Pipes
{
    int in[2]{-1, -1};
    int out[2]{-1, -1};
    int err[2]{-1, -1};
};

int spawn(const std::vector<std::string>& argv, const ProcessOptions& options, Pipes& p)
{
    // Close-on-exec keeps these descriptors out of the started program and of other children
    // started later; a stray copy of a write end would hold back end of file.
    if (pipe2(p.in, O_CLOEXEC) != 0 || pipe2(p.out, O_CLOEXEC) != 0 || pipe2(p.err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 stay open
        // across exec while the originals close.
        dup2(p.in[0], 0);
        dup2(p.out[1], 1);
        dup2(p.err[1], 2);
        execChild(argv, options);
    }
    // The parent gives up the child's ends. If it kept a write end of out or err, its own reads
    // would not reach end of file after the child exits.
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    return pid;
}

// Returns whether the descriptor is worth reading again: true after data or an interrupted read,
// false at end of file or on another error, when the caller closes it. It makes a single read,
// which blocks while the pipe is empty and still open.
bool readInto(int fd, std::string& sink)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        sink.append(buf, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    // Without this, writing to a child that has already closed its input would kill the test
    // program; now write fails with EPIPE and the loop handles it. The setting holds for the whole
    // test process.
    signal(SIGPIPE, SIG_IGN);
    Pipes p;
    int pid = spawn(argv, options, p);
    ProcessResult result;
    size_t written = 0;
    int inFd = p.in[1];
    // With no input the child gets end of file at once. poll skips entries whose descriptor is -1,
    // which is how finished pipes drop out of the loop below.
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    auto deadline = Clock::now() + options.timeout;
    int outFd = p.out[0], errFd = p.err[0];
    while (outFd >= 0 || errFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The time left is worked out anew each round, so a steady trickle of output cannot extend
        // the limit. Less than a whole millisecond rounds to 0 and counts as expired.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        // Any event leads to a read, not just POLLIN: when the child closes its end, POLLHUP can
        // come alone, and the read then reports end of file.
        if (fds[0].revents && !readInto(outFd, result.out)) {
            close(outFd);
            outFd = -1;
        }
        if (fds[1].revents && !readInto(errFd, result.err)) {
            close(errFd);
            errFd = -1;
        }
        if (inFd >= 0 && fds[2].revents) {
            // `written` keeps the place in the input between rounds. After the last byte, or when
            // the child no longer reads, closing the pipe ends the feeding while the output is
            // still collected.
            ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 || written == options.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    for (int fd : {outFd, errFd, inFd})
        if (fd >= 0)
            close(fd);
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = decodeStatus(raw);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcessOptions& options)
{
    signal(SIGPIPE, SIG_IGN);
    Pipes p;
    m_pid = spawn(argv, options, p);
    // Holding the write end keeps a program that reads its input waiting; closing it gives end of
    // file at once. options.input is not used for background processes.
    if (options.keepInputOpen)
        m_inFd = p.in[1];
    else
        close(p.in[1]);
    close(p.err[0]);
    m_outFd = p.out[0];
}

BackgroundProcess::~BackgroundProcess()
{
    if (!m_reaped) {
        kill(m_pid, SIGTERM);
        // 50 tries with 100 ms between them give the process about 5 s to end on SIGTERM before
        // SIGKILL. m_reaped guards the whole block, because the system may give a reaped pid to
        // another process.
        for (int i = 0; i < 50 && !m_reaped; ++i) {
            int raw = 0;
            if (waitpid(m_pid, &raw, WNOHANG) == m_pid)
                m_reaped = true;
            else
                usleep(100000);
        }
        if (!m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    if (m_outFd >= 0)
        close(m_outFd);
    if (m_inFd >= 0)
        close(m_inFd);
}

bool BackgroundProcess::waitForLine(const std::string& line, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    // The start of the first line not yet compared. It begins at 0 on each call, so a line read by
    // an earlier call is found again; an unfinished last line stays uncompared until its newline
    // arrives.
    size_t scanned = 0;
    while (true) {
        for (size_t end = m_out.find('\n', scanned); end != std::string::npos;
             end = m_out.find('\n', scanned)) {
            if (m_out.compare(scanned, end - scanned, line) == 0)
                return true;
            scanned = end + 1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The buffer is searched before this check, so a line that came with the last read still
        // counts when the limit has passed or the output has closed.
        if (left.count() <= 0 || m_outFd < 0)
            return false;
        pollfd fd{m_outFd, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) > 0 && !readInto(m_outFd, m_out)) {
            close(m_outFd);
            m_outFd = -1;
        }
    }
}

int BackgroundProcess::stop()
{
    // A repeated call returns the stored status and sends no signal to a pid that may since belong
    // to another process.
    if (m_reaped)
        return m_status;
    kill(m_pid, SIGTERM);
    // Reading to end of file comes before waitpid: a child blocked on a full pipe could not exit,
    // and its last lines would be missing from output().
    if (m_outFd >= 0) {
        while (readInto(m_outFd, m_out)) {
        }
    }
    int raw = 0;
    waitpid(m_pid, &raw, 0);
    m_reaped = true;
    m_status = decodeStatus(raw);
    return m_status;
}

int BackgroundProcess::wait(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!m_reaped) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return -1;
        if (m_outFd >= 0) {
            pollfd fd{m_outFd, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) > 0 && !readInto(m_outFd, m_out)) {
                close(m_outFd);
                m_outFd = -1;
            }
            continue;
        }
        int raw = 0;
        if (waitpid(m_pid, &raw, WNOHANG) == m_pid) {
            m_reaped = true;
            m_status = decodeStatus(raw);
        } else {
            usleep(10000);
        }
    }
    return m_status;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary, flushed and closed at the end of the statement, so a read right
    // after it sees the text.
    std::ofstream(path, std::ios::binary) << text;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace ostrel::test
