/*
 * Gives each Win32 handle one owner. UniqueHandle closes its handle with Close when it is replaced
 * or destroyed, moves but never copies, and counts both the Invalid sentinel and nullptr as
 * holding nothing. ScreenDc does the same for the screen's device context.
 */
#pragma once

// Owners of the Win32 handles the backend creates: each is released exactly once.

#include <windows.h>

#include <utility>

namespace shell::win {

template <class Handle, auto Close, auto Invalid>
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    // Moving an object onto itself is harmless: release empties the handle first, so reset finds
    // nothing old to close.
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Handle(Invalid) && handle_ != nullptr; }
    // Hands the handle over without closing it; from then on the caller must close it.
    Handle release() { return std::exchange(handle_, Handle(Invalid)); }
    void reset(Handle handle = Handle(Invalid)) {
        Handle old = std::exchange(handle_, handle);
        if (old != Handle(Invalid) && old != nullptr)
            Close(old);
    }

  private:
    Handle handle_ = Handle(Invalid);
};

// Kernel objects (mutexes, processes, files).
using KernelHandle = UniqueHandle<HANDLE, CloseHandle, nullptr>;
using WindowHandle = UniqueHandle<HWND, DestroyWindow, nullptr>;
using IconHandle = UniqueHandle<HICON, DestroyIcon, nullptr>;
using MenuHandle = UniqueHandle<HMENU, DestroyMenu, nullptr>;
using LibraryHandle = UniqueHandle<HMODULE, FreeLibrary, nullptr>;
using BitmapHandle = UniqueHandle<HBITMAP, DeleteObject, nullptr>;

// A device context obtained with GetDC, given back with ReleaseDC.
class ScreenDc {
  public:
    // GetDC(nullptr) is the whole screen's context; it can be neither copied nor moved, so it is
    // released exactly once, by this object.
    ScreenDc() : dc_(GetDC(nullptr)) {}
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    ~ScreenDc() {
        if (dc_)
            ReleaseDC(nullptr, dc_);
    }
    HDC get() const { return dc_; }

  private:
    HDC dc_;
};

}  // namespace shell::win
