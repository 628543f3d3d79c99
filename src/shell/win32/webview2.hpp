#pragma once
// The official WebView2 SDK header, and what MinGW-w64 lacks to use it without WRL: an owning
// pointer and event handlers written as one small template.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "platform/win_text.hpp"

namespace qs::shell::win {

// Holds one reference.
template <class T>
class Com {
  public:
    Com() = default;
    Com(const Com& other) : p_(other.p_) {
        if (p_ != nullptr) p_->AddRef();
    }
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() { reset(); }

    // Takes over a reference the caller already owns.
    static Com adopt(T* p) {
        Com c;
        c.p_ = p;
        return c;
    }
    // Adds a reference of its own.
    static Com share(T* p) {
        if (p != nullptr) p->AddRef();
        return adopt(p);
    }
    void reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Another interface of the same object, or nothing.
    template <class U>
    Com<U> as(const IID& iid) const {
        Com<U> out;
        if (p_ != nullptr) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

  private:
    T* p_ = nullptr;
};

// A string the runtime allocated, as UTF-8; the memory is freed.
inline std::string take_string(LPWSTR text) {
    if (text == nullptr) return {};
    std::string out = platform::win::narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

// A string for the runtime to own (it frees it with CoTaskMemFree).
inline LPWSTR give_string(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    return out;
}

template <class I, class Method>
class Handler;

// Every WebView2 handler interface has one method, Invoke; the callable gets its arguments. An
// exception must not cross into the runtime: it becomes E_FAIL.
template <class I, class C, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE C::*)(A...)> final : public I {
  public:
    Handler(const IID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
        try {
            return fn_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

  private:
    std::atomic<ULONG> refs_{1};
    const IID& iid_;
    std::function<HRESULT(A...)> fn_;
};

// A new handler object for the runtime, holding its first reference.
template <class I, class F>
Com<I> handler(const IID& iid, F&& fn) {
    return Com<I>::adopt(new Handler<I, decltype(&I::Invoke)>(iid, std::forward<F>(fn)));
}

}  // namespace qs::shell::win
