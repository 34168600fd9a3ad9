// The page's content security policy, built from the compiled-in server and font origins.
#pragma once

#include <string>

namespace lunvar::config {

// The page's content security policy, directives in their fixed order.
std::string content_security_policy();

}  // namespace lunvar::config
