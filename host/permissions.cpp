/*
 * Answers two separate questions about a page's request: whether a named operation is on a fixed
 * list, and whether an address starts with an accepted scheme. The list is a compile-time array,
 * so there is no state to set up, no order of calls and nothing to lock. A call name loses its
 * "plugin:" prefix and is then looked up by binary search, which ties the result to the order of
 * the array. The address check does not consult the list, so a caller that needs both answers has
 * to ask for both.
 */
#include "permissions.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "text/text.hpp"

namespace lunvar::permissions {

namespace {

// Kept sorted so that lookups can bisect.
constexpr auto kGranted = std::to_array<std::string_view>({
    "app|bundle_type",
    "app|identifier",
    "app|register_listener",
    "app|remove_listener",
    "app|shell_version",
    "app|supports_multiple_windows",
    "app|version",
    "dialog|message",
    "dialog|open",
    "dialog|save",
    "event|emit",
    "event|emit_to",
    "event|listen",
    "event|unlisten",
    "image|from_bytes",
    "image|from_path",
    "image|new",
    "image|rgba",
    "image|size",
    "menu|append",
    "menu|create_default",
    "menu|insert",
    "menu|is_checked",
    "menu|is_enabled",
    "menu|items",
    "menu|popup",
    "menu|prepend",
    "menu|remove",
    "menu|remove_at",
    "menu|set_accelerator",
    "menu|set_as_app_menu",
    "menu|set_as_help_menu_for_nsapp",
    "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp",
    "menu|set_checked",
    "menu|set_enabled",
    "menu|set_icon",
    "menu|set_text",
    "menu|text",
    "notification|batch",
    "notification|cancel",
    "notification|check_permissions",
    "notification|create_channel",
    "notification|delete_channel",
    "notification|get_active",
    "notification|get_pending",
    "notification|is_permission_granted",
    "notification|list_channels",
    "notification|notify",
    "notification|permission_state",
    "notification|register_action_types",
    "notification|register_listener",
    "notification|remove_active",
    "notification|request_permission",
    "notification|show",
    "opener|open_url",
    "opener|reveal_item_in_dir",
    "path|basename",
    "path|dirname",
    "path|extname",
    "path|is_absolute",
    "path|join",
    "path|normalize",
    "path|resolve",
    "path|resolve_directory",
    "process|restart",
    "resources|close",
    "tray|get_by_id",
    "tray|remove_by_id",
    "tray|set_icon",
    "tray|set_icon_as_template",
    "tray|set_icon_with_as_template",
    "tray|set_menu",
    "tray|set_show_menu_on_left_click",
    "tray|set_temp_dir_path",
    "tray|set_title",
    "tray|set_tooltip",
    "tray|set_visible",
    "updater|check",
    "updater|download",
    "updater|download_and_install",
    "updater|install",
    "webview|get_all_webviews",
    "webview|internal_toggle_devtools",
    "webview|webview_position",
    "webview|webview_size",
    "window|activity_name",
    "window|available_monitors",
    "window|current_monitor",
    "window|cursor_position",
    "window|get_all_windows",
    "window|inner_position",
    "window|inner_size",
    "window|internal_toggle_maximize",
    "window|is_always_on_top",
    "window|is_closable",
    "window|is_decorated",
    "window|is_enabled",
    "window|is_focused",
    "window|is_fullscreen",
    "window|is_maximizable",
    "window|is_maximized",
    "window|is_minimizable",
    "window|is_minimized",
    "window|is_resizable",
    "window|is_visible",
    "window|monitor_from_point",
    "window|outer_position",
    "window|outer_size",
    "window|primary_monitor",
    "window|scale_factor",
    "window|scene_identifier",
    "window|theme",
    "window|title",
});

// A binary search over unsorted entries could miss one that is present, so a misplaced line stops
// the build here instead of refusing a call at run time. The order is by character code, where "|"
// comes after letters and "_": "a_b|x" would go before "a|x".
static_assert(std::ranges::is_sorted(kGranted));

}  // namespace

std::span<const std::string_view> granted() { return kGranted; }

// The match is exact and case-sensitive: "plugin:app|version" is looked up as "app|version" and
// found, while "app|version" without the prefix is refused, as is a bare "plugin:", which leaves
// an empty name.
bool is_granted(std::string_view name) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!name.starts_with(kPrefix)) return false;
    return std::ranges::binary_search(kGranted, name.substr(kPrefix.size()));
}

bool is_openable_url(std::string_view url) {
    // Scheme names compare without regard to case, as URL parsers do.
    const std::string head = text::ascii_lower(url.substr(0, std::string_view("https://").size()));
    return head.starts_with("mailto:") || head.starts_with("tel:") || head.starts_with("http://") ||
           head.starts_with("https://");
}

}  // namespace lunvar::permissions
