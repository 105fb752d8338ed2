// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/deviceLines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include <arpa/inet.h>

namespace ostrel::window {

namespace {

// A device line is read as the pattern
//   ([^,].*)(,'(upgrade|conf.ini|config.csv)','(ready|PASS|FAIL)')
// has always read it, searched anywhere in the line, but without a regular expression
// engine: the standard library's recurses once per character and overflows the stack on
// a long line. As in the pattern, '.' is any character but CR and LF, and that includes
// the dots of "conf.ini" and "config.csv": stored settings files rely on nothing else.
constexpr std::array<std::string_view, 3> kCommandWords{"upgrade", "conf.ini", "config.csv"};
constexpr std::array<std::string_view, 3> kStatusWords{"ready", "PASS", "FAIL"};

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Whether the text reads `word` at `at`, a '.' of the word standing for any character
// but a line end.
bool wordAt(std::string_view text, std::size_t at, std::string_view word)
{
    if (at > text.size() || text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = text[at + i];
        if (word[i] == '.' ? isLineEnd(c) : c != word[i])
            return false;
    }
    return true;
}

struct Suffix
{
    std::size_t length;
    std::size_t commandLength;
    std::size_t statusLength;
};

// The suffix ,'<command>','<status>' at `at`, trying the words in the pattern's order.
std::optional<Suffix> suffixAt(std::string_view line, std::size_t at)
{
    if (!wordAt(line, at, ",'"))
        return std::nullopt;
    for (const std::string_view command : kCommandWords) {
        const std::size_t afterCommand = at + 2 + command.size();
        if (!wordAt(line, at + 2, command) || !wordAt(line, afterCommand, "','"))
            continue;
        for (const std::string_view status : kStatusWords)
            if (wordAt(line, afterCommand + 3, status) &&
                wordAt(line, afterCommand + 3 + status.size(), "'"))
                return Suffix{command.size() + status.size() + 6, command.size(), status.size()};
    }
    return std::nullopt;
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

// The leftmost start that is not a comma, then the last suffix before the next line end
// (the address's ".*" is greedy): the pattern's own choice, found in linear time.
std::optional<DeviceLine> parseDeviceLine(const std::string& line)
{
    std::vector<std::size_t> suffixes; // where a suffix could follow an address
    for (std::size_t at = 1; at < line.size(); ++at)
        if (line[at] == ',' && suffixAt(line, at))
            suffixes.push_back(at);
    std::size_t lineEnd = 0; // the first line end after `start`, or the line's size
    for (std::size_t start = 0; start < line.size() && !suffixes.empty(); ++start) {
        if (lineEnd <= start)
            lineEnd = std::min(line.find_first_of("\r\n", start + 1), line.size());
        if (line[start] == ',')
            continue;
        auto last = std::upper_bound(suffixes.begin(), suffixes.end(), lineEnd);
        if (last == suffixes.begin() || *std::prev(last) <= start)
            continue;
        const std::size_t at = *std::prev(last);
        const Suffix suffix = *suffixAt(line, at);
        return DeviceLine{line.substr(start, at - start), line.substr(at, suffix.length),
                          line.substr(at + 2, suffix.commandLength),
                          line.substr(at + 5 + suffix.commandLength, suffix.statusLength)};
    }
    return std::nullopt;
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
