// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/communityTexts.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <vector>

namespace ostrel {
namespace {

TEST(CommunityTexts, Base64UrlAlphabetAndNoPadding)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"\xfb\xff", "-_8"}, // '+' and '/' in the standard alphabet
        {"\xff\xff\xff", "____"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base64UrlNoPad(c.bytes), c.text) << c.text;
}

TEST(CommunityTexts, RunPairIsMadeOnceEvenUnderConcurrentFirstUse)
{
    // Every thread must see the same texts; a second generation would leave workers with
    // communities the PDU does not know.
    std::vector<std::future<std::string>> readers;
    for (int i = 0; i < 8; ++i)
        readers.push_back(std::async(
            std::launch::async, [] { return SNMP_READ_COMMUNITY() + SNMP_WRITE_COMMUNITY(); }));
    std::set<std::string> seen;
    for (auto& r : readers)
        seen.insert(r.get());
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(*seen.begin(), SNMP_READ_COMMUNITY() + SNMP_WRITE_COMMUNITY());
}

TEST(CommunityTexts, RunPairIsTwoDistinctUrlSafeTextsOfFixedLength)
{
    const std::string& read = SNMP_READ_COMMUNITY();
    const std::string& write = SNMP_WRITE_COMMUNITY();
    EXPECT_TRUE(std::regex_match(read, std::regex("READ-[A-Za-z0-9_-]{27}"))) << read.size();
    EXPECT_TRUE(std::regex_match(write, std::regex("WRITE[A-Za-z0-9_-]{27}"))) << write.size();
    EXPECT_EQ(read.size(), kCommunityTextLength);
    EXPECT_NE(read.substr(5), write.substr(5));
}

TEST(CommunityTexts, FreshTextsDiffer)
{
    std::set<std::string> texts;
    for (int i = 0; i < 64; ++i)
        texts.insert(makeCommunityText("READ-"));
    EXPECT_EQ(texts.size(), 64u);
}

} // namespace
} // namespace ostrel
