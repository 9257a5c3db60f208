// url::expected: std::expected where the standard library offers it, otherwise a small stand-in.
//
// GCC 12 ships std::expected, but Clang 14 (the fuzzing compiler on Debian 12) cannot compile
// libstdc++ 12's <expected> (it needs C++20 conditionally trivial destructors). The stand-in
// offers the subset of the std::expected interface that this project uses, with the same names,
// so code written against url::expected reads like std::expected code and switches to the real
// thing without changes.
#pragma once

#include <version>

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>

namespace url {
template <class T, class E>
using expected = std::expected<T, E>;
template <class E>
using unexpected = std::unexpected<E>;
}  // namespace url

#else
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace url {

template <class E>
class unexpected {
  public:
    explicit unexpected(E e) : error_(std::move(e)) {}
    const E& error() const& noexcept { return error_; }
    E& error() & noexcept { return error_; }

  private:
    E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
  public:
    using value_type = T;
    using error_type = E;

    expected() = default;
    template <class U = T>
    requires std::is_constructible_v<T, U&&> expected(U&& v)
        : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
    template <class G>
    expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}  // NOLINT
    template <class G>
    expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error())) {}  // NOLINT

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& operator*() & { return *std::get_if<0>(&v_); }
    const T& operator*() const& { return *std::get_if<0>(&v_); }
    T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
    T* operator->() { return std::get_if<0>(&v_); }
    const T* operator->() const { return std::get_if<0>(&v_); }

    T& value() & { return checked(); }
    const T& value() const& { return const_cast<expected*>(this)->checked(); }
    T&& value() && { return std::move(checked()); }
    template <class U>
    T value_or(U&& other) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(other));
    }

    E& error() & { return *std::get_if<1>(&v_); }
    const E& error() const& { return *std::get_if<1>(&v_); }

  private:
    T& checked() {
        if (!has_value())
            std::abort();  // no exceptions here: a wrong access is a bug
        return *std::get_if<0>(&v_);
    }
    std::variant<T, E> v_;
};

}  // namespace url
#endif
