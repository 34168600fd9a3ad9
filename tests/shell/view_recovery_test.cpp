// The shell's rules for a view that cannot be made, a page that stops working, and a window
// that must fit the screen it opens on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "shell/view_recovery.hpp"

using namespace lunvar::shell;
using namespace std::chrono_literals;

namespace {

const RecoveryClock::time_point t0{};

}  // namespace

TEST(ViewCreation, BusyFolderIsWaitedForAtEitherStepAndInvalidStateStartsFromANewEnvironmentOnce) {
    struct Case {
        CreationStep step;
        std::int32_t result;
        std::chrono::milliseconds at;  // since the view was started; the busy wait ends at 5 s
        int fresh_environments;
        CreationVerdict expected;
    };
    const std::int32_t access_denied = static_cast<std::int32_t>(0x80070005u);
    const std::int32_t file_not_found = static_cast<std::int32_t>(0x80070002u);
    const Case cases[] = {
        {CreationStep::environment, kCreationBusy, 0ms, 0, CreationVerdict::retry_step},
        {CreationStep::controller, kCreationBusy, 0ms, 0, CreationVerdict::retry_step},
        {CreationStep::controller, kCreationBusy, 4999ms, 1, CreationVerdict::retry_step},
        {CreationStep::environment, kCreationBusy, 5000ms, 0, CreationVerdict::give_up_busy},
        {CreationStep::controller, kCreationBusy, 6000ms, 0, CreationVerdict::give_up_busy},
        {CreationStep::controller, kCreationInvalidState, 0ms, 0, CreationVerdict::new_environment},
        {CreationStep::controller, kCreationInvalidState, 0ms, 1, CreationVerdict::give_up},
        // The environment's own refusal of that kind is a browser that cannot start.
        {CreationStep::environment, kCreationInvalidState, 0ms, 0, CreationVerdict::give_up},
        {CreationStep::controller, access_denied, 0ms, 0, CreationVerdict::give_up},
        {CreationStep::environment, file_not_found, 0ms, 0, CreationVerdict::give_up},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(creation_verdict(c.step, c.result, t0 + c.at, t0 + kCreationBusyFor, c.fresh_environments),
                  c.expected)
            << "step " << static_cast<int>(c.step) << ", result " << std::hex << c.result << std::dec << ", at "
            << c.at.count() << " ms, " << c.fresh_environments << " fresh";
    }
}

TEST(PageRecovery, AProcessThatKeepsDyingIsReloadedAFewTimesWithinTheSpanThenGivenUp) {
    RecoveryBudget budget(kPageReloadsMost, kPageReloadsWithin);
    // Dies at once after every load, as when a security program kills each new page process.
    EXPECT_TRUE(budget.spend(t0));
    EXPECT_TRUE(budget.spend(t0 + 1s));
    EXPECT_TRUE(budget.spend(t0 + 2s));
    EXPECT_FALSE(budget.spend(t0 + 3s));

    // A crash now and then over a long session never adds up to giving up.
    RecoveryBudget seldom(kPageReloadsMost, kPageReloadsWithin);
    for (int minute = 0; minute < 30; ++minute) {
        EXPECT_TRUE(seldom.spend(t0 + std::chrono::minutes(minute) * 2)) << "crash in minute " << minute * 2;
    }
    // Refused ones are not counted: once the span has passed, reloads are allowed again.
    EXPECT_TRUE(budget.spend(t0 + 61s));
}

TEST(PageRecovery, AHangIsWaitedOutThenReloadedOnceThenGivenUp) {
    using Verdict = HangWatch::Verdict;
    struct Report {
        std::chrono::seconds at;
        Verdict expected;
    };
    // The runtime repeats its report every few seconds while the page does not answer.
    const Report hangs_for_good[] = {
        {0s, Verdict::wait},  {3s, Verdict::wait},  {6s, Verdict::wait},  {9s, Verdict::reload},
        {12s, Verdict::wait}, {15s, Verdict::wait}, {18s, Verdict::wait}, {21s, Verdict::give_up},
    };
    HangWatch watch;
    for (const auto& r : hangs_for_good) EXPECT_EQ(watch.report(t0 + r.at), r.expected) << "report at " << r.at;

    // Short spells that end by themselves, far apart, reload nothing; a long one much later
    // than the last reload is reloaded again.
    const Report spells[] = {
        {0s, Verdict::wait},   {3s, Verdict::wait},     {60s, Verdict::wait},  {63s, Verdict::wait},
        {120s, Verdict::wait}, {129s, Verdict::reload}, {600s, Verdict::wait}, {609s, Verdict::reload},
    };
    HangWatch later;
    for (const auto& r : spells) EXPECT_EQ(later.report(t0 + r.at), r.expected) << "report at " << r.at;
}

namespace {

enum class Taskbar { bottom, left };

struct Screen {
    const char* name;
    int width;
    int height;
    int percent;
    Taskbar taskbar = Taskbar::bottom;
    bool fits = true;  // whether the window fits at the system's scale

    int dpi() const { return 96 * percent / 100; }
    // Windows 11's taskbar: 48 pixels at 100 %, scaled like everything else.
    PixelRect work_area() const {
        const int bar = 48 * percent / 100;
        if (taskbar == Taskbar::left) return {bar, 0, width, height};
        return {0, 0, width, height - bar};
    }
    // A captioned, fixed frame: a border on three sides and the title bar on top.
    FrameInsets frame() const {
        const auto px = [&](int logical) { return logical * percent / 100; };
        return {px(3), px(26), px(3), px(3)};
    }
};

constexpr int kPageWidth = 1024;
constexpr int kPageHeight = 680;

}  // namespace

TEST(WindowPlacement, TheWindowLiesInsideTheWorkAreaAndShowsTheWholePageAtAnyCommonScale) {
    const Screen screens[] = {
        {"1920x1080 at 100 %", 1920, 1080, 100},
        {"1920x1080 at 125 %", 1920, 1080, 125},
        {"1920x1080 at 150 %, a 14-15 inch laptop", 1920, 1080, 150, Taskbar::bottom, false},
        {"1920x1080 at 175 %", 1920, 1080, 175, Taskbar::bottom, false},
        {"1366x768 at 100 %", 1366, 768, 100},
        {"1366x768 at 125 %", 1366, 768, 125, Taskbar::bottom, false},
        {"1280x720 at 100 %", 1280, 720, 100, Taskbar::bottom, false},
        {"2560x1440 at 150 %", 2560, 1440, 150},
        {"1920x1080 at 100 %, taskbar on the left", 1920, 1080, 100, Taskbar::left},
        {"1366x768 at 125 %, taskbar on the left", 1366, 768, 125, Taskbar::left, false},
    };
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.name);
        const PixelRect work = s.work_area();
        const FrameInsets frame = s.frame();
        const WindowPlacement placed = place_window(work, s.dpi(), kPageWidth, kPageHeight, frame);
        const PixelRect& w = placed.window;

        EXPECT_GE(w.left, work.left);
        EXPECT_GE(w.top, work.top);
        EXPECT_LE(w.right, work.right);
        EXPECT_LE(w.bottom, work.bottom);

        const int client_width = w.width() - frame.left - frame.right;
        const int client_height = w.height() - frame.top - frame.bottom;
        const double scale = s.dpi() / 96.0 * placed.zoom;
        // The page's viewport, in its own pixels, is at least the page: no scroll bar.
        EXPECT_GE(client_width / scale, kPageWidth - 1e-6);
        EXPECT_GE(client_height / scale, kPageHeight - 1e-6);
        // ... and no more than a pixel over it: the shape is the page's.
        EXPECT_LT(client_width / scale, kPageWidth + 1.0 / scale + 1e-6);
        EXPECT_LT(client_height / scale, kPageHeight + 1.0 / scale + 1e-6);

        if (s.fits) {
            EXPECT_EQ(placed.zoom, 1.0);
            EXPECT_EQ(client_width, kPageWidth * s.percent / 100);
            EXPECT_EQ(client_height, kPageHeight * s.percent / 100);
            EXPECT_LE(std::abs((w.left - work.left) - (work.right - w.right)), 1);
            EXPECT_LE(std::abs((w.top - work.top) - (work.bottom - w.bottom)), 1);
        } else {
            EXPECT_LT(placed.zoom, 1.0);
            // Drawn no smaller than needed: the window fills the work area's tighter side.
            EXPECT_GE(std::max(w.width() * 1.0 / work.width(), w.height() * 1.0 / work.height()), 0.995);
        }
    }
}
