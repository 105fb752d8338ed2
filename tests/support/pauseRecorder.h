// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Keeps every pause this process makes through ostrel::timing (unscaled, in order) while
// one recorder lives, and still makes it. Pauses made by child processes are not seen.
// One recorder at a time; pauses may come from any thread.
#pragma once

#include "ostrel/common/timing.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::test {

class PauseRecorder
{
public:
    using Seconds = std::chrono::duration<double>;

    // `onPause` (optional) runs on the pausing thread before the pause is made.
    explicit PauseRecorder(std::function<void(Seconds)> onPause = {})
    {
        std::lock_guard lock(mutex());
        hook() = std::move(onPause);
        pausesMade().clear();
        timing::setSleeper(&record);
    }
    ~PauseRecorder()
    {
        timing::setSleeper(nullptr);
        std::lock_guard lock(mutex());
        hook() = {};
    }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

    // The pauses so far, as asked for (before the time scale), zero-length ones left out.
    [[nodiscard]] std::vector<Seconds> pauses() const
    {
        std::lock_guard lock(mutex());
        return pausesMade();
    }

private:
    static void record(timing::Duration scaledPause)
    {
        const Seconds asked = Seconds(scaledPause) / timing::scale();
        std::function<void(Seconds)> onPause;
        if (scaledPause > timing::Duration::zero()) {
            std::lock_guard lock(mutex());
            pausesMade().push_back(asked);
            onPause = hook();
        }
        if (onPause)
            onPause(asked);
        std::this_thread::sleep_for(scaledPause);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Seconds>& pausesMade()
    {
        static std::vector<Seconds> made;
        return made;
    }
    static std::function<void(Seconds)>& hook()
    {
        static std::function<void(Seconds)> h;
        return h;
    }
};

} // namespace ostrel::test
