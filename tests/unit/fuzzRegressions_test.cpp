// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Every fuzz target's seed corpus and kept regressions, replayed through the same bodies
// the fuzzers run (fuzz/fuzzTargets.h): an input that once broke a parser fails here. A
// broken invariant aborts the body, and with it this test.

#include "fuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ostrel::fuzz::FuzzTarget;
namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const std::string& target, const char* kind)
{
    std::vector<fs::path> inputs;
    const fs::path folder = fs::path(OSTREL_FUZZ_DIR) / kind / target;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget>
{};

TEST_P(FuzzReplay, EverySeedAndRegressionPasses)
{
    const FuzzTarget& target = GetParam();
    const std::vector<fs::path> seeds = inputsOf(target.name, "corpus");
    ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
    std::vector<fs::path> inputs = seeds;
    const std::vector<fs::path> regressions = inputsOf(target.name, "regressions");
    inputs.insert(inputs.end(), regressions.begin(), regressions.end());
    for (const fs::path& input : inputs) {
        const std::string bytes = contents(input);
        EXPECT_EQ(target.body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0)
            << input;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(ostrel::fuzz::fuzzTargets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
