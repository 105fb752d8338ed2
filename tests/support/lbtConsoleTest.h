// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Fixture for the logical-build configuration code run in this test process against
// simulated PDUs: a fresh working folder for the test (the trust store lands there),
// a small time scale, and every line of the logical-build console output captured.
// Lines may arrive from any thread. Set up before the deriving fixture's members.
#pragma once

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace ostrel::test {

class LbtConsoleTest : public ::testing::Test
{
protected:
    static constexpr double kLbtTimeScale = 0.02;

    LbtConsoleTest() : m_oldDir(std::filesystem::current_path())
    {
        std::filesystem::current_path(m_dir.path());
        timing::setScale(kLbtTimeScale);
        lbt::set_print_Override([this](const std::string& text) {
            std::lock_guard lock(m_lock);
            m_console += text + "\n";
        });
    }
    ~LbtConsoleTest() override
    {
        lbt::set_print_Override(nullptr);
        timing::setScale(1.0);
        std::filesystem::current_path(m_oldDir);
    }

    // Every line so far, each ending in "\n".
    std::string console()
    {
        std::lock_guard lock(m_lock);
        return m_console;
    }
    // Whether this whole line was printed.
    bool printed(const std::string& line)
    {
        return console().find(line + "\n") != std::string::npos;
    }
    void clearConsole()
    {
        std::lock_guard lock(m_lock);
        m_console.clear();
    }

    TempDir m_dir;

private:
    std::filesystem::path m_oldDir;
    std::mutex m_lock;
    std::string m_console;
};

} // namespace ostrel::test
