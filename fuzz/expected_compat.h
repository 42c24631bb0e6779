// Stand-in for std::expected when the fuzz build's compiler (clang 14 with libstdc++ 12)
// does not offer it. Force-included into every C++ source of the fuzz build (fuzz/CMakeLists.txt
// explains); it covers what the libraries use.
#pragma once

#include <version>

#if !defined(__cpp_lib_expected)
#include <optional>
#include <type_traits>
#include <utility>

namespace std {

// Carries an error so that an expected can be built in its error state; the constructor is
// explicit, so a plain E is never turned into an unexpected implicitly.
template <class E>
class unexpected {
public:
    // The constraint stops this template from being chosen over the copy and move constructors
    // when the argument is already an unexpected.
    template <class G = E>
        requires(!is_same_v<remove_cvref_t<G>, unexpected> && is_constructible_v<E, G>)
    constexpr explicit unexpected(G&& e) : e_(std::forward<G>(e)) {}
    constexpr const E& error() const& { return e_; }
    constexpr E& error() & { return e_; }
    constexpr E&& error() && { return std::move(e_); }

private:
    E e_;
};
// Deduction guide: unexpected(std::string("x")) gives unexpected<std::string>, so callers need no
// template argument.
template <class E>
unexpected(E) -> unexpected<E>;

// Used only to keep unexpected arguments out of expected's value constructor, so that they reach
// the error constructors.
template <class T>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<unexpected<E>> = true;

// The state lives in two optionals; each constructor engages exactly one of them, v_ for a value
// and e_ for an error.
template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    // A default-constructed expected holds a value-initialized T, not an error.
    constexpr expected() : v_(std::in_place) {}
    // Takes anything T can be built from except the expected itself, an unexpected or in_place_t,
    // which belong to other constructors; expected<std::string, std::string>("abc") holds the
    // value "abc".
    template <class U = T>
        requires(!is_same_v<remove_cvref_t<U>, expected> && !is_unexpected_v<remove_cvref_t<U>> &&
                 !is_same_v<remove_cvref_t<U>, in_place_t> && is_constructible_v<T, U>)
    constexpr expected(U&& v) : v_(std::in_place, std::forward<U>(v)) {}
    template <class G>
    constexpr expected(const unexpected<G>& u) : e_(std::in_place, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : e_(std::in_place, std::move(u).error()) {}

    // The state is read from v_ alone; error() dereferences e_, so it may only be called when this
    // returns false.
    constexpr bool has_value() const { return v_.has_value(); }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr T& operator*() & { return *v_; }
    constexpr const T& operator*() const& { return *v_; }
    constexpr T&& operator*() && { return std::move(*v_); }
    constexpr T* operator->() { return &*v_; }
    constexpr const T* operator->() const { return &*v_; }
    constexpr T& value() & { return *v_; }
    constexpr const T& value() const& { return *v_; }
    constexpr E& error() & { return *e_; }
    constexpr const E& error() const& { return *e_; }
    constexpr E&& error() && { return std::move(*e_); }
    // Returns a copy of the value, or u converted to T when an error is held.
    template <class U>
    constexpr T value_or(U&& u) const& { return v_ ? *v_ : static_cast<T>(std::forward<U>(u)); }

private:
    optional<T> v_;
    optional<E> e_;
};

// For operations that report only success or failure: nothing is stored for success, which is the
// absence of an error, so return {} means success.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr expected() = default;
    template <class G>
    constexpr expected(const unexpected<G>& u) : e_(std::in_place, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : e_(std::in_place, std::move(u).error()) {}

    constexpr bool has_value() const { return !e_.has_value(); }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr void operator*() const {}
    constexpr E& error() & { return *e_; }
    constexpr const E& error() const& { return *e_; }
    constexpr E&& error() && { return std::move(*e_); }

private:
    optional<E> e_;
};

}  // namespace std
#endif
