// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliScan.h"

#include "cli/cliCommands.h"
#include "ostrel/clients/snmpClient.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/text.h"
#include "ostrel/interface/ostrelJsonInterface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#if defined(_WIN32)
#include <process.h>
#else
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace ostrel::cmdline {

namespace {

std::optional<unsigned> parsePart(const std::string& part)
{
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255 ? std::optional<unsigned>(value) : std::nullopt;
}

std::string systemName()
{
#if defined(_WIN32)
    return "Windows";
#else
    utsname names{};
    return uname(&names) == 0 ? names.sysname : "Unknown";
#endif
}

// Runs the program found on the search path; its exit status, or -1 when it could not
// be started or did not exit normally.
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
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        say("Cannot run " + words.front() + ": " + std::strerror(error));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

} // namespace

std::optional<std::uint32_t> parseIpv4(const std::string& text)
{
    std::uint32_t address = 0;
    std::size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = i < 3 ? text.find('.', begin) : text.size();
        if (end == std::string::npos)
            return std::nullopt;
        auto part = parsePart(text.substr(begin, end - begin));
        if (!part)
            return std::nullopt;
        address = (address << 8) | *part;
        begin = end + 1;
    }
    return address;
}

std::string formatIpv4(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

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
