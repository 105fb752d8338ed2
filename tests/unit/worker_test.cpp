// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Stoppable workers seen to end as they end: a child that closes its pipes before it
// exits is reaped at its exit, not at the parent's next look at it.

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/worker.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel::worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool kernelTellsOfEnds()
{
    const long fd = ::syscall(SYS_pidfd_open, ::getpid(), 0);
    if (fd < 0)
        return false;
    ::close(static_cast<int>(fd));
    return true;
}

// A worker program that answers at once, closes both its pipes and ends a moment later:
// the parent sees the pipes end first and then has only the end itself to wait for.
constexpr const char* kLingeringWorker = "#!/bin/sh\n"
                                         "cat <&3 >/dev/null\n"
                                         "echo answered\n"
                                         "printf '1:0,4:done,' >&4\n"
                                         "exec 1>&- 4>&-\n"
                                         "sleep 0.2\n";

class WorkerReaping : public testing::Test
{
protected:
    void SetUp() override
    {
        utils::set_print_Override([this](const std::string& text) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(text);
        });
    }
    void TearDown() override
    {
        setFallbackPollTick(20ms);
        setWorkerExecutable("/proc/self/exe");
        utils::set_print_Override({});
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// With the parent's look at the child made half a minute apart, the only thing that can
// end the wait early is the child's end itself.
TEST_F(WorkerReaping, AChildThatEndsAfterItsPipesIsReapedAtItsEnd)
{
    if (!kernelTellsOfEnds())
        GTEST_SKIP() << "this kernel has no pidfd_open; children are looked at every 20 ms";
    test::TempDir dir;
    const fs::path program = dir.path() / "worker.sh";
    test::writeFile(program, kLingeringWorker);
    fs::permissions(program, fs::perms::owner_all);
    setWorkerExecutable(program);
    setFallbackPollTick(30s);

    auto waiting = std::async(std::launch::async, [] { return runWorker({"linger", {}}, 1h); });
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready)
        << "the wait went on after the child had ended";
    const Outcome outcome = waiting.get();
    EXPECT_EQ(outcome.ending, Ending::Finished);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.result.status, 0);
    EXPECT_EQ(outcome.result.value, "done");
    EXPECT_EQ(lines(), std::vector<std::string>{"answered"});
}

} // namespace
} // namespace ostrel::worker
