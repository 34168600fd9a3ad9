// A stand-in for the WebView2 runtime, for tests only. Built as WebView2Loader.dll with the
// loader's two entry points, it hands the shell scripted environment, controller and web view
// objects (the SDK header's interfaces, only the methods the shell uses), plays a page's part
// from a scenario named by LUNVAR_STANDIN and writes what the shell did as JSON lines to
// LUNVAR_STANDIN_LOG. It proves our adapter, not the runtime; but it is as strict as the
// runtime's documentation where a forgiving stand-in would hide a fault: calls from another
// thread are refused, start-up scripts complete later than their call and reach only documents
// created after that, a message loop pumped inside one of its handlers is recorded, a dead
// page's script never completes, and a browser process that exits leaves only closed objects.
#include <windows.h>
// windows.h first: the SDK header builds on its types.
#include <shellapi.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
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

// Read from the process's own environment block, which a successor started by the shell
// inherits with whatever this process set in it.
std::string env(const char* name) {
    wchar_t value[2048];
    const DWORD size = ::GetEnvironmentVariableW(widen(name).c_str(), value, 2048);
    return size == 0 || size >= 2048 ? std::string() : narrow(std::wstring_view(value, size));
}

void log(const Json& line) {
    static FILE* out = [] {
        const std::string path = env("LUNVAR_STANDIN_LOG");
        return path.empty() ? stderr : std::fopen(path.c_str(), "a");
    }();
    std::fprintf(out, "%s\n", line.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(out);
}

// Milliseconds of wall-clock time, comparable between processes.
unsigned long long now_ms() {
    FILETIME ft{};
    ::GetSystemTimeAsFileTime(&ft);
    return ((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000;
}

// ---- The runtime's rules -----------------------------------------------------------------

DWORD g_ui_thread = 0;       // the thread that created the environment
int g_handler_depth = 0;     // the shell's handlers running now (event and completion)
const char* g_handler = "";  // the outermost of them
int g_nested_reported = 0;

void nested_loop(const char* how) {
    // A few lines say enough; a modal dialog would otherwise write one per tick.
    if (g_nested_reported++ < 3) log({{"nested_loop", how}, {"handler", g_handler}});
}

// Calls into the runtime are made on the environment's thread; the runtime refuses others.
HRESULT check_call(const char* method, bool closed = false) {
    if (::GetCurrentThreadId() != g_ui_thread) {
        log({{"wrong_thread", method}});
        return RPC_E_WRONG_THREAD;
    }
    if (closed) {
        log({{"closed_call", method}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
}
#define STANDIN_CHECK(...)                                                                          \
    if (const HRESULT checked = check_call(__func__ __VA_OPT__(, ) __VA_ARGS__); FAILED(checked)) { \
        return checked;                                                                             \
    }

// Runs one of the shell's handlers as the runtime does: serially, with the handler on the stack.
template <class Handler, class... Args>
HRESULT fire(const char* what, Handler* handler, Args... args) {
    if (handler == nullptr) return S_OK;
    if (g_handler_depth++ == 0) g_handler = what;
    const HRESULT result = handler->Invoke(args...);
    --g_handler_depth;
    return result;
}

// Every message the shell takes from the queue passes here; inside a handler it is the
// nested loop the runtime does not support.
LRESULT CALLBACK on_get_message(int code, WPARAM wparam, LPARAM lparam) {
    if (code >= 0 && g_handler_depth > 0) nested_loop("a message was taken from the queue");
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

HRESULT not_implemented(const char* method) {
    if (::GetCurrentThreadId() != g_ui_thread) {
        log({{"wrong_thread", method}});
        return RPC_E_WRONG_THREAD;
    }
    log({{"not_implemented", method}});
    return E_NOTIMPL;
}

namespace {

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

// ---- The dialogs the shell shows ----------------------------------------------------------

struct Dialog {
    HWND window = nullptr;
    std::string title;
    std::vector<std::string> texts;  // the texts of its controls, buttons included
};

// The dialog window (task dialog or message box) open on the environment's thread, if any.
Dialog open_dialog() {
    Dialog found;
    ::EnumThreadWindows(
        g_ui_thread,
        [](HWND window, LPARAM out) -> BOOL {
            wchar_t cls[64] = {};
            ::GetClassNameW(window, cls, 64);
            if (std::wstring_view(cls) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
            reinterpret_cast<Dialog*>(out)->window = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr) return found;
    wchar_t text[2048] = {};
    ::GetWindowTextW(found.window, text, 2048);
    found.title = narrow(text);
    ::EnumChildWindows(
        found.window,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t text[2048] = {};
            if (::GetWindowTextW(child, text, 2048) > 0) reinterpret_cast<Dialog*>(out)->texts.push_back(narrow(text));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Presses the open dialog's button labelled `label` (a "&" in the label ignored), or its first
// button when it has none of that label. False when no dialog is open.
bool press(const std::string& label) {
    const Dialog dialog = open_dialog();
    if (dialog.window == nullptr) return false;
    struct Search {
        std::wstring label;
        HWND exact = nullptr;
        HWND first = nullptr;
    } search{widen(label)};
    ::EnumChildWindows(
        dialog.window,
        [](HWND child, LPARAM out) -> BOOL {
            auto* s = reinterpret_cast<Search*>(out);
            wchar_t cls[64] = {};
            ::GetClassNameW(child, cls, 64);
            if (::lstrcmpiW(cls, L"Button") != 0) return TRUE;
            wchar_t text[256] = {};
            ::GetWindowTextW(child, text, 256);
            std::wstring plain;
            for (const wchar_t* c = text; *c; ++c) {
                if (*c != L'&') plain += *c;
            }
            if (!s->first) s->first = child;
            if (plain == s->label) s->exact = child;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    const HWND button = search.exact ? search.exact : search.first;
    const int id = button ? ::GetDlgCtrlID(button) : IDCANCEL;
    log({{"pressed", label}, {"dialog", dialog.title}, {"found", search.exact != nullptr}});
    ::PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return true;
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
        STANDIN_CHECK();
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
        STANDIN_CHECK();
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
        STANDIN_CHECK();
        m_request->AddRef();
        *request = m_request;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        STANDIN_CHECK();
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
        STANDIN_CHECK();
        *source = co_string(m_source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        STANDIN_CHECK();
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
        STANDIN_CHECK();
        *uri = co_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        STANDIN_CHECK();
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
        STANDIN_CHECK();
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
        STANDIN_CHECK();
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
        STANDIN_CHECK();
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

// A start-up script as the runtime holds it: it reaches documents only once it has completed.
struct StartupScript {
    std::string text;
    bool completed = false;
};

class Environment;

class WebView final : public Com<StubICoreWebView2> {
public:
    explicit WebView(Environment* environment) : Com({&IID_ICoreWebView2}), environment(environment) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        STANDIN_CHECK(closed);
        *settings = new Settings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        STANDIN_CHECK(closed);
        log({{"resource_filter", narrow(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        STANDIN_CHECK(closed);
        return resource_requested.set(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        STANDIN_CHECK(closed);
        return message_received.set(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        STANDIN_CHECK(closed);
        return navigation_starting.set(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        STANDIN_CHECK(closed);
        return new_window_requested.set(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        STANDIN_CHECK(closed);
        return process_failed.set(h, t);
    }

    // The page's process died: what it was running never completes.
    void drop_pending_scripts() {
        log({{"dropped", pending_scripts.size()}});
        for (auto* done : pending_scripts) done->Release();
        pending_scripts.clear();
    }

    Environment* environment;
    bool closed = false;
    std::vector<StartupScript> scripts;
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
        STANDIN_CHECK(m_view->closed);
        m_view->AddRef();
        *view = m_view;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override {
        STANDIN_CHECK(m_view->closed);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        STANDIN_CHECK(m_view->closed);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        STANDIN_CHECK(m_view->closed);
        log({{"bounds", {bounds.right - bounds.left, bounds.bottom - bounds.top}}});
        return S_OK;
    }
    // The runtime's range is 0.25 to 5.
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
        STANDIN_CHECK(m_view->closed);
        if (zoom < 0.25 || zoom > 5) return E_INVALIDARG;
        log({{"zoom", zoom}});
        return S_OK;
    }
    // Closing what is already closed is harmless.
    HRESULT STDMETHODCALLTYPE Close() override {
        STANDIN_CHECK();
        if (!m_view->closed) log({{"controller", "closed"}});
        m_view->closed = true;
        return S_OK;
    }

private:
    WebView* m_view;
};

class Environment final : public Com<StubICoreWebView2Environment> {
public:
    explicit Environment(int number) : Com({&IID_ICoreWebView2Environment}), number(number) {}
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        STANDIN_CHECK(closed);
        *response = new Response(content, status, reason, headers);
        return S_OK;
    }
    int number;
    bool closed = false;
    WebView* view = nullptr;
};

// ---- The scenario: the runtime's posted work, then one step per timer tick ----------------

constexpr std::wstring_view kApp = L"https://launcher.lunvar";
constexpr int kStepTicks = 1000;  // how long a step may wait (10 s or more) before the scenario gives up

struct Step {
    std::function<bool()> run;  // false: try again next tick
    std::string what;
    int ticks_left = kStepTicks;
};

std::string g_scenario;
std::deque<std::function<void()>> g_runtime;  // completions and page loads the runtime posted
std::deque<Step> g_steps;
int g_tick_depth = 0;
bool g_hold_batches = false;  // the page is too busy to run the batches it was given
HWND g_window = nullptr;
Environment* g_environment = nullptr;
int g_environments = 0;
// The document the view shows now: its number, the secret its bridge script carries (empty
// without one), and where its answers begin in the view's record.
int g_documents = 0;
std::string g_secret;
std::size_t g_document_start = 0;

void post_runtime(std::function<void()> work) { g_runtime.push_back(std::move(work)); }

WebView* view() { return g_environment ? g_environment->view : nullptr; }

void close_window() {
    log({{"closing", true}});
    ::PostMessageW(g_window, WM_CLOSE, 0, 0);
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    if (g_handler_depth > 0) {
        // A timer dispatched while a handler runs: the shell pumps a loop inside it. Close the
        // dialog that holds it, so that the run ends and says so.
        nested_loop("a timer ran while a handler was on the stack");
        press("");
        return;
    }
    if (g_tick_depth > 0) return;
    ++g_tick_depth;
    std::deque<std::function<void()>> due;
    due.swap(g_runtime);
    for (auto& work : due) work();
    // The page takes one batch per tick, as a busy page would.
    if (WebView* v = view(); v && !v->closed && !g_hold_batches && !v->pending_scripts.empty()) {
        auto* done = v->pending_scripts.front();
        v->pending_scripts.pop_front();
        fire("ExecuteScript completed", done, S_OK, L"null");
        done->Release();
    }
    if (!g_steps.empty()) {
        Step& step = g_steps.front();
        if (step.run()) {
            g_steps.pop_front();
        } else if (--step.ticks_left == 0) {
            log({{"timeout", step.what}});
            g_steps.clear();
            if (g_window) close_window();
        }
    }
    --g_tick_depth;
}

void later(std::function<bool()> step, std::string what, int ticks = kStepTicks) {
    g_steps.push_back({std::move(step), std::move(what), ticks});
}
void later_once(std::function<void()> step) {
    later(
        [step = std::move(step)] {
            step();
            return true;
        },
        "");
}

bool navigation(const std::wstring& uri, bool user) {
    auto* args = new NavigationArgs(uri, user);
    fire("NavigationStarting", view()->navigation_starting.handler, view(), args);
    log({{"navigation", narrow(uri)}, {"user", user}, {"cancelled", args->cancelled}});
    const bool cancelled = args->cancelled;
    args->Release();
    return !cancelled;
}

void resource(const std::wstring& uri) {
    auto* args = new ResourceArgs(uri);
    fire("WebResourceRequested", view()->resource_requested.handler, view(), args);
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

// A new document in `target`: it gets the start-up scripts that had completed when the
// navigation began, is served, and takes its secret from the bridge script if it got one.
void load_document(WebView* target, std::wstring uri, std::vector<std::string> scripts) {
    if (target != view() || target->closed) return;
    if (!navigation(uri, false)) return;
    ++g_documents;
    g_document_start = target->delivered.size();
    g_secret.clear();
    Json guards = Json::array();
    for (const auto& script : scripts) {
        static const std::regex kSecret("const secret = \"([0-9a-f]{32})\"");
        std::smatch found;
        if (std::regex_search(script, found, kSecret)) g_secret = found[1];
        guards.push_back(
            script.starts_with("if (window.top === window && location.origin === \"https://launcher.lunvar\")"));
    }
    log({{"document", g_documents},
         {"environment", g_environment->number},
         {"scripts", scripts.size()},
         {"guarded", guards},
         {"secret_found", !g_secret.empty()}});
    resource(uri);
    resource(std::wstring(kApp) + L"/assets/no-such-file.js?v=1");
}

void message(const std::wstring& source, const std::string& text) {
    auto* args = new MessageArgs(source, widen(text));
    fire("WebMessageReceived", view()->message_received.handler, view(), args);
    args->Release();
}

// A call as the injected bridge script writes it: the secret and the id first. A document
// without the bridge script cannot call at all.
void call(long long id, const std::string& name, const Json& args, std::wstring_view source = L"/index.html",
          std::string secret = "-") {
    if (secret == "-") {
        if (g_secret.empty()) {
            log({{"no_bridge", name}});
            return;
        }
        secret = g_secret;
    }
    Json body = Json::object();
    if (!secret.empty()) body["secret"] = secret;
    body["id"] = id;
    body["name"] = name;
    body["args"] = args;
    message(std::wstring(kApp) + std::wstring(source), body.dump());
}

// Whether the current document has been given the answer to its call `id`.
bool answered(long long id) {
    WebView* v = view();
    if (!v) return false;
    for (std::size_t i = g_document_start; i < v->delivered.size(); ++i) {
        const Json& entry = v->delivered[i];
        if (entry[0].is_string() && entry[1] == id) return true;
    }
    return false;
}

void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto* failed = new FailedArgs(kind);
    fire("ProcessFailed", view()->process_failed.handler, view(), failed);
    failed->Release();
}

// The page's process dies: the batch it was running never completes, and the shell hears of it.
void render_process_dies() {
    view()->drop_pending_scripts();
    log({{"render_process", "exited"}});
    process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
}

// The browser process exits: the shell hears of it, then the view is closed for good, as are
// its environment and controller; only new ones show a page again.
void browser_process_exits() {
    log({{"browser_process", "exited"}});
    process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    view()->drop_pending_scripts();
    view()->closed = true;
    g_environment->closed = true;
    g_secret.clear();
}

void wait_for_document(int number) {
    later([number] { return g_documents >= number; }, "document " + std::to_string(number));
}

void wait_for_dialog() {
    later(
        [] {
            const Dialog dialog = open_dialog();
            if (!dialog.window) return false;
            log({{"dialog", dialog.title}, {"texts", dialog.texts}});
            return true;
        },
        "a dialog on screen");
}

Json download_args() {
    return {{"url", env("LUNVAR_STANDIN_HANG_URL")},
            {"destPath", env("LUNVAR_STANDIN_DEST")},
            {"expectedSha256", std::string(64, 'a')}};
}

void page_scenario() {
    wait_for_document(1);
    later_once([] {
        call(1, "plugin:app|version", Json::object());
        call(2, "plugin:app|version", Json::object(), L"", "");  // no secret
        message(L"https://evil.example/index.html",
                Json{{"secret", g_secret}, {"id", 3}, {"name", "plugin:app|version"}}.dump());
        message(std::wstring(kApp) + L"/index.html",
                "{\"secret\":\"" + g_secret + "\",\"id\":4,\"name\":\"x\",\"args\":{\"p\":\"\\ud800\"}}");
        call(5, "plugin:event|listen", {{"event", "standin"}, {"handler", 11}});
    });
    later([] { return answered(5); }, "the listener's registration");
    later_once([] {
        for (int i = 0; i < 3; ++i) call(6 + i, "plugin:event|emit", {{"event", "standin"}, {"payload", i}});
    });
    later([] { return answered(8); }, "three events and their answers");
    later_once([] {
        navigation(L"https://news.lunvar.example/post", true);
        navigation(L"https://elsewhere.example/", false);
        auto* args = new NewWindowArgs(L"https://news.lunvar.example/new", true);
        fire("NewWindowRequested", view()->new_window_requested.handler, view(), args);
        log({{"new_window", "https://news.lunvar.example/new"}, {"handled", args->handled}});
        args->Release();
    });
    later([] { return view()->pending_scripts.empty(); }, "the page idle");
    later_once([] {
        // The page is busy when its process dies: the batch it was given never completes.
        g_hold_batches = true;
        call(9, "plugin:app|version", Json::object());
    });
    later([] { return answered(9); }, "a batch in flight");
    later_once([] {
        g_hold_batches = false;
        render_process_dies();
    });
    wait_for_document(2);
    // The new page counts its calls from 1 again; the old page's listener is gone.
    later_once([] { call(1, "plugin:event|emit", {{"event", "standin"}, {"payload", "after reload"}}); });
    later([] { return answered(1); }, "the reloaded page's answer");
    later_once(close_window);
}

void close_during_download_scenario() {
    wait_for_document(1);
    later_once([] {
        call(1, "download_game_update", download_args());
        call(2, "plugin:app|version", Json::object());
    });
    later([] { return answered(2); }, "an answer beside the download");
    later_once(close_window);
}

// The kill confirmation: the dialog is on screen while the page's calls and events go on, and
// the call is answered with the button pressed.
void kill_dialog_scenario() {
    wait_for_document(1);
    later_once([] { call(1, "plugin:event|listen", {{"event", "standin"}, {"handler", 11}}); });
    later([] { return answered(1); }, "the listener's registration");
    later_once([] {
        call(2, "plugin:dialog|message",
             {{"message", "O jogo está aberto. Deseja fechá-lo?"},
              {"title", "Lunvar Launcher"},
              {"kind", "warning"},
              {"buttons", "YesNo"}});
        log({{"dialog_call", "returned"}});
    });
    wait_for_dialog();
    later_once([] { call(3, "plugin:event|emit", {{"event", "standin"}, {"payload", "while the dialog is open"}}); });
    later(
        [] {
            if (!answered(3)) return false;
            log({{"answered_while_open", open_dialog().window != nullptr}});
            return true;
        },
        "an answer while the dialog is open");
    later([] { return press("Sim"); }, "pressing Sim");
    later([] { return answered(2); }, "the dialog's answer");
    later_once(close_window);
}

// The browser process exits mid-download: the page starts over in a new view, its listeners
// gone, and asks for the same download again.
void browser_exits_scenario() {
    wait_for_document(1);
    later_once([] {
        call(1, "download_game_update", download_args());
        call(2, "plugin:event|listen", {{"event", "standin"}, {"handler", 11}});
    });
    later([] { return answered(2); }, "the listener's registration");
    later_once(browser_process_exits);
    wait_for_document(2);
    later_once([] {
        call(1, "download_game_update", download_args());
        call(2, "plugin:event|emit", {{"event", "standin"}, {"payload", "after the browser exited"}});
    });
    later([] { return answered(2); }, "the new view's answer");
    later_once(close_window);
}

// The browser process exits again as soon as the new view shows the page.
void browser_exits_twice_scenario() {
    wait_for_document(1);
    later_once(browser_process_exits);
    wait_for_document(2);
    later_once(browser_process_exits);
    wait_for_dialog();
    later([] { return press("OK"); }, "pressing OK");
}

// The page's process dies once: the page loads again and answers.
void render_exits_scenario() {
    wait_for_document(1);
    later_once(render_process_dies);
    wait_for_document(2);
    later_once([] { call(1, "plugin:app|version", Json::object()); });
    later([] { return answered(1); }, "the reloaded page's answer");
    later_once(close_window);
}

// Every new page process dies as soon as its document loads, as when a security program blocks
// it: the shell is to stop reloading and say so, not flash a blank window for ever.
void render_exits_repeatedly_scenario() {
    later(
        [] {
            static int killed = 0;
            if (open_dialog().window) return true;
            if (g_documents > killed && view() && !view()->closed) {
                killed = g_documents;
                render_process_dies();
            }
            return false;
        },
        "a page process that dies after every load");
    wait_for_dialog();
    later([] { return press("OK"); }, "pressing OK");
}

// The page stops answering and stays so, reloaded or not: the runtime reports it every second
// (every few seconds on Windows) until the shell acts.
void render_unresponsive_scenario() {
    wait_for_document(1);
    later(
        [] {
            static unsigned long long next = 0;
            if (open_dialog().window) return true;
            if (now_ms() >= next && view() && !view()->closed) {
                next = now_ms() + 1000;
                log({{"render_process", "unresponsive"}, {"document", g_documents}});
                process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
            }
            return false;
        },
        "a page that does not answer", 6000);
    wait_for_dialog();
    later([] { return press("OK"); }, "pressing OK");
}

// A view made at last, after its controller's creation was refused (busy or invalid state).
void controller_refused_scenario() {
    wait_for_document(1);
    later_once([] { call(1, "plugin:app|version", Json::object()); });
    later([] { return answered(1); }, "the page's answer");
    later_once(close_window);
}

// Dialogs the shell shows on its own (a missing runtime, a start-up failure): seen and closed.
void dialog_scenario() {
    wait_for_dialog();
    later([] { return press("OK"); }, "pressing OK");
}

// The page restarts the launcher; the browser processes of this instance keep the user-data
// folder for a while after it ends, as they do on a player's machine.
void restart_scenario(const std::wstring& user_data) {
    wait_for_document(1);
    later_once([user_data] {
        const unsigned long long busy_ms = std::strtoull(env("LUNVAR_STANDIN_BUSY_MS").c_str(), nullptr, 10);
        std::ofstream(std::filesystem::path(user_data) / L"standin-busy-until") << now_ms() + busy_ms;
        ::SetEnvironmentVariableW(L"LUNVAR_STANDIN_INSTANCE", L"2");
        call(1, "plugin:process|restart", Json::object());
    });
    later([] { return false; }, "the restart");
}

void restarted_scenario() {
    wait_for_document(1);
    later_once([] { call(1, "plugin:app|version", Json::object()); });
    later([] { return answered(1); }, "the restarted launcher's answer");
    later_once(close_window);
}

void start_scenario(const std::wstring& user_data) {
    const std::string instance = env("LUNVAR_STANDIN_INSTANCE");
    log({{"instance", instance.empty() ? "1" : instance}, {"scenario", g_scenario}});
    if (g_scenario == "close-during-download") {
        close_during_download_scenario();
    } else if (g_scenario == "kill-dialog") {
        kill_dialog_scenario();
    } else if (g_scenario == "browser-exits") {
        browser_exits_scenario();
    } else if (g_scenario == "browser-exits-twice") {
        browser_exits_twice_scenario();
    } else if (g_scenario == "render-exits") {
        render_exits_scenario();
    } else if (g_scenario == "render-exits-repeatedly") {
        render_exits_repeatedly_scenario();
    } else if (g_scenario == "render-unresponsive") {
        render_unresponsive_scenario();
    } else if (g_scenario == "controller-busy" || g_scenario == "controller-invalid-state" ||
               g_scenario == "small-screen") {
        controller_refused_scenario();
    } else if (g_scenario == "runtime-missing" || g_scenario == "busy-forever" || g_scenario == "browser-fails" ||
               g_scenario == "controller-fails" || g_scenario == "script-fails") {
        dialog_scenario();
    } else if (g_scenario == "restart") {
        if (instance == "2") {
            restarted_scenario();
        } else {
            restart_scenario(user_data);
        }
    } else {
        page_scenario();
    }
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    STANDIN_CHECK(closed);
    ++navigations;
    log({{"navigate", narrow(uri)}, {"environment", environment->number}});
    // Only scripts that have completed by now reach the document this navigation makes.
    std::vector<std::string> ready;
    for (const auto& script : scripts) {
        if (script.completed) ready.push_back(script.text);
    }
    post_runtime([this, target = std::wstring(uri), ready] { load_document(this, target, ready); });
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    STANDIN_CHECK(closed);
    const std::size_t index = scripts.size();
    scripts.push_back({narrow(script)});
    if (done) done->AddRef();
    // The runtime completes it later, never within the call.
    post_runtime([this, index, done] {
        const bool fails = g_scenario == "script-fails" && index == 1;
        if (!fails && !closed) scripts[index].completed = true;
        log({{"script_completed", index}, {"result", fails ? "E_FAIL" : "S_OK"}});
        if (done) {
            const std::wstring id = std::to_wstring(index + 1);
            fire("AddScriptToExecuteOnDocumentCreated completed", done, fails ? E_FAIL : S_OK,
                 fails ? nullptr : id.c_str());
            done->Release();
        }
    });
    return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) {
    STANDIN_CHECK(closed);
    if (!pending_scripts.empty()) log({{"overlap", true}});
    const std::string text = narrow(script);
    const std::string head = "window.__lunvarDeliver && window.__lunvarDeliver(\"" + g_secret + "\",";
    if (!g_secret.empty() && text.starts_with(head) && text.ends_with(")")) {
        const Json batch = Json::parse(text.substr(head.size(), text.size() - head.size() - 1), nullptr, false);
        log({{"batch", batch}, {"document", g_documents}});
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
    STANDIN_CHECK(closed);
    g_window = parent;
    RECT client{};
    ::GetClientRect(parent, &client);
    log({{"window",
          {{"client", {client.right - client.left, client.bottom - client.top}}, {"dpi", ::GetDpiForWindow(parent)}}},
         {"environment", number}});
    view = new WebView(this);
    done->AddRef();
    static int attempts = 0;
    const int attempt = ++attempts;
    post_runtime([this, done, attempt] {
        // Refused while another instance's browser processes still hold the user-data folder
        // (the first three attempts), or because the environment's browser process has gone
        // (the first environment's only attempt: that environment is then closed).
        HRESULT refused = S_OK;
        if (g_scenario == "controller-busy" && attempt <= 3) refused = HRESULT_FROM_WIN32(ERROR_BUSY);
        if (g_scenario == "controller-invalid-state" && number == 1) {
            refused = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            closed = true;
        }
        if (FAILED(refused)) {
            log({{"controller_refused", static_cast<unsigned long>(refused)}, {"environment", number}});
            fire("CreateCoreWebView2Controller completed", done, refused,
                 static_cast<ICoreWebView2Controller*>(nullptr));
            done->Release();
            return;
        }
        if (g_scenario == "controller-fails") {
            // The runtime cannot make the view for this window (another fault than a missing runtime).
            fire("CreateCoreWebView2Controller completed", done, E_ACCESSDENIED,
                 static_cast<ICoreWebView2Controller*>(nullptr));
            done->Release();
            return;
        }
        auto* controller = new Controller(view);
        fire("CreateCoreWebView2Controller completed", done, S_OK, controller);
        controller->Release();
        done->Release();
    });
    return S_OK;
}

// Whether the user-data folder is still held by a previous instance's browser processes.
bool user_data_busy(const std::wstring& user_data) {
    const auto marker = std::filesystem::path(user_data) / L"standin-busy-until";
    unsigned long long until = 0;
    if (!(std::ifstream(marker) >> until)) return false;
    if (now_ms() < until) return true;
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    return false;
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
    const std::wstring folder = user_data ? user_data : L"";
    if (g_ui_thread == 0) {
        // The first call names the environment's thread, as the runtime's first call does.
        g_ui_thread = ::GetCurrentThreadId();
        g_scenario = env("LUNVAR_STANDIN");
        ::SetTimer(nullptr, 0, 10, &tick);
        ::SetWindowsHookExW(WH_GETMESSAGE, &on_get_message, nullptr, g_ui_thread);
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
        start_scenario(folder);
    } else if (const HRESULT checked = check_call("CreateCoreWebView2EnvironmentWithOptions"); FAILED(checked)) {
        return checked;
    }
    HRESULT result = S_OK;
    if (g_scenario == "browser-fails") {
        result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // the browser process cannot start
    } else if (g_scenario == "runtime-missing") {
        result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    } else if (g_scenario == "busy-forever" || user_data_busy(folder)) {
        result = HRESULT_FROM_WIN32(ERROR_BUSY);
    }
    log({{"environment", {{"user_data", narrow(folder)}, {"result", static_cast<unsigned long>(result)}}}});
    done->AddRef();
    post_runtime([done, result] {
        Environment* created = nullptr;
        if (SUCCEEDED(result)) {
            created = new Environment(++g_environments);
            g_environment = created;
        }
        fire("CreateCoreWebView2Environment completed", done, result, created);
        done->Release();
    });
    return S_OK;
}
