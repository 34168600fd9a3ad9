// A stand-in for the WebView2 runtime, for tests only. Built as WebView2Loader.dll with the
// loader's two entry points, it hands the shell scripted environment, controller and web view
// objects (the SDK header's interfaces, only the methods the shell uses), plays a page's part
// from a scenario named by LUNVAR_STANDIN and writes what the shell did as JSON lines to
// LUNVAR_STANDIN_LOG. It proves our adapter, not the runtime.
#include <windows.h>
// windows.h first: the SDK header builds on its types.
#include <shellapi.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_stubs.hpp"

namespace standin {
namespace {

// Ordered, as the page writes its messages: the secret and the id come first.
using Json = nlohmann::ordered_json;

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

LPWSTR co_string(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
    return out;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void log(const Json& line) {
    static FILE* out = [] {
        const std::string path = env("LUNVAR_STANDIN_LOG");
        return path.empty() ? stderr : std::fopen(path.c_str(), "a");
    }();
    std::fprintf(out, "%s\n", line.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(out);
}

// Reference counting and QueryInterface for one stand-in object.
template <class Base>
class Com : public Base {
public:
    explicit Com(std::vector<const IID*> iids) : m_iids(std::move(iids)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID* iid : m_iids) known = known || IsEqualIID(riid, *iid);
        if (!known) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Base*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Com() = default;

private:
    std::atomic<ULONG> m_refs{1};
    std::vector<const IID*> m_iids;
};

// ---- What the shell asked of the system ---------------------------------------------------

// Every address the shell hands to the system's default handler, recorded instead of opened.
HINSTANCE WINAPI recording_shell_execute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR, INT) {
    log({{"shell_execute",
          {{"verb", verb ? narrow(verb) : ""},
           {"file", file ? narrow(file) : ""},
           {"parameters", parameters ? narrow(parameters) : ""}}}});
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
}

// Points the launcher's import of ShellExecuteW at the recorder.
void record_shell_execute() {
    auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (::lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), "shell32.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::string_view(reinterpret_cast<const char*>(by_name->Name)) != "ShellExecuteW") continue;
            DWORD old = 0;
            ::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&recording_shell_execute);
            ::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
        }
    }
}

// ---- The objects the shell talks to -----------------------------------------------------

class Settings final : public Com<StubICoreWebView2Settings3> {
public:
    Settings() : Com({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3}) {}
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("AreDevToolsEnabled", v); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("IsZoomControlEnabled", v); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("IsStatusBarEnabled", v); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
        return set("AreDefaultContextMenusEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
        return set("AreBrowserAcceleratorKeysEnabled", v);
    }

private:
    static HRESULT set(const char* name, BOOL value) {
        log({{"setting", name}, {"value", value != FALSE}});
        return S_OK;
    }
};

class Response final : public Com<StubICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
        : Com({&IID_ICoreWebView2WebResourceResponse}),
          status(status),
          reason(narrow(reason ? reason : L"")),
          headers(narrow(headers ? headers : L"")) {
        if (content) {
            STATSTG stat{};
            if (SUCCEEDED(content->Stat(&stat, STATFLAG_NONAME))) bytes = stat.cbSize.QuadPart;
        }
    }
    int status;
    std::string reason;
    std::string headers;
    unsigned long long bytes = 0;
};

class Request final : public Com<StubICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : Com({&IID_ICoreWebView2WebResourceRequest}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(m_uri);
        return S_OK;
    }

private:
    std::wstring m_uri;
};

class ResourceArgs final : public Com<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri)
        : Com({&IID_ICoreWebView2WebResourceRequestedEventArgs}), m_request(new Request(std::move(uri))) {}
    ~ResourceArgs() override {
        m_request->Release();
        if (response) response->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        m_request->AddRef();
        *request = m_request;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        value->AddRef();
        if (response) response->Release();
        response = static_cast<Response*>(value);
        return S_OK;
    }
    Response* response = nullptr;

private:
    Request* m_request;
};

class MessageArgs final : public Com<StubICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring text)
        : Com({&IID_ICoreWebView2WebMessageReceivedEventArgs}), m_source(std::move(source)), m_text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = co_string(m_source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = co_string(m_text);
        return S_OK;
    }

private:
    std::wstring m_source, m_text;
};

// The arguments of an event about an address: where to, and whether the user asked for it.
template <class Stub>
class AddressArgs : public Com<Stub> {
public:
    AddressArgs(const IID& iid, std::wstring uri, bool user) : Com<Stub>({&iid}), m_uri(std::move(uri)), m_user(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = m_user;
        return S_OK;
    }

private:
    std::wstring m_uri;
    bool m_user;
};

class NavigationArgs final : public AddressArgs<StubICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationArgs(std::wstring uri, bool user)
        : AddressArgs(IID_ICoreWebView2NavigationStartingEventArgs, std::move(uri), user) {}
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancelled = cancel != FALSE;
        return S_OK;
    }
    bool cancelled = false;
};

class NewWindowArgs final : public AddressArgs<StubICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::wstring uri, bool user)
        : AddressArgs(IID_ICoreWebView2NewWindowRequestedEventArgs, std::move(uri), user) {}
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    bool handled = false;
};

class FailedArgs final : public Com<StubICoreWebView2ProcessFailedEventArgs> {
public:
    explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Com({&IID_ICoreWebView2ProcessFailedEventArgs}), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

// Keeps one event handler of the shell.
template <class Handler>
struct Slot {
    Handler* handler = nullptr;
    HRESULT set(Handler* value, EventRegistrationToken* token) {
        if (value) value->AddRef();
        if (handler) handler->Release();
        handler = value;
        if (token) token->value = 1;
        return S_OK;
    }
};

class Environment;

class WebView final : public Com<StubICoreWebView2> {
public:
    explicit WebView(Environment* environment) : Com({&IID_ICoreWebView2}), environment(environment) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new Settings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        scripts.push_back(narrow(script));
        if (done) done->Invoke(S_OK, L"script");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        log({{"resource_filter", narrow(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return resource_requested.set(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return message_received.set(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return navigation_starting.set(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return new_window_requested.set(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        return process_failed.set(h, t);
    }

    Environment* environment;
    std::vector<std::string> scripts;
    Slot<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    Slot<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    Slot<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    Slot<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Slot<ICoreWebView2ProcessFailedEventHandler> process_failed;
    std::deque<ICoreWebView2ExecuteScriptCompletedHandler*> pending_scripts;
    std::vector<Json> delivered;
    int navigations = 0;
};

class Controller final : public Com<StubICoreWebView2Controller> {
public:
    explicit Controller(WebView* view) : Com({&IID_ICoreWebView2Controller}), m_view(view) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        m_view->AddRef();
        *view = m_view;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        log({{"bounds", {bounds.right - bounds.left, bounds.bottom - bounds.top}}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        log({{"controller", "closed"}});
        return S_OK;
    }

private:
    WebView* m_view;
};

class Environment final : public Com<StubICoreWebView2Environment> {
public:
    Environment() : Com({&IID_ICoreWebView2Environment}) {}
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        *response = new Response(content, status, reason, headers);
        return S_OK;
    }
    HWND window = nullptr;
    WebView* view = nullptr;
};

// ---- The scenario: steps run one per timer tick on the window thread ----------------------

constexpr std::wstring_view kApp = L"https://launcher.lunvar";
std::deque<std::function<bool()>> g_steps;  // a step returns false to be tried again next tick
std::string g_secret;
Environment* g_environment = nullptr;

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    WebView* view = g_environment ? g_environment->view : nullptr;
    // The page takes one batch per tick, as a busy page would.
    if (view && !view->pending_scripts.empty()) {
        auto* done = view->pending_scripts.front();
        view->pending_scripts.pop_front();
        done->Invoke(S_OK, L"null");
        done->Release();
    }
    if (!g_steps.empty() && g_steps.front()()) g_steps.pop_front();
}

void later(std::function<bool()> step) { g_steps.push_back(std::move(step)); }
void later_once(std::function<void()> step) {
    later([step = std::move(step)] {
        step();
        return true;
    });
}

void navigation(const std::wstring& uri, bool user) {
    auto* args = new NavigationArgs(uri, user);
    g_environment->view->navigation_starting.handler->Invoke(g_environment->view, args);
    log({{"navigation", narrow(uri)}, {"user", user}, {"cancelled", args->cancelled}});
    args->Release();
}

void resource(const std::wstring& uri) {
    auto* args = new ResourceArgs(uri);
    g_environment->view->resource_requested.handler->Invoke(g_environment->view, args);
    if (args->response) {
        log({{"resource", narrow(uri)},
             {"status", args->response->status},
             {"headers", args->response->headers},
             {"bytes", args->response->bytes}});
    } else {
        log({{"resource", narrow(uri)}, {"status", nullptr}});
    }
    args->Release();
}

void message(const std::wstring& source, const std::string& text) {
    auto* args = new MessageArgs(source, widen(text));
    g_environment->view->message_received.handler->Invoke(g_environment->view, args);
    args->Release();
}

// A call as the injected bridge script writes it: the secret and the id first.
void call(long long id, const std::string& name, const Json& args, std::wstring_view source = L"/index.html",
          const std::string& secret = g_secret) {
    Json body = Json::object();
    if (!secret.empty()) body["secret"] = secret;
    body["id"] = id;
    body["name"] = name;
    body["args"] = args;
    message(std::wstring(kApp) + std::wstring(source), body.dump());
}

bool answered(long long id) {
    for (const auto& entry : g_environment->view->delivered) {
        if (entry[0].is_string() && entry[1] == id) return true;
    }
    return false;
}

void close_window() {
    log({{"closing", true}});
    ::PostMessageW(g_environment->window, WM_CLOSE, 0, 0);
}

// The first document: served, scripted, and the secret taken from the bridge script.
void load_page() {
    later_once([] { navigation(std::wstring(kApp) + L"/index.html", false); });
    later_once([] {
        resource(std::wstring(kApp) + L"/index.html");
        resource(std::wstring(kApp) + L"/assets/no-such-file.js?v=1");
        std::smatch found;
        for (const auto& script : g_environment->view->scripts) {
            static const std::regex kSecret("const secret = \"([0-9a-f]{32})\"");
            if (std::regex_search(script, found, kSecret)) g_secret = found[1];
        }
        Json guards = Json::array();
        for (const auto& script : g_environment->view->scripts) {
            guards.push_back(
                script.starts_with("if (window.top === window && location.origin === \"https://launcher.lunvar\")"));
        }
        log({{"scripts", g_environment->view->scripts.size()},
             {"guarded", guards},
             {"secret_found", !g_secret.empty()}});
    });
}

void page_scenario() {
    load_page();
    later_once([] {
        call(1, "plugin:app|version", Json::object());
        call(2, "plugin:app|version", Json::object(), L"", "");  // no secret
        message(L"https://evil.example/index.html",
                Json{{"secret", g_secret}, {"id", 3}, {"name", "plugin:app|version"}}.dump());
        message(std::wstring(kApp) + L"/index.html",
                "{\"secret\":\"" + g_secret + "\",\"id\":4,\"name\":\"x\",\"args\":{\"p\":\"\\ud800\"}}");
        call(5, "plugin:event|listen", {{"event", "standin"}, {"handler", 11}});
    });
    later([] { return answered(5); });
    later_once([] {
        for (int i = 0; i < 3; ++i) call(6 + i, "plugin:event|emit", {{"event", "standin"}, {"payload", i}});
    });
    later([] { return answered(8); });
    later_once([] {
        navigation(L"https://news.lunvar.example/post", true);
        navigation(L"https://elsewhere.example/", false);
        auto* args = new NewWindowArgs(L"https://news.lunvar.example/new", true);
        g_environment->view->new_window_requested.handler->Invoke(g_environment->view, args);
        log({{"new_window", "https://news.lunvar.example/new"}, {"handled", args->handled}});
        args->Release();
        // The page's process dies: the shell loads the page again.
        auto* failed = new FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        g_environment->view->process_failed.handler->Invoke(g_environment->view, failed);
        failed->Release();
    });
    later([] { return g_environment->view->navigations >= 2; });
    later_once([] {
        navigation(std::wstring(kApp) + L"/index.html", false);
        // The new page counts its calls from 1 again; the old page's listener is gone.
        call(1, "plugin:event|emit", {{"event", "standin"}, {"payload", "after reload"}});
    });
    later([] { return g_environment->view->delivered.size() >= 1 && answered(1); });
    later_once(close_window);
}

void close_during_download_scenario() {
    load_page();
    later_once([] {
        call(1, "download_game_update",
             {{"url", env("LUNVAR_STANDIN_HANG_URL")},
              {"destPath", env("LUNVAR_STANDIN_DEST")},
              {"expectedSha256", std::string(64, 'a')}});
        call(2, "plugin:app|version", Json::object());
    });
    later([] { return answered(2); });
    later_once(close_window);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    ++navigations;
    log({{"navigate", narrow(uri)}});
    if (navigations == 1) {
        const std::string scenario = env("LUNVAR_STANDIN");
        if (scenario == "close-during-download") {
            close_during_download_scenario();
        } else {
            page_scenario();
        }
    }
    return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) {
    if (!pending_scripts.empty()) log({{"overlap", true}});
    const std::string text = narrow(script);
    const std::string head = "window.__lunvarDeliver && window.__lunvarDeliver(\"" + g_secret + "\",";
    if (text.starts_with(head) && text.ends_with(")")) {
        const Json batch = Json::parse(text.substr(head.size(), text.size() - head.size() - 1), nullptr, false);
        log({{"batch", batch}});
        for (const auto& entry : batch) delivered.push_back(entry);
    } else {
        log({{"script", text.substr(0, 200)}});
    }
    if (done) {
        done->AddRef();
        pending_scripts.push_back(done);
    }
    return S_OK;
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    window = parent;
    RECT client{};
    ::GetClientRect(parent, &client);
    log({{"window",
          {{"client", {client.right - client.left, client.bottom - client.top}}, {"dpi", ::GetDpiForWindow(parent)}}}});
    view = new WebView(this);
    done->AddRef();
    later_once([this, done] {
        auto* controller = new Controller(view);
        done->Invoke(S_OK, controller);
        controller->Release();
        done->Release();
    });
    return S_OK;
}

}  // namespace
}  // namespace standin

// ---- The loader's entry points ------------------------------------------------------------

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    standin::record_shell_execute();
    *version = standin::co_string(L"0.0.0.0 stand-in");
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE
CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    using namespace standin;
    log({{"environment", {{"user_data", user_data ? narrow(user_data) : ""}}}});
    ::SetTimer(nullptr, 0, 10, &tick);
    done->AddRef();
    if (env("LUNVAR_STANDIN") == "browser-fails") {
        // The browser process cannot start.
        later_once([done] {
            done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
            done->Release();
        });
        return S_OK;
    }
    later_once([done] {
        g_environment = new Environment();
        done->Invoke(S_OK, g_environment);
        done->Release();
    });
    return S_OK;
}
