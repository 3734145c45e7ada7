#pragma once
// Errors are values: every fallible function returns Result<T, E> and callers
// propagate with TRY. Exceptions never cross a layer boundary.
//
// The error type has no default here: each program names its own (the server
// adds `E = ApiError` in server/src/core/result.hpp).
//
// A small type of our own rather than boost::system::result: that one needs
// a throw hook per error type and disables its converting constructors when
// the value and error types convert into each other (nlohmann::json converts
// into almost anything), which made call sites unreadable.

#include <type_traits>
#include <utility>
#include <variant>

namespace velmora {

template<class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(E error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }
    // Anything that builds a T (and not an E), e.g. a string literal for Result<std::string>.
    template<class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, E>
            && !std::is_same_v<std::remove_cvref_t<U>, Result> && std::is_constructible_v<T, U&&>
            && !std::is_constructible_v<E, U &&>)
    Result(U&& value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value))
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    bool has_error() const { return m_storage.index() == 1; }
    explicit operator bool() const { return has_value(); }

    // Callers check has_value() first; std::get throws on misuse.
    T& value() & { return std::get<0>(m_storage); }
    T const& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    E& error() & { return std::get<1>(m_storage); }
    E const& error() const& { return std::get<1>(m_storage); }
    E&& error() && { return std::get<1>(std::move(m_storage)); }

private:
    std::variant<T, E> m_storage;
};

template<class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(E error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool has_value() const { return !m_failed; }
    bool has_error() const { return m_failed; }
    explicit operator bool() const { return has_value(); }
    void value() const { }

    E& error() & { return m_error; }
    E const& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error {};
    bool m_failed = false;
};

} // namespace velmora

// Evaluates a Result expression; on failure returns its error from the calling
// function, otherwise yields the value.
#define TRY(expression)                                    \
    __extension__({                                        \
        auto&& _try_result = (expression);                 \
        if (!_try_result.has_value())                      \
            return std::move(_try_result).error();         \
        std::move(_try_result).value();                    \
    })

// TRY for coroutines: the same, but leaves with co_return. A coroutine cannot
// use plain `return`, and spelling the check out at every await hides the
// happy path. g++ 12 stops with an internal error on a co_await inside the
// macro, so await into a local first: `auto r = co_await f(); CO_TRY(std::move(r));`
#define CO_TRY(expression)                                 \
    __extension__({                                        \
        auto&& _try_result = (expression);                 \
        if (!_try_result.has_value())                      \
            co_return std::move(_try_result).error();      \
        std::move(_try_result).value();                    \
    })
