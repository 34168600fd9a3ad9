/*
 * Runs submitted tasks on a fixed set of threads that take them in order from one queue, guarded
 * by m_mutex and signalled through m_wake.
 */
#include "worker_pool.hpp"

#include "platform/thread_priority.hpp"

namespace lunvar {

WorkerPool::WorkerPool(unsigned threads, bool background) {
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this, background] { run(background); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) {
        if (t.joinable()) t.join();
    }
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Emptied under the lock, so that workers woken below find nothing more to start.
        m_tasks.clear();
    }
    m_wake.notify_all();
    for (auto& t : m_threads) {
        // A task may call stop() itself; a thread can't join itself, so its own handle is left
        // joinable.
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::run(bool background) {
    if (background) platform::lower_current_thread_priority();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Empty here means stopping; while tasks remain the worker carries on, which lets the
            // destructor finish the queue.
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

}  // namespace lunvar
