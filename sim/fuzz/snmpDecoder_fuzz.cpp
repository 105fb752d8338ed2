// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// libFuzzer target for the SNMP message decoder: whatever decodes must encode to a
// message that decodes to the same thing.

#include "berCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ostrel::sim::ber;
    auto decoded = decodeMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded)
        return 0;
    auto again = decodeMessage(encodeMessage(*decoded));
    if (!again || !(*again == *decoded))
        std::abort();
    return 0;
}
