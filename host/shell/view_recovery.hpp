// The rules a shell follows when its web view cannot be made or its page stops working, and where
// its window goes on the screen: plain functions over values, so tests feed them tables. The
// Windows shell is their user; nothing here calls the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace lunvar::shell {

using RecoveryClock = std::chrono::steady_clock;

// ---- Making the view ---------------------------------------------------------------------

// The steps of making a view, each of which the runtime may refuse.
enum class CreationStep { environment, controller };

// What to do after a step was refused.
enum class CreationVerdict {
    retry_step,       // ask for the same step again after kCreationRetryEvery
    new_environment,  // start again from a new environment
    give_up_busy,     // the user-data folder stayed busy: said, without advice to reinstall
    give_up,          // anything else: the runtime cannot make the view
};

// The user-data folder is still held by another instance's browser processes: after a restart,
// or while an update's new launcher starts as the old one ends. Either step may report it.
inline constexpr std::int32_t kCreationBusy = static_cast<std::int32_t>(0x800700AAu);          // ERROR_BUSY
inline constexpr std::int32_t kCreationInvalidState = static_cast<std::int32_t>(0x8007139Fu);  // ERROR_INVALID_STATE
// How long a busy folder is waited for, from the start of a view, and how often it is asked again.
inline constexpr auto kCreationBusyFor = std::chrono::seconds(5);
inline constexpr auto kCreationRetryEvery = std::chrono::milliseconds(250);

// One rule for both steps. `busy_until` ends the waiting for a busy folder; `fresh_environments`
// counts the environments already made anew for this view because a controller found its
// environment no longer usable (the runtime's documented answer to ERROR_INVALID_STATE).
[[nodiscard]] CreationVerdict creation_verdict(CreationStep step, std::int32_t result, RecoveryClock::time_point now,
                                               RecoveryClock::time_point busy_until, int fresh_environments);

// ---- A page that stops working -----------------------------------------------------------

// At most `most` recoveries within any span of `within`: a page whose process keeps dying is
// loaded again a few times, then the player is told instead of watching a window that flashes
// for ever.
class RecoveryBudget {
public:
    RecoveryBudget(int most, RecoveryClock::duration within) : m_most(most), m_within(within) {}
    // Counts one more recovery at `now`; false once that would be more than allowed in the span.
    [[nodiscard]] bool spend(RecoveryClock::time_point now);

private:
    int m_most;
    RecoveryClock::duration m_within;
    std::deque<RecoveryClock::time_point> m_spent;
};

// The page's process died: loaded again up to this many times within this span.
inline constexpr int kPageReloadsMost = 3;
inline constexpr auto kPageReloadsWithin = std::chrono::seconds(60);

// A page reported as not answering. The runtime reports it again every few seconds while it
// lasts; a page that answers again is simply not reported any more.
class HangWatch {
public:
    enum class Verdict { wait, reload, give_up };
    static constexpr auto kHangWaitOut = std::chrono::seconds(8);
    // Reports further apart than this belong to different spells.
    static constexpr auto kHangSpellGap = std::chrono::seconds(15);
    static constexpr auto kHangReloadWithin = std::chrono::minutes(5);

    // Waited out for kHangWaitOut from the first report of a spell; then loaded again once, and
    // a page that hangs again within kHangReloadWithin of that reload is given up.
    [[nodiscard]] Verdict report(RecoveryClock::time_point now);

private:
    std::optional<RecoveryClock::time_point> m_since;
    RecoveryClock::time_point m_last;
    RecoveryBudget m_reloads{1, kHangReloadWithin};
};

// ---- Where the window goes -----------------------------------------------------------------

struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    [[nodiscard]] int width() const { return right - left; }
    [[nodiscard]] int height() const { return bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

// What the window's frame (borders and title bar) adds around its client area, in pixels.
struct FrameInsets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct WindowPlacement {
    PixelRect window;   // the outer rectangle, frame included
    double zoom = 1.0;  // the page's zoom on top of the system's scale; below 1 when it did not fit
};

// The smallest zoom the runtime accepts; a screen that needs less gets a window larger than it,
// with its title bar kept on the screen.
inline constexpr double kSmallestZoom = 0.25;

// Places a window whose client area shows `logical_width` x `logical_height` page pixels at
// `dpi` (96 is 100 %) inside the monitor's work area (the screen without the taskbar). A window
// that fits keeps the system's scale and is centred; one that does not is drawn smaller, by
// the zoom, until all of it fits, so the page shows whole without a scroll bar.
[[nodiscard]] WindowPlacement place_window(PixelRect work_area, int dpi, int logical_width, int logical_height,
                                           FrameInsets frame);

}  // namespace lunvar::shell
