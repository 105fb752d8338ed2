// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/deviceLines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <regex>
#include <set>
#include <variant>

#include <arpa/inet.h>

namespace ostrel::window {

namespace {

// The dots of "conf.ini" and "config.csv" are left unescaped on purpose: the pattern has
// always matched any character there, and stored settings files rely on nothing else.
const std::regex& commandLineRegex()
{
    static const std::regex pattern(
        "([^,].*)(,'(upgrade|conf.ini|config.csv)','(ready|PASS|FAIL)')");
    return pattern;
}

// One group of an address's sort key: a number, or a text that sorts after numbers.
using KeyGroup = std::variant<unsigned long long, std::string>;

KeyGroup keyGroup(const std::string& group, int base)
{
    if (group.empty())
        return 0ULL;
    std::size_t used = 0;
    try {
        unsigned long long value = std::stoull(group, &used, base);
        if (used == group.size() && group.front() != '-' && group.front() != '+')
            return value;
    } catch (const std::exception&) {
    }
    return group;
}

std::vector<KeyGroup> sortKey(const std::string& address)
{
    std::string text = address.substr(0, address.find(','));
    const bool hex = text.find(':') != std::string::npos;
    const char separator = hex ? ':' : '.';
    std::vector<KeyGroup> key;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(separator, from);
        key.push_back(keyGroup(text.substr(from, at - from), hex ? 16 : 10));
        if (at == std::string::npos)
            return key;
        from = at + 1;
    }
}

template <std::size_t N> bool increment(std::array<unsigned char, N>& bytes)
{
    for (std::size_t i = N; i-- > 0;)
        if (++bytes[i] != 0)
            return true;
    return false;
}

template <std::size_t N>
Lines countFrom(std::array<unsigned char, N> bytes, int family, std::size_t count)
{
    Lines out;
    char text[INET6_ADDRSTRLEN] = {};
    for (std::size_t i = 0; i < count; ++i) {
        inet_ntop(family, bytes.data(), text, sizeof text);
        out.emplace_back(text);
        if (!increment(bytes))
            break;
    }
    return out;
}

} // namespace

std::optional<DeviceLine> parseDeviceLine(const std::string& line)
{
    std::smatch m;
    if (!std::regex_search(line, m, commandLineRegex()))
        return std::nullopt;
    return DeviceLine{m[1].str(), m[2].str(), m[3].str(), m[4].str()};
}

std::string deviceLine(const std::string& address, const std::string& command,
                       const std::string& status)
{
    return address + ",'" + command + "','" + status + "'";
}

Lines generatedAddresses(const std::string& start, std::size_t count)
{
    std::array<unsigned char, 4> v4{};
    if (inet_pton(AF_INET, start.c_str(), v4.data()) == 1)
        return countFrom(v4, AF_INET, count);
    std::array<unsigned char, 16> v6{};
    if (inet_pton(AF_INET6, start.c_str(), v6.data()) == 1)
        return countFrom(v6, AF_INET6, count);
    return {};
}

DeviceList sortedAddresses(DeviceList addresses)
{
    std::vector<std::pair<std::vector<KeyGroup>, std::string>> keyed;
    for (auto& address : addresses)
        keyed.emplace_back(sortKey(address), std::move(address));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    DeviceList out;
    for (auto& entry : keyed)
        out.push_back(std::move(entry.second));
    return out;
}

DeviceList addressesToWorkOn(const Lines& lines, const std::string& command, bool sort,
                             Lines* notes)
{
    DeviceList addresses;
    std::set<std::string> taken;
    const auto note = [&](const std::string& text) {
        if (notes)
            notes->push_back(text);
    };
    for (const auto& line : lines) {
        auto device = parseDeviceLine(line);
        if (!device)
            continue;
        note("GROUPS: " + device->address + " " + device->suffix + " " + device->command + " " +
             device->status);
        if (device->command == command && device->status == "PASS") {
            note("SKIP: " + device->address);
        } else if (!taken.insert(device->address).second) {
            note("DEDUPE: " + device->address);
        } else {
            addresses.push_back(device->address);
        }
    }
    return sort ? sortedAddresses(std::move(addresses)) : addresses;
}

LineCount countLines(const Lines& lines, const std::string& command)
{
    LineCount count{lines.size(), 0};
    for (const auto& line : lines) {
        auto device = parseDeviceLine(line);
        if (device && device->command == command && device->status == "PASS")
            ++count.passedCommand;
    }
    return count;
}

Lines markedLines(const Lines& lines, const std::string& command, const DeviceList& failed,
                  const DeviceList& passed)
{
    const std::set<std::string> failedSet(failed.begin(), failed.end());
    const std::set<std::string> passedSet(passed.begin(), passed.end());
    Lines out;
    for (const auto& line : lines) {
        auto device = parseDeviceLine(line);
        if (device && passedSet.contains(device->address))
            out.push_back(deviceLine(device->address, command, "PASS"));
        else if (device && failedSet.contains(device->address))
            out.push_back(deviceLine(device->address, command, "FAIL"));
        else
            out.push_back(line);
    }
    return out;
}

} // namespace ostrel::window
