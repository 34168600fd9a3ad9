// The permission set of the main window: which shell service operations the page may call.
// The eight host commands are not subject to it.
#pragma once

#include <span>
#include <string_view>

namespace lunvar::permissions {

// Every granted operation as "service|operation".
std::span<const std::string_view> granted();

// Whether "plugin:{service}|{operation}" may be called; `name` is the call's full name.
bool is_granted(std::string_view name);

// The opener's further limit: only these address forms go to the system's handler.
bool is_openable_url(std::string_view url);

}  // namespace lunvar::permissions
