#pragma once

// The tasks a model posts to its view, run only when the test pumps them, on the test's thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace pindrel::test {

class PostedTasks {
  public:
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(task));
        }
        m_posted.notify_all();
    }

    // Runs posted tasks until done() holds; throws when nothing comes for a long time, so that a
    // stuck model fails the test instead of hanging it.
    void pumpUntil(const std::function<bool()>& done)
    {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                if (!m_posted.wait_for(lock, std::chrono::seconds(30), [&] { return !m_queue.empty(); }))
                    throw std::runtime_error("the model posted nothing for 30 s");
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
        }
    }

    std::size_t queued() const
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
};

} // namespace pindrel::test
