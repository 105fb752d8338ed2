// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliScan.h"

#include "cli/cliCommands.h"
#include "ostrel/clients/snmpClient.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/text.h"
#include "ostrel/interface/ostrelJsonInterface.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace ostrel::cmdline {

namespace {

std::string systemName()
{
#if defined(_WIN32)
    return "Windows";
#else
    utsname names{};
    return uname(&names) == 0 ? names.sysname : "Unknown";
#endif
}

#if !defined(_WIN32)
// Everything the program writes on the pipe, until it closes its end.
void copyToConsole(int readEnd)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(readEnd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        writeConsole(std::string(buffer, static_cast<std::size_t>(n)), true);
    }
}

int waitForExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program with its standard output on the pipe's write end; the child alone
// keeps that end.
int spawnIntoPipe(std::vector<char*>& argv, const int (&pipeEnds)[2], pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}
#endif

// Runs the program found on the search path; its exit status, or -1 when it could not
// be started or did not exit normally. Its standard output passes through the console
// output (so that a scan of many addresses at once can keep each address's lines
// together); its standard error is the tool's own.
int runProgram(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
#if defined(_WIN32)
    return static_cast<int>(_spawnvp(_P_WAIT, argv[0], argv.data()));
#else
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        say("Cannot run " + words.front() + ": " + std::strerror(errno));
        return -1;
    }
    pid_t pid = -1;
    int error = spawnIntoPipe(argv, pipeEnds, pid);
    close(pipeEnds[1]);
    if (error != 0) {
        close(pipeEnds[0]);
        say("Cannot run " + words.front() + ": " + std::strerror(error));
        return -1;
    }
    copyToConsole(pipeEnds[0]);
    close(pipeEnds[0]);
    return waitForExit(pid);
#endif
}

// The outcome of one address of a concurrent scan, printed once every earlier one is.
struct AddressSlot
{
    bool done = false;
    bool found = false;
    std::string output;
};

// A window of the range probed by several threads at once: addresses are handed out in
// ascending order, at most `window` ahead of the first one not yet printed, and each
// address's collected lines are printed as one block in address order.
class ConcurrentScan
{
public:
    ConcurrentScan(std::uint32_t first, std::uint32_t last, std::size_t window)
        : m_first(first), m_count(std::uint64_t{last} - first + 1), m_window(window)
    {}

    void probeUntilEnd(const AddressTest& reachable, const AddressTest& isPdu)
    {
        for (std::uint64_t index; takeNext(index);) {
            const std::string address = formatIpv4(static_cast<std::uint32_t>(m_first + index));
            ThreadOutputCapture capture;
            const bool found = reachable(address) && isPdu(address);
            finish(index, found, capture.take());
        }
    }

    // Prints the blocks in order as they complete; the kept addresses, ascending.
    utils::DeviceList printInOrder()
    {
        utils::DeviceList found;
        std::unique_lock lock(m_lock);
        while (m_printed < m_count) {
            m_changed.wait(lock, [&] { return !m_slots.empty() && m_slots.front().done; });
            AddressSlot slot = std::move(m_slots.front());
            m_slots.pop_front();
            ++m_printed;
            m_changed.notify_all(); // the window moved on
            lock.unlock();
            writeConsole(slot.output, true);
            if (slot.found)
                found.push_back(formatIpv4(static_cast<std::uint32_t>(m_first + m_printed - 1)));
            lock.lock();
        }
        return found;
    }

private:
    bool takeNext(std::uint64_t& index)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_next >= m_count || m_next < m_printed + m_window; });
        if (m_next >= m_count)
            return false;
        index = m_next++;
        m_slots.emplace_back();
        return true;
    }

    void finish(std::uint64_t index, bool found, std::string output)
    {
        std::lock_guard lock(m_lock);
        AddressSlot& slot = m_slots[index - m_printed];
        slot.done = true;
        slot.found = found;
        slot.output = std::move(output);
        m_changed.notify_all();
    }

    const std::uint32_t m_first;
    const std::uint64_t m_count;
    const std::size_t m_window;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::uint64_t m_next = 0;        // the next address to hand out
    std::uint64_t m_printed = 0;     // addresses printed so far
    std::deque<AddressSlot> m_slots; // from the first not yet printed to m_next
};

} // namespace

std::vector<std::string> pingCommand(const std::string& address)
{
#if defined(__linux__)
    return {"ping", "-c", "1", "-w", "1", "-W", "1", address};
#else
    return {"ping", "-n", "1", "-w", "500", address};
#endif
}

bool ping(const std::string& address)
{
    auto words = pingCommand(address);
    say(systemName() + " PING: " + text::quotedWordList(words));
    return runProgram(words) == 0;
}

utils::DeviceList discover(std::uint32_t first, std::uint32_t last, const AddressTest& reachable,
                           const AddressTest& isPdu)
{
    utils::DeviceList found;
    if (last < first)
        return found;
    for (std::uint32_t n = first;; ++n) {
        std::string address = formatIpv4(n);
        if (reachable(address) && isPdu(address))
            found.push_back(address);
        if (n == last) // checked here, so that 255.255.255.255 ends the range too
            break;
    }
    return found;
}

utils::DeviceList discoverConcurrently(std::uint32_t first, std::uint32_t last,
                                       const AddressTest& reachable, const AddressTest& isPdu,
                                       std::size_t inFlight)
{
    if (last < first)
        return {};
    const std::uint64_t count = std::uint64_t{last} - first + 1;
    const std::size_t threads = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, std::max<std::size_t>(inFlight, 1)));
    ConcurrentScan scan(first, last, 2 * threads);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        workers.emplace_back([&] { scan.probeUntilEnd(reachable, isPdu); });
    utils::DeviceList found = scan.printInOrder();
    for (auto& worker : workers)
        worker.join();
    return found;
}

void addingDevice(const std::string& address)
{
    say("Adding device " + address);
}

bool isOstrelBySnmp(const std::string& address, const std::string& community)
{
    try {
        snmpClient client(Variant::Bulk, address, community, community);
        auto read = client.getCmdString(SYS_OBJECT_OID);
        bool found = read.status == 0 && read.value == OSTREL_OID;
        if (found)
            addingDevice(address);
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

bool isOstrelByHttps(const std::string& address, const std::string& user,
                     const std::string& password)
{
    bool found = false;
    try {
        ostrelJsonInterface json(Variant::Bulk, address, true, user, password,
                                 utils::getDebugEnable());
        try {
            found = json.getFirmwareVersion(1).status == 0 && json.getPduCount().status == 0;
        } catch (const std::exception&) {
            found = false;
        }
        if (found)
            addingDevice(address);
        try {
            (void)json.logoutOfPDU();
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
        return false;
    }
    return found;
}

} // namespace ostrel::cmdline
