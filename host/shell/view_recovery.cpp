#include "shell/view_recovery.hpp"

#include <algorithm>
#include <cmath>

namespace lunvar::shell {

CreationVerdict creation_verdict(CreationStep step, std::int32_t result, RecoveryClock::time_point now,
                                 RecoveryClock::time_point busy_until, int fresh_environments) {
    if (result == kCreationBusy) return now < busy_until ? CreationVerdict::retry_step : CreationVerdict::give_up_busy;
    // A controller refused with this code belongs to an environment whose browser process has
    // gone; a new environment is the runtime's documented way on. Once: a second refusal of the
    // same kind is no passing state.
    if (step == CreationStep::controller && result == kCreationInvalidState && fresh_environments < 1) {
        return CreationVerdict::new_environment;
    }
    return CreationVerdict::give_up;
}

bool RecoveryBudget::spend(RecoveryClock::time_point now) {
    while (!m_spent.empty() && now - m_spent.front() >= m_within) m_spent.pop_front();
    if (static_cast<int>(m_spent.size()) >= m_most) return false;
    m_spent.push_back(now);
    return true;
}

HangWatch::Verdict HangWatch::report(RecoveryClock::time_point now) {
    if (!m_since || now - m_last > kHangSpellGap) m_since = now;
    m_last = now;
    if (now - *m_since < kHangWaitOut) return Verdict::wait;
    // The spell has lasted: a reload starts a new one, whatever comes of it.
    m_since.reset();
    return m_reloads.spend(now) ? Verdict::reload : Verdict::give_up;
}

WindowPlacement place_window(PixelRect work_area, int dpi, int logical_width, int logical_height, FrameInsets frame) {
    const double scale = dpi / 96.0;
    const double wanted_width = logical_width * scale;
    const double wanted_height = logical_height * scale;
    const int room_width = work_area.width() - frame.left - frame.right;
    const int room_height = work_area.height() - frame.top - frame.bottom;

    double zoom = 1.0;
    if (std::ceil(wanted_width) > room_width || std::ceil(wanted_height) > room_height) {
        zoom = std::min(room_width / wanted_width, room_height / wanted_height);
        // Rounded down to a thousandth, so that the client area, rounded up to whole pixels
        // below, still fits: rounding up keeps the page's viewport at least its logical size,
        // which is what keeps the scroll bar away.
        zoom = std::max(kSmallestZoom, std::floor(zoom * 1000.0) / 1000.0);
    }
    const int client_width = static_cast<int>(std::ceil(wanted_width * zoom - 1e-9));
    const int client_height = static_cast<int>(std::ceil(wanted_height * zoom - 1e-9));
    const int width = client_width + frame.left + frame.right;
    const int height = client_height + frame.top + frame.bottom;
    // Centred; a window larger than the work area even at the smallest zoom starts at its top
    // left, so the title bar stays where the player can take it.
    const int left = work_area.left + std::max(0, (work_area.width() - width) / 2);
    const int top = work_area.top + std::max(0, (work_area.height() - height) / 2);
    return {{left, top, left + width, top + height}, zoom};
}

}  // namespace lunvar::shell
