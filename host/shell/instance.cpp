// One launcher per data folder: the rule, shared by every adapter. See instance.hpp.
#include "shell/instance.hpp"

#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/folders.hpp"
#include "platform/instance.hpp"
#include "platform/paths.hpp"

namespace lunvar::shell::instance {

namespace {

enum class Phase { starting, shown, gone };

struct Held {
    std::mutex mutex;
    std::optional<platform::InstanceLock> lock;
    Phase phase = Phase::starting;
    std::function<void()> present;
};

Held& held() {
    // Never destroyed: the listener thread may answer until the process ends.
    static Held* state = new Held;
    return *state;
}

// A later start's question, on the lock's own thread.
bool answer_later_start() {
    auto& h = held();
    std::lock_guard guard(h.mutex);
    switch (h.phase) {
        case Phase::starting:
            return true;  // the window is about to appear, in front of everything
        case Phase::shown:
            if (h.present) h.present();
            return true;
        case Phase::gone:
            return false;
    }
    return false;
}

}  // namespace

std::expected<Start, std::string> become_the_launcher(std::chrono::milliseconds bound) {
    auto folder = platform::app_local_data();
    if (!folder) return Start::go_on;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto taken = platform::InstanceLock::try_take(*folder);
        if (!taken) {
            std::cerr << "Lunvar Launcher: sem o bloqueio de instância: " << taken.error() << std::endl;
            return Start::go_on;
        }
        if (*taken) {
            auto& h = held();
            std::lock_guard guard(h.mutex);
            h.lock = std::move(**taken);
            h.phase = Phase::starting;
            if (auto listening = h.lock->answer_later_starts(&answer_later_start); !listening) {
                std::cerr << "Lunvar Launcher: sem resposta a outras aberturas: " << listening.error() << std::endl;
            }
            return Start::go_on;
        }
        // Another launcher holds the folder. Asked again on every round: it may be starting up,
        // and one that is ending answers that it has no window.
        switch (platform::knock_on_launcher(*folder)) {
            case platform::Knock::raised:
                return Start::handed_over;
            case platform::Knock::refused:
                // Waiting changes nothing: that launcher runs until the player closes it.
                return std::unexpected(std::string(kOtherRightsText));
            case platform::Knock::no_window:
            case platform::Knock::no_answer:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected("outro Lunvar Launcher ainda está terminando de gravar os arquivos do jogo em " +
                                   platform::in_quotes(*folder) +
                                   ". Aguarde alguns instantes e abra o launcher novamente.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void window_shown(void* native_window, std::function<void()> present) {
    auto& h = held();
    std::lock_guard guard(h.mutex);
    h.phase = Phase::shown;
    h.present = std::move(present);
    if (h.lock) h.lock->publish_window(native_window);
}

void window_gone() {
    auto& h = held();
    std::lock_guard guard(h.mutex);
    h.phase = Phase::gone;
    h.present = nullptr;
    if (h.lock) h.lock->publish_window(nullptr);
}

void release() {
    auto& h = held();
    std::optional<platform::InstanceLock> lock;
    {
        std::lock_guard guard(h.mutex);
        h.phase = Phase::gone;
        h.present = nullptr;
        lock = std::move(h.lock);
        h.lock.reset();
    }
    // Outside the mutex: releasing waits for the answering thread, which takes it.
    if (lock) lock->release();
}

bool reclaim() {
    auto folder = platform::app_local_data();
    if (!folder) return false;
    auto taken = platform::InstanceLock::try_take(*folder);
    if (!taken || !*taken) return false;
    auto& h = held();
    std::lock_guard guard(h.mutex);
    h.lock = std::move(**taken);
    h.phase = Phase::starting;
    (void)h.lock->answer_later_starts(&answer_later_start);
    return true;
}

}  // namespace lunvar::shell::instance
