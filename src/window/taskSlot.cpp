// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/taskSlot.h"

#include "ostrel/common/appLog.h"

#include <cstdio>
#include <exception>
#include <iostream>

namespace ostrel::window {

// Runs one piece of work at a time on a thread of its own, with m_running as the busy flag that
// start sets and finish clears, both under m_lock. The callbacks started, ended and test run with
// that non-recursive mutex held, so they must not call back into the slot; the work itself runs
// without it. Destruction waits for the task.
TaskSlot::~TaskSlot()
{
    join();
}

TaskSlot::Start TaskSlot::start(std::function<void()> work, const std::function<void()>& started,
                                std::function<void()> ended)
{
    std::lock_guard lock(m_lock);
    if (m_running)
        return Start::Busy;
    // The previous task has ended (it cleared m_running last): its thread is about to
    // return, or has.
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;
    if (started)
        started();
    m_thread = std::thread([this, work = std::move(work), ended = std::move(ended)] {
        try {
            work();
        } catch (const std::exception& e) {
            std::cerr << exceptionTrace(e) << std::endl;
        } catch (...) {
            std::cerr << "unknown error (not a std::exception)" << std::endl;
        }
        finish(ended);
    });
    return Start::Run;
}

void TaskSlot::finish(const std::function<void()>& ended)
{
    std::lock_guard lock(m_lock);
    if (ended)
        ended();
    m_running = false;
    std::fputs("TASK is done.\n", stdout);
    std::fflush(stdout);
}

bool TaskSlot::running() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

bool TaskSlot::withLock(const std::function<bool(bool running)>& test) const
{
    std::lock_guard lock(m_lock);
    return test(m_running);
}

void TaskSlot::join()
{
    // The handle is moved out under the lock but joined outside it: finish needs the same lock, so
    // a join that held it would wait forever.
    std::thread thread;
    {
        std::lock_guard lock(m_lock);
        thread = std::move(m_thread);
    }
    if (thread.joinable())
        thread.join();
}

} // namespace ostrel::window
