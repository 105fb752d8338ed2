// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The worker's wire form, read from the pipe a parent writes: whatever decodes encodes to
// a text that decodes to the same fields, and any fields survive the trip.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "ostrel/common/worker.h"

namespace ostrel::fuzz {

int fuzzOneWorkerWire(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = asText(data, size);
    if (const auto fields = worker::decodeFields(text)) {
        const auto again = worker::decodeFields(worker::encodeFields(*fields));
        require(again && *again == *fields, "decoded fields do not survive encoding");
    }
    std::vector<std::string> fields;
    for (const auto part : records(text))
        fields.emplace_back(part);
    const auto decoded = worker::decodeFields(worker::encodeFields(fields));
    require(decoded && *decoded == fields, "encoded fields do not decode");
    return 0;
}

} // namespace ostrel::fuzz
