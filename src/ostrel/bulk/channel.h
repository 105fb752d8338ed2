// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A message queue between threads: any number of senders, one receiver. Each message
// arrives whole and in the order in which it was sent. Safe from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace ostrel::bulk {

template <class T> class Channel
{
public:
    void send(T message)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(message));
        }
        m_ready.notify_one();
    }

    // Waits for the next message; empty once the channel is closed and drained.
    [[nodiscard]] std::optional<T> receive()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_queue.empty() || m_closed; });
        if (m_queue.empty())
            return std::nullopt;
        T message = std::move(m_queue.front());
        m_queue.pop_front();
        return message;
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_queue;
    bool m_closed = false;
};

} // namespace ostrel::bulk
