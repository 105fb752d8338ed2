// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The random SNMP community texts of a run. The tool's temporary SNMP access entry on a
// PDU carries one read and one write community that nobody else knows and that change
// with every run. Each pair is made once per process, at its first use, from the OpenSSL
// random source, and never changes afterwards. All functions may be called from any
// thread. The texts are secrets: never print or log them.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

struct CommunityPair
{
    std::string read;
    std::string write;
};

// Length of every community text made here.
inline constexpr std::size_t kCommunityTextLength = 32;

// The prefix followed by the unpadded URL-safe base64 text of 20 random bytes, cut to
// kCommunityTextLength characters. Throws std::runtime_error when the random source
// fails; a guessable community would open the PDU to anyone.
[[nodiscard]] std::string makeCommunityText(std::string_view prefix);

// A fresh pair: "READ-..." and "WRITE...".
[[nodiscard]] CommunityPair makeCommunityPair();

// The bulk operations' pair, made at the first call.
[[nodiscard]] const std::string& SNMP_READ_COMMUNITY();
[[nodiscard]] const std::string& SNMP_WRITE_COMMUNITY();

// Unpadded URL-safe base64 (RFC 4648 section 5) of the bytes.
[[nodiscard]] std::string base64UrlNoPad(std::string_view bytes);

} // namespace ostrel
