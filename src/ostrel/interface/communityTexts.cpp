// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/communityTexts.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace ostrel {

namespace {

// 20 bytes encode to 27 unpadded characters, which with a five-character prefix come to exactly
// kCommunityTextLength.
constexpr std::size_t kRandomBytes = 20;

// If the random source throws here, the static stays unset and the next call tries again.
const CommunityPair& bulkPair()
{
    // A function-local static: made once, at first use, safely under several workers.
    static const CommunityPair pair = makeCommunityPair();
    return pair;
}

} // namespace

std::string base64UrlNoPad(std::string_view bytes)
{
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // appends: 20 bytes need 4 * 7 + 1 = 29.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so this drops it; otherwise the padding loop would
    // stop at once.
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::string makeCommunityText(std::string_view prefix)
{
    std::array<unsigned char, kRandomBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the random source failed; no SNMP community text made");
    std::string text(prefix);
    text +=
        base64UrlNoPad(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A prefix longer than five characters costs random characters at the end, weakening the text.
    if (text.size() > kCommunityTextLength)
        text.resize(kCommunityTextLength);
    return text;
}

CommunityPair makeCommunityPair()
{
    return CommunityPair{makeCommunityText("READ-"), makeCommunityText("WRITE")};
}

const std::string& SNMP_READ_COMMUNITY()
{
    return bulkPair().read;
}

const std::string& SNMP_WRITE_COMMUNITY()
{
    return bulkPair().write;
}

} // namespace ostrel
