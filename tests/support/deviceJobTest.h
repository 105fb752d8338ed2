// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Fixture for device jobs run in this test process against simulated PDUs: a fresh
// working folder for the test (the trust store, release folders and logs land there),
// a small time scale, workers started from the real program, the debug switch on, and
// every console line captured. Lines may arrive from any thread.
#pragma once

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::test {

class DeviceJobTest : public ::testing::Test
{
protected:
    static constexpr double kJobTimeScale = 0.05;

    void SetUp() override
    {
        m_oldDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        timing::setScale(kJobTimeScale);
        worker::setWorkerExecutable(OSTREL_TOOL_PATH);
        utils::debugEnable(true);
        utils::set_print_Override([this](const std::string& line) { capture(line); });
    }

    void TearDown() override
    {
        utils::set_print_Override({});
        utils::debugEnable(false);
        timing::setScale(1.0);
        std::filesystem::current_path(m_oldDir);
    }

    // Runs for every console line from now on, on the thread that printed it.
    void onLine(std::function<void(const std::string&)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    std::size_t linesWith(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(
            std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
    }

    TempDir m_dir;
    std::filesystem::path m_oldDir;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;

private:
    void capture(const std::string& line)
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            hook = m_hook;
        }
        if (hook)
            hook(line);
    }

    std::function<void(const std::string&)> m_hook;
};

} // namespace ostrel::test
