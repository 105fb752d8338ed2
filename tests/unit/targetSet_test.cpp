// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/targetSet.h"

#include "ostrel/common/deviceAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Words = std::vector<std::string>;

std::vector<TargetForm> formsOf(const Words& words)
{
    std::vector<TargetForm> forms;
    for (const std::string& word : words) {
        std::string problem;
        const auto form = parseTargetWord(word, problem);
        EXPECT_TRUE(form) << word << ": " << problem;
        if (form)
            forms.push_back(*form);
    }
    return forms;
}

// Each word's span (as its first and last address) or host name, or the line refusing it.
TEST(TargetWord, ReadsBlocksRangesAddressesAndNamesAndRefusesSlipsByName)
{
    struct Case
    {
        std::string word;
        std::string first; // or the host name
        std::string last;  // empty for a host name
        bool expanded = false;
        std::string problem{};
    };
    const std::string notABlock = " is not a block: ";
    const std::string notARange = " is not a range: ";
    const std::string badEnd = "its end must be a last part from 0 to 255 or a whole IPv4 "
                               "address in dotted-decimal form";
    const std::string badLength =
        "its prefix length must be a whole number from 0 to 32, without leading zeros";
    const Case cases[] = {
        {"127.1.2.7", "127.1.2.7", "127.1.2.7"},
        {"127.1.2.0/28", "127.1.2.0", "127.1.2.15", true},
        {"127.1.2.9/32", "127.1.2.9", "127.1.2.9", true},
        {"127.1.2.8/31", "127.1.2.8", "127.1.2.9", true},
        {"127.0.0.0/8", "127.0.0.0", "127.255.255.255", true},
        {"127.1.2.10-20", "127.1.2.10", "127.1.2.20", true},
        {"127.1.2.10-10", "127.1.2.10", "127.1.2.10", true},
        {"127.1.2.250-127.1.3.4", "127.1.2.250", "127.1.3.4", true},
        {"pdu-7.rack", "pdu-7.rack", ""},
        {"pdu1-5", "pdu1-5", ""}, // a host name with a dash, not a range
        {"127.1.2.20-10", "", "", false,
         "\"127.1.2.20-10\"" + notARange + "its end 127.1.2.10 lies below its start 127.1.2.20"},
        {"127.1.3.1-127.1.2.255", "", "", false,
         "\"127.1.3.1-127.1.2.255\"" + notARange +
             "its end 127.1.2.255 lies below its start 127.1.3.1"},
        {"127.1.2.10-256", "", "", false, "\"127.1.2.10-256\"" + notARange + badEnd},
        {"127.1.2.10-020", "", "", false, "\"127.1.2.10-020\"" + notARange + badEnd},
        {"127.1.2.10-", "", "", false, "\"127.1.2.10-\"" + notARange + badEnd},
        {"127.1.2.10-2.20", "", "", false, "\"127.1.2.10-2.20\"" + notARange + badEnd},
        {"127.1.2.10-pdu5", "", "", false, "\"127.1.2.10-pdu5\"" + notARange + badEnd},
        {"127.1.2.010-20", "", "", false,
         "\"127.1.2.010-20\"" + notARange +
             "\"127.1.2.010\" is not an IPv4 address in dotted-decimal form (a.b.c.d, each 0 "
             "to 255, no leading zeros)"},
        {"127.1-5", "", "", false,
         "\"127.1-5\"" + notARange +
             "\"127.1\" is not an IPv4 address in dotted-decimal form (a.b.c.d, each 0 to 255, "
             "no leading zeros)"},
        {"127.1.2.0/33", "", "", false, "\"127.1.2.0/33\"" + notABlock + badLength},
        {"127.1.2.0/028", "", "", false, "\"127.1.2.0/028\"" + notABlock + badLength},
        {"127.1.2.0/", "", "", false, "\"127.1.2.0/\"" + notABlock + badLength},
        {"127.1.2.5/28", "", "", false,
         "\"127.1.2.5/28\"" + notABlock +
             "127.1.2.5 is not the first address of a /28 (the block that holds it is "
             "127.1.2.0/28)"},
        {"127.1.2.0/0", "", "", false,
         "\"127.1.2.0/0\"" + notABlock +
             "127.1.2.0 is not the first address of a /0 (the block that holds it is 0.0.0.0/0)"},
        {"pdu-7/28", "", "", false,
         "\"pdu-7/28\"" + notABlock + "host names are not expanded, only IPv4 addresses"},
        {"127.0.0.011", "", "", false,
         "\"127.0.0.011\" is not an IPv4 address in dotted-decimal form (a.b.c.d, each 0 to "
         "255, no leading zeros)"},
        {"::1", "", "", false,
         "\"::1\" is an IPv6 address; PDUs are reached by IPv4 address or host name only"},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto form = parseTargetWord(c.word, problem);
        if (!c.problem.empty()) {
            EXPECT_FALSE(form) << c.word;
            EXPECT_EQ(problem, c.problem) << c.word;
            continue;
        }
        ASSERT_TRUE(form) << c.word << ": " << problem;
        TargetSet set = targetSet({*form}, {});
        EXPECT_EQ(form->expanded, c.expanded) << c.word;
        if (c.last.empty()) {
            EXPECT_EQ(set.addresses(), Words{c.first}) << c.word;
            continue;
        }
        ASSERT_EQ(set.spans.size(), 1u) << c.word;
        EXPECT_EQ(formatIpv4(set.spans[0].first), c.first) << c.word;
        EXPECT_EQ(formatIpv4(set.spans[0].last), c.last) << c.word;
    }
}

// The set is the union of the included forms less the union of the excluded ones, whatever
// their order: an exclusion holds against a broader block given after it.
TEST(TargetSet, ExpansionAndExclusionTable)
{
    struct Case
    {
        const char* what;
        Words included;
        Words excluded;
        Words expected;
    };
    const Case cases[] = {
        {"a range",
         {"127.1.2.10-13"},
         {},
         {"127.1.2.10", "127.1.2.11", "127.1.2.12", "127.1.2.13"}},
        {"overlapping block and range once each",
         {"127.1.2.0/30", "127.1.2.2-5", "127.1.2.4"},
         {},
         {"127.1.2.0", "127.1.2.1", "127.1.2.2", "127.1.2.3", "127.1.2.4", "127.1.2.5"}},
        {"ascending whatever the order given",
         {"127.1.2.9", "127.1.2.1", "127.1.2.10"},
         {},
         {"127.1.2.1", "127.1.2.9", "127.1.2.10"}},
        {"a hole in a block",
         {"127.1.2.0/29"},
         {"127.1.2.2-4"},
         {"127.1.2.0", "127.1.2.1", "127.1.2.5", "127.1.2.6", "127.1.2.7"}},
        {"a broader block after a narrower exclusion",
         {"127.1.2.4/30", "127.1.2.0/29"},
         {"127.1.2.4/31"},
         {"127.1.2.0", "127.1.2.1", "127.1.2.2", "127.1.2.3", "127.1.2.6", "127.1.2.7"}},
        {"exclusions overlapping each other and the edges",
         {"127.1.2.10-20"},
         {"127.1.2.8-11", "127.1.2.11-12", "127.1.2.19-127.1.3.0"},
         {"127.1.2.13", "127.1.2.14", "127.1.2.15", "127.1.2.16", "127.1.2.17", "127.1.2.18"}},
        {"an exclusion outside the targets",
         {"127.1.2.1-2"},
         {"127.1.9.0/24"},
         {"127.1.2.1", "127.1.2.2"}},
        {"everything excluded", {"127.1.2.0/30"}, {"127.1.2.0-3"}, {}},
        {"touching spans joined across a part",
         {"127.1.2.254-255", "127.1.3.0-1"},
         {"127.1.2.255-127.1.3.0"},
         {"127.1.2.254", "127.1.3.1"}},
        {"host names once, after the addresses, excluded without regard to case",
         {"pdu-b", "127.1.2.3", "pdu-a", "PDU-B", "pdu-c"},
         {"Pdu-A"},
         {"127.1.2.3", "pdu-b", "pdu-c"}},
        {"the last address of all",
         {"255.255.255.254/31"},
         {"255.255.255.254"},
         {"255.255.255.255"}},
    };
    for (const Case& c : cases) {
        const TargetSet set = targetSet(formsOf(c.included), formsOf(c.excluded));
        EXPECT_EQ(set.addresses(), c.expected) << c.what;
        EXPECT_EQ(set.size(), c.expected.size()) << c.what;
    }
}

// A block is counted and tested without listing it, so that a slip of a prefix length costs
// nothing before the count refuses it.
TEST(TargetSet, CountsAndTouchesWithoutListing)
{
    const TargetSet set = targetSet(formsOf({"0.0.0.0/0", "pdu-7"}), formsOf({"127.0.0.0/8"}));
    EXPECT_EQ(set.size(), (std::uint64_t{1} << 32) - (1u << 24) + 1);
    EXPECT_EQ(set.spans.size(), 2u);
    EXPECT_TRUE(set.touches(formsOf({"126.255.255.255"}).front()));
    EXPECT_FALSE(set.touches(formsOf({"127.1.2.3"}).front()));
    EXPECT_TRUE(set.touches(formsOf({"126.255.255.250-127.0.0.5"}).front()));
    EXPECT_TRUE(set.touches(formsOf({"PDU-7"}).front()));
    EXPECT_FALSE(set.touches(formsOf({"pdu-8"}).front()));
}

} // namespace
} // namespace ostrel
