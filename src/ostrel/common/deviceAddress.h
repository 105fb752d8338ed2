// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What the tool takes as a PDU's address: a host name, or an IPv4 address written the one
// way that every resolver reads alike. The system's resolver (getaddrinfo), libcurl and
// net-snmp read "127.0.0.011" as 127.0.0.9 (a leading zero is octal), "127.1" as
// 127.0.0.1, "0x7f.0.0.1" as hexadecimal and "2130706433" as one 32-bit number, so a word
// of digits, dots and hexadecimal numbers that is not four decimal parts would reach
// another PDU than the one it names. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Unset when the word may be used as a PDU's address: four decimal parts from 0 to 255
// without leading zeros ("0" itself is one), or a host name (parts of ASCII letters,
// digits, '-' and '_' joined by single dots, no part beginning or ending with '-').
// Otherwise the line that refuses it, naming the word and what is wrong, such as
// "\"127.0.0.011\" is not an IPv4 address in dotted-decimal form (a.b.c.d, each 0 to 255,
// no leading zeros)".
[[nodiscard]] std::optional<std::string> addressProblem(std::string_view word);

// True when the word has at least one part between its dots and every part is a number as
// a resolver may read one: decimal, octal with a leading zero, or hexadecimal after "0x".
// Empty parts (a dot at the end, two dots together) do not make it a host name.
[[nodiscard]] bool looksNumeric(std::string_view word);

// The address of four decimal parts from 0 to 255 without leading zeros, as a number;
// unset for any other text.
[[nodiscard]] std::optional<std::uint32_t> parseDottedIpv4(std::string_view text);

// The dotted-decimal text of an IPv4 address (parseDottedIpv4 reads it back).
[[nodiscard]] std::string formatIpv4(std::uint32_t address);

// The word as the refusals show it: in double quotes, with '"' and '\' escaped and every
// byte outside printable ASCII as \xNN, so that a control character never reaches the
// terminal.
[[nodiscard]] std::string shownWord(std::string_view word);

} // namespace ostrel
