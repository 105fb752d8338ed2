// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/deviceAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel {
namespace {

const std::string kNotDotted =
    " is not an IPv4 address in dotted-decimal form (a.b.c.d, each 0 to 255, no leading zeros)";
const std::string kHolds = " is not a host name or an IPv4 address: it holds ";
const std::string kEmptyPart =
    " is not a host name: it has an empty part (two dots together, or a dot at its start or end)";

TEST(AddressProblem, AcceptsDottedDecimalAndHostNamesAndNamesWhatIsWrongWithTheRest)
{
    struct Case
    {
        std::string word;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"127.0.0.9", std::nullopt},
        {"127.0.0.0", std::nullopt},
        {"127.255.255.255", std::nullopt},
        {"localhost", std::nullopt},
        {"pdu-7.rack", std::nullopt},
        {"PDU_7.Rack-2", std::nullopt},
        {"1e3.rack", std::nullopt},
        {"0xg.0.0.1", std::nullopt}, // no resolver reads "0xg" as a number
        // Numbers and dots that resolvers read as some address, but not as written.
        {"127.0.0.011", "\"127.0.0.011\"" + kNotDotted}, // octal: 127.0.0.9
        {"127.0.0.09", "\"127.0.0.09\"" + kNotDotted},
        {"127.1", "\"127.1\"" + kNotDotted},
        {"0x7f.0.0.1", "\"0x7f.0.0.1\"" + kNotDotted},
        {"0X7F.1", "\"0X7F.1\"" + kNotDotted},
        {"127.0.0.0x", "\"127.0.0.0x\"" + kNotDotted},
        {"127.0.0.9.", "\"127.0.0.9.\"" + kNotDotted},
        {"127..0.9", "\"127..0.9\"" + kNotDotted},
        {"127.0.0.1.2", "\"127.0.0.1.2\"" + kNotDotted},
        {"127.0.0.256", "\"127.0.0.256\"" + kNotDotted},
        {"2130706441", "\"2130706441\"" + kNotDotted},
        // Neither a host name nor an address.
        {"", "\"\" is not an address: it is empty"},
        {"127.0.0.2,127.0.0.3", "\"127.0.0.2,127.0.0.3\"" + kHolds + "','"},
        {"127.0.0.9 ", "\"127.0.0.9 \"" + kHolds + "a blank"},
        {"pdu\t7", "\"pdu\\x097\"" + kHolds + "a tab"},
        {"rack/pdu", "\"rack/pdu\"" + kHolds + "'/'"},
        {"pdu;reboot", "\"pdu;reboot\"" + kHolds + "';'"},
        {"'pdu'", "\"'pdu'\"" + kHolds + "\"'\""},
        {"\"pdu\"", "\"\\\"pdu\\\"\"" + kHolds + "'\"'"},
        {"pdu\x1b[2J", "\"pdu\\x1b[2J\"" + kHolds + "the byte \\x1b"},
        {"pdü", "\"pd\\xc3\\xbc\"" + kHolds + "the byte \\xc3"},
        {"127.0.0.1:22", "\"127.0.0.1:22\"" + kHolds + "':'"},
        {"::1", "\"::1\" is an IPv6 address; PDUs are reached by IPv4 address or host name only"},
        {"pdu..rack", "\"pdu..rack\"" + kEmptyPart},
        {"pdu-7.rack.", "\"pdu-7.rack.\"" + kEmptyPart},
        {".", "\".\"" + kEmptyPart},
        {"-pdu", "\"-pdu\" is not a host name: a part of it begins or ends with '-'"},
        {"rack.pdu-", "\"rack.pdu-\" is not a host name: a part of it begins or ends with '-'"},
        {std::string(64, 'a'),
         "\"" + std::string(64, 'a') +
             "\" is not a host name: a part of it is longer than 63 characters"},
        {std::string(63, 'a') + ".rack", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addressProblem(c.word), c.problem) << c.word;

    std::string longest = std::string(63, 'a');
    for (int i = 0; i < 3; ++i)
        longest += "." + std::string(63, 'b');
    EXPECT_EQ(longest.size(), 255u);
    EXPECT_EQ(addressProblem(longest.substr(2)), std::nullopt);
    EXPECT_EQ(addressProblem(longest.substr(1)),
              "\"" + longest.substr(1) + "\" is not a host name: it is longer than 253 characters");
}

TEST(AddressProblem, LooksNumericWhenEveryPartIsANumberSomeResolverReads)
{
    for (const char* word : {"127.0.0.011", "0x7f.1", "127.0.0.9.", "2130706441", "0x", "1..2"})
        EXPECT_TRUE(looksNumeric(word)) << word;
    for (const char* word : {"", ".", "n/a", "pdu-7", "127.0.0.1a", "0xg.1", "127.0.0.9 "})
        EXPECT_FALSE(looksNumeric(word)) << word;
}

} // namespace
} // namespace ostrel
