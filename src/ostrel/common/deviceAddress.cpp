// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/deviceAddress.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>

namespace ostrel {

namespace {

// The limits of a name in the DNS, which every resolver holds to.
constexpr std::size_t kLongestHostName = 253;
constexpr std::size_t kLongestPart = 63;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isLetterOrDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool fitsAHostName(char c)
{
    return isLetterOrDigit(c) || c == '-' || c == '_' || c == '.';
}

std::vector<std::string_view> partsOf(std::string_view word)
{
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0;;) {
        const std::size_t dot = word.find('.', begin);
        parts.push_back(word.substr(begin, dot == std::string_view::npos ? dot : dot - begin));
        if (dot == std::string_view::npos)
            return parts;
        begin = dot + 1;
    }
}

// A part that inet_aton and its kin read as a number: decimal, octal or 0x hexadecimal
// ("0x" alone reads as 0).
bool isNumberPart(std::string_view part)
{
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X'))
        return std::all_of(part.begin() + 2, part.end(), isHexDigit);
    return !part.empty() && std::all_of(part.begin(), part.end(), isDigit);
}

std::optional<unsigned> decimalPart(std::string_view part)
{
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        !std::all_of(part.begin(), part.end(), isDigit))
        return std::nullopt;
    unsigned value = 0;
    for (char c : part)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value <= 255 ? std::optional<unsigned>(value) : std::nullopt;
}

std::string hexByte(char c)
{
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned char>(c));
    return text;
}

std::string describeCharacter(char c)
{
    if (c == ' ')
        return "a blank";
    if (c == '\t')
        return "a tab";
    if (c == '\'')
        return "\"'\"";
    if (c > ' ' && c < 0x7f)
        return std::string("'") + c + "'";
    return "the byte " + hexByte(c);
}

bool isIpv6Address(std::string_view word)
{
    unsigned char bytes[16];
    return word.find(':') != std::string_view::npos &&
           inet_pton(AF_INET6, std::string(word).c_str(), bytes) == 1;
}

std::optional<std::string> hostNameProblem(std::string_view word)
{
    const std::string notAHostName = shownWord(word) + " is not a host name: ";
    if (word.size() > kLongestHostName)
        return notAHostName + "it is longer than " + std::to_string(kLongestHostName) +
               " characters";
    for (std::string_view part : partsOf(word)) {
        if (part.empty())
            return notAHostName + "it has an empty part (two dots together, or a dot at its "
                                  "start or end)";
        if (part.size() > kLongestPart)
            return notAHostName + "a part of it is longer than " + std::to_string(kLongestPart) +
                   " characters";
        if (part.front() == '-' || part.back() == '-')
            return notAHostName + "a part of it begins or ends with '-'";
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> addressProblem(std::string_view word)
{
    if (word.empty())
        return shownWord(word) + " is not an address: it is empty";
    if (const auto odd = std::find_if_not(word.begin(), word.end(), fitsAHostName);
        odd != word.end()) {
        if (isIpv6Address(word))
            return shownWord(word) +
                   " is an IPv6 address; PDUs are reached by IPv4 address or host name only";
        return shownWord(word) + " is not a host name or an IPv4 address: it holds " +
               describeCharacter(*odd);
    }
    if (!looksNumeric(word))
        return hostNameProblem(word);
    if (parseDottedIpv4(word))
        return std::nullopt;
    return shownWord(word) + " is not an IPv4 address in dotted-decimal form (a.b.c.d, each 0 "
                             "to 255, no leading zeros)";
}

bool looksNumeric(std::string_view word)
{
    bool numbers = false;
    for (std::string_view part : partsOf(word)) {
        if (part.empty())
            continue;
        if (!isNumberPart(part))
            return false;
        numbers = true;
    }
    return numbers;
}

std::optional<std::uint32_t> parseDottedIpv4(std::string_view text)
{
    const auto parts = partsOf(text);
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t address = 0;
    for (std::string_view part : parts) {
        const auto value = decimalPart(part);
        if (!value)
            return std::nullopt;
        address = (address << 8) | *value;
    }
    return address;
}

std::string formatIpv4(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::string shownWord(std::string_view word)
{
    std::string shown = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            shown += std::string("\\") + c;
        else if (c >= ' ' && c < 0x7f)
            shown += c;
        else
            shown += hexByte(c);
    }
    return shown + "\"";
}

} // namespace ostrel
