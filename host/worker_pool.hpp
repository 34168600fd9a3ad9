// A small pool of worker threads for the calls that must not hold the main thread
// (the game download, the updater's network work).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lunvar {

class WorkerPool {
public:
    // `background`: the threads give way to the window's thread when the processor is busy.
    explicit WorkerPool(unsigned threads, bool background = false);
    ~WorkerPool();  // finishes queued tasks, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);
    // Drops the tasks not yet started, waits for the running ones and joins. Idempotent.
    void stop();

private:
    void run(bool background);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace lunvar
