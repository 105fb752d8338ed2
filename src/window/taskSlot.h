// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's one background task at a time: a start that is refused while a task
// runs, the task on a thread of its own, its end reported from that thread. The test
// and the start, the end and the quit test are guarded by one lock. Any thread may ask;
// the object itself belongs to the window's thread, whose destruction joins the task.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace ostrel::window {

class TaskSlot
{
public:
    enum class Start { Run, Busy };

    TaskSlot() = default;
    ~TaskSlot();
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;

    // Under the lock: Busy when a task runs, and nothing else happens. Otherwise
    // `started` is called (still under the lock), the work starts on a new thread and
    // Run is returned. After the work returns or throws (the trace then goes to standard
    // error), `ended` is called under the lock on the task's thread, the slot is free
    // again and "TASK is done." is printed.
    Start start(std::function<void()> work, const std::function<void()>& started,
                std::function<void()> ended);

    [[nodiscard]] bool running() const;

    // Calls `test` under the lock with whether a task runs; its answer is returned.
    bool withLock(const std::function<bool(bool running)>& test) const;

    // Waits for the task's thread. Only for a task that will end without the window's
    // thread: the window's own end.
    void join();

private:
    void finish(const std::function<void()>& ended);

    mutable std::mutex m_lock;
    bool m_running = false;
    std::thread m_thread;
};

} // namespace ostrel::window
