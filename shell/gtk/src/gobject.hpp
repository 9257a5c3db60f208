#pragma once

// Ownership helpers for the GLib family: every GObject, GLib allocation and GError that the GTK
// backend touches is held by one of these, so no code path can forget an unref or a free.

#include <glib-object.h>

#include <string>
#include <utility>

#include "shell/error.hpp"

namespace shell::gtk {

// Holds one reference to a GObject. adopt() takes over a reference the caller already owns (a
// "transfer full" return value); retain() adds a reference of its own.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    static GObjectPtr retain(T* object) {
        if (object)
            g_object_ref(object);
        return GObjectPtr(object);
    }
    // For floating references (GtkWidget, GInitiallyUnowned): sinks and keeps the object.
    static GObjectPtr adopt_floating(T* object) {
        if (object)
            g_object_ref_sink(object);
        return GObjectPtr(object);
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_)
            g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (auto* object = std::exchange(object_, nullptr))
            g_object_unref(object);
    }
    T* get() const { return object_; }
    T* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// Any value freed with a plain function (g_free, g_variant_unref, g_bytes_unref...).
template <class T, void (*Free)(T*)>
class GPtr {
  public:
    GPtr() = default;
    explicit GPtr(T* value) : value_(value) {}
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    GPtr(GPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    GPtr& operator=(GPtr&& other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    ~GPtr() {
        if (value_)
            Free(value_);
    }
    T* get() const { return value_; }
    T* release() { return std::exchange(value_, nullptr); }
    explicit operator bool() const { return value_ != nullptr; }

  private:
    T* value_ = nullptr;
};

inline void free_chars(gchar* text) {
    g_free(text);
}
inline void free_strv(gchar** list) {
    g_strfreev(list);
}
using GCharsPtr = GPtr<gchar, free_chars>;
using GStrvPtr = GPtr<gchar*, free_strv>;
using GVariantPtr = GPtr<GVariant, g_variant_unref>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;

// The out-parameter of a GLib call that can fail: pass out() to the call, then read the error.
class GErrorHolder {
  public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() { g_clear_error(&error_); }

    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    const GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
    std::string message() const { return error_ ? error_->message : "unknown error"; }

    // The shell's error, the native message prefixed with what was being done.
    Error to_error(std::string_view doing) const {
        return Error(std::string(doing) + ": " + message());
    }

  private:
    GError* error_ = nullptr;
};

inline std::string to_string_or_empty(const char* text) {
    return text ? std::string(text) : std::string();
}

}  // namespace shell::gtk
