"""The facts the demo's nginx template (tools/demo/nginx.conf.in) takes from the launcher's own
sources, for the tests that fill it as scripts/demo does: the documents' folder (CMake's
LUNVAR_DOCUMENTS_PATH) and the page's origin in each web view (host/config.hpp)."""
import os
import re

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def template_facts():
    with open(os.path.join(REPO, "CMakeLists.txt"), encoding="utf-8") as f:
        documents = re.search(r'^set\(LUNVAR_DOCUMENTS_PATH "([^"]*)"\)', f.read(), re.M).group(1)
    with open(os.path.join(REPO, "host", "config.hpp"), encoding="utf-8") as f:
        config = f.read()

    def origin(name):
        return re.search(r'^inline constexpr std::string_view %s = "([^"]*)";' % name, config, re.M).group(1)

    return {"@DOCUMENTS_PATH@": documents, "@WEBVIEW2_PAGE_ORIGIN@": origin("kWebView2PageOrigin"),
            "@WEBKITGTK_PAGE_ORIGIN@": origin("kWebKitGtkPageOrigin")}
