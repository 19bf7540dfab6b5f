// The error-value type shared by every module.
//
// Operations that can fail return Result<T, E>: either a value of T or an error of E. Each module
// has its own error type (usually an enum or a small variant) whose display text is the message that
// is logged or reported. Exceptions never cross a module boundary; errors travel as values.
//
//     Result<Config, ConfigError> load(const Path& p) {
//         if (!exists(p)) return Err{ConfigError::NotFound};
//         return Config{...};
//     }
//
//     auto cfg = load(p);
//     if (!cfg) return Err{cfg.error()};           // or: VORTA_TRY_ASSIGN(auto c, load(p));
//     use(*cfg);
//
// std::expected is C++23 and not available with GCC 12; this keeps to the subset of its interface
// the project uses, so moving to it later is mechanical.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace commons {

// Wraps an error so that it converts to any Result whose error type can be built from it.
template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

namespace detail {
[[noreturn]] inline void bad_result_access(const char* what) {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::abort();
}

template <class R>
struct is_result : std::false_type {};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
    static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>, "Result holds values, not references");

public:
    using value_type = T;
    using error_type = E;

    // A default-constructed Result holds a default-constructed value, as std::expected does.
    Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}

    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) Result(U&& value)
        : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit by design

    template <class G>
    requires std::is_constructible_v<E, G&&> Result(Err<G>&& e)
        : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

    template <class G>
    requires std::is_constructible_v<E, const G&> Result(const Err<G>& e)
        : v_(std::in_place_index<1>, e.error) {}  // NOLINT

    template <class... A>
    explicit Result(std::in_place_t, A&&... a) : v_(std::in_place_index<0>, std::forward<A>(a)...) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return check_value(), std::get<0>(v_); }
    const T& value() const& { return check_value(), std::get<0>(v_); }
    T&& value() && { return check_value(), std::get<0>(std::move(v_)); }

    E& error() & { return check_error(), std::get<1>(v_); }
    const E& error() const& { return check_error(), std::get<1>(v_); }
    E&& error() && { return check_error(), std::get<1>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) && {
        return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
    }

    // f(T) -> U; the error passes through unchanged.
    template <class F>
    auto map(F&& f) && -> Result<std::invoke_result_t<F, T&&>, E> {
        using U = std::invoke_result_t<F, T&&>;
        if (!has_value()) return Err{std::get<1>(std::move(v_))};
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f), std::get<0>(std::move(v_)));
            return {};
        } else {
            return Result<U, E>(std::in_place, std::invoke(std::forward<F>(f), std::get<0>(std::move(v_))));
        }
    }

    // f(E) -> G; the value passes through unchanged.
    template <class F>
    auto map_error(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
        if (has_value()) return Result<T, std::invoke_result_t<F, E&&>>(std::in_place, std::get<0>(std::move(v_)));
        return Err{std::invoke(std::forward<F>(f), std::get<1>(std::move(v_)))};
    }

    // f(T) -> Result<U, E>.
    template <class F>
    auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
        if (!has_value()) return Err{std::get<1>(std::move(v_))};
        return std::invoke(std::forward<F>(f), std::get<0>(std::move(v_)));
    }

    friend bool operator==(const Result& a,
                           const Result& b) requires std::equality_comparable<T> && std::equality_comparable<E> {
        return a.v_ == b.v_;
    }

private:
    void check_value() const {
        if (!has_value()) detail::bad_result_access("Result::value() called on an error");
    }
    void check_error() const {
        if (has_value()) detail::bad_result_access("Result::error() called on a value");
    }

    std::variant<T, E> v_;  // index 0 value, 1 error; T and E may be the same type
};

// Result of an operation that yields nothing but may fail. Default-constructed means success.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() noexcept = default;

    template <class G>
    requires std::is_constructible_v<E, G&&> Result(Err<G>&& e)
        : err_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

    template <class G>
    requires std::is_constructible_v<E, const G&> Result(const Err<G>& e)
        : err_(std::in_place_index<1>, e.error) {}  // NOLINT

    bool has_value() const noexcept { return err_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    void value() const {
        if (!has_value()) detail::bad_result_access("Result::value() called on an error");
    }

    E& error() & { return check_error(), std::get<1>(err_); }
    const E& error() const& { return check_error(), std::get<1>(err_); }
    E&& error() && { return check_error(), std::get<1>(std::move(err_)); }

    template <class F>
    auto map_error(F&& f) && -> Result<void, std::invoke_result_t<F, E&&>> {
        if (has_value()) return {};
        return Err{std::invoke(std::forward<F>(f), std::get<1>(std::move(err_)))};
    }

    // f() -> Result<U, E>.
    template <class F>
    auto and_then(F&& f) && -> std::invoke_result_t<F> {
        if (!has_value()) return Err{std::get<1>(std::move(err_))};
        return std::invoke(std::forward<F>(f));
    }

    friend bool operator==(const Result& a, const Result& b) requires std::equality_comparable<E> {
        return a.err_ == b.err_;
    }

private:
    void check_error() const {
        if (has_value()) detail::bad_result_access("Result::error() called on a value");
    }

    // monostate (success) keeps E free of a default-constructibility requirement.
    std::variant<std::monostate, E> err_;
};

namespace detail {
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};
}  // namespace detail

template <class R>
inline constexpr bool is_result_v = detail::is_result<std::remove_cvref_t<R>>::value;

}  // namespace commons

#define VORTA_CONCAT_IMPL(a, b) a##b
#define VORTA_CONCAT(a, b) VORTA_CONCAT_IMPL(a, b)

// Evaluates a Result-returning expression and returns its error from the enclosing function.
//     VORTA_TRY(write_file(path, bytes));
#define VORTA_TRY(expr)                                                                      \
    do {                                                                                     \
        auto&& vorta_try_result_ = (expr);                                                   \
        if (!vorta_try_result_) return ::commons::Err{std::move(vorta_try_result_).error()}; \
    } while (false)

// As VORTA_TRY, and binds the value:  VORTA_TRY_ASSIGN(auto cfg, load(path));
#define VORTA_TRY_ASSIGN(decl, expr) VORTA_TRY_ASSIGN_IMPL(VORTA_CONCAT(vorta_try_, __LINE__), decl, expr)
#define VORTA_TRY_ASSIGN_IMPL(tmp, decl, expr)               \
    auto tmp = (expr);                                       \
    if (!tmp) return ::commons::Err{std::move(tmp).error()}; \
    decl = std::move(tmp).value()

// The same two for coroutines.
#define VORTA_CO_TRY(expr)                                                                      \
    do {                                                                                        \
        auto&& vorta_try_result_ = (expr);                                                      \
        if (!vorta_try_result_) co_return ::commons::Err{std::move(vorta_try_result_).error()}; \
    } while (false)
#define VORTA_CO_TRY_ASSIGN(decl, expr) VORTA_CO_TRY_ASSIGN_IMPL(VORTA_CONCAT(vorta_try_, __LINE__), decl, expr)
#define VORTA_CO_TRY_ASSIGN_IMPL(tmp, decl, expr)               \
    auto tmp = (expr);                                          \
    if (!tmp) co_return ::commons::Err{std::move(tmp).error()}; \
    decl = std::move(tmp).value()
