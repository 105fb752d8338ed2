// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/ostrelInterface.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(TemporaryAccess, EntryCarriesTheOwnAddressAsGivenAndTheRunCommunities)
{
    // "0.0.0.0" is what a failed discovery leaves; unset is an event log that could not
    // be read. Both are written as they are.
    const std::vector<std::optional<std::string>> addresses = {"10.1.2.3", "0.0.0.0", std::nullopt};
    for (const auto& address : addresses) {
        const SnmpV1User entry = get_SNMP_SCRIPT_ACCESS(address);
        EXPECT_EQ(entry.name, "temp");
        EXPECT_EQ(entry.ipaddr, address);
        EXPECT_EQ(entry.readStr, SNMP_READ_COMMUNITY());
        EXPECT_EQ(entry.writeStr, SNMP_WRITE_COMMUNITY());
        EXPECT_TRUE(entry.enable);
    }
}

} // namespace
} // namespace ostrel
