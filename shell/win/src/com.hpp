#pragma once

// COM plumbing for the engine's interfaces: an owning pointer and the small callback objects the
// engine calls back through. MinGW-w64 has no usable WRL, so these are our own.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <utility>

// COM interfaces have no virtual destructor by design: objects end through Release().
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace shell::win {

// Owns one reference to a COM object.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_)
            pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already holds (e.g. a fresh object).
    static ComPtr adopt(T* pointer) {
        ComPtr owned;
        owned.pointer_ = pointer;
        return owned;
    }
    // Adds a reference of its own.
    static ComPtr retain(T* pointer) {
        if (pointer)
            pointer->AddRef();
        return adopt(pointer);
    }

    void reset() {
        if (T* old = std::exchange(pointer_, nullptr))
            old->Release();
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &pointer_;
    }

    // QueryInterface by the interface's IID; empty when the object lacks it.
    template <class U>
    ComPtr<U> query(const IID& iid) const {
        ComPtr<U> other;
        if (pointer_)
            pointer_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

  private:
    T* pointer_ = nullptr;
};

// The reference counting every object we hand to the engine shares.
class RefCounted {
  protected:
    ULONG add_reference() { return ++references_; }
    template <class Self>
    ULONG release_reference(Self* self) {
        const ULONG left = --references_;
        if (left == 0)
            delete self;
        return left;
    }

  private:
    std::atomic<ULONG> references_{1};
};

template <class Method>
struct InvokeSignature;
template <class Interface, class... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
    // One engine callback interface (a single Invoke method) carried out by a function object.
    template <class Function>
    class Object final : public Interface, RefCounted {
      public:
        Object(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
            if (!out)
                return E_POINTER;
            if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
                *out = static_cast<Interface*>(this);
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return add_reference(); }
        ULONG STDMETHODCALLTYPE Release() override { return release_reference(this); }
        HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
            // Nothing may be thrown back into the engine.
            try {
                return function_(args...);
            } catch (...) {
                return E_FAIL;
            }
        }

      private:
        const IID& iid_;
        Function function_;
    };
};

// A new callback object of the engine interface `Interface`, whose Invoke calls `function`.
// Usage: make_handler<ICoreWebView2NavigationStartingEventHandler>(
//            IID_ICoreWebView2NavigationStartingEventHandler, [](auto* sender, auto* args) {...});
template <class Interface, class Function>
ComPtr<Interface> make_handler(const IID& iid, Function function) {
    using Signature = InvokeSignature<decltype(&Interface::Invoke)>;
    return ComPtr<Interface>::adopt(
        new typename Signature::template Object<Function>(iid, std::move(function)));
}

// A string the engine allocated with CoTaskMemAlloc.
class CoTaskString {
  public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(text_); }
    LPWSTR* put() {
        CoTaskMemFree(std::exchange(text_, nullptr));
        return &text_;
    }
    const wchar_t* get() const { return text_ ? text_ : L""; }
    bool empty() const { return !text_ || !*text_; }

  private:
    LPWSTR text_ = nullptr;
};

}  // namespace shell::win
