#include "content_policy.hpp"

#include "config.hpp"
#include "url_rules.hpp"

namespace lunvar::config {

std::string content_security_policy() {
    std::string csp;
    csp += "default-src 'self'; ";
    csp += "connect-src 'self' " + origin_of(file_server_base_url()) + "; ";
    // The local asset scheme in both forms the shells use, plus inline data images.
    csp += "img-src 'self' asset: http://asset.localhost data:; ";
    csp += "style-src 'self' 'unsafe-inline' " + origin_of(font_css_origin()) + "; ";
    csp += "font-src " + origin_of(font_file_origin());
    return csp;
}

}  // namespace lunvar::config
