// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/argumentMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Argument strings back to back in one block, as the kernel lays them out.
class ArgumentBlock
{
public:
    explicit ArgumentBlock(const std::vector<std::string>& words)
    {
        for (const std::string& word : words)
            m_block += word + '\0';
        std::size_t at = 0;
        for (const std::string& word : words) {
            m_argv.push_back(m_block.data() + at);
            at += word.size() + 1;
        }
    }
    int argc() const { return static_cast<int>(m_argv.size()); }
    char** argv() { return m_argv.data(); }
    // What /proc/PID/cmdline shows: the whole block.
    const std::string& cmdline() const { return m_block; }
    std::vector<std::string> words() const
    {
        return std::vector<std::string>(m_argv.begin(), m_argv.end());
    }

private:
    std::string m_block;
    std::vector<char*> m_argv;
};

TEST(MaskArguments, ShowsEachPasswordAsTheMaskAndKeepsTheOtherArguments)
{
    ArgumentBlock a({"tool", "--pass", "a-long-password", "--pass=another-one", "--addr", "x"});
    maskArguments(a.argc(), a.argv(), {{2, 0}, {3, 7}});
    const std::vector<std::string> shown{"tool",   "--pass", "********", "--pass=********",
                                         "--addr", "x"};
    EXPECT_EQ(a.words(), shown);
    const std::string visible("tool\0--pass\0********\0--pass=********\0--addr\0x\0", 45);
    EXPECT_EQ(a.cmdline().substr(0, visible.size()), visible);
    EXPECT_EQ(a.cmdline().find_first_not_of('\0', visible.size()), std::string::npos);
    EXPECT_EQ(a.cmdline().find("password"), std::string::npos);
}

// A password shorter than the mask leaves no room to grow: its own characters are hidden.
TEST(MaskArguments, AShortPasswordIsHiddenInItsOwnPlace)
{
    ArgumentBlock a({"tool", "upgrade", "3.2.0", "admin", "pw", "next"});
    maskArguments(a.argc(), a.argv(), {{4, 0}});
    EXPECT_EQ(a.words(),
              (std::vector<std::string>{"tool", "upgrade", "3.2.0", "admin", "**", "next"}));
}

TEST(MaskArguments, StringsApartAndOutOfRangeSecrets)
{
    std::string program = "tool";
    std::string password = "a-long-password";
    std::vector<char*> argv{program.data(), password.data()};
    maskArguments(2, argv.data(), {{1, 0}, {5, 0}, {0, 99}});
    EXPECT_EQ(password, std::string(15, '*'));
    EXPECT_EQ(program, "tool");
}

} // namespace
} // namespace ostrel
