// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The libFuzzer entry of one target; the build names the body in OSTREL_FUZZ_BODY.

#include "fuzzTargets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return ostrel::fuzz::OSTREL_FUZZ_BODY(data, size);
}
