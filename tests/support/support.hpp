// Helpers shared by the C++ tests.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "main_loop.hpp"

namespace lunvar::test {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The folder of committed fixtures (tests/data).
std::filesystem::path data_dir();
// The build tree (for the programs the tests run).
std::filesystem::path build_dir();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Runs a command line through /bin/sh and returns its exit status (test set-up only).
int run_shell(const std::string& command);
// `text` as one /bin/sh word, whatever it holds.
std::string shell_quote(const std::string& text);

// The main thread's queue as the tests drive it: tasks posted from any thread run when the test
// calls run_pending(), in order.
class QueueLoop final : public MainLoop {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    void run_pending() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace lunvar::test
