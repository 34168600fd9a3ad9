// The little COM the WebView2 shell needs, written for MinGW, which has neither WRL nor wil:
// an owning interface pointer and completion/event handlers made from lambdas.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace lunvar::shell::com {

// Holds one reference to a COM object and releases it when it goes.
template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(const Ptr& other) : m_raw(other.m_raw) {
        if (m_raw) m_raw->AddRef();
    }
    Ptr(Ptr&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}
    Ptr& operator=(Ptr other) noexcept {
        std::swap(m_raw, other.m_raw);
        return *this;
    }
    ~Ptr() { reset(); }

    // Takes over a reference the caller already owns (a new object, an out-parameter).
    static Ptr adopt(T* raw) {
        Ptr p;
        p.m_raw = raw;
        return p;
    }
    // Adds a reference of its own to an object lent by a callback.
    static Ptr share(T* raw) {
        if (raw) raw->AddRef();
        return adopt(raw);
    }

    void reset() {
        if (m_raw) std::exchange(m_raw, nullptr)->Release();
    }
    // For out-parameters: drops what was held and hands the slot to the callee.
    T** put() {
        reset();
        return &m_raw;
    }
    // Another interface of the same object, or empty when it has none.
    template <class U>
    Ptr<U> query(const IID& iid) const {
        Ptr<U> out;
        if (m_raw) m_raw->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

    T* get() const { return m_raw; }
    T* operator->() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }

private:
    T* m_raw = nullptr;
};

// A handler object for one of the SDK's single-method callback interfaces, calling a
// std::function with the method's arguments. Reference counted like any COM object.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : m_iid(iid), m_fn(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_fn ? m_fn(args...) : S_OK; }

private:
    ~Handler() = default;
    const IID& m_iid;
    std::function<HRESULT(Args...)> m_fn;
    std::atomic<ULONG> m_refs{1};
};

namespace detail {
template <class Method>
struct InvokeOf;
template <class C, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
    template <class Interface>
    using HandlerType = Handler<Interface, Args...>;
};
}  // namespace detail

// make_handler<ICoreWebView2XxxHandler>(IID_ICoreWebView2XxxHandler, lambda): the argument
// list is read off the interface's Invoke, so the lambda only has to match it.
template <class Interface, class Fn>
Ptr<Interface> make_handler(const IID& iid, Fn&& fn) {
    using HandlerType = typename detail::InvokeOf<decltype(&Interface::Invoke)>::template HandlerType<Interface>;
    return Ptr<Interface>::adopt(new HandlerType(iid, std::forward<Fn>(fn)));
}

// Frees a string the SDK allocated with CoTaskMemAlloc.
struct CoTaskString {
    LPWSTR text = nullptr;
    ~CoTaskString() { ::CoTaskMemFree(text); }
    LPWSTR* put() { return &text; }
};

}  // namespace lunvar::shell::com
