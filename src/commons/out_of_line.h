// Special members of a large union kept out of line, so that its code is generated once.
//
// A union that derives from a std::variant of many records costs the compiler its copy, move, destructor and
// comparison, alternative by alternative and nested union by nested union, in every file that copies,
// destroys or compares one. Declared here and defined `= default` in the union's own source file, they are a
// call everywhere else (one copy and comparison of the service's largest union took 37 s to compile inline).
//
//     // remote_message.h
//     struct RemoteMessage : remote_message::Members {
//         using remote_message::Members::Members;
//         RemoteMessage() = default;
//         VORTA_OUT_OF_LINE_UNION(RemoteMessage);
//     };
//
//     // remote_message.cpp, in the union's namespace
//     VORTA_DEFINE_OUT_OF_LINE_UNION(RemoteMessage)
//
// The union derives from the std::variant directly (its injected name `variant` is the base). Declaring a
// copy constructor removes the implicit default constructor: declare `T() = default;` beside the macro. The
// moves are noexcept, as the variant's own are when every alternative's is; the definition checks it.
// std::visit, std::get_if and the converting constructors stay inline templates: keep a visit over a large
// union in one source file too (its to_wire, from_wire, debug text), not in headers.
#pragma once

#include <type_traits>

#define VORTA_OUT_OF_LINE_UNION(T) \
    T(const T&);                   \
    T(T&&) noexcept;               \
    T& operator=(const T&);        \
    T& operator=(T&&) noexcept;    \
    ~T();                          \
    friend bool operator==(const T&, const T&)

#define VORTA_DEFINE_OUT_OF_LINE_UNION(T)                                                                            \
    static_assert(std::is_nothrow_move_constructible_v<T::variant> && std::is_nothrow_move_assignable_v<T::variant>, \
                  #T ": an alternative may throw when moved; its moves cannot be noexcept");                         \
    static_assert(sizeof(T) == sizeof(T::variant), #T ": a union compares as its variant alone");                    \
    T::T(const T&) = default;                                                                                        \
    T::T(T&&) noexcept = default;                                                                                    \
    T& T::operator=(const T&) = default;                                                                             \
    T& T::operator=(T&&) noexcept = default;                                                                         \
    T::~T() = default;                                                                                               \
    bool operator==(const T& a, const T& b) {                                                                        \
        return static_cast<const T::variant&>(a) == static_cast<const T::variant&>(b);                               \
    }
